// Planning a scenario's world: from the scenario and the installed routers'
// blocks, the one World, who plays the character, and which blocks give
// collision, entities and pictures, with a problem text for what doesn't fit.
#include "korvex/core/plan/world_plan.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>

#include "korvex/core/manifest/launch_settings.hpp"
#include "korvex/core/manifest/port.hpp"
#include "korvex/core/manifest/validate.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_core::plan {

using korvex_records::format;
using manifest::BlockManifest;
using manifest::PortKind;
using manifest::Protocol;
using manifest::RouterInfo;

namespace {

// Turns a scenario into a plan in steps that each read what earlier ones left: wiring and accepted
// blocks first, then one game per router, then settings and launch recipes, and last who gives
// collision to whom. Misfits are added to the plan's problem list and planning goes on, so a
// caller gets a plan even when much is wrong. Blocks, their routers and their games are tied
// together by position in parallel lists and by pointers into the plan and the registry. Two
// further functions work on a finished plan: one adds problems for routers named in a feed, the
// other looks up block manifests.
constexpr std::string_view NO_WORLD =
    "the scenario has no World block; add one, for example Korvex's playground (`korvex.playground`)";
constexpr std::string_view MANY_WORLDS =
    "the scenario has {} World blocks ({}); Korvex plays one World at a time for now";
constexpr std::string_view NO_PLAY_AS_CHARACTER =
    "the Experience plays as `{}`, but the scenario has no Character block by that name";
constexpr std::string_view GAME_PROBLEM = "{}: {}";
constexpr std::string_view TURNED_OFF = "Korvex turned the {} router (version {}) off: {}";

bool gives_kind(const BlockManifest& block, PortKind kind) {
  for (const auto& port : manifest::parse_ports(block.gives)) {
    if (port.kind == kind) return true;
  }
  return false;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

WorldPlan plan_world(const scenario::Scenario& scenario, const registry::RouterRegistry& registry) {
  WorldPlan plan;

  // 1. Wiring.
  plan.wiring = scenario::plan_scenario_wiring(scenario, registry);
  // This assigns the list rather than adding to it, so it has to come before every step that
  // appends a problem.
  plan.problems = scenario::problem_texts(plan.wiring.problems);

  // 2. Blocks.
  std::set<std::string> seen_instances;
  std::vector<const RouterInfo*> block_routers;  // beside plan.blocks
  for (const auto& use : scenario.block) {
    const std::string& instance = use.instance_name();
    // The first use of an instance name wins. The name is taken before the registry is asked, so a
    // first use with an unknown block still shuts out a later use of the same name.
    if (!seen_instances.insert(instance).second) continue;
    auto block = registry.blocks.find(use.use);
    const RouterInfo* router = registry::find_router_of_block(registry, use.use);
    // Leaving here skips both lists below, which keeps block_routers[i] the router of
    // plan.blocks[i]. No problem text is added at this point.
    if (block == registry.blocks.end() || !router) continue;
    auto settings = block_settings::check_block_use_settings(instance, block->second.setting, use.settings);
    for (auto& problem : settings.problems) plan.problems.push_back(std::move(problem));
    plan.blocks.push_back({instance, block->second.id, block->second.name, block->second.kind, router->id,
                           block->second.actions, use.screen, std::move(settings.accepted)});
    block_routers.push_back(router);
  }

  // 3. The World.
  std::vector<std::string> worlds;
  for (const auto& block : plan.blocks) {
    // A world block with a screen set doesn't count, so it can neither be the World nor make two
    // of them.
    if (block.kind == "world" && !block.screen) worlds.push_back(block.instance);
  }
  if (worlds.empty()) {
    plan.problems.emplace_back(NO_WORLD);
  } else if (worlds.size() == 1) {
    // Only this branch sets the World. With none or several it stays unset, and step 9 then makes
    // no game wait for the World's collision.
    plan.world = worlds[0];
  } else {
    plan.problems.push_back(format(MANY_WORLDS, worlds.size(), korvex_records::text::join(worlds, ", ")));
  }

  // 4. The Experience and the Character.
  std::string play_as;
  if (scenario.experience) {
    for (auto& problem : experience::check_experience(*scenario.experience))
      plan.problems.push_back(std::move(problem));
    play_as = scenario.experience->play_as;
    bool found = std::any_of(plan.blocks.begin(), plan.blocks.end(), [&](const PlannedBlock& block) {
      return block.instance == play_as && block.kind == "character";
    });
    // An empty name is no error: it leaves the choice to the loop below.
    if (!play_as.empty() && !found) plan.problems.push_back(format(NO_PLAY_AS_CHARACTER, play_as));
  }
  // Without a play_as name the first Character in scenario order is taken; with one, only the
  // block of that name will do. Blocks with a screen are passed over, and the character may stay
  // unset.
  for (const auto& block : plan.blocks) {
    if (block.kind != "character" || block.screen) continue;
    if (!play_as.empty() && block.instance != play_as) continue;
    plan.character = block.instance;
    break;
  }

  // 5. Games, one per router in order of first use.
  std::map<const RouterInfo*, std::size_t> game_of_router;
  std::vector<std::size_t> block_games;  // beside plan.blocks
  for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
    const PlannedBlock& block = plan.blocks[i];
    // Games are keyed by the router's address, not its id, so equal routers at different addresses
    // would count as two games.
    auto existing = game_of_router.find(block_routers[i]);
    if (existing != game_of_router.end()) {
      plan.games[existing->second].blocks.push_back(block.instance);
      block_games.push_back(existing->second);
      continue;
    }
    const RouterInfo& info = *block_routers[i];
    PlannedGame game;
    game.router = info.id;
    game.name = info.name;
    game.protocol = info.link.protocol;
    // A router whose link gives no game id goes by its own id.
    game.game_id = info.link.game_id ? *info.link.game_id : info.id;
    game.game_exe = info.game_exe;
    game.launch = info.launch;
    game.meters_per_unit = manifest::meters_per_unit(info.units.length);
    game.blocks.push_back(block.instance);
    // The index is read before the game is appended, so it is the place the game is about to take:
    // with two games planned, the third gets index 2.
    game_of_router.emplace(&info, plan.games.size());
    block_games.push_back(plan.games.size());
    plan.games.push_back(std::move(game));
  }

  // Lookups by instance name and by router, so that big scenarios stay linear.
  std::map<std::string, const PlannedBlock*> planned;
  // These pointers lead into plan.blocks, so from here on that list must not grow or be reordered.
  for (const auto& block : plan.blocks) planned.emplace(block.instance, &block);
  // The index comes from the block's address, so only a reference to an element of plan.blocks
  // will do; a copy of a block would give a meaningless index.
  auto index_of = [&](const PlannedBlock& block) { return static_cast<std::size_t>(&block - plan.blocks.data()); };
  auto game_index_of = [&](const PlannedBlock& block) { return block_games[index_of(block)]; };
  auto is_builtin = [&](const PlannedBlock& block) {
    return block_routers[index_of(block)]->link.protocol == Protocol::builtin;
  };

  // 6. Each game's screen and setting texts: the defaults of every setting of
  // the router, then the scenario's accepted choices.
  for (const auto& [id, block] : registry.blocks) {
    // The part before the first dot names the router: `korvex.playground` belongs to `korvex`. An
    // id without a dot is passed over.
    std::size_t dot = id.find('.');
    if (dot == std::string::npos) continue;
    auto router = registry.routers.find(id.substr(0, dot));
    if (router == registry.routers.end()) continue;
    // This finds the game only because step 2's router pointers are addresses of these same
    // registry entries.
    auto game = game_of_router.find(&router->second);
    if (game == game_of_router.end()) continue;
    // Every block of the router counts here, also those the scenario doesn't use. Ids are shared
    // within a game, so the last default written for an id stays.
    for (const auto& setting : block.setting) {
      if (setting.default_value) {
        plan.games[game->second].settings[setting.id] = block_settings::setting_value_text(*setting.default_value);
      }
    }
  }
  // Runs after the defaults so that accepted choices overwrite them. If two blocks of one game set
  // the same id, the later one in the scenario wins, while for the screen the first one does.
  for (const auto& block : plan.blocks) {
    PlannedGame& game = plan.games[game_index_of(block)];
    if (block.screen && !game.screen) game.screen = block.screen;
    for (const auto& [id, value] : block.settings) game.settings[id] = block_settings::setting_value_text(value);
  }

  // 7. Launch recipes with their settings filled in.
  for (auto& game : plan.games) {
    if (!game.launch) continue;
    // Needs the finished setting texts of step 6. When filling in fails, the game keeps its recipe
    // with the placeholders as they were, and the problem text tells why.
    auto expanded = manifest::expand_setting_placeholders(*game.launch, game.settings);
    if (expanded) {
      game.launch = std::move(*expanded);
    } else {
      plan.problems.push_back(format(GAME_PROBLEM, game.name, expanded.error()));
    }
  }

  // 8. Collision and entity sources and consumers.
  auto source_name = [&](const PlannedBlock& block) {
    // All blocks of builtin routers share one source name, while any other block is a source under
    // its own instance name.
    return is_builtin(block) ? std::string(HOST_SOURCE) : block.instance;
  };
  std::map<std::string, std::string> collision_source_of;
  std::map<std::string, std::string> entity_source_of;
  for (const auto& block : plan.blocks) {
    // A block with a screen is no source of collision or entities, and below it is no consumer
    // either.
    if (block.screen) continue;
    auto manifest = registry.blocks.find(block.block);
    if (manifest == registry.blocks.end()) continue;
    if (gives_kind(manifest->second, PortKind::collision)) {
      plan.collision_sources.push_back({block.instance, source_name(block)});
      collision_source_of.emplace(block.instance, plan.collision_sources.back().source);
    }
    if (gives_kind(manifest->second, PortKind::entities)) {
      plan.entity_sources.push_back({block.instance, source_name(block)});
      entity_source_of.emplace(block.instance, plan.entity_sources.back().source);
    }
  }
  auto source_in = [](const std::map<std::string, std::string>& sources,
                      const std::string& instance) -> const std::string* {
    auto found = sources.find(instance);
    return found == sources.end() ? nullptr : &found->second;
  };
  for (const auto& line : plan.wiring.lines) {
    if (line.port.kind != PortKind::collision) continue;
    auto consumer = planned.find(line.instance);
    if (consumer == planned.end() || consumer->second->screen) continue;
    SourceFilter filter;
    if (line.from) {
      // A wired line admits exactly one source. The wired block's source name is looked up because
      // it can differ from its instance name, as for builtin blocks; if it gives no collision, the
      // instance name stands in.
      const std::string* source = source_in(collision_source_of, line.from->instance);
      filter = SourceFilter::only({source ? *source : line.from->instance});
    } else if (is_builtin(*consumer->second)) {
      filter = SourceFilter::except({std::string(HOST_SOURCE)});
    } else if (const std::string* own = source_in(collision_source_of, line.instance)) {
      filter = SourceFilter::except({*own});
    } else {
      filter = SourceFilter::except({});
    }
    // One entry per wiring line, so an instance with two collision lines is listed twice.
    plan.collision_consumers.push_back({line.instance, std::move(filter)});
  }

  // 9. Each game's sources, consumer and wait.
  for (const auto& block : plan.blocks) {
    PlannedGame& game = plan.games[game_index_of(block)];
    // A game keeps one source of each kind, from its first block in plan order that has one.
    if (const std::string* source = source_in(entity_source_of, block.instance); source && !game.entities_source) {
      game.entities_source = *source;
    }
    if (const std::string* source = source_in(collision_source_of, block.instance); source && !game.collision_source) {
      game.collision_source = *source;
    }
  }
  // Both lists point into plan.collision_consumers, which is complete by now and must not grow
  // while they are in use.
  std::vector<const CollisionConsumer*> first_consumer(plan.games.size(), nullptr);
  std::vector<const CollisionConsumer*> character_consumer(plan.games.size(), nullptr);
  for (const auto& consumer : plan.collision_consumers) {
    // The lookup can't fail, as step 8 listed only consumers it had found among the planned
    // blocks.
    std::size_t game = game_index_of(*planned.at(consumer.instance));
    if (!first_consumer[game]) first_consumer[game] = &consumer;
    if (!character_consumer[game] && plan.character && consumer.instance == *plan.character) {
      character_consumer[game] = &consumer;
    }
  }
  const std::string* world_source = plan.world ? source_in(collision_source_of, *plan.world) : nullptr;
  for (std::size_t i = 0; i < plan.games.size(); ++i) {
    PlannedGame& game = plan.games[i];
    // The played character's consumer goes before the game's first one, since a game keeps a
    // single consumer.
    if (const CollisionConsumer* chosen = character_consumer[i] ? character_consumer[i] : first_consumer[i]) {
      game.collision_consumer = *chosen;
    }
    // A game waits only if its filter lets the World's source in and it isn't that source itself.
    // For example, the game that runs the World has the World's name as its own source and gets no
    // wait, while a game with no source of its own can still wait.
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

void note_turned_off_routers(WorldPlan& plan, const std::map<std::string, RouterInfo>& routers,
                             const std::vector<FeedBlock>* feed_blocks) {
  // No feed at all is allowed and leaves the plan as it is.
  if (!feed_blocks) return;
  for (const auto& game : plan.games) {
    auto router = routers.find(game.router);
    if (router == routers.end()) continue;
    const RouterInfo& info = router->second;
    for (const auto& entry : *feed_blocks) {
      // An entry without a router is passed over. One with an empty version list covers every
      // version of its router.
      if (!entry.router || *entry.router != info.id) continue;
      if (!entry.versions.empty() && !contains(entry.versions, info.version)) continue;
      plan.problems.push_back(format(TURNED_OFF, info.name, info.version, entry.reason));
      // One text per game is enough, so the first matching entry gives the reason.
      break;
    }
  }
}

// Copies the manifests in the order of the given names, repeats included. A name missing from the
// plan or the registry is dropped, so the result can be shorter than the input and its positions
// need not match.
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

}  // namespace korvex_core::plan
