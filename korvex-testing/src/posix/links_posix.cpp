// Linux: links are symbolic links.
#include "korvex/testing/links.hpp"

#include <system_error>

namespace korvex_testing {

// Both functions use the error_code forms of the std::filesystem calls, so a refused link comes
// back as an Err that starts with the link's path instead of an exception. The target need not
// exist.
korvex::Result<void, std::string> folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code error;
  // The standard call takes the target first, the reverse of this function's parameters.
  std::filesystem::create_directory_symlink(target, link, error);
  if (error) return korvex::Err{link.string() + ": " + error.message()};
  return korvex::ok();
}

korvex::Result<void, std::string> file_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  if (error) return korvex::Err{link.string() + ": " + error.message()};
  return korvex::ok();
}

}  // namespace korvex_testing
