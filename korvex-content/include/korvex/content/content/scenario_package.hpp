// Packaging a scenario to share it: the scenario file and its cover picture,
// the addons it names, the folders of the routers whose blocks it uses (but
// the program's own builtin ones) and the device templates it places, with a
// package.toml made on the spot. The package is made in memory and not
// signed; nothing is written. Only plain files inside the folders are read
// (content/folder_files.hpp), what is read stops at the package size cap, and
// the package made is one that can be signed and read back.
//
//   auto package = content::package_scenario(path, dirs, "Ann", thumbnail);
//   std::string cover = content::thumbnail_name("castle.toml");   // "castle.png"
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/content/content/folder_files.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

inline constexpr std::string_view ADDON_NOT_INSTALLED = "it uses the addon `{}`, which isn't installed";
inline constexpr std::string_view NO_ROUTER_FOR_BLOCK = "no installed router has the block `{}`";
inline constexpr std::string_view ROUTER_HAS_NO_FOLDER = "router `{}` has no folder";
// The id of a scenario package whose file name makes no valid id.
inline constexpr std::string_view SCENARIO_PACKAGE_ID = "scenario";

korvex::Result<Package, std::string> package_scenario(const std::filesystem::path& scenario_file,
                                                      const ContentDirs& dirs, std::string_view author,
                                                      std::optional<std::string> thumbnail);

// The cover picture's file name: the one ".toml" at the end taken off, ".png"
// added (scenario_picture_name: a.toml.toml gives a.toml.png, which the package
// reader takes as its picture and the install puts beside it).
std::string thumbnail_name(std::string_view scenario_file_name);

}  // namespace korvex_content::content
