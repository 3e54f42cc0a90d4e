// Recipe placeholders: the folders that "{game}", "{korvex}", "{tools}" and
// "{router}" stand for in a router's recipe texts (launch `exe` and `args`,
// detection paths, setup paths, content list files), plus `%NAME%` variables.
//
//   auto holders = Placeholders::make(program, registry, "alpha", game_location);
//   auto exe = expand_placeholders(holders, "{game}/Binaries/game.exe", process_variable);
//   auto path = expand_program_folders(program, "%PROGRAMFILES%/Game");   // before the game is known
//
// Folders are inserted exactly as stored (no separator added or changed), as
// text with any part that isn't Unicode replaced by U+FFFD. No other brace
// word is touched ({Game}, {setting.fov} and lone braces stay).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/env_vars.hpp"
#include "korvex/result.hpp"

namespace korvex_core::setup {

// The folders that don't depend on the router.
struct ProgramFolders {
  std::filesystem::path korvex;  // the program folder, "{korvex}"; empty when it wasn't found
  std::filesystem::path tools;   // the tools folder, "{tools}"
  std::string korvex_sought;     // where the program folder was looked for, to say so when it wasn't found
  bool operator==(const ProgramFolders&) const = default;
};

// The four folders of one router; an empty one means unknown.
struct Placeholders {
  std::filesystem::path game;  // empty: the game wasn't found, and "{game}" is refused
  std::filesystem::path korvex;
  std::filesystem::path tools;
  std::filesystem::path router;  // empty when the registry has no folder for the router
  std::string korvex_sought;     // as in ProgramFolders
  bool operator==(const Placeholders&) const = default;

  // The placeholders of `router_id` for a game found at `game_location` (a
  // folder, or a file in it; empty text: not found), its folder as
  // games::folder_of_location gives it. Never fails.
  static Placeholders make(const ProgramFolders& program, const registry::RouterRegistry& registry,
                           std::string_view router_id, std::string_view game_location);
};

// Expands a recipe text that names a path (a launch `exe`, a setup step's
// paths, a content list's file): refuses a text that starts with two
// separators (a network or device path: "`{}` starts with two separators, a
// network or device path, which a router may not name"; a share reached
// through a placeholder stays allowed), refuses a text with a part Windows
// opens as a device ("{game}/con.txt": the checked join's "`{}` can't be used
// as a file name" with that part), refuses "{game}" when the game's folder is
// empty (all three tested on the text as given), then `%NAME%` through
// `lookup`, then "{game}", "{korvex}", "{tools}" and "{router}" in that order,
// each on the result of the one before. Errors: "`{}` uses {game}, the game's
// folder, but Korvex didn't find the game on this PC (see [router.detect])"
// and those of expand_vars_with.
korvex::Result<std::string, std::string> expand_placeholders(const Placeholders& placeholders, std::string_view text,
                                                             const VarLookup& lookup);
// The same for a launch argument, which is handed to the game and never
// opened as a file here: a device's name in it is no fault.
korvex::Result<std::string, std::string> expand_argument(const Placeholders& placeholders, std::string_view text,
                                                         const VarLookup& lookup);

// Setup never takes another folder for Korvex's own: a setup step's text
// that names "{korvex}" while the program folder wasn't found is refused
// with "`{}` uses {korvex}, Korvex's folder, but Korvex wasn't found: it was
// looked for {}" (the text, then where it was looked for); none otherwise.
std::optional<std::string> korvex_not_found(const Placeholders& placeholders, std::string_view text);

// The reduced expansion used before the game is known (detection paths):
// `%NAME%` from the process environment, then "{korvex}" and "{tools}"; none
// where a variable can't be expanded, for a text that starts with two
// separators and for one with a part Windows opens as a device. "{game}" and
// "{router}" stay in the text.
std::optional<std::string> expand_program_folders(const ProgramFolders& program, std::string_view text);

}  // namespace korvex_core::setup
