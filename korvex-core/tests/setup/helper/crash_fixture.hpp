// The setup the crash test breaks off: a router with a nested kit folder, a
// replacement for one of the game's files and lines for an existing and a
// missing text file, over a small game folder. Shared by the test and the
// helper program that runs the setup and dies half-way.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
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

// A file written with the folders above it.
void write(const std::filesystem::path& path, const std::string& bytes);
// A variable lookup that knows no variable.
std::optional<std::string> no_variables(std::string_view name);

// The game's folder an undo is told detection found.
inline GameFolderOf found_at(std::filesystem::path game) {
  return [game = std::move(game)] { return korvex::Result<std::filesystem::path, std::string>(game); };
}

}  // namespace korvex_core::setup::testing
