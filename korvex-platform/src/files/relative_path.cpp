// The test that a relative path stays inside the folder it is joined to.
#include "korvex/platform/files/relative_path.hpp"

namespace korvex_platform::files {

bool stays_inside(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace korvex_platform::files
