// KorvexScheduler as the scripts meet it, loaded through the library's entry:
// its method table, setup over a routers folder and a scenario file on disk,
// the games it lists, requests before setup and for games without a guest,
// watched views that the scripts free, and leaving the tree. Guests in other
// processes meet it in the showcase's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "godot/node.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/testing/scratch.hpp"
#include "support/scheduler_files.hpp"

using namespace godot;

namespace {

namespace fs = std::filesystem;

using korvex_godot::testing::block_toml;
using korvex_godot::testing::router_toml;

using korvex_godot::engine_testing::tree;

// Each test gets a scratch folder with three routers and one scenario, and a scheduler that is
// made by its class name and sits in the tree. It isn't set up yet: a test calls set_up() when it
// needs the model, so the state before setup can be tested too. The scheduler is held as a plain
// Node and reached through call(), set() and signals, so what is tested is the bound methods, as
// scripts see them.
class SchedulerNode : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    root = korvex_testing::scratch_folder("korvex-scheduler-node");
    // vale holds the World; mill has two blocks of 2 and 3 GB and no picture;
    // cab gives a picture.
    write("routers/vale/router.toml",
          router_toml("vale", "Vale", block_toml("vale.map", "world", "\"collision\", \"layer:color\"", 4)));
    // The RAM figures add up for the game: 2 + 3 is the 5.0 that get_games must report as mill's
    // ram_gb. Neither block gives a layer, and mill is the one game expected at half the
    // resolution scale.
    write("routers/mill/router.toml", router_toml("mill", "Mill",
                                                  block_toml("mill.radio", "system", "\"audio\"", 2) +
                                                      block_toml("mill.clock", "system", "\"state\"", 3)));
    write("routers/cab/router.toml",
          router_toml("cab", "Cab", block_toml("cab.screen", "system", "\"layer:color+depth\"", 1.5)));
    write("evening.toml",
          korvex_godot::testing::scenario_toml(
              "Evening",
              {{"world", "vale.map"}, {"radio", "mill.radio"}, {"clock", "mill.clock"}, {"screen", "cab.screen"}}));
    scheduler = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexScheduler"));
    tree()->get_root()->add_child(scheduler);
    // Each game_slept is kept as one line of text, so router "mill" with reason "player" would be
    // recorded as "slept mill player". The callable holds `this`, so the fixture must outlive any
    // emission.
    scheduler->connect("game_slept",
                       korvex_godot::engine_testing::function_callable([this](const std::vector<Variant>& args) {
                         signals.push_back("slept " + String(args.at(0)).utf8() + " " + String(args.at(1)).utf8());
                         return Variant();
                       }));
  }
  // The folder goes last, so the files are still on disk while the base class tears down.
  void TearDown() override {
    InEngine::TearDown();
    fs::remove_all(root);
  }
  void write(const std::string& relative, const std::string& text) {
    korvex_godot::testing::write_file(root / relative, text);
  }
  // Returns the scheduler's own answer: an empty text when setup worked, otherwise the error
  // message.
  String setup(const fs::path& scenario, const fs::path& routers) {
    return scheduler->call("setup", String(scenario.string()), String(routers.string()));
  }
  String set_up() { return setup(root / "evening.toml", root / "routers"); }

  fs::path root;
  Node* scheduler = nullptr;
  std::vector<std::string> signals;
};

}  // namespace

TEST_F(SchedulerNode, MethodsPropertyAndSignalsInRegistrationOrder) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, Variant::Type>> params;
    Variant::Type result;
  };
  using V = Variant;
  // Rows are compared with the method list by index, so a newly bound method needs its row at the
  // same place as in the registration, not just at the end.
  const std::vector<Row> rows = {
      {"setup", {{"scenario_path", V::STRING}, {"routers_dir", V::STRING}}, V::STRING},
      {"watch", {{"router", V::STRING}, {"node", V::OBJECT}}, V::BOOL},
      {"sleep_game", {{"router", V::STRING}}, V::STRING},
      {"wake_game", {{"router", V::STRING}}, V::STRING},
      {"get_games", {}, V::ARRAY},
      {"get_ram_override_gb", {}, V::FLOAT},
      {"set_ram_override_gb", {{"ram_override_gb", V::FLOAT}}, V::NIL},
  };
  // As the engine's ClassDB lists them.
  ClassDB* db = ClassDB::get_singleton();
  // `true` leaves out inherited members; otherwise Node's own methods would be in the list and the
  // count couldn't match. The property and signal lists below are asked for in the same way.
  const Array methods = db->class_get_method_list("KorvexScheduler", true);
  auto name_of = [](const Variant& d) { return String(Dictionary(d)["name"]).utf8(); };
  ASSERT_EQ(size_t(methods.size()), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Dictionary m = methods[int64_t(i)];
    EXPECT_EQ(name_of(m), rows[i].name);
    // A method that returns nothing has no result type to compare; here that is only
    // set_ram_override_gb.
    if (rows[i].result != V::NIL) {
      EXPECT_EQ(int64_t(Dictionary(m["return"])["type"]), int64_t(rows[i].result)) << rows[i].name;
    }
    const Array arguments = m["args"];
    ASSERT_EQ(size_t(arguments.size()), rows[i].params.size()) << rows[i].name;
    for (int64_t p = 0; p < arguments.size(); ++p) {
      EXPECT_EQ(name_of(arguments[p]), rows[i].params[p].first) << rows[i].name;
      EXPECT_EQ(int64_t(Dictionary(arguments[p])["type"]), int64_t(rows[i].params[p].second)) << rows[i].name;
    }
  }
  // The type OBJECT alone doesn't tell which class is accepted, so the second argument of watch
  // (row 1) is also checked for its class name.
  EXPECT_EQ(String(Dictionary(Array(Dictionary(methods[1])["args"])[1])["class_name"]).utf8(), "Node");
  const Array properties = db->class_get_property_list("KorvexScheduler", true);
  std::vector<std::string> property_names;
  // The list can hold entries that aren't real properties, so only those with this usage bit are
  // collected.
  for (int64_t i = 0; i < properties.size(); ++i)
    if (int64_t(Dictionary(properties[i])["usage"]) & 2) property_names.push_back(name_of(properties[i]));
  EXPECT_EQ(property_names, std::vector<std::string>{"ram_override_gb"});
  const Array signal_list = db->class_get_signal_list("KorvexScheduler", true);
  ASSERT_EQ(signal_list.size(), 2);
  EXPECT_EQ(name_of(signal_list[0]), "game_slept");
  EXPECT_EQ(name_of(Array(Dictionary(signal_list[0])["args"])[0]), "router");
  EXPECT_EQ(name_of(Array(Dictionary(signal_list[0])["args"])[1]), "reason");
  EXPECT_EQ(name_of(signal_list[1]), "game_woke");
  EXPECT_EQ(name_of(Array(Dictionary(signal_list[1])["args"])[0]), "router");
}

TEST_F(SchedulerNode, GamesOfTheScenarioWithTheirKeys) {
  // Before setup the list is empty rather than an error, so a script may ask at any time.
  EXPECT_EQ(Array(scheduler->call("get_games")).size(), 0);
  ASSERT_EQ(set_up().utf8(), "");
  Array games = scheduler->call("get_games");
  ASSERT_EQ(games.size(), 3);
  // The keys are compared as an ordered list: a renamed, added or moved key fails the test.
  const std::vector<std::string> keys = {
      "router",       "name", "foreground", "can_sleep", "asleep",          "frame_cap",        "resolution_scale",
      "low_priority", "eco",  "ram_gb",     "measured",  "measured_ram_gb", "measured_vram_gb", "measured_cpu_pct"};
  struct Row {
    const char* router;
    const char* name;
    bool foreground;
    double frame_cap, scale;
    bool low;
    double ram_gb;
  };
  // In the scenario's order. vale holds the World, so it is in the foreground with no frame cap
  // (0.0) and full scale; the other two are capped at 30. cab gives a picture and keeps scale 1.0,
  // while mill drops to 0.5.
  const Row rows[] = {{"vale", "Vale", true, 0.0, 1.0, false, 4.0},
                      {"mill", "Mill", false, 30.0, 0.5, true, 5.0},
                      {"cab", "Cab", false, 30.0, 1.0, true, 1.5}};
  for (int i = 0; i < 3; ++i) {
    Dictionary game = games[i];
    std::vector<std::string> got;
    for (const auto& entry : game.entries()) got.push_back(String(entry.first).utf8());
    EXPECT_EQ(got, keys);
    const Row& row = rows[i];
    EXPECT_EQ(game["router"], Variant(row.router));
    EXPECT_EQ(game["name"], Variant(row.name));
    EXPECT_EQ(game["foreground"], Variant(row.foreground));
    EXPECT_EQ(game["can_sleep"], Variant(!row.foreground));
    EXPECT_EQ(game["asleep"], Variant(""));
    EXPECT_EQ(game["frame_cap"], Variant(row.frame_cap));
    EXPECT_EQ(game["resolution_scale"], Variant(row.scale));
    EXPECT_EQ(game["low_priority"], Variant(row.low));
    EXPECT_EQ(game["eco"], Variant(row.low));
    EXPECT_EQ(game["ram_gb"], Variant(row.ram_gb));
    // No guest has run, so nothing is measured and the RAM figure stays at 0.0.
    EXPECT_EQ(game["measured"], Variant(false));
    EXPECT_EQ(game["measured_ram_gb"], Variant(0.0));
  }
}

TEST_F(SchedulerNode, AFailedSetupLeavesThePreviousModel) {
  // The expected message is taken from the loader itself, so the test holds that setup passes the
  // error on unchanged, whatever its wording.
  auto routers = korvex_core::registry::load_installed_routers(root / "none");
  ASSERT_FALSE(routers);
  EXPECT_EQ(setup(root / "evening.toml", root / "none").utf8(), routers.error());
  ASSERT_EQ(set_up().utf8(), "");
  // Putting mill to sleep marks this model. A model built anew would have lost the mark, so
  // finding "player" at the end shows that the failed setup replaced nothing.
  EXPECT_EQ(String(scheduler->call("sleep_game", String("mill"))).utf8(), "");
  auto scenario = korvex_core::scenario::load_scenario(root / "missing.toml");
  ASSERT_FALSE(scenario);
  EXPECT_EQ(setup(root / "missing.toml", root / "routers").utf8(), scenario.error());
  Array games = scheduler->call("get_games");
  ASSERT_EQ(games.size(), 3);
  EXPECT_EQ(Dictionary(games[1])["asleep"], Variant("player"));
}

TEST_F(SchedulerNode, RequestsBeforeSetupAndForGamesWithoutAGuest) {
  EXPECT_EQ(String(scheduler->call("sleep_game", String("mill"))).utf8(), "the scheduler isn't set up");
  EXPECT_EQ(String(scheduler->call("wake_game", String("mill"))).utf8(), "the scheduler isn't set up");
  Node* plain = Object_cast<Node>(korvex_godot::engine_testing::instantiate("Node"));
  EXPECT_EQ(bool(scheduler->call("watch", String("mill"), plain)), false);
  // Nodes aren't reference counted, so the test frees this one, which never entered the tree.
  Object::free_object(plain);
  ASSERT_EQ(set_up().utf8(), "");
  // The refusal uses the game's display name, Vale, while an unknown router is named by the id
  // that was asked for.
  EXPECT_EQ(String(scheduler->call("sleep_game", String("vale"))).utf8(),
            "Vale can't sleep: the scenario's World or played Character is in it");
  EXPECT_EQ(String(scheduler->call("sleep_game", String("nope"))).utf8(), "no game `nope` in this scenario");
  // A view with no guest refuses the stage and the sleep: they wait.
  Node* view = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexGuestView"));
  EXPECT_EQ(bool(scheduler->call("watch", String("mill"), view)), true);
  // The empty answer means that the request was accepted, not that a guest has gone to sleep.
  EXPECT_EQ(String(scheduler->call("sleep_game", String("mill"))).utf8(), "");
  // This frame runs the first step while the view is still alive, so there are events waiting for
  // it when it is freed.
  korvex_godot::engine_testing::frames(1);
  // The scripts free the view: the waiting events are dropped, the view never touched.
  Object::free_object(view);
  // The next step, a second after the first, drops them and puts cab to
  // sleep, which has no view: nothing is printed or signalled.
  scheduler->set("ram_override_gb", 0.5);
  // The 100 ms beyond the second between steps is a margin. Frames must keep running meanwhile,
  // since a plain sleep wouldn't let the scheduler step.
  const auto next_step = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
  while (std::chrono::steady_clock::now() < next_step) {
    korvex_godot::engine_testing::frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // With 0.5 GB as the override, cab's 1.5 GB is too much. mill already sleeps and vale can't, so
  // cab is the one left to put to sleep.
  EXPECT_EQ(Dictionary(Array(scheduler->call("get_games"))[2])["asleep"], Variant("ram guard"));
  EXPECT_TRUE(prints().empty());
  // The model says that mill and cab are asleep, yet game_slept was never emitted: the `asleep`
  // key and the signal are separate things.
  EXPECT_TRUE(signals.empty());
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR).empty());
}

TEST_F(SchedulerNode, LeavingAndEnteringTheTreeAgain) {
  ASSERT_EQ(set_up().utf8(), "");
  korvex_godot::engine_testing::frames(1);  // the first step starts the worker
  // remove_child doesn't free the node, so the same scheduler, with its worker started, can enter
  // the tree again.
  tree()->get_root()->remove_child(scheduler);
  tree()->get_root()->add_child(scheduler);
  korvex_godot::engine_testing::frames(1);
  tree()->get_root()->remove_child(scheduler);
  // Once out of the tree the node has no parent to free it, so the test does. `scheduler` dangles
  // from here on and mustn't be used.
  Object::free_object(scheduler);
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR).empty());
}
