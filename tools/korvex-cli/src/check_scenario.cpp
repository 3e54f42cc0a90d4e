// The scenario check: arguments, loading, planning and the printed lines.
#include "korvex/cli/check_scenario.hpp"

#include <optional>
#include <string>
#include <vector>

#include "korvex/cli/where.hpp"
#include "korvex/core/plan/router_tool.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/core/source_filter.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;
namespace plan = korvex_core::plan;
using korvex_records::format;

constexpr std::string_view NEEDS_SCENARIO = "expected a scenario file";
constexpr std::string_view HEADER = "{} ({} blocks; {} blocks installed from {})\n";
constexpr std::string_view CANT_PLAY = "the scenario can't be played yet:";
constexpr std::string_view NO_CHARACTER = "none (the player gets a free camera)";
constexpr std::string_view GAME_LINE = "  game: {} ({} protocol){}\n";
constexpr std::string_view SUMMARY = "OK: playable, {} connection{}, {} game{}\n";

// "{name} ({instance})" of the plan's block entry for `instance`; empty without one.
std::string named_instance(const plan::WorldPlan& planned, const std::optional<std::string>& instance) {
  if (!instance) return {};
  const plan::PlannedBlock* block = plan::find_plan_block(planned, *instance);
  if (block == nullptr) return {};
  return format("{} ({})", block->name, block->instance);
}

// ", started ..." for a game with a launch recipe; empty without one.
std::string started_text(const plan::PlannedGame& game) {
  if (!game.launch) return {};
  const auto& launch = *game.launch;
  if (launch.steam_app) return format(", started through Steam (app {})", *launch.steam_app);
  if (!launch.exe) return ", started (no recipe)";
  if (launch.args.empty()) return format(", started with `{}`", *launch.exe);
  return format(", started with `{} {}`", *launch.exe, korvex_records::text::join(launch.args, " "));
}

std::string_view plural(std::size_t count) { return count == 1 ? "" : "s"; }

}  // namespace

CommandResult run_check_scenario(Words args, std::ostream& out) {
  std::optional<std::string> path;
  std::optional<fs::path> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--routers") {
      if (i + 1 == args.size()) return failure(std::string(ROUTERS_NEEDS_FOLDER));
      given = files::path_from_utf8(args[++i]);
    } else if (!path) {
      path = args[i];
    } else {
      return failure(unexpected_argument(args[i]));
    }
  }
  if (!path) return failure(std::string(NEEDS_SCENARIO));

  const std::vector<fs::path> folders = routers_folders(given);
  auto registry = korvex_core::registry::load_routers_folders(folders);
  if (!registry) return failure(std::move(registry).error());
  auto scenario = korvex_core::scenario::load_scenario(files::path_from_utf8(*path));
  if (!scenario) return failure(std::move(scenario).error());

  out << format(HEADER, scenario->scenario.name, scenario->block.size(), registry->blocks.size(),
                routers_folders_text(folders));
  const plan::WorldPlan planned = plan::plan_world(*scenario, *registry);
  for (const auto& line : planned.wiring.lines) out << "  " << korvex_core::scenario::format_wiring_line(line) << "\n";
  if (!planned.problems.empty()) {
    std::string message(CANT_PLAY);
    for (const std::string& problem : planned.problems) message += "\n  - " + problem;
    return failure(std::move(message));
  }

  out << "  world: " << named_instance(planned, planned.world) << "\n";
  const std::string character = named_instance(planned, planned.character);
  out << "  character: " << (character.empty() ? std::string(NO_CHARACTER) : character) << "\n";
  for (const plan::PlannedGame& game : planned.games) {
    const std::string_view protocol = game.protocol == korvex_core::manifest::Protocol::builtin ? "builtin" : "korvex";
    out << format(GAME_LINE, game.name, protocol, started_text(game));
  }
  for (const plan::InstanceSource& source : planned.collision_sources) {
    out << format("  collision hub <- {} (as `{}`)\n", source.instance, source.source);
  }
  for (const plan::CollisionConsumer& consumer : planned.collision_consumers) {
    out << format("  collision hub -> {} (reads {})\n", consumer.instance,
                  korvex_core::collision_filter_text(consumer.filter));
  }
  for (const plan::PlannedGame& game : planned.games) {
    if (game.collision_consumer && game.collision_wait_for) {
      out << format("  {} learns about a place once `{}` has looked there\n", game.collision_consumer->instance,
                    *game.collision_wait_for);
    }
  }
  for (const plan::InstanceSource& source : planned.entity_sources) {
    out << format("  entity registry <- {} (as `{}`)\n", source.instance, source.source);
  }
  const std::size_t connections = planned.wiring.lines.size();
  out << format(SUMMARY, connections, plural(connections), planned.games.size(), plural(planned.games.size()));
  return korvex::ok();
}

}  // namespace korvex_cli
