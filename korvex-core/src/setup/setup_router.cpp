// The road of one setup: find the router and its recipe, detect its game,
// build its placeholders and run the recipe; and the game's folder for an
// undo, by the same detection.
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
  const Placeholders placeholders =
      Placeholders::make(program, registry, router_id, korvex_platform::files::utf8_from_path(game->location));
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
  auto folder = games::game_folder(*router, steam, expand);
  if (!folder) return korvex::Err{fmt::format(UNDO_NO_GAME, router_id, router->name)};
  return std::move(*folder);
}

}  // namespace korvex_core::setup
