// The road of one setup: find the router and its recipe, detect its game,
// take its folder by its real path, build its placeholders and run the
// recipe; and the game's folder for an undo, by the same detection.
#include "korvex/core/setup/setup_router.hpp"

#include <fmt/format.h>

#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/run.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {

namespace {

constexpr std::string_view NO_ROUTER = "no router `{}`";
constexpr std::string_view NO_RECIPE = "{} has no setup recipe";
constexpr std::string_view NOT_INSTALLED = "{} isn't installed on this PC";

// The game's folder at `location`, as detection found it, by its real path:
// a link or a junction on the way to it, or in its place, is followed here
// once, so that the folder judged (never a drive's root or the user's home),
// the paths a recipe writes, what the journal records and where an undo acts
// are all the folder the game's files are really in, whatever a link there
// leads to later.
korvex::Result<std::filesystem::path, std::string> real_game_folder(const std::filesystem::path& location) {
  return korvex_platform::files::real_path(games::folder_of_location(location));
}

}  // namespace

korvex::Result<std::size_t, std::string> setup_router(const registry::RouterRegistry& registry,
                                                      std::string_view router_id,
                                                      const std::vector<games::SteamGame>& steam,
                                                      const games::PathExpander& expand, const ProgramFolders& program,
                                                      const std::filesystem::path& setup_root,
                                                      std::vector<std::string>* notes) {
  const manifest::RouterInfo* router = registry::find_installed_router(registry, router_id);
  if (router == nullptr) return korvex::Err{fmt::format(NO_ROUTER, router_id)};
  if (!router->setup) return korvex::Err{fmt::format(NO_RECIPE, router->name)};
  const auto game = games::detect_game(*router, steam, expand);
  if (!game) return korvex::Err{fmt::format(NOT_INSTALLED, router->name)};
  auto game_folder = real_game_folder(game->location);
  if (!game_folder) return korvex::Err{std::move(game_folder).error()};
  const Placeholders placeholders =
      Placeholders::make(program, registry, router_id, korvex_platform::files::utf8_from_path(*game_folder));
  auto folder = router_setup_folder(setup_root, router_id);
  if (!folder) return korvex::Err{folder.error()};
  auto journal = run_recipe(router_id, *router->setup, placeholders, process_variable, *folder, {}, notes);
  if (!journal) return korvex::Err{journal.error()};
  return journal->change.size();
}

korvex::Result<std::filesystem::path, std::string> detected_game_folder(const registry::RouterRegistry& registry,
                                                                        std::string_view router_id,
                                                                        const std::vector<games::SteamGame>& steam,
                                                                        const games::PathExpander& expand) {
  const manifest::RouterInfo* router = registry::find_installed_router(registry, router_id);
  if (router == nullptr) return korvex::Err{fmt::format(UNDO_NO_ROUTER, router_id)};
  const auto game = games::detect_game(*router, steam, expand);
  if (!game) return korvex::Err{fmt::format(UNDO_NO_GAME, router_id, router->name)};
  return real_game_folder(game->location);
}

}  // namespace korvex_core::setup
