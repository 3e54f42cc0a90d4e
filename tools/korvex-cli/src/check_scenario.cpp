// The scenario check: arguments, loading, planning and the printed lines.
// Beside the plan's own problems it looks for the scenario's addons and
// device types where Korvex keeps them, and a problem about an entry of the
// file names its line and, for a name that isn't known, the nearest one
// that is.
#include "korvex/cli/check_scenario.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "korvex/cli/where.hpp"
#include "korvex/core/manifest/validate.hpp"
#include "korvex/core/plan/router_tool.hpp"
#include "korvex/host/sessions/addons.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/tooling/lua_check/router_check.hpp"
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
constexpr std::string_view ADDON_MISSING = "the addon `{}` isn't in {}";
constexpr std::string_view DEVICE_MISSING = "there's no `{}` device: no {}.lua in {}";
constexpr std::string_view DID_YOU_MEAN = "{}; did you mean `{}`?";
constexpr std::string_view TEMPLATE_EXTENSION = ".lua";

namespace toml = korvex_records::toml;

// Where the entries of a scenario file stand, read from its text; no line
// when the text doesn't read (it did for the scenario, so only on a race).
class ScenarioLines {
 public:
  explicit ScenarioLines(const fs::path& path) {
    auto text = korvex_platform::files::read_text_file(path);
    if (!text) return;
    auto tree = toml::parse(std::move(*text));
    if (!tree) return;
    tree_ = std::move(*tree);
    places_.emplace(*tree_);
  }
  ScenarioLines(const ScenarioLines&) = delete;
  ScenarioLines& operator=(const ScenarioLines&) = delete;
  // The line of the entry at `place` (keys from the root, an array's element by its index).
  std::optional<std::size_t> of(const toml::TablePath& place) const {
    if (!places_) return std::nullopt;
    return places_->of(place);
  }

 private:
  std::optional<toml::Tree> tree_;
  std::optional<korvex_core::manifest::PlaceLines> places_;  // over tree_
};

// A problem with its line, when known, and the nearest known name, when one is close.
std::string placed(std::string problem, std::optional<std::size_t> line, std::string_view name,
                   std::span<const std::string> known) {
  // Close enough to be a slip: at most a third of the name, and never more than 3.
  const std::size_t most = std::min<std::size_t>(3, std::max<std::size_t>(1, name.size() / 3));
  if (auto nearest = korvex_tooling::lua_check::closest_name(name, known, most)) {
    problem = format(DID_YOU_MEAN, problem, *nearest);
  }
  return line ? korvex_core::manifest::at_line_text(*line, problem) : problem;
}

std::string folders_text(std::span<const fs::path> folders) {
  std::string text;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) text += " or ";
    text += files::path_text(folders[i]);
  }
  return text;
}

// The names of the device templates of the folders: each `<type>.lua` file.
std::vector<std::string> device_types(std::span<const fs::path> folders) {
  std::vector<std::string> types;
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path& entry = it->path();
      std::error_code kind_error;
      if (entry.extension() != files::path_from_utf8(TEMPLATE_EXTENSION) || !it->is_regular_file(kind_error)) continue;
      types.push_back(files::path_text(entry.stem()));
    }
  }
  return types;
}

// The problems the plan doesn't know of: the scenario's blocks that no
// installed router has (the plan's own text, with its line and the nearest
// installed block), then its addons and device types that aren't where
// Korvex looks for them.
void check_names(const korvex_core::scenario::Scenario& scenario, const korvex_core::registry::RouterRegistry& registry,
                 const ScenarioLines& lines, std::vector<std::string>& problems) {
  std::vector<std::string> blocks;
  for (const auto& [id, block] : registry.blocks) blocks.push_back(id);
  for (std::size_t i = 0; i < scenario.block.size(); ++i) {
    const std::string& use = scenario.block[i].use;
    if (registry.blocks.count(use) != 0) continue;
    const std::string text =
        korvex_core::scenario::describe_plan_problem({korvex_core::scenario::PlanProblem::BlockNotInstalled{use}});
    auto found = std::find(problems.begin(), problems.end(), text);
    if (found != problems.end()) *found = placed(text, lines.of({{"block", i}, "use"}), use, blocks);
  }

  const std::vector<fs::path> addon_places = addons_folders();
  std::vector<std::string> addons;
  for (const fs::path& folder : addon_places) {
    for (auto& addon : korvex_host::sessions::list_installed_addons(folder)) addons.push_back(std::move(addon.name));
  }
  for (std::size_t i = 0; i < scenario.scenario.addons.size(); ++i) {
    const std::string& name = scenario.scenario.addons[i];
    if (std::find(addons.begin(), addons.end(), name) != addons.end()) continue;
    problems.push_back(placed(format(ADDON_MISSING, name, folders_text(addon_places)),
                              lines.of({"scenario", {"addons", i}}), name, addons));
  }

  const std::vector<fs::path> device_places = devices_folders();
  const std::vector<std::string> types = device_types(device_places);
  for (std::size_t i = 0; i < scenario.device.size(); ++i) {
    const std::string& type = scenario.device[i].type;
    if (std::find(types.begin(), types.end(), type) != types.end()) continue;
    problems.push_back(placed(format(DEVICE_MISSING, type, type, folders_text(device_places)),
                              lines.of({{"device", i}, "type"}), type, types));
  }
}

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

  const std::vector<fs::path> folders = scenario_routers_folders(given);
  auto registry = korvex_core::registry::load_routers_folders(folders);
  if (!registry) return failure(std::move(registry).error());
  auto scenario = korvex_core::scenario::load_scenario(files::path_from_utf8(*path));
  if (!scenario) return failure(std::move(scenario).error());

  out << format(HEADER, scenario->scenario.name, scenario->block.size(), registry->blocks.size(),
                routers_folders_text(folders));
  plan::WorldPlan planned = plan::plan_world(*scenario, *registry);
  for (const auto& line : planned.wiring.lines) out << "  " << korvex_core::scenario::format_wiring_line(line) << "\n";
  check_names(*scenario, *registry, ScenarioLines(files::path_from_utf8(*path)), planned.problems);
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
