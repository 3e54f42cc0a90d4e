// Looking at destinations: whether anything stands there.
#include "content/local_files.hpp"

#include "korvex/platform/files/text_file.hpp"

namespace korvex_content::content {

bool something_at(const std::filesystem::path& path, std::optional<std::string>* failed) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error && failed != nullptr && !*failed) *failed = korvex_platform::files::path_error(path, error.message());
  return true;
}

}  // namespace korvex_content::content
