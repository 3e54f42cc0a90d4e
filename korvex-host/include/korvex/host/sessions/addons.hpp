// The installed addons of an addons folder: each folder that holds a readable
// UTF-8 init.lua, with the one-line description its first "--" comment line
// gives (none for an init.lua of more than 1 MB, which is not read). Never
// fails: a folder that can't be read lists nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_host::sessions {

struct AddonEntry {
  std::string name;   // the folder's name as text
  std::string about;  // empty without a comment line
  bool operator==(const AddonEntry&) const = default;
  auto operator<=>(const AddonEntry&) const = default;
};

// The about text of an init.lua: its first line that, trimmed, begins with
// "--", without the dashes and trimmed again.
std::string addon_about(std::string_view init_lua);

// The addons sorted by name, then about, byte by byte.
std::vector<AddonEntry> list_installed_addons(const std::filesystem::path& addons_folder);

}  // namespace korvex_host::sessions
