/*
 * Turns a scenario and the router registry into one WorldPlan: the planned blocks, the World, the
 * character, one game per router, and the sources and consumers of collision and entities. The
 * numbered steps build on what earlier ones stored in the plan, so their order matters: games are
 * grouped from planned blocks, setting texts feed launch recipes, and sources must be listed
 * before filters and waits are derived. Trouble is gathered as text in plan.problems while
 * planning goes on, so a plan comes back even when something is wrong. The remaining functions
 * work on a finished plan.
 */
#include "korvex/core/manifest/world_plan.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>

#include "common/text_rules.hpp"
#include "korvex/core/manifest/port.hpp"
#include "korvex/core/manifest/validate.hpp"

namespace korvex_core::manifest {
namespace {

constexpr std::string_view NO_WORLD =
    "the scenario has no World block; add one, for example Korvex's playground (`korvex.playground`)";
constexpr std::string_view MANY_WORLDS = "the scenario has {} World blocks ({}); Korvex plays one World at a time for now";
constexpr std::string_view NO_PLAY_AS_CHARACTER =
    "the Experience plays as `{}`, but the scenario has no Character block by that name";
constexpr std::string_view GAME_PROBLEM = "{}: {}";
constexpr std::string_view TURNED_OFF = "Korvex turned the {} router (version {}) off: {}";

// The pattern arrives as a function parameter, so fmt can't check it while compiling. A
// placeholder that doesn't fit its arguments shows up only as an exception when the text is built.
template <class... Args>
std::string format(std::string_view pattern, Args&&... args) {
  return fmt::format(fmt::runtime(pattern), std::forward<Args>(args)...);
}

bool gives_kind(const BlockManifest& block, PortKind kind) {
  for (const auto& port : parse_ports(block.gives)) {
    if (port.kind == kind) return true;
  }
  return false;
}

// The result points into `sources` and goes stale if that vector grows, so plan_world calls this
// only once step 8 has filled the lists.
const std::string* source_of(const std::vector<InstanceSource>& sources, const std::string& instance) {
  for (const auto& entry : sources) {
    if (entry.instance == instance) return &entry.source;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

WorldPlan plan_world(const scenario::Scenario& scenario, const registry::RouterRegistry& registry) {
  WorldPlan plan;

  // 1. Wiring.
  plan.wiring = scenario::plan_scenario_wiring(scenario, registry);
  // This assigns instead of appending, so it has to run before any other step adds a problem.
  plan.problems = scenario::problem_texts(plan.wiring.problems);

  // 2. Blocks.
  std::set<std::string> seen_instances;
  for (const auto& use : scenario.block) {
    const std::string& instance = use.instance_name();
    // The first use of an instance name wins. The name is recorded before the registry lookup, so
    // a repeat is skipped even when the first use turns out to be an unknown block.
    if (!seen_instances.insert(instance).second) continue;
    auto block = registry.blocks.find(use.use);
    const RouterInfo* router = registry::find_router_of_block(registry, use.use);
    if (block == registry.blocks.end() || !router) continue;
    auto settings = block_settings::check_block_use_settings(instance, block->second.setting, use.settings);
    for (auto& problem : settings.problems) plan.problems.push_back(std::move(problem));
    // A block with setting problems is still planned, with the settings that were accepted.
    plan.blocks.push_back({instance, block->second.id, block->second.name, block->second.kind, router->id,
                           block->second.actions, use.screen, std::move(settings.accepted)});
  }

  // 3. The World.
  std::vector<std::string> worlds;
  for (const auto& block : plan.blocks) {
    // A World block with a screen doesn't count, so a scenario with only such a block gets the
    // NO_WORLD problem.
    if (block.kind == "world" && !block.screen) worlds.push_back(block.instance);
  }
  if (worlds.empty()) {
    plan.problems.emplace_back(NO_WORLD);
  } else if (worlds.size() == 1) {
    plan.world = worlds[0];
  } else {
    // plan.world stays unset here. Instances `a` and `b` give "2 World blocks (a, b)", and step 9
    // then makes no game wait.
    plan.problems.push_back(format(MANY_WORLDS, worlds.size(), text::join(worlds, ", ")));
  }

  // 4. The Experience and the Character.
  std::string play_as;
  if (scenario.experience) {
    for (auto& problem : experience::check_experience(*scenario.experience)) plan.problems.push_back(std::move(problem));
    play_as = scenario.experience->play_as;
    bool found = std::any_of(plan.blocks.begin(), plan.blocks.end(), [&](const PlannedBlock& block) {
      return block.instance == play_as && block.kind == "character";
    });
    if (!play_as.empty() && !found) plan.problems.push_back(format(NO_PLAY_AS_CHARACTER, play_as));
  }
  // Without a play_as name the first character block without a screen is taken, in scenario order;
  // with one, only the block by that name will do.
  for (const auto& block : plan.blocks) {
    if (block.kind != "character" || block.screen) continue;
    if (!play_as.empty() && block.instance != play_as) continue;
    plan.character = block.instance;
    break;
  }

  // 5. Games, one per router in order of first use.
  std::map<std::string, std::size_t> game_of_router;
  for (const auto& block : plan.blocks) {
    auto existing = game_of_router.find(block.router);
    if (existing != game_of_router.end()) {
      plan.games[existing->second].blocks.push_back(block.instance);
      continue;
    }
    auto router = registry.routers.find(block.router);
    if (router == registry.routers.end()) continue;
    const RouterInfo& info = router->second;
    PlannedGame game;
    game.router = info.id;
    game.name = info.name;
    game.protocol = info.link.protocol;
    game.game_id = info.link.game_id ? *info.link.game_id : info.id;
    game.game_exe = info.game_exe;
    game.launch = info.launch;
    game.meters_per_unit = meters_per_unit(info.units.length);
    game.blocks.push_back(block.instance);
    // Must come before the push_back: the current size is the index the new game is about to get.
    game_of_router.emplace(block.router, plan.games.size());
    plan.games.push_back(std::move(game));
  }

  auto planned = [&](const std::string& instance) -> const PlannedBlock* {
    for (const auto& block : plan.blocks) {
      if (block.instance == instance) return &block;
    }
    return nullptr;
  };

  // 6. Each game's screen and setting texts.
  for (auto& game : plan.games) {
    for (const auto& block : plan.blocks) {
      if (block.screen && contains(game.blocks, block.instance)) {
        game.screen = block.screen;
        break;
      }
    }
    // Defaults come from every registry block whose id starts with this game's router, even blocks
    // the scenario doesn't use: `korvex.playground` is looked up under `korvex`. A launch recipe
    // can thus refer to their settings too.
    for (const auto& [id, block] : registry.blocks) {
      std::size_t dot = id.find('.');
      if (dot == std::string::npos) continue;
      auto router = registry.routers.find(id.substr(0, dot));
      if (router == registry.routers.end() || router->second.id != game.router) continue;
      for (const auto& setting : block.setting) {
        if (setting.default_value) {
          game.settings[setting.id] = block_settings::setting_value_text(*setting.default_value);
        }
      }
    }
    // Runs after the defaults so that the scenario's values overwrite them. If two blocks of a
    // game set the same id, the later block wins.
    for (const auto& block : plan.blocks) {
      if (!contains(game.blocks, block.instance)) continue;
      for (const auto& [id, value] : block.settings) game.settings[id] = block_settings::setting_value_text(value);
    }
  }

  // 7. Launch recipes with their settings filled in.
  for (auto& game : plan.games) {
    if (!game.launch) continue;
    auto expanded = block_settings::expand_setting_placeholders(*game.launch, game.settings);
    if (expanded) {
      game.launch = std::move(*expanded);
    } else {
      // On failure the recipe keeps its unfilled placeholders, and the problem text is the only
      // sign of it.
      plan.problems.push_back(format(GAME_PROBLEM, game.name, expanded.error()));
    }
  }

  // 8. Collision and entity sources and consumers.
  auto source_name = [&](const PlannedBlock& block) {
    auto router = registry.routers.find(block.router);
    // Blocks on a builtin router all share the one HOST_SOURCE name; any other block is a source
    // under its own instance name.
    if (router != registry.routers.end() && router->second.link.protocol == Protocol::builtin) {
      return std::string(HOST_SOURCE);
    }
    return block.instance;
  };
  for (const auto& block : plan.blocks) {
    if (block.screen) continue;
    auto manifest = registry.blocks.find(block.block);
    if (manifest == registry.blocks.end()) continue;
    if (gives_kind(manifest->second, PortKind::collision)) {
      plan.collision_sources.push_back({block.instance, source_name(block)});
    }
    if (gives_kind(manifest->second, PortKind::entities)) {
      plan.entity_sources.push_back({block.instance, source_name(block)});
    }
  }
  for (const auto& line : plan.wiring.lines) {
    if (line.port.kind != PortKind::collision) continue;
    const PlannedBlock* consumer = planned(line.instance);
    if (!consumer || consumer->screen) continue;
    SourceFilter filter;
    // A wired line admits just the source it names. An unwired one takes everything except the
    // consumer's own geometry, so that it isn't fed back what it gives.
    if (line.from) {
      const std::string* source = source_of(plan.collision_sources, line.from->instance);
      filter = SourceFilter::only({source ? *source : line.from->instance});
    } else if (auto router = registry.routers.find(consumer->router);
               router != registry.routers.end() && router->second.link.protocol == Protocol::builtin) {
      // The whole host source is left out, even if another builtin block gives the geometry and
      // this consumer gives none.
      filter = SourceFilter::except({std::string(HOST_SOURCE)});
    } else if (const std::string* own = source_of(plan.collision_sources, consumer->instance)) {
      filter = SourceFilter::except({*own});
    } else {
      filter = SourceFilter::except({});
    }
    plan.collision_consumers.push_back({line.instance, std::move(filter)});
  }

  // 9. Each game's sources, consumer and wait.
  const std::string* world_source = plan.world ? source_of(plan.collision_sources, *plan.world) : nullptr;
  for (auto& game : plan.games) {
    for (const auto& instance : game.blocks) {
      if (const std::string* source = source_of(plan.entity_sources, instance)) {
        game.entities_source = *source;
        break;
      }
    }
    for (const auto& instance : game.blocks) {
      if (const std::string* source = source_of(plan.collision_sources, instance)) {
        game.collision_source = *source;
        break;
      }
    }
    // A game gets one consumer: the plan's character if it is among the game's blocks and consumes
    // collision, otherwise the first one in wiring order.
    const CollisionConsumer* first = nullptr;
    const CollisionConsumer* character = nullptr;
    for (const auto& consumer : plan.collision_consumers) {
      if (!contains(game.blocks, consumer.instance)) continue;
      if (!first) first = &consumer;
      if (!character && plan.character && consumer.instance == *plan.character) character = &consumer;
    }
    if (const CollisionConsumer* chosen = character ? character : first) game.collision_consumer = *chosen;
    // A game waits only if its consumer would receive the World's geometry and the game isn't the
    // source of it. With a builtin World, a game on another protocol with an unwired consumer
    // waits for HOST_SOURCE, while the builtin game's filter shuts that source out.
    if (world_source && game.collision_consumer && game.collision_consumer->filter.admits(*world_source) &&
        game.collision_source != *world_source) {
      game.collision_wait_for = *world_source;
    }
  }

  // 10. Copies of the scenario's own fields.
  plan.name = scenario.scenario.name;
  plan.description = scenario.scenario.description;
  plan.addons = scenario.scenario.addons;
  plan.experience = scenario.experience;
  return plan;
}

// Adds problems only; the games stay in the plan. A null feed adds nothing, which differs from an
// entry with an empty version list: that one covers every version of its router. The first
// matching entry ends the search, so a game gets at most one such problem.
void note_turned_off_routers(WorldPlan& plan, const std::map<std::string, RouterInfo>& routers,
                             const std::vector<publish::Block>* feed_blocks) {
  if (!feed_blocks) return;
  for (const auto& game : plan.games) {
    auto router = routers.find(game.router);
    if (router == routers.end()) continue;
    const RouterInfo& info = router->second;
    for (const auto& entry : *feed_blocks) {
      if (!entry.router || *entry.router != info.id) continue;
      if (!entry.versions.empty() && !contains(entry.versions, info.version)) continue;
      plan.problems.push_back(format(TURNED_OFF, info.name, info.version, entry.reason));
      break;
    }
  }
}

// Results follow the order of `instances`, but names without a planned block or manifest are left
// out, so positions in the two lists may not match. A repeated name yields a repeated copy.
std::vector<BlockManifest> collect_instance_block_manifests(const std::vector<std::string>& instances,
                                                            const WorldPlan& plan,
                                                            const registry::RouterRegistry& registry) {
  std::vector<BlockManifest> manifests;
  for (const auto& instance : instances) {
    auto block = std::find_if(plan.blocks.begin(), plan.blocks.end(),
                              [&](const PlannedBlock& b) { return b.instance == instance; });
    if (block == plan.blocks.end()) continue;
    auto manifest = registry.blocks.find(block->block);
    if (manifest != registry.blocks.end()) manifests.push_back(manifest->second);
  }
  return manifests;
}

}  // namespace korvex_core::manifest
