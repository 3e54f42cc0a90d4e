// Installed addons: the folders of an addons folder that hold an init.lua,
// named and described for the scenario builder and for stacking. An addon is
// untrusted: its init.lua is read only up to INIT_LUA_READ bytes, so that a
// huge file, or a link to a device, can't hold up or exhaust the listing.
#include "korvex/host/sessions/addons.hpp"

#include <algorithm>
#include <system_error>

#include "korvex/base/text.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_host::sessions {

namespace fs = std::filesystem;
namespace wfiles = korvex_platform::files;

namespace {
constexpr std::string_view INIT_LUA = "init.lua";
// Far above any real addon's source (the runtime refuses to compile one of
// more than 1 MB); a bigger init.lua is still an addon, described by nothing.
constexpr std::uint64_t INIT_LUA_READ = 1024 * 1024;

}  // namespace

std::string addon_about(std::string_view init_lua) {
  while (!init_lua.empty()) {
    size_t end = init_lua.find('\n');
    std::string_view line = init_lua.substr(0, end);
    init_lua = end == std::string_view::npos ? std::string_view() : init_lua.substr(end + 1);
    line = korvex_base::text::trim(line);
    if (!line.starts_with("--")) continue;
    line.remove_prefix(2);
    while (line.starts_with('-')) line.remove_prefix(1);
    return std::string(korvex_base::text::trim(line));
  }
  return {};
}

std::vector<AddonEntry> list_installed_addons(const fs::path& addons_folder) {
  std::vector<AddonEntry> addons;
  std::error_code error;
  fs::directory_iterator it(addons_folder, error);
  if (error) return addons;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& entry = it->path();
    auto text = wfiles::read_at_most(entry / INIT_LUA, INIT_LUA_READ);
    if (!text) continue;
    if (*text && !korvex_base::utf8::is_valid(**text)) continue;
    addons.push_back({wfiles::path_text(entry.filename()), *text ? addon_about(**text) : std::string()});
  }
  std::sort(addons.begin(), addons.end());
  return addons;
}

}  // namespace korvex_host::sessions
