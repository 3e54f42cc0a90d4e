// The content-list cache folder under the user data folder.
#include "korvex/content/in_place/cache_dir.hpp"

#include "korvex/platform/files/files.hpp"

namespace korvex_content::in_place {

std::optional<std::filesystem::path> cache_dir() {
  auto data = korvex_platform::files::user_data_folder();
  if (!data) return std::nullopt;
  return *data / "cache" / "content";
}

}  // namespace korvex_content::in_place
