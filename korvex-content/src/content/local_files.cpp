// Looking at destinations and joining package names below folders.
#include "content/local_files.hpp"

#include "korvex/win/files.hpp"

namespace korvex_content::content {

bool something_at(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  return true;
}

korvex::Result<std::filesystem::path, std::string> join_relative(const std::filesystem::path& base,
                                                                 std::string_view name) {
  std::filesystem::path path = base;
  while (true) {
    const auto slash = name.find('/');
    auto joined = korvex_win::files::join_name(path, name.substr(0, slash));
    if (!joined) return joined;
    path = std::move(*joined);
    if (slash == std::string_view::npos) return path;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace korvex_content::content
