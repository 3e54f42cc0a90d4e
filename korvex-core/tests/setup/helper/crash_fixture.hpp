// The setup the crash test breaks off: a router with a nested kit folder, a
// replacement for one of the game's files and lines for an existing and a
// missing text file, over a small game folder. Shared by the test and the
// helper program that runs the setup and dies half-way.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "korvex/core/setup/placeholders.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/core/manifest/recipe.hpp"

namespace korvex_core::setup::testing {

// Makes `root`/game and `root`/router (the game's text files end their lines
// with CR LF, as undo writes them back).
void make_crash_fixture(const std::filesystem::path& root);
Recipe crash_recipe();
Placeholders crash_placeholders(const std::filesystem::path& root);
inline std::filesystem::path crash_setup_folder(const std::filesystem::path& root) { return root / "setup" / "crash"; }

// The game's folder an undo is told detection found.
inline GameFolderOf found_at(std::filesystem::path game) {
  return [game = std::move(game)] { return korvex::Result<std::filesystem::path, std::string>(game); };
}

// Every entry below `folder` as it is: relative path to content, "<dir>" for
// a folder, "<link>" for a link (never followed, so a test sees one replaced
// as well as what lies behind it) and "<special>" for a pipe or a device
// (never read).
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

}  // namespace korvex_core::setup::testing
