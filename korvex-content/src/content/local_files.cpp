// Looking at destinations: whether anything stands there.
#include "content/local_files.hpp"

namespace korvex_content::content {

bool something_at(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  return true;
}

}  // namespace korvex_content::content
