// The scenario list and the plans of scenario files and drafts: loading and
// planning come from the stores and planning.hpp, detection from games.hpp,
// the RAM need from the content services, launches from launch.hpp.
#include "korvex/host/sessions/plans.hpp"

#include <fmt/format.h>

#include <system_error>

#include "korvex/content/content/review.hpp"
#include "korvex/content/content/scenario_package.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/manifest/port.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/core/scenario/wiring.hpp"
#include "korvex/core/session/stacking.hpp"
#include "korvex/core/setup/placeholders_for.hpp"
#include "korvex/core/source_filter.hpp"
#include "korvex/host/sessions/ram_need.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/host/sessions/planning.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/processes/sampling.hpp"

namespace korvex_host::sessions {

namespace fs = std::filesystem;
namespace kg = korvex_core::games;
namespace ks = korvex_core::setup;
namespace km = korvex_core::manifest;
namespace kp = korvex_core::plan;
namespace kr = korvex_core::registry;
namespace ksc = korvex_core::scenario;
namespace kc = korvex_content::content;

namespace {

// 1024 to the third power, so free RAM is counted in binary gigabytes: 8589934592 bytes are 8.0.
constexpr double BYTES_PER_GB = 1073741824.0;
// The giver of a connection that the program's own service gives.
constexpr std::string_view KORVEX_GIVER = "korvex";

std::string routers_error(std::string_view error) { return fmt::format("[korvex] routers: {}", error); }
std::string scenarios_error(std::string_view error) { return fmt::format("[korvex] scenarios: {}", error); }
std::string not_installed_problem(std::string_view game) { return fmt::format("{} isn't installed on this PC", game); }
std::string mismatch_problem(std::string_view game, std::string_view detail) {
  return fmt::format("{}: {}", game, detail);
}
std::string not_set_up_problem(std::string_view game) {
  return fmt::format("{} isn't set up for Korvex yet (My Games, then Set up)", game);
}
std::string collision_source_line(std::string_view instance, std::string_view source) {
  return fmt::format("collision hub <- {} (as `{}`)", instance, source);
}
std::string collision_consumer_line(std::string_view instance, std::string_view filter) {
  return fmt::format("collision hub -> {} (reads {})", instance, filter);
}
std::string entity_source_line(std::string_view instance, std::string_view source) {
  return fmt::format("entity registry <- {} (as `{}`)", instance, source);
}

// A game is steered when a wiring line with a steering port belongs to one of the game's own
// blocks. Lines are matched by instance name, so two blocks of the same kind in different games
// aren't mixed up.
bool steered(const kp::WorldPlan& plan, const kp::PlannedGame& game) {
  for (const auto& line : plan.wiring.lines) {
    if (line.port.kind != km::PortKind::steering) continue;
    for (const std::string& instance : game.blocks)
      if (instance == line.instance) return true;
  }
  return false;
}

// The problem a game's detection status asks for, or none.
std::optional<std::string> status_problem(const ks::MyGame& detected, const std::string& game_name) {
  // A missing mod loader and a missing setup share one text, since both send the user to the same
  // place. Statuses not listed here ask for nothing, so a new status kind stays silent until it
  // gets a case.
  switch (detected.status.kind) {
    case ks::GameStatusKind::NotInstalled: return not_installed_problem(game_name);
    case ks::GameStatusKind::VersionMismatch: return mismatch_problem(game_name, detected.status.mismatch);
    case ks::GameStatusKind::NeedsModLoader:
    case ks::GameStatusKind::NeedsSetup: return not_set_up_problem(game_name);
    default: return std::nullopt;
  }
}

// The installed routers whose game_exe runs now, in id order.
std::vector<std::string> running_routers(const kr::RouterRegistry& registry) {
  std::vector<std::string> running;
  for (const auto& [id, router] : registry.routers) {
    if (!router.game_exe) continue;
    // A router is left out when its process search fails, which means its RAM is counted as still
    // needed.
    auto pids = korvex_platform::process::find_by_exe_name(*router.game_exe);
    if (pids && !pids->empty()) running.push_back(id);
  }
  return running;
}

// 0.0 stands for memory that couldn't be read. list_scenarios warns only above zero, so an unknown
// amount never looks like a full PC.
double free_ram_gb() {
  auto memory = korvex_platform::system_memory();
  return memory ? double(memory->available) / BYTES_PER_GB : 0.0;
}

// The sentence on how many of the plan's games this PC has: a game counts as
// owned unless its router's game isn't installed or wasn't detected at all.
std::string ownership_of(const kp::WorldPlan& plan, const std::vector<ks::MyGame>& detected) {
  std::vector<kc::GameNeed> games;
  for (const kp::PlannedGame& game : plan.games) {
    // Built-in games come with no game to own, so they don't enter the count.
    if (game.protocol == km::Protocol::builtin) continue;
    const ks::MyGame* entry = game_of_router(detected, game.router);
    // A detected game that still needs setup or has the wrong version counts as owned. For an
    // undetected one the status word stays empty.
    const bool owned = entry && entry->status.kind != ks::GameStatusKind::NotInstalled;
    games.push_back(
        {game.router, game.name, entry ? std::string(ks::status_word(entry->status.kind)) : std::string(), owned});
  }
  return kc::ownership_text(games);
}

// The cover picture beside a scenario file (its name with ".png" for
// ".toml"), when a file and not a folder is there.
std::optional<fs::path> cover_of(const fs::path& path) {
  fs::path cover = path;
  // Only the last part of the path is replaced, so the cover is looked for in the scenario's own
  // folder.
  cover.replace_filename(
      korvex_platform::files::path_from_utf8(kc::thumbnail_name(korvex_platform::files::path_text(path.filename()))));
  std::error_code error;
  if (!fs::is_regular_file(cover, error)) return std::nullopt;
  return cover;
}

kr::RouterRegistry routers_or_none(std::string_view routers_dir) {
  auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
  return loaded ? std::move(*loaded) : kr::RouterRegistry{};
}

}  // namespace

// Works on its own copy, so the plan or scenario it came from keeps its title as written; the
// scenario's name is what text_or gets to fall back on.
korvex_core::experience::Experience shown_experience(korvex_core::experience::Experience experience,
                                                     std::string_view scenario_name) {
  experience.title = korvex_core::session::text_or(experience.title, scenario_name);
  return experience;
}

// Turns a plan into what is shown: wiring as text lines and, for each planned game, its launch,
// steering and anticheat. The wiring lines come first, then collision sources, collision consumers
// and entity sources. The views in games have the same order and number as the plan's games, so an
// index into one fits the other.
PlanView plan_view(kp::WorldPlan plan, const kr::RouterRegistry& registry, std::string_view routers_dir,
                   std::string_view tools_dir) {
  const auto program = program_folders(routers_dir, tools_dir);
  PlanView view;
  for (const auto& line : plan.wiring.lines) view.wiring.push_back(ksc::format_wiring_line(line));
  for (const auto& source : plan.collision_sources)
    view.wiring.push_back(collision_source_line(source.instance, source.source));
  for (const auto& consumer : plan.collision_consumers)
    view.wiring.push_back(
        collision_consumer_line(consumer.instance, korvex_core::collision_filter_text(consumer.filter)));
  for (const auto& source : plan.entity_sources)
    view.wiring.push_back(entity_source_line(source.instance, source.source));

  std::optional<std::vector<kg::SteamGame>> steam;  // scanned once, when first needed
  for (const kp::PlannedGame& game : plan.games) {
    PlannedGameView shown;
    shown.steered = steered(plan, game);
    // A router that isn't installed leaves the anticheat value at its default.
    if (const km::RouterInfo* router = kr::find_installed_router(registry, game.router))
      shown.anticheat = router->anticheat;
    // A game without a launch recipe keeps the view's default launch and costs no lookup.
    if (game.launch) {
      korvex_core::setup::Placeholders holders;
      if (launch_uses_game(*game.launch)) {
        // The optional tells "not scanned yet" from "scanned and found nothing", so a PC without
        // Steam games isn't scanned again for each game. A plan in which no launch names the
        // game's folder does no scan at all.
        if (!steam) steam = this_pc_steam_games();
        holders = korvex_core::setup::placeholders_for(program, registry, game.router, *steam);
      } else {
        // This launch has no game placeholder, so an empty text can stand in for the folder
        // without changing the result.
        holders = korvex_core::setup::Placeholders::make(program, registry, game.router, "");
      }
      shown.launch = resolve_launch(*game.launch, holders);
    }
    view.games.push_back(std::move(shown));
  }
  // The move has to stay last: the loops above and steered still read the plan.
  view.plan = std::move(plan);
  return view;
}

// Strict where plan_draft is lenient: a routers folder or scenario file that doesn't load is an
// error, since there would be no sound plan to show. Problems found by planning aren't errors and
// travel inside the view.
korvex::Result<ScenarioPlan, std::string> plan_scenario(const fs::path& path, std::string_view routers_dir,
                                                        std::string_view tools_dir) {
  auto registry = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
  if (!registry) return korvex::Err{std::move(registry).error()};
  auto scenario = ksc::load_scenario(path);
  if (!scenario) return korvex::Err{std::move(scenario).error()};
  ScenarioPlan made;
  made.view = plan_view(plan_world_with_feed(*scenario, *registry), *registry, routers_dir, tools_dir);
  // Refers to the plan inside the view, because plan_view took the original over.
  const kp::WorldPlan& plan = made.view.plan;
  if (plan.experience) made.experience = shown_experience(*plan.experience, plan.name);
  made.addons = plan.addons;
  // Moved out only after planning has read the scenario, which isn't used again afterwards.
  made.devices = std::move(scenario->device);
  return made;
}

// Plans the draft as it would be saved, through scenario_of. An unreadable routers folder gives an
// empty registry here instead of an error, so a draft being edited still gets a view.
DraftPlan plan_draft(const Draft& draft, std::string_view routers_dir, std::string_view tools_dir) {
  kr::RouterRegistry registry = routers_or_none(routers_dir);
  DraftPlan made;
  made.view = plan_view(plan_world_with_feed(scenario_of(draft), registry), registry, routers_dir, tools_dir);
  const kp::WorldPlan& plan = made.view.plan;
  for (const auto& line : plan.wiring.lines) {
    // A line without a giver is served by the program itself, so the connection names "korvex"
    // where an instance would stand.
    made.connections.push_back({line.instance, km::format_port(line.port),
                                line.from ? line.from->instance : std::string(KORVEX_GIVER), line.chosen});
  }
  // Nothing is skipped, so the figure is the need of the whole draft whether or not some games run
  // now. list_scenarios passes the running routers instead, so the two figures can differ for the
  // same scenario.
  RamNeed need = scenario_ram_gb(plan, registry, {});
  made.ram_gb = need.games_gb + need.host_gb;
  return made;
}

// Problems with the folders go into the list's errors and don't stop it where it can go on:
// without routers the scenarios are still listed, planned against an empty registry. Detection,
// running games and free RAM are read once before the loop, so the entries are judged by the same
// state of the PC.
ScenarioList list_scenarios(const fs::path& scenarios_dir, std::string_view routers_dir, std::string_view tools_dir) {
  ScenarioList list;
  kr::RouterRegistry registry;
  if (auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir)); loaded)
    registry = std::move(*loaded);
  else
    list.errors.push_back(routers_error(loaded.error()));
  auto detected = detect_games(registry, game_locations(routers_dir, tools_dir));
  const std::vector<std::string> running = running_routers(registry);
  const double free_gb = free_ram_gb();
  auto files = ksc::list_scenario_files(scenarios_dir);
  // Without the scenario files there is nothing left to list, so the errors gathered so far are
  // returned with no entries.
  if (!files) {
    list.errors.push_back(scenarios_error(files.error()));
    return list;
  }
  for (const ksc::ScenarioFile& file : *files) {
    // One file that doesn't load takes its place in the list with its error, and the files after
    // it are still listed.
    if (!file.scenario) {
      list.scenarios.push_back(UnreadableScenario{file.path, file.scenario.error()});
      continue;
    }
    const ksc::Scenario& scenario = *file.scenario;
    // Planned anew for each file. Its problems come first in the entry, and those of game
    // detection are added behind them.
    kp::WorldPlan plan = plan_world_with_feed(scenario, registry);
    ListedScenario entry;
    entry.path = file.path;
    entry.name = plan.name;
    entry.description = plan.description;
    entry.problems = plan.problems;
    for (const kp::PlannedGame& game : plan.games) {
      // A game whose router isn't detected at all adds no problem here, though ownership_of counts
      // it as not owned.
      if (const ks::MyGame* found = game_of_router(detected, game.router))
        if (auto problem = status_problem(*found, game.name)) entry.problems.push_back(std::move(*problem));
      if (game.protocol != km::Protocol::builtin) entry.games.push_back(game.name);
    }
    entry.ownership = ownership_of(plan, detected);
    if (scenario.experience) entry.experience = shown_experience(*scenario.experience, scenario.scenario.name);
    entry.cover = cover_of(file.path);
    // Blocks of running games are left out, because the memory they hold is already missing from
    // the free figure and would count twice. The shown figure is thus what still has to be loaded.
    RamNeed need = scenario_ram_gb(plan, registry, running);
    entry.ram_gb = need.games_gb + need.host_gb;
    // With 6 GB for games, 1 GB for the host and 8 GB free, the total of 7 isn't above 8 but is
    // above 0.85 times 8, which is 6.8, so the tight warning is given. At 6.5 there would be none
    // and the entry's text stays empty.
    std::optional<std::string> warning = free_gb > 0 ? ram_warning(need, free_gb) : std::nullopt;
    entry.ram_warning = warning.value_or("");
    list.scenarios.push_back(std::move(entry));
  }
  return list;
}

}  // namespace korvex_host::sessions
