// The scenario list (list_scenarios) and the plans of a scenario file and of
// a builder draft (plan_scenario, plan_draft): loading and planning come from
// the stores and korvex-host, detection and the RAM need from korvex-host.
#include <cmath>
#include <system_error>

#include "korvex/content/content/review.hpp"
#include "korvex/content/content/scenario_package.hpp"

#include "korvex/core/games/my_games.hpp"
#include "korvex/core/manifest/port.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/host/content/ram_need.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/host/sessions/planning.hpp"
#include "korvex/win/files.hpp"
#include "korvex/win/process.hpp"
#include "korvex/win/sampling.hpp"
#include "sessions/drafts.hpp"
#include "sessions/plan_values.hpp"
#include "sessions/sessions.hpp"
#include "sessions/texts.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace kg = korvex_core::games;
namespace kp = korvex_core::plan;
namespace kr = korvex_core::registry;
namespace ksc = korvex_core::scenario;
namespace hs = korvex_host::sessions;
namespace hc = korvex_host::content;
namespace kc = korvex_content::content;

namespace {

constexpr double BYTES_PER_GB = 1073741824.0;

// The problem a game's detection status asks for, or none.
std::optional<std::string> status_problem(const kg::MyGame& detected, const std::string& game_name) {
  switch (detected.status.kind) {
    case kg::GameStatusKind::NotInstalled: return texts::not_installed_problem(game_name);
    case kg::GameStatusKind::VersionMismatch: return texts::mismatch_problem(game_name, detected.status.mismatch);
    case kg::GameStatusKind::NeedsModLoader:
    case kg::GameStatusKind::NeedsSetup: return texts::not_set_up_problem(game_name);
    default: return std::nullopt;
  }
}

// The installed routers whose game_exe runs now, in id order.
std::vector<std::string> running_routers(const kr::RouterRegistry& registry) {
  std::vector<std::string> running;
  for (const auto& [id, router] : registry.routers) {
    if (!router.game_exe) continue;
    auto pids = korvex_win::process::find_by_exe_name(*router.game_exe);
    if (pids && !pids->empty()) running.push_back(id);
  }
  return running;
}

double free_ram_gb() {
  auto memory = korvex_win::system_memory();
  return memory ? double(memory->available) / BYTES_PER_GB : 0.0;
}

Dictionary failed_entry(const std::filesystem::path& path, const std::string& error) {
  Dictionary d;
  d["path"] = path_string(path);
  d["name"] = path_string(path.stem());
  d["description"] = "";
  d["playable"] = false;
  d["problems"] = packed({error});
  d["games"] = godot::PackedStringArray();
  d["ram_gb"] = 0.0;
  d["ram_warning"] = "";
  d["ownership"] = "";
  d["experience"] = Dictionary();
  d["cover"] = "";
  return d;
}

// The sentence on how many of the plan's games this PC has: a game counts as
// owned unless its router's game isn't installed or wasn't detected at all.
std::string ownership_of(const kp::WorldPlan& plan, const std::vector<kg::MyGame>& detected) {
  std::vector<kc::GameNeed> games;
  for (const kp::PlannedGame& game : plan.games) {
    if (game.protocol == korvex_core::manifest::Protocol::builtin) continue;
    const kg::MyGame* entry = hs::game_of_router(detected, game.router);
    const bool owned = entry && entry->status.kind != kg::GameStatusKind::NotInstalled;
    games.push_back(
        {game.router, game.name, entry ? std::string(kg::status_word(entry->status.kind)) : std::string(), owned});
  }
  return kc::ownership_text(games);
}

// The cover picture beside a scenario file (its name with ".png" for
// ".toml"), when a file and not a folder is there.
std::optional<std::filesystem::path> cover_of(const std::filesystem::path& path) {
  std::filesystem::path cover = path;
  cover.replace_filename(
      korvex_win::files::path_from_utf8(kc::thumbnail_name(korvex_win::files::path_text(path.filename()))));
  std::error_code error;
  if (!std::filesystem::is_regular_file(cover, error)) return std::nullopt;
  return cover;
}

Dictionary plan_failure(const String& path, const std::string& error) {
  Dictionary d;
  d["name"] = path;
  d["playable"] = false;
  d["problems"] = packed({error});
  return d;
}

}  // namespace

Array list_scenarios(const String& scenarios_dir, const String& routers_dir, const String& tools_dir) {
  kr::RouterRegistry registry;
  if (auto loaded = kr::load_installed_routers(path_of(routers_dir)); loaded)
    registry = std::move(*loaded);
  else
    ERR_PRINT(gstr(texts::routers_error(loaded.error())));
  auto detected = hs::detect_games(registry, hs::game_locations(routers_dir.utf8(), tools_dir.utf8()));
  const std::vector<std::string> running = running_routers(registry);
  const double free_gb = free_ram_gb();
  auto files = ksc::list_scenario_files(path_of(scenarios_dir));
  Array list;
  if (!files) {
    ERR_PRINT(gstr(texts::scenarios_error(files.error())));
    return list;
  }
  for (const ksc::ScenarioFile& file : *files) {
    if (!file.scenario) {
      list.push_back(failed_entry(file.path, file.scenario.error()));
      continue;
    }
    const ksc::Scenario& scenario = *file.scenario;
    kp::WorldPlan plan = hs::plan_world_with_feed(scenario, registry);
    std::vector<std::string> problems = plan.problems;
    std::vector<std::string> games;
    for (const kp::PlannedGame& game : plan.games) {
      if (const kg::MyGame* entry = hs::game_of_router(detected, game.router))
        if (auto problem = status_problem(*entry, game.name)) problems.push_back(std::move(*problem));
      if (game.protocol != korvex_core::manifest::Protocol::builtin) games.push_back(game.name);
    }
    Dictionary d;
    d["path"] = path_string(file.path);
    d["name"] = gstr(plan.name);
    d["description"] = gstr(plan.description);
    d["playable"] = problems.empty();
    d["problems"] = packed(problems);
    d["ownership"] = gstr(ownership_of(plan, detected));
    d["experience"] =
        scenario.experience ? experience_to_dictionary(*scenario.experience, scenario.scenario.name) : Dictionary();
    const std::optional<std::filesystem::path> cover = cover_of(file.path);
    d["cover"] = cover ? path_string(*cover) : String();
    d["games"] = packed(games);
    hc::RamNeed need = hc::scenario_ram_gb(plan, registry, running);
    d["ram_gb"] = need.games_gb + need.host_gb;
    std::optional<std::string> warning = free_gb > 0 ? hc::ram_warning(need, free_gb) : std::nullopt;
    d["ram_warning"] = gstr(warning.value_or(""));
    list.push_back(d);
  }
  return list;
}

Dictionary plan_scenario(const String& path, const String& routers_dir, const String& tools_dir) {
  auto registry = kr::load_installed_routers(path_of(routers_dir));
  if (!registry) return plan_failure(path, registry.error());
  auto scenario = ksc::load_scenario(path_of(path));
  if (!scenario) return plan_failure(path, scenario.error());
  kp::WorldPlan plan = hs::plan_world_with_feed(*scenario, *registry);
  Dictionary d = world_plan_to_dictionary(plan, *registry, routers_dir.utf8(), tools_dir.utf8());
  d["experience"] = plan.experience ? experience_to_dictionary(*plan.experience, plan.name) : Dictionary();
  d["addons"] = packed(plan.addons);
  Array devices;
  for (const auto& device : scenario->device) devices.push_back(device_use_to_dictionary(device));
  d["devices"] = devices;
  return d;
}

Dictionary plan_draft(const Dictionary& draft, const String& routers_dir, const String& tools_dir) {
  auto loaded = kr::load_installed_routers(path_of(routers_dir));
  kr::RouterRegistry registry = loaded ? std::move(*loaded) : kr::RouterRegistry{};
  ksc::Scenario scenario = draft_to_scenario(draft);
  kp::WorldPlan plan = hs::plan_world_with_feed(scenario, registry);
  Dictionary d = world_plan_to_dictionary(plan, registry, routers_dir.utf8(), tools_dir.utf8());
  Array connections;
  for (const auto& line : plan.wiring.lines) {
    Dictionary c;
    c["to"] = gstr(line.instance);
    c["need"] = gstr(korvex_core::manifest::format_port(line.port));
    c["from"] = gstr(line.from ? line.from->instance : std::string(texts::KORVEX_GIVER));
    c["explicit"] = line.chosen;
    connections.push_back(c);
  }
  d["connections"] = connections;
  hc::RamNeed need = hc::scenario_ram_gb(plan, registry, {});
  d["ram_gb"] = need.games_gb + need.host_gb;
  return d;
}

}  // namespace korvex_godot::sessions
