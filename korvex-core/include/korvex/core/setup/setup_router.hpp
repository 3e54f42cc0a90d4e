// Setting up an installed router's game: the router's recipe run on the game
// that detection finds, with the journal in the router's folder under the
// setup root; and the game's folder an undo of it acts in, found the same way.
// The game's folder is taken by its real path (files::real_path), links and
// junctions on the way to it, or in its place, followed once when detection
// finds it: a detection path such as "/proc/self/cwd", or a game folder that
// is a link to the user's home, is the folder it leads to, judged, written
// in, journaled and undone as that folder.
//
//   auto changes = setup_router(registry, "alpha", steam_games, expander, program, *setup_dir());
//   auto game = [&] { return detected_game_folder(registry, "alpha", steam_games, expander); };
//   auto problems = undo("alpha", *setup_dir(), game);
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/games/detect.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/result.hpp"

namespace korvex_core::setup {

// The number of changes the router's journal holds after the run (earlier
// runs' included). Errors: "no router `{}`" (the id), "{} has no setup
// recipe" and "{} isn't installed on this PC" (the router's name), and those
// of run_recipe, and "{folder}: {why}" when the game's folder found has no
// real path. What the run tells beside its result (a journal set aside) is
// added to `notes`, also when it then fails.
korvex::Result<std::size_t, std::string> setup_router(const registry::RouterRegistry& registry,
                                                      std::string_view router_id,
                                                      const std::vector<games::SteamGame>& steam,
                                                      const games::PathExpander& expand, const ProgramFolders& program,
                                                      const std::filesystem::path& setup_root,
                                                      std::vector<std::string>* notes = nullptr);

// The folder of the router's game as detection finds it, by its real path,
// which is the only one an undo of its setup acts in. Errors: UNDO_NO_ROUTER
// with the id, UNDO_NO_GAME with the id and the router's name, and
// "{folder}: {why}" when the folder found has no real path.
korvex::Result<std::filesystem::path, std::string> detected_game_folder(const registry::RouterRegistry& registry,
                                                                        std::string_view router_id,
                                                                        const std::vector<games::SteamGame>& steam,
                                                                        const games::PathExpander& expand);
inline constexpr std::string_view UNDO_NO_ROUTER =
    "Korvex can't undo its setup of `{}` now: no installed router has that id, so Korvex can't tell which game "
    "folder to put back (the journal is kept; install the router again to undo)";
inline constexpr std::string_view UNDO_NO_GAME =
    "Korvex can't undo its setup of `{}` now: {} isn't found on this PC, so Korvex can't tell which game folder to "
    "put back (the journal is kept)";

}  // namespace korvex_core::setup
