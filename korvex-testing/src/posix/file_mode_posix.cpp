// Linux: a file's permission bits through stat.
#include <sys/stat.h>

#include "korvex/testing/file_mode.hpp"

namespace korvex_testing {

std::optional<unsigned> file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ~0u;  // no mode at all: fails any comparison
  return static_cast<unsigned>(info.st_mode & 0777);
}

}  // namespace korvex_testing
