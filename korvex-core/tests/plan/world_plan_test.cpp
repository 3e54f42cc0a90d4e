/*
 * Feeds small scenarios to `plan_world` and compares the plan that comes back: its problems,
 * blocks, games, launch recipes and collision wiring. Each test but the last builds its own
 * three-router registry, so one may edit it without touching the others. Mistakes in a scenario
 * don't stop planning; they land in `plan.problems`, whose texts and order are checked beside the
 * rest of the plan. Later tests pass a finished plan on to `note_turned_off_routers` and
 * `collect_instance_block_manifests`, and the last one plans with routers read from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "korvex/core/plan/world_plan.hpp"
#include "support/manifest_builders.hpp"

namespace korvex_core::plan {
namespace {

using block_settings::SettingKind;
using block_settings::SettingValue;
using manifest::Launch;
using manifest::Protocol;
using manifest::RouterManifest;
using scenario::BlockUse;
using scenario::Scenario;
using scenario::Screen;
using testing::block;

block_settings::Setting setting(std::string id, SettingKind kind, SettingValue default_value) {
  block_settings::Setting s{.id = std::move(id), .name = "S", .kind = kind};
  if (kind == SettingKind::choice) s.choices = {"dust", "ice"};
  s.default_value = std::move(default_value);
  return s;
}

// Three routers: the host's own blocks, a game with settings in its launch
// recipe, and an arcade game.
registry::RouterRegistry fixture_registry() {
  registry::RouterRegistry r;
  RouterManifest korvex = testing::valid_router("korvex");
  korvex.router.name = "Korvex";
  korvex.router.link.protocol = Protocol::builtin;
  // The first list of `block` holds what a block gives, the second what it needs.
  korvex.block = {block("korvex.playground", "world", {"collision"}),
                  block("korvex.avatar", "character", {}, {"collision"})};

  RouterManifest vein = testing::valid_router("vein");
  vein.router.units.length = "cm";
  // The planner fills in the `setting` placeholders, one a whole argument and one inside a longer
  // one. `{game}` is still there in the finished plan.
  vein.router.launch = Launch{.exe = "{game}/vein.exe", .args = {"-map", "{setting.map}", "-q={setting.quality}"}};
  auto world = block("vein.world", "world", {"collision", "entities"});
  // Needed even when a scenario leaves `vein.world` out: the launch recipe asks for a `map`, and
  // the plan then takes `dust` from here.
  world.setting = {setting("map", SettingKind::choice, SettingValue::text("dust"))};
  // Giving and needing collision at once is what brings out the `except hero` filters: the hero
  // must not read back its own.
  auto hero = block("vein.hero", "character", {"collision"}, {"collision"});
  hero.actions = {"jump"};
  auto npcs = block("vein.npcs", "npc_group", {"entities:zombies"});
  npcs.setting = {setting("quality", SettingKind::number, SettingValue::number(4))};
  vein.block = {world, hero, npcs};

  RouterManifest arc = testing::valid_router("arc");
  arc.router.name = "Arc";
  arc.router.units.length = "ft";
  // Unlike the router id, to show that the plan takes the game id from the link.
  arc.router.link.game_id = "arcade-x";
  arc.router.launch = Launch{.steam_app = 5};
  arc.block = {block("arc.cab", "world", {"collision"}), block("arc.racer", "character", {}, {"collision"})};

  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
  for (auto* m : {&korvex, &vein, &arc}) EXPECT_TRUE(registry::add_installed_router(r, *m).has_value());
  return r;
}

// Without a screen the block stands in the world. With one it no longer counts as the World, the
// character or a collision source.
BlockUse use(std::string id, std::string instance, std::optional<Screen> screen = std::nullopt) {
  return BlockUse{.use = std::move(id), .instance = std::move(instance), .screen = screen};
}

const char* const NO_WORLD =
    "the scenario has no World block; add one, for example Korvex's playground (`korvex.playground`)";

// Four blocks make three games, because `hero` and `npcs` both belong to Vein. Blocks keep the
// scenario's order and games the order of their first block, so the checks go by index.
TEST(PlanWorld, FullScenario) {
  auto registry = fixture_registry();
  Scenario s;
  s.scenario = {.name = "Night", .description = "d", .addons = {"timer"}};
  s.block = {use("korvex.playground", "world"), use("vein.hero", "hero"), use("vein.npcs", "npcs"),
             use("arc.cab", "cab", Screen{.at = {1, 2, 3}})};
  // Index 2 is `npcs`; this 6 replaces the default 4 and turns up again as `-q=6`.
  s.block[2].settings = {{"quality", SettingValue::number(6)}};
  auto plan = plan_world(s, registry);

  EXPECT_EQ(plan.problems, std::vector<std::string>{});
  EXPECT_TRUE(plan.playable());
  EXPECT_EQ(plan.name, "Night");
  EXPECT_EQ(plan.addons, std::vector<std::string>{"timer"});
  EXPECT_EQ(plan.world, "world");
  EXPECT_EQ(plan.character, "hero");
  ASSERT_EQ(plan.blocks.size(), 4u);
  EXPECT_EQ(plan.blocks[1],
            (PlannedBlock{"hero", "vein.hero", "vein.hero", "character", "vein", {"jump"}, std::nullopt, {}}));
  EXPECT_EQ(plan.blocks[2].settings, (block_settings::SettingValues{{"quality", SettingValue::number(6)}}));

  ASSERT_EQ(plan.games.size(), 3u);
  const PlannedGame& korvex = plan.games[0];
  EXPECT_EQ(korvex.protocol, Protocol::builtin);
  EXPECT_EQ(korvex.game_id, "korvex");
  // The host's collision goes by the router id, not by the instance `world`; a game's goes by the
  // instance that gives it, such as `hero`.
  EXPECT_EQ(korvex.collision_source, "korvex");
  EXPECT_FALSE(korvex.collision_consumer.has_value());

  const PlannedGame& vein = plan.games[1];
  EXPECT_EQ(vein.name, "Vein");
  EXPECT_EQ(vein.game_id, "vein");
  // Vein measures in centimetres and Arc in feet, hence 0.01 here and 0.3048 below.
  EXPECT_EQ(vein.meters_per_unit, 0.01);
  EXPECT_EQ(vein.blocks, (std::vector<std::string>{"hero", "npcs"}));
  // `map` is the default of a block the scenario doesn't use, and the number is written as `6`,
  // without decimals.
  EXPECT_EQ(vein.settings, (block_settings::SettingTexts{{"map", "dust"}, {"quality", "6"}}));
  ASSERT_TRUE(vein.launch.has_value());
  EXPECT_EQ(vein.launch->exe, "{game}/vein.exe");
  EXPECT_EQ(vein.launch->args, (std::vector<std::string>{"-map", "dust", "-q=6"}));
  EXPECT_EQ(vein.collision_source, "hero");
  EXPECT_EQ(vein.entities_source, "npcs");
  ASSERT_TRUE(vein.collision_consumer.has_value());
  EXPECT_EQ(vein.collision_consumer->instance, "hero");
  EXPECT_EQ(collision_filter_text(vein.collision_consumer->filter), "every source except hero");
  // Vein reads the World's collision, and the World runs in the host, so that source has to come
  // first.
  EXPECT_EQ(vein.collision_wait_for, "korvex");

  const PlannedGame& arc = plan.games[2];
  EXPECT_EQ(arc.game_id, "arcade-x");
  EXPECT_EQ(arc.meters_per_unit, 0.3048);
  EXPECT_EQ(arc.blocks, std::vector<std::string>{"cab"});
  ASSERT_TRUE(arc.screen.has_value());
  EXPECT_EQ(arc.screen->at, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(arc.launch, (Launch{.steam_app = 5}));
  // The cab gives collision, yet it stands on a screen, so it is no source here or in the overall
  // list below.
  EXPECT_FALSE(arc.collision_source.has_value());

  EXPECT_EQ(plan.collision_sources, (std::vector<InstanceSource>{{"world", "korvex"}, {"hero", "hero"}}));
  EXPECT_EQ(plan.entity_sources, (std::vector<InstanceSource>{{"npcs", "npcs"}}));
  ASSERT_EQ(plan.collision_consumers.size(), 1u);
  ASSERT_EQ(plan.wiring.lines.size(), 1u);
  EXPECT_EQ(scenario::format_wiring_line(plan.wiring.lines[0]), "hero collision <- Korvex (collision hub)");
}

TEST(PlanWorld, EmptyScenario) {
  auto registry = fixture_registry();
  Scenario s;
  // Neither end exists, but the planner reports the receiving end alone.
  s.wire = {{"pose", "a", "b"}};
  // Lock names are matched by case: `stacking` would be accepted.
  s.experience = experience::Experience{.locks = {"Stacking"}};
  auto plan = plan_world(s, registry);
  EXPECT_TRUE(plan.blocks.empty());
  EXPECT_TRUE(plan.games.empty());
  EXPECT_FALSE(plan.world.has_value());
  EXPECT_FALSE(plan.character.has_value());
  // Problems come in a set order: wires, then the World, then the Experience.
  EXPECT_EQ(plan.problems,
            (std::vector<std::string>{"[[wire]] goes to `b`, which isn't in the scenario", NO_WORLD,
                                      "an Experience can't lock `Stacking` (it can lock devices, remix, stacking)"}));
  // The Experience is carried over whole, refused lock included.
  EXPECT_EQ(plan.experience, s.experience);
}

// Checks which block becomes the World and which the played character. The expected names are
// instances, nullopt means none, and an empty problem list says that nothing may be reported.
TEST(PlanWorld, WorldsAndCharacters) {
  auto registry = fixture_registry();
  struct Case {
    const char* name;
    std::vector<BlockUse> uses;
    std::optional<std::string> play_as;
    std::optional<std::string> world;
    std::optional<std::string> character;
    std::vector<std::string> problems;
  };
  // A `play_as` that names a Character on a screen leaves the plan without a character but is no
  // problem; an unknown name is one, and no other Character steps in. Without `play_as` the first
  // Character in the world is taken: `h1` is on a screen, so `h2` wins. A block without an
  // instance name goes by its block id, so two bare uses of `vein.hero` clash.
  const Case cases[] = {
      {"a World on a screen is no World",
       {use("arc.cab", "cab", Screen{})},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {NO_WORLD}},
      {"two Worlds",
       {use("arc.cab", "cab"), use("vein.world", "w2")},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"the scenario has 2 World blocks (cab, w2); Korvex plays one World at a time for now"}},
      {"play_as on a screen",
       {use("arc.cab", "cab"), use("vein.hero", "hero", Screen{})},
       "hero",
       "cab",
       std::nullopt,
       {}},
      {"play_as missing",
       {use("arc.cab", "cab"), use("vein.hero", "hero")},
       "ghost",
       "cab",
       std::nullopt,
       {"the Experience plays as `ghost`, but the scenario has no Character block by that name"}},
      {"play_as picks its character",
       {use("arc.cab", "cab"), use("vein.hero", "hero"), use("arc.racer", "racer")},
       "racer",
       "cab",
       "racer",
       {}},
      {"first in-world character",
       {use("arc.cab", "cab"), use("vein.hero", "h1", Screen{}), use("vein.hero", "h2")},
       std::nullopt,
       "cab",
       "h2",
       {}},
      {"same block twice",
       {use("arc.cab", "cab"), BlockUse{.use = "vein.hero"}, BlockUse{.use = "vein.hero"}},
       std::nullopt,
       "cab",
       "vein.hero",
       {"`vein.hero` is used twice; give the second one an `instance = \"...\"` name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.block = c.uses;
    if (c.play_as) s.experience = experience::Experience{.play_as = *c.play_as};
    auto plan = plan_world(s, registry);
    EXPECT_EQ(plan.world, c.world);
    EXPECT_EQ(plan.character, c.character);
    EXPECT_EQ(plan.problems, c.problems);
  }
}

TEST(PlanWorld, SettingsAndLaunch) {
  auto registry = fixture_registry();
  Scenario s;
  s.block = {use("korvex.playground", "world"), use("vein.npcs", "npcs")};
  // `quality` is a number, so this text is refused: one problem, and the default 4 goes to the
  // block and into `-q=4`.
  s.block[1].settings = {{"quality", SettingValue::text("high")}};
  auto plan = plan_world(s, registry);
  EXPECT_EQ(plan.problems, std::vector<std::string>{"`npcs` setting `quality`: high must be a number"});
  EXPECT_EQ(plan.blocks[1].settings, (block_settings::SettingValues{{"quality", SettingValue::number(4)}}));
  EXPECT_EQ(plan.games[1].launch->args, (std::vector<std::string>{"-map", "dust", "-q=4"}));

  registry.routers["vein"].launch->args.push_back("{setting.zzz}");
  plan = plan_world(s, registry);
  // The last problem is the new one, since the scenario still holds the bad `quality`.
  EXPECT_EQ(plan.problems.back(), "Vein: the launch recipe uses {setting.zzz}, which no block of the game sets");
  // One unknown placeholder leaves the whole recipe as it was: `{setting.map}` isn't filled in
  // either.
  EXPECT_EQ(plan.games[1].launch, registry.routers["vein"].launch);
}

TEST(PlanWorld, CollisionFilters) {
  auto registry = fixture_registry();
  struct Case {
    const char* name;
    std::vector<BlockUse> uses;
    std::vector<scenario::WireSpec> wires;
    std::vector<std::string> filters;                  // instance: filter text, in order
    std::vector<std::optional<std::string>> wait_for;  // per game
  };
  // A wire narrows a reader to its giver: `world` to `hero` gives `only korvex`, the name of the
  // playground's source. An unwired reader takes every source but its own, so `racer`, which gives
  // nothing, has no exception. The game that runs the World waits for nothing: Arc holds both
  // `cab` and `racer` and has no wait, although `racer` reads `hero`, while Vein waits for `cab`.
  const Case cases[] = {
      {"builtin consumer wired to the host",
       {use("korvex.playground", "world"), use("korvex.avatar", "me")},
       {},
       {"me: every source except korvex"},
       {std::nullopt}},
      {"game consumer that gives nothing",
       {use("korvex.playground", "world"), use("arc.racer", "racer")},
       {},
       {"racer: every source"},
       {std::nullopt, "korvex"}},
      {"wired to a builtin giver",
       {use("korvex.playground", "world"), use("vein.hero", "hero")},
       {{"collision", "world", "hero"}},
       {"hero: only korvex"},
       {std::nullopt, "korvex"}},
      {"reads only another game",
       {use("arc.cab", "cab"), use("vein.hero", "hero"), use("arc.racer", "racer")},
       {{"collision", "hero", "racer"}},
       {"hero: every source except hero", "racer: only hero"},
       {std::nullopt, "cab"}},
      {"the World's own game does not wait",
       {use("vein.world", "w"), use("vein.hero", "hero")},
       {},
       {"hero: every source except hero"},
       {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.block = c.uses;
    s.wire = c.wires;
    auto plan = plan_world(s, registry);
    std::vector<std::string> filters;
    for (const auto& consumer : plan.collision_consumers) {
      filters.push_back(consumer.instance + ": " + collision_filter_text(consumer.filter));
    }
    EXPECT_EQ(filters, c.filters);
    std::vector<std::optional<std::string>> waits;
    for (const auto& game : plan.games) waits.push_back(game.collision_wait_for);
    EXPECT_EQ(waits, c.wait_for);
  }
}

// A game names one collision reader, and the played character goes before a block listed earlier.
TEST(PlanWorld, ConsumerPrefersTheCharacter) {
  auto registry = fixture_registry();
  // Planning takes needs from the registry's block table, so this is enough to make `npcs` a
  // second reader in Vein.
  registry.blocks["vein.npcs"].needs = {"collision"};
  Scenario s;
  s.block = {use("arc.cab", "cab"), use("vein.npcs", "npcs"), use("vein.hero", "hero")};
  auto plan = plan_world(s, registry);
  EXPECT_EQ(plan.games[1].collision_consumer->instance, "hero");
  // On a screen the hero is no longer the character, which leaves `npcs`.
  s.block[2].screen = Screen{};
  plan = plan_world(s, registry);
  EXPECT_EQ(plan.games[1].collision_consumer->instance, "npcs");
}

TEST(NoteTurnedOffRouters, FirstMatchingEntryOnce) {
  auto registry = fixture_registry();
  Scenario s;
  s.block = {use("korvex.playground", "world"), use("vein.hero", "hero"), use("arc.cab", "cab", Screen{})};
  auto plan = plan_world(s, registry);
  ASSERT_TRUE(plan.problems.empty());
  // Having no feed is allowed and changes nothing.
  note_turned_off_routers(plan, registry.routers, nullptr);
  EXPECT_TRUE(plan.problems.empty());
  // Vein has version 0.3.0. The package entry names no router and `9.9` is another version, so `it
  // crashes` is the first match and `second match` is ignored. An entry without versions covers
  // them all, which is how Arc is caught, even on a screen.
  std::vector<FeedBlock> feed = {
      {.package = "vein", .reason = "packages play no part"},
      {.router = "vein", .versions = {"9.9"}, .reason = "another version"},
      {.router = "vein", .versions = {"0.3.0"}, .reason = "it crashes"},
      {.router = "vein", .reason = "second match"},
      {.router = "arc", .reason = "every version"},
  };
  note_turned_off_routers(plan, registry.routers, &feed);
  EXPECT_EQ(plan.problems,
            (std::vector<std::string>{"Korvex turned the Vein router (version 0.3.0) off: it crashes",
                                      "Korvex turned the Arc router (version 0.3.0) off: every version"}));
  EXPECT_FALSE(plan.playable());
}

// The result follows the names passed in, not the plan, where `world` comes before `hero`. `ghost`
// is not in the plan and is left out without an error, so the result can be shorter than the list.
TEST(CollectInstanceBlockManifests, InNameOrder) {
  auto registry = fixture_registry();
  Scenario s;
  s.block = {use("korvex.playground", "world"), use("vein.hero", "hero")};
  auto plan = plan_world(s, registry);
  auto blocks = collect_instance_block_manifests({"hero", "ghost", "world"}, plan, registry);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].id, "vein.hero");
  EXPECT_EQ(blocks[1].id, "korvex.playground");
}

// The routers of the fixture tree, installed from their folders, plan a world.
const std::filesystem::path FIXTURES = KORVEX_CORE_FIXTURES;

TEST(LoadInstalledRouters, PlanOfTheFixtureTree) {
  auto registry = registry::load_installed_routers(FIXTURES / "routers");
  ASSERT_TRUE(registry.has_value()) << registry.error();
  scenario::Scenario s;
  s.scenario.name = "Valley crowd";
  s.block = {
      {.use = "alpha.world"}, {.use = "alpha.hero", .instance = "hero"}, {.use = "beta.npcs", .instance = "crowd"}};
  s.block[0].settings = {{"map", block_settings::SettingValue::text("dunes")}};
  // Outside the range 0..200, so the plan reports it and falls back to 40, as the setting texts
  // below show.
  s.block[2].settings = {{"crowd", block_settings::SettingValue::number(250)}};
  auto plan = plan_world(s, *registry);
  EXPECT_EQ(plan.problems, (std::vector<std::string>{"`crowd` setting `crowd`: 250 is outside 0..200"}));
  // Used without an instance name, so the block id stands in for it.
  EXPECT_EQ(plan.world, "alpha.world");
  EXPECT_EQ(plan.character, "hero");
  ASSERT_EQ(plan.games.size(), 2u);
  EXPECT_EQ(plan.games[0].settings, (block_settings::SettingTexts{{"map", "dunes"}}));
  EXPECT_EQ(plan.games[0].launch->exe, "{game}/Alpha.exe");
  EXPECT_EQ(plan.games[0].launch->args, (std::vector<std::string>{"-map", "dunes", "-windowed"}));
  EXPECT_EQ(plan.games[0].meters_per_unit, 0.01);
  EXPECT_EQ(plan.games[1].settings, (block_settings::SettingTexts{{"crowd", "40"}}));
  EXPECT_EQ(plan.games[1].launch, (Launch{.steam_app = 440}));
  EXPECT_EQ(plan.games[1].entities_source, "crowd");
  EXPECT_EQ(plan.games[0].collision_source, "alpha.world");
  EXPECT_EQ(plan.games[0].collision_consumer->instance, "hero");
  EXPECT_EQ(collision_filter_text(plan.games[0].collision_consumer->filter), "every source");
  // Alpha runs the World itself, so its reader has nothing to wait for.
  EXPECT_FALSE(plan.games[0].collision_wait_for.has_value());
}

}  // namespace
}  // namespace korvex_core::plan
