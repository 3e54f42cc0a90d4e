// The start step of `router conform --start` and its ending. The recipe is
// resolved the way the sessions resolve it for the player; what differs is
// the start: a program comes up as the tool's child from its argument vector
// (through the tool's program starter), so that the run can end it.
#include "korvex/cli/conform/game_start.hpp"

#include <chrono>

#include <fmt/format.h>

#include "korvex/cli/where.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/manifest/launch_settings.hpp"
#include "korvex/core/plan/router_tool.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/core/setup/placeholders_for.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/files/steam.hpp"

namespace korvex_cli::conform {

namespace {

namespace sessions = korvex_host::sessions;

// How long the shell's starter thread may take to hand over a store address.
constexpr std::chrono::milliseconds SHELL_WAIT{500};

std::string start_failed_text(std::string_view exe, std::string_view error) {
  return fmt::format("starting {}: {}", exe, error);
}

}  // namespace

korvex::Result<LaunchTarget, std::string> resolve_launch_target(const korvex_core::manifest::Launch& launch,
                                                                const korvex_core::setup::Placeholders& folders) {
  sessions::ResolvedLaunch resolved = sessions::resolve_launch(launch, folders);
  if (auto* error = std::get_if<sessions::LaunchError>(&resolved)) return failure(std::move(error->error));
  if (auto* url = std::get_if<sessions::LaunchUrl>(&resolved)) return korvex::Ok{LaunchTarget{std::move(*url)}};
  return korvex::Ok{LaunchTarget{std::move(std::get<sessions::LaunchProgram>(resolved))}};
}

korvex_core::setup::Placeholders router_placeholders(const std::filesystem::path& folder,
                                                     const korvex_core::manifest::RouterManifest& manifest) {
  korvex_core::registry::RouterRegistry registry;
  // The registry is empty, so the router always goes in.
  (void)korvex_core::registry::register_router(registry, manifest, folder);
  std::vector<korvex_core::games::SteamGame> steam;
  if (auto steam_folder = korvex_platform::steam_folder()) {
    steam = korvex_core::games::steam_games(korvex_platform::files::path_from_utf8(*steam_folder));
  }
  return korvex_core::setup::placeholders_for(tool_folders(), registry, manifest.router.id, steam);
}

korvex::Result<StartedGame, std::string> start_router_game(const std::filesystem::path& folder,
                                                           const korvex_core::manifest::RouterManifest& manifest) {
  if (!manifest.router.launch) return failure(std::string(NO_LAUNCH));
  const korvex_core::setup::Placeholders folders = router_placeholders(folder, manifest);
  auto launch = korvex_core::manifest::expand_setting_placeholders(
      *manifest.router.launch, korvex_core::plan::collect_setting_defaults(manifest));
  if (!launch) return failure(std::move(launch).error());
  auto target = resolve_launch_target(*launch, folders);
  if (!target) return failure(std::move(target).error());

  if (auto* url = std::get_if<korvex_host::sessions::LaunchUrl>(&*target)) {
    auto opened = korvex_platform::process::shell_start(url->url, {}, SHELL_WAIT);
    if (!opened) return failure(std::move(opened).error());
    return korvex::Ok{StartedGame{}};
  }
  const auto& program = std::get<korvex_host::sessions::LaunchProgram>(*target);
  auto started = program_starter()(program.exe, program.args);
  if (!started) return failure(start_failed_text(program.exe, started.error()));
  return korvex::Ok{StartedGame{std::move(*started)}};
}

void end_started_game(korvex_host::GuestLink& link, StartedGame& game) {
  let_program_end(link, game.program.get());
  game.program.reset();
}

}  // namespace korvex_cli::conform
