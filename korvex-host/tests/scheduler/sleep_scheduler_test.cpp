// The sleep model with the scheduler node's values, over a hand-made plan (and
// once over a plan of router and scenario texts): what each game runs with, the
// RAM guard's thresholds and order, and the player's sleep and wake beside the
// guard.
#include "korvex/host/scheduler/sleep_scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvex/core/manifest/load.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "sleep_plan.hpp"

namespace korvex_host::scheduler {
namespace {

using Events = std::vector<SleepEvent>;

// Ordering comparisons with NaN are false, so a NaN reading is neither below the low mark nor
// enough to wake a game.
constexpr double NAN_GB = std::numeric_limits<double>::quiet_NaN();

// In list order: vein (holds the World), keep (must stay awake), dust (no
// picture, 1 GB), arc (a picture, 2 GB), kart (holds the played Character).
// The host's own playground is built in and has no game.
struct Scenario {
  // The plan names blocks by id and the registry holds their costs and ports, so a model needs
  // both to estimate a game's RAM.
  WorldPlan plan;
  RouterRegistry registry;
};

// Returns a fresh scenario per call, so a test may change its plan or registry before building a
// model. Tests rely on the order of the add_game calls: the guard picks games from the end of the
// list, and `games[1]` is vein because the built-in game takes index 0.
Scenario night() {
  Scenario s;
  add_block(s.registry, "korvex.playground", {"collision", "layer:color"}, 0.5);
  add_block(s.registry, "vein.map", {"collision", "entities"}, 4.0);
  add_block(s.registry, "vein.npcs", {"entities:zombies"}, 1.5);
  add_block(s.registry, "keep.vault", {"state"}, 0.25, true);
  add_block(s.registry, "dust.radio", {"audio", "layer-ish", "layer:"}, 1.0);
  add_block(s.registry, "arc.cab", {"collision", "layer:color"}, 2.0);
  add_block(s.registry, "kart.racer", {"pose"}, 3.0);
  add_game(s.plan, "korvex", "Korvex", {{"arena", "korvex.playground"}}, Protocol::builtin);
  // vein also names an instance with no planned block and a block the
  // registry doesn't have: both are left out of its estimate.
  add_game(s.plan, "vein", "Vein", {{"map", "vein.map"}, {"npcs", "vein.npcs"}, {"gone", "vein.gone"}});
  // `back()` is vein just until the next add_game call, so this has to stay right here.
  s.plan.games.back().blocks.push_back("ghost");
  add_game(s.plan, "keep", "Keep", {{"vault", "keep.vault"}});
  add_game(s.plan, "dust", "Dust", {{"radio", "dust.radio"}});
  add_game(s.plan, "arc", "Arc", {{"cab", "arc.cab"}});
  add_game(s.plan, "kart", "Kart", {{"racer", "kart.racer"}});
  // World and Character are given as instance names, not block ids. "map" is in vein and "racer"
  // in kart, which makes those two the foreground games.
  s.plan.world = "map";
  s.plan.character = "racer";
  return s;
}

// The scenario is gone once this returns, so the model has to keep what it needs from the plan and
// registry rather than refer back to them.
SleepScheduler night_model() {
  Scenario s = night();
  return SleepScheduler(s.plan, s.registry, NODE_SLEEP_CONFIG);
}

// A model whose first step (plenty of RAM) has handed out every Apply.
SleepScheduler applied_night() {
  SleepScheduler model = night_model();
  (void)model.step(100.0);
  return model;
}

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. A refused
// request is recorded as a failure and gives empty events, so a caller that expects no events
// still fails.
Events sleep_ok(SleepScheduler& model, std::string_view router) {
  auto events = model.sleep(router);
  EXPECT_TRUE(events.has_value()) << (events.has_value() ? "" : events.error());
  return events.has_value() ? *events : Events{};
}

// The same for waking: a refusal fails the test even where the caller expects no events.
Events wake_ok(SleepScheduler& model, std::string_view router) {
  auto events = model.wake(router);
  EXPECT_TRUE(events.has_value()) << (events.has_value() ? "" : events.error());
  return events.has_value() ? *events : Events{};
}

// Checks the list built from the plan before any step. The built-in game is missing, the others
// keep plan order, and a game's RAM is the sum of its known blocks: vein is 4.0 + 1.5 = 5.5, with
// "gone" and "ghost" adding nothing.
TEST(SleepModel, GamesOfThePlanWithTheirValues) {
  struct Row {
    std::string router;
    std::string name;
    bool foreground;
    bool must_stay_awake;
    RunValues values;
    double ram_gb;
  };
  // Foreground games get {0, 1, false, false}. The others get 30 and two true flags, with the
  // second number, the resolution scale, at 0.5 when no block gives a picture and 1.0 when one
  // does, as in arc.
  const std::vector<Row> rows = {
      {"vein", "Vein", true, false, {0.0F, 1.0F, false, false}, 5.5},
      {"keep", "Keep", false, true, {30.0F, 0.5F, true, true}, 0.25},
      // "layer-ish" and "layer:" don't parse as ports: no picture.
      {"dust", "Dust", false, false, {30.0F, 0.5F, true, true}, 1.0},
      {"arc", "Arc", false, false, {30.0F, 1.0F, true, true}, 2.0},
      {"kart", "Kart", true, false, {0.0F, 1.0F, false, false}, 3.0},
  };
  SleepScheduler model = night_model();
  ASSERT_EQ(model.games().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const SleepGame& game = model.games()[i];
    SCOPED_TRACE(row.router);
    EXPECT_EQ(game.router, row.router);
    EXPECT_EQ(game.name, row.name);
    EXPECT_EQ(game.foreground, row.foreground);
    EXPECT_EQ(game.must_stay_awake, row.must_stay_awake);
    // A game must pass both conditions to be able to sleep, which leaves dust and arc in this
    // plan.
    EXPECT_EQ(game.can_sleep(), !row.foreground && !row.must_stay_awake);
    EXPECT_EQ(game.values(), row.values);
    EXPECT_DOUBLE_EQ(game.ram_gb, row.ram_gb);
    EXPECT_EQ(game.state, SleepState::awake);
    EXPECT_FALSE(game.measured);
    // Values are known at once but count as applied only after a step has handed them out.
    EXPECT_FALSE(game.applied);
  }
  EXPECT_TRUE(model.guard_stack().empty());
  EXPECT_EQ(model.config(), NODE_SLEEP_CONFIG);
}

// With the config at 0.25, dust takes min(0.25, 0.5) = 0.25, so the half is a ceiling and not a
// fixed value. arc has a picture and takes the config's 0.25 as it is. vein is in the foreground
// and stays at 1.0 whatever the config says.
TEST(SleepModel, NoPictureScaleIsTheSmallerOfConfigAndHalf) {
  Scenario s = night();
  SleepConfig config = NODE_SLEEP_CONFIG;
  config.resolution_scale = 0.25F;
  SleepScheduler model(s.plan, s.registry, config);
  EXPECT_EQ(model.find("dust")->run.resolution_scale, 0.25F);
  EXPECT_EQ(model.find("arc")->run.resolution_scale, 0.25F);
  EXPECT_EQ(model.find("vein")->run.resolution_scale, 1.0F);
}

// Without a World or a played Character no game is foreground, so vein and kart lose the
// protection they have in the other tests.
TEST(SleepModel, WorldAndCharacterMayBeAbsent) {
  Scenario s = night();
  s.plan.world.reset();
  s.plan.character.reset();
  SleepScheduler model(s.plan, s.registry, NODE_SLEEP_CONFIG);
  for (const auto& game : model.games()) EXPECT_FALSE(game.foreground) << game.router;
}

// Here the World sits in the built-in game. That game still gets no entry, so even a reading of
// 0.1 GB, well under the low mark, yields no events, and sleep and wake answer as for an unknown
// router.
TEST(SleepModel, OnlyBuiltInGamesGiveAnEmptyModel) {
  Scenario s;
  add_block(s.registry, "korvex.playground", {"layer:color"}, 0.5);
  add_game(s.plan, "korvex", "Korvex", {{"world", "korvex.playground"}}, Protocol::builtin);
  s.plan.world = "world";
  SleepScheduler model(s.plan, s.registry, NODE_SLEEP_CONFIG);
  EXPECT_TRUE(model.games().empty());
  EXPECT_EQ(model.step(0.1), Events{});
  EXPECT_EQ(model.sleep("korvex").error(), "no game `korvex` in this scenario");
  EXPECT_EQ(model.wake("korvex").error(), "no game `korvex` in this scenario");
}

// Neither a different case nor a prefix matches, and the built-in router isn't found because its
// game was never listed.
TEST(SleepModel, FindComparesRoutersExactly) {
  SleepScheduler model = night_model();
  ASSERT_NE(model.find("arc"), nullptr);
  EXPECT_EQ(model.find("arc")->name, "Arc");
  EXPECT_EQ(model.find("Arc"), nullptr);
  EXPECT_EQ(model.find("ar"), nullptr);
  EXPECT_EQ(model.find("korvex"), nullptr);
}

// With 1.0 GB free the first step does both jobs: it hands out five Apply events in list order,
// then the guard puts arc to sleep. A consumer that takes the events in order thus has arc's
// values before its Slept.
TEST(SleepModel, FirstStepAppliesEveryAwakeGameOnceBeforeTheGuard) {
  SleepScheduler model = night_model();
  Events first = model.step(1.0);
  Events expected = {
      Apply{"vein", 0.0F, 1.0F, false, false}, Apply{"keep", 30.0F, 0.5F, true, true},
      Apply{"dust", 30.0F, 0.5F, true, true},  Apply{"arc", 30.0F, 1.0F, true, true},
      Apply{"kart", 0.0F, 1.0F, false, false}, Slept{"arc"},
  };
  EXPECT_EQ(first, expected);
  // Being put to sleep in the same step doesn't clear what was applied.
  EXPECT_EQ(model.find("arc")->applied, model.find("arc")->values());
  // No Apply comes back once the values are handed out; the guard's own events are all that later
  // steps give here.
  EXPECT_EQ(model.step(1.0), Events{Slept{"dust"}});
  EXPECT_EQ(model.step(100.0), Events{Woke{"dust"}});
}

// Covers a player's sleep request that arrives before the first step. The Apply is held back, not
// lost: it comes with the first step after the game wakes, and just once.
TEST(SleepModel, AGameAsleepFromTheStartIsAppliedAfterItWakes) {
  SleepScheduler model = night_model();
  EXPECT_EQ(sleep_ok(model, "arc"), Events{Slept{"arc"}});
  Events first = model.step(100.0);
  // Five games less the sleeping arc.
  EXPECT_EQ(first.size(), 4U);
  // Typed as SleepEvent and not Apply so that it compares directly with the elements of Events in
  // std::count.
  const SleepEvent arc_apply = Apply{"arc", 30.0F, 1.0F, true, true};
  EXPECT_EQ(std::count(first.begin(), first.end(), arc_apply), 0);
  EXPECT_FALSE(model.find("arc")->applied);
  EXPECT_EQ(wake_ok(model, "arc"), Events{Woke{"arc"}});
  EXPECT_EQ(model.step(100.0), Events{arc_apply});
  EXPECT_EQ(model.step(100.0), Events{});
}

// The mark is 1.5 GB and the comparison is strict: 1.5 itself leaves the games alone, 1.49 puts
// one to sleep. Zero and negative readings count as low, while NaN and infinity do nothing.
TEST(SleepModel, GuardSleepsBelowTheLowMark) {
  struct Row {
    double free_gb;
    Events events;
  };
  const std::vector<Row> rows = {
      {1.5, {}},
      {1.49, {Slept{"arc"}}},
      {0.0, {Slept{"arc"}}},
      {-1.0, {Slept{"arc"}}},
      {NAN_GB, {}},
      {std::numeric_limits<double>::infinity(), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.free_gb);
    // A new model per row, since a slept game would change what the next reading does. It has
    // already given its Apply events, so the step returns just the guard's.
    SleepScheduler model = applied_night();
    EXPECT_EQ(model.step(row.free_gb), row.events);
    bool slept = !row.events.empty();
    EXPECT_EQ(model.find("arc")->state, slept ? SleepState::asleep_by_guard : SleepState::awake);
    EXPECT_EQ(model.guard_stack(), slept ? std::vector<std::string>{"arc"} : std::vector<std::string>{});
  }
}

// The guard walks the list from its end: kart is foreground and skipped, so arc goes first, then
// dust. One game per step means a fresh reading can come in before another is put to sleep.
TEST(SleepModel, GuardSleepsOneGamePerStepFromTheLastAndSparesTheRest) {
  SleepScheduler model = applied_night();
  EXPECT_EQ(model.step(1.0), Events{Slept{"arc"}});
  EXPECT_EQ(model.step(1.0), Events{Slept{"dust"}});
  // What is left is the World's game, the one that must stay awake and the
  // Character's game.
  EXPECT_EQ(model.step(1.0), Events{});
  // Even at 0 GB the protected games stay awake; the guard has nothing left to take.
  EXPECT_EQ(model.step(0.0), Events{});
  // The newest entry is at the back, which is the end that waking starts from.
  EXPECT_EQ(model.guard_stack(), (std::vector<std::string>{"arc", "dust"}));
  for (const char* awake : {"vein", "keep", "kart"}) EXPECT_EQ(model.find(awake)->state, SleepState::awake);
}

// Plenty of RAM still wakes one game per step, last slept first: the stack is arc, dust, so dust
// wakes before arc.
TEST(SleepModel, GuardWakesInReverseOrderOnePerStep) {
  SleepScheduler model = applied_night();
  (void)model.step(1.0);
  (void)model.step(1.0);
  EXPECT_EQ(model.step(100.0), Events{Woke{"dust"}});
  EXPECT_EQ(model.step(100.0), Events{Woke{"arc"}});
  EXPECT_EQ(model.step(100.0), Events{});
  EXPECT_TRUE(model.guard_stack().empty());
  EXPECT_EQ(model.find("dust")->state, SleepState::awake);
  EXPECT_EQ(model.find("arc")->state, SleepState::awake);
}

// dust, put to sleep last, needs more than there is (a huge or an infinite
// need): arc, put to sleep before it, wakes all the same; dust wakes once its
// need fits.
TEST(SleepModel, AGameThatCantFitKeepsNoneFromWaking) {
  for (double need : {1000.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(need);
    SleepScheduler model = applied_night();
    (void)model.step(1.0);
    (void)model.step(1.0);
    // The first number is the measured RAM in GB, which here replaces dust's estimate of 1.0 as
    // the larger of the two.
    model.set_measure("dust", GameMeasure{need, 0.0, 0.0});
    // dust is tried first and doesn't fit, so the guard goes on down the stack to arc, where 5.0 -
    // 2.0 leaves the 3.0 GB that waking asks for.
    EXPECT_EQ(model.step(5.0), Events{Woke{"arc"}});
    EXPECT_EQ(model.step(100.0), Events{});
    EXPECT_EQ(model.guard_stack(), std::vector<std::string>{"dust"});
    // 2000 - 1000 leaves plenty, so dust wakes. With an infinite need no finite reading is enough,
    // and dust stays on the stack.
    EXPECT_EQ(model.step(2000.0), std::isinf(need) ? Events{} : Events{Woke{"dust"}});
  }
}

// arc, estimated at 2.0 GB, is put to sleep by the guard, then measured
// (or not) and offered `free_gb`.
TEST(SleepModel, GuardWakesWhenEnoughWouldStayFree) {
  struct Row {
    std::optional<double> measured_ram_gb;
    double free_gb;
    bool wakes;
  };
  // Waking needs at least 3.0 GB to stay free after the game's need is taken off. The need is the
  // larger of measurement and estimate: measured at 2.5, arc wakes at 5.5; measured at 1.0, it
  // still counts as 2.0 and wakes at 5.0, not 4.0. The gap between 1.5 and 3.0 keeps a game from
  // being woken straight into another low reading.
  const std::vector<Row> rows = {
      {2.5, 5.5, true},
      {2.5, 5.49, false},
      {std::nullopt, 5.0, true},
      {std::nullopt, 4.99, false},
      {1.0, 5.0, true},
      {1.0, 4.99, false},
      // A NaN measurement counts as the estimate.
      {NAN_GB, 5.0, true},
      {NAN_GB, 4.99, false},
      // A NaN reading never wakes, nor does one that is low.
      {std::nullopt, NAN_GB, false},
      {std::nullopt, 1.0, false},
  };
  for (const Row& row : rows) {
    // The -1 is just a label for rows without a measurement; it never reaches the model.
    SCOPED_TRACE(::testing::Message() << row.measured_ram_gb.value_or(-1) << " measured, " << row.free_gb << " free");
    SleepScheduler model = applied_night();
    ASSERT_EQ(model.step(1.0), Events{Slept{"arc"}});
    if (row.measured_ram_gb) model.set_measure("arc", GameMeasure{*row.measured_ram_gb, 0.0, 0.0});
    Events events = model.step(row.free_gb);
    // A reading under the low mark makes the guard take the next game, dust, instead of waking
    // arc. NaN fails this comparison and goes to the other branch, where no event is expected.
    if (row.free_gb < 1.5) {
      EXPECT_EQ(events, Events{Slept{"dust"}});
    } else {
      EXPECT_EQ(events, row.wakes ? Events{Woke{"arc"}} : Events{});
    }
    EXPECT_EQ(model.find("arc")->state, row.wakes ? SleepState::awake : SleepState::asleep_by_guard);
  }
}

// The second measurement replaces the first whole, with no averaging and no keeping of the larger
// value. The unknown router must neither fail nor add a game, and the loop checks that no other
// game picked up its numbers.
TEST(SleepModel, MeasurementsAreReplacedAndUnknownRoutersIgnored) {
  SleepScheduler model = night_model();
  model.set_measure("arc", GameMeasure{1.0, 0.5, 12.0});
  model.set_measure("arc", GameMeasure{3.0, 0.25, 40.0});
  model.set_measure("nobody", GameMeasure{9.0, 9.0, 9.0});
  EXPECT_EQ(model.find("arc")->measured, (GameMeasure{3.0, 0.25, 40.0}));
  for (const auto& game : model.games()) {
    if (game.router != "arc") {
      EXPECT_FALSE(game.measured) << game.router;
    }
  }
}

// Checks the exact words, since the player is told the reason. Unknown routers are named as typed,
// known games by their display name.
TEST(SleepModel, PlayerCantSleepForegroundOrMustStayAwakeGames) {
  Scenario s = night();
  // vein holds the World and is made to stay awake too: the World is told first.
  add_block(s.registry, "vein.watch", {}, 0.0, true);
  // Adds the instance in both places: the planned block ties it to its block id, and the game's
  // list ties it to vein. With one of them missing it would count for nothing, as with "ghost".
  s.plan.blocks.push_back(planned_block("watch", "vein.watch", "vein"));
  s.plan.games[1].blocks.push_back("watch");
  SleepScheduler model(s.plan, s.registry, NODE_SLEEP_CONFIG);
  struct Row {
    std::string router;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"nobody", "no game `nobody` in this scenario"},
      {"Arc", "no game `Arc` in this scenario"},
      {"vein", "Vein can't sleep: the scenario's World or played Character is in it"},
      {"kart", "Kart can't sleep: the scenario's World or played Character is in it"},
      {"keep", "Keep can't sleep: its router says it must stay awake"},
  };
  for (const Row& row : rows) {
    auto result = model.sleep(row.router);
    ASSERT_FALSE(result.has_value()) << row.router;
    EXPECT_EQ(result.error(), row.error);
  }
  // A refused request must leave the states as they were.
  for (const auto& game : model.games()) EXPECT_EQ(game.state, SleepState::awake) << game.router;
  // Waking an awake game of any kind changes nothing.
  for (const char* router : {"vein", "keep", "arc"}) EXPECT_EQ(wake_ok(model, router), Events{}) << router;
}

// Follows dust through the player's requests with the guard running between them. Repeating a
// request succeeds without events, so a consumer doesn't see a second Slept or Woke.
TEST(SleepModel, PlayerSleepAndWakeMoveTheState) {
  SleepScheduler model = applied_night();
  EXPECT_EQ(sleep_ok(model, "dust"), Events{Slept{"dust"}});
  EXPECT_EQ(model.find("dust")->state, SleepState::asleep_by_player);
  EXPECT_EQ(sleep_ok(model, "dust"), Events{});
  EXPECT_EQ(model.find("dust")->state, SleepState::asleep_by_player);
  // The guard never wakes a game the player put to sleep, nor does it count it.
  EXPECT_EQ(model.step(100.0), Events{});
  // dust is already asleep, so arc is the one game the guard can still take, and the next low
  // reading finds none.
  EXPECT_EQ(model.step(1.0), Events{Slept{"arc"}});
  EXPECT_EQ(model.step(1.0), Events{});
  EXPECT_EQ(wake_ok(model, "dust"), Events{Woke{"dust"}});
  EXPECT_EQ(model.find("dust")->state, SleepState::awake);
  EXPECT_EQ(wake_ok(model, "dust"), Events{});
  // dust's sleep and wake never touched the guard's stack, so arc is still there.
  EXPECT_EQ(model.guard_stack(), std::vector<std::string>{"arc"});
}

// The game is already asleep, so the request gives no event, but it changes who holds it: the
// state becomes the player's and arc leaves the guard's stack. Left on the stack, it would be
// woken by the next reading of 100 GB against the player's wish.
TEST(SleepModel, PlayerSleepOfAGuardSleptGameKeepsItAsleep) {
  SleepScheduler model = applied_night();
  ASSERT_EQ(model.step(1.0), Events{Slept{"arc"}});
  EXPECT_EQ(sleep_ok(model, "arc"), Events{});
  EXPECT_EQ(model.find("arc")->state, SleepState::asleep_by_player);
  EXPECT_TRUE(model.guard_stack().empty());
  EXPECT_EQ(model.step(100.0), Events{});
  EXPECT_EQ(model.step(100.0), Events{});
  EXPECT_EQ(model.find("arc")->state, SleepState::asleep_by_player);
}

// Takes arc from under dust, so removal has to work anywhere in the stack and not just at its end.
// The last step shows arc isn't woken a second time.
TEST(SleepModel, PlayerWakeOfAGuardSleptGameTakesItOffTheStack) {
  SleepScheduler model = applied_night();
  ASSERT_EQ(model.step(1.0), Events{Slept{"arc"}});
  ASSERT_EQ(model.step(1.0), Events{Slept{"dust"}});
  EXPECT_EQ(wake_ok(model, "arc"), Events{Woke{"arc"}});
  EXPECT_EQ(model.guard_stack(), std::vector<std::string>{"dust"});
  EXPECT_EQ(model.step(100.0), Events{Woke{"dust"}});
  EXPECT_EQ(model.step(100.0), Events{});
}

// A plan that names one router for two games puts the router on the stack
// twice; the player's request takes out every entry.
TEST(SleepModel, PlayerRequestTakesEveryEqualEntryOffTheStack) {
  for (bool by_wake : {false, true}) {
    SCOPED_TRACE(by_wake ? "wake" : "sleep");
    Scenario s = night();
    // Goes to the end of the list, behind kart, so the guard takes this game first and the
    // original arc second. Both push the same router, as stack entries are routers and not games.
    add_game(s.plan, "arc", "Arc again", {{"cab2", "arc.cab"}});
    SleepScheduler model(s.plan, s.registry, NODE_SLEEP_CONFIG);
    (void)model.step(100.0);
    ASSERT_EQ(model.step(1.0), Events{Slept{"arc"}});
    ASSERT_EQ(model.step(1.0), Events{Slept{"arc"}});
    ASSERT_EQ(model.step(1.0), Events{Slept{"dust"}});
    ASSERT_EQ(model.guard_stack(), (std::vector<std::string>{"arc", "arc", "dust"}));
    // One request must clear both entries. Removing just the first match would leave an "arc" on
    // the stack for the guard to act on later. Waking gives a single Woke; sleeping gives no
    // event, as the game was already asleep.
    auto result = by_wake ? model.wake("arc") : model.sleep("arc");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, by_wake ? Events{Woke{"arc"}} : Events{});
    EXPECT_EQ(model.guard_stack(), std::vector<std::string>{"dust"});
  }
}

// The two asleep states need different words, as the word is what tells a player's sleep from the
// guard's.
TEST(SleepModel, StateWords) {
  EXPECT_EQ(sleep_state_word(SleepState::awake), "");
  EXPECT_EQ(sleep_state_word(SleepState::asleep_by_player), "player");
  EXPECT_EQ(sleep_state_word(SleepState::asleep_by_guard), "ram guard");
}

// The road the scheduler node takes: router files and a scenario file, planned,
// then modelled. The host's playground holds the World but has no game; arc
// holds the played Character.
TEST(SleepModel, FromRouterAndScenarioTexts) {
  // Loading real texts checks that the ports, costs and flags the hand-made plans set directly
  // also arrive through the parser. dust has one block that must stay awake and one that needn't,
  // to show that a single such block holds the whole game awake.
  const char* const routers[] = {
      "[router]\nid = \"korvex\"\nname = \"Korvex\"\nversion = \"1.0.0\"\n"
      "units = { length = \"m\", up_axis = \"y\" }\nlink = { protocol = \"builtin\" }\n"
      "[[block]]\nid = \"korvex.playground\"\nname = \"Playground\"\nkind = \"world\"\n"
      "gives = [\"collision\", \"layer:color\"]\ncost = { ram_gb = 0.5 }\n",
      "[router]\nid = \"arc\"\nname = \"Arc\"\nversion = \"1.0.0\"\nunits = { length = \"m\", up_axis = \"y\" }\n"
      "[[block]]\nid = \"arc.racer\"\nname = \"Racer\"\nkind = \"character\"\nneeds = [\"collision\"]\n"
      "gives = [\"pose\", \"layer:color\"]\ncost = { ram_gb = 3 }\n",
      "[router]\nid = \"dust\"\nname = \"Dust\"\nversion = \"1.0.0\"\nunits = { length = \"m\", up_axis = \"y\" }\n"
      "[[block]]\nid = \"dust.radio\"\nname = \"Radio\"\nkind = \"system\"\ngives = [\"audio\"]\n"
      "cost = { ram_gb = 1.5 }\n"
      "[[block]]\nid = \"dust.clock\"\nname = \"Clock\"\nkind = \"system\"\ngives = [\"state\"]\n"
      "cost = { ram_gb = 0.25, must_stay_awake = true }\n",
  };
  RouterRegistry registry;
  for (const char* text : routers) {
    auto manifest = korvex_core::manifest::parse_router_manifest(text);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // Routers must be registered before planning, since plan_world looks up the scenario's blocks
    // in this registry.
    ASSERT_TRUE(korvex_core::registry::add_installed_router(registry, *manifest).has_value());
  }
  // The text marks no block as World or played Character, so arc's foreground flag below depends
  // on what the planner picks.
  auto scenario = korvex_core::scenario::parse_scenario(
      "[scenario]\nname = \"Night\"\n"
      "[[block]]\nuse = \"korvex.playground\"\ninstance = \"world\"\n"
      "[[block]]\nuse = \"arc.racer\"\ninstance = \"racer\"\n"
      "[[block]]\nuse = \"dust.radio\"\ninstance = \"radio\"\n"
      "[[block]]\nuse = \"dust.clock\"\ninstance = \"clock\"\n");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  WorldPlan plan = korvex_core::plan::plan_world(*scenario, registry);
  // arc.racer needs "collision" and the playground gives it, so the plan has no problems. Stopping
  // here keeps a planning error from showing up as a wrong sleep model.
  ASSERT_EQ(plan.problems, std::vector<std::string>{});

  SleepScheduler model(plan, registry, NODE_SLEEP_CONFIG);
  // Three routers but two games: the built-in one is left out even though it holds the World.
  ASSERT_EQ(model.games().size(), 2U);
  const SleepGame& arc = model.games()[0];
  EXPECT_EQ(arc.router, "arc");
  EXPECT_TRUE(arc.foreground);
  EXPECT_EQ(arc.values(), (RunValues{0.0F, 1.0F, false, false}));
  EXPECT_DOUBLE_EQ(arc.ram_gb, 3.0);
  const SleepGame& dust = model.games()[1];
  EXPECT_EQ(dust.router, "dust");
  EXPECT_FALSE(dust.foreground);
  EXPECT_TRUE(dust.must_stay_awake);
  EXPECT_EQ(dust.values(), (RunValues{30.0F, 0.5F, true, true}));
  // 1.5 + 0.25: a block that must stay awake counts towards the estimate like the others.
  EXPECT_DOUBLE_EQ(dust.ram_gb, 1.75);
  EXPECT_EQ(model.sleep("dust").error(), "Dust can't sleep: its router says it must stay awake");
}

}  // namespace
}  // namespace korvex_host::scheduler
