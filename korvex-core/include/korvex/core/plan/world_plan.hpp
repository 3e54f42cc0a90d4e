// World planning: a scenario and the installed routers become the plan of the
// world as played: the blocks that can be played, one game per router used,
// where collision and entities come from and go to, each game's launch recipe
// with its settings filled in, the World and the played Character, and every
// problem found. Planning never fails; the plan is playable when `problems` is
// empty.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvex/core/block_settings/setting.hpp"
#include "korvex/core/experience/experience.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/plan/feed_block.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario.hpp"
#include "korvex/core/scenario/wiring.hpp"
#include "korvex/core/source_filter.hpp"

namespace korvex_core::plan {

struct PlannedBlock {
  std::string instance;
  std::string block;
  std::string name;
  std::string kind;
  std::string router;
  std::vector<std::string> actions;
  std::optional<scenario::Screen> screen;
  block_settings::SettingValues settings;
  bool operator==(const PlannedBlock&) const = default;
};

struct InstanceSource {
  std::string instance;
  std::string source;
  bool operator==(const InstanceSource&) const = default;
};

struct CollisionConsumer {
  std::string instance;
  SourceFilter filter;
  bool operator==(const CollisionConsumer&) const = default;
};

struct PlannedGame {
  std::string router;
  std::string name;
  manifest::Protocol protocol = manifest::Protocol::korvex;
  std::string game_id;
  std::optional<std::string> game_exe;
  double meters_per_unit = 1.0;
  std::vector<std::string> blocks;
  std::optional<scenario::Screen> screen;
  std::optional<std::string> collision_source;
  std::optional<CollisionConsumer> collision_consumer;
  std::optional<std::string> collision_wait_for;
  std::optional<std::string> entities_source;
  block_settings::SettingTexts settings;
  std::optional<manifest::Launch> launch;
  bool operator==(const PlannedGame&) const = default;
};

struct WorldPlan {
  std::string name;
  std::string description;
  std::vector<PlannedBlock> blocks;
  std::vector<PlannedGame> games;
  scenario::WiringPlan wiring;
  std::vector<InstanceSource> collision_sources;
  std::vector<CollisionConsumer> collision_consumers;
  std::vector<InstanceSource> entity_sources;
  std::vector<std::string> problems;
  std::vector<std::string> addons;
  std::optional<std::string> world;
  std::optional<std::string> character;
  std::optional<experience::Experience> experience;

  bool playable() const { return problems.empty(); }
};

WorldPlan plan_world(const scenario::Scenario& scenario, const registry::RouterRegistry& registry);

// Adds one problem per game of the plan whose router the signed feed turned
// off. `feed_blocks` is the feed's block list, or null when there is no feed.
void note_turned_off_routers(WorldPlan& plan, const std::map<std::string, manifest::RouterInfo>& routers,
                             const std::vector<FeedBlock>* feed_blocks);

// The `BlockManifest` of each named instance of the plan, in the order of the
// names; names without a planned block or an installed block are left out.
std::vector<manifest::BlockManifest> collect_instance_block_manifests(const std::vector<std::string>& instances,
                                                                      const WorldPlan& plan,
                                                                      const registry::RouterRegistry& registry);

}  // namespace korvex_core::plan
