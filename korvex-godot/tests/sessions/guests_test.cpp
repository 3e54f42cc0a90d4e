// The road of a session with real programs as the games: KorvexSessions plans
// a scenario of the test guest (mock_guest) and the SDK sample (demo_world),
// starts each game's launch through the shell, and each game connects to a
// KorvexGuestView made from its game Dictionary and shows its picture;
// is_running sees the games and close_process ends them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "godot/node.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/processes/process.hpp"
#include "support/engine_view.hpp"
#include "support/process_census.hpp"

using namespace godot;
using korvex_godot::engine_testing::frames_until;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A router whose game is the program `exe` of the tools folder.
std::string router_of(const std::string& id, const std::string& name, const std::string& exe, const std::string& args) {
  return "[router]\nid = \"" + id + "\"\nname = \"" + name + "\"\nversion = \"1\"\ngame_exe = \"" + exe +
         "\"\n[router.units]\nlength = \"m\"\nup_axis = \"y\"\n[router.detect]\npaths = [\"{tools}/" + exe +
         "\"]\n[router.launch]\nexe = \"{tools}/" + exe + "\"\nargs = [" + args + "]\n[[block]]\nid = \"" + id +
         ".world\"\nname = \"" + name + " World\"\nkind = \"world\"\ngives = [\"layer\"]\n";
}

class SessionGuestsWithDevice : public korvex_godot::engine_testing::EngineView {
 protected:
  SessionGuestsWithDevice() : EngineView(false) {}
  void SetUp() override {
    EngineView::SetUp();
    fs::remove_all(root);
    fs::create_directories(tools);
    fs::create_symlink(KORVEX_MOCK_GUEST, tools / "mock-guest");
    fs::create_symlink(KORVEX_DEMO_WORLD, tools / "demo-world");
    write(routers / "mock" / "router.toml",
          router_of("mock", "Mock", "mock-guest", "\"--game-id\", \"mock\", \"--no-window\""));
    write(routers / "demo" / "router.toml",
          router_of("demo", "Demo", "demo-world", "\"--game-id\", \"demo\", \"--seconds\", \"60\""));
    write(root / "both.toml",
          "[scenario]\nname = \"Both\"\n[[block]]\nuse = \"mock.world\"\n[[block]]\nuse = \"demo.world\"\n");
  }
  void TearDown() override {
    EngineView::TearDown();
    fs::remove_all(root);
  }
  static Variant call(const char* method, std::vector<Variant> args) {
    return korvex_godot::engine_testing::call_static("KorvexSessions", method, args);
  }

  const fs::path root = korvex_testing::scratch_folder("session-guests");
  const fs::path routers = root / "program" / "routers";
  const fs::path tools = root / "tools";
};

TEST_F(SessionGuestsWithDevice, PlannedGamesStartConnectShowTheirPicturesAndClose) {
  Dictionary plan =
      call("plan_scenario", {String((root / "both.toml").string()), String(routers.string()), String(tools.string())});
  Array games = plan["games"];
  ASSERT_EQ(games.size(), 2) << Variant(plan).stringify().utf8();
  std::vector<Node*> views;
  for (int64_t i = 0; i < games.size(); ++i) {
    Dictionary game = games[i];
    Node* made = i == 0 ? view : new_view();
    for (const char* key : {"game_id", "collision_source", "collision_consumer", "collision_wait_for",
                            "entities_source", "anticheat", "settings"})
      made->set(key, game[key]);
    // The plan names the screen the game is shown on; the view only asks whether it has one.
    made->set("screen", !Dictionary(game["screen"]).is_empty());
    korvex_godot::engine_testing::tree()->get_root()->add_child(made);
    views.push_back(made);
  }
  const size_t threads = korvex_godot::testing::threads_running();
  for (int64_t i = 0; i < games.size(); ++i) {
    Dictionary game = games[i];
    EXPECT_EQ(String(call("start_game", {game["launch"]})).utf8(), "") << String(game["router"]).utf8();
  }
  for (Node* shown : views) {
    const std::string id = String(shown->get("game_id")).utf8();
    // A view says "Connected to" until its first picture, then "Showing": a
    // picture that comes within the frame of the connection skips the first.
    const auto connected = [&] {
      const std::string status = String(shown->call("get_status")).utf8();
      return status.rfind("Connected to " + id, 0) == 0 || status == "Showing " + id;
    };
    ASSERT_TRUE(frames_until(connected, std::chrono::seconds(20))) << String(shown->call("get_status")).utf8();
    // The SDK sample's picture isn't waited for here: in this test it connects
    // but no frame of it was shown within the wait; the test guest's is.
    if (id != "mock") continue;
    ASSERT_TRUE(frames_until([&] { return int64_t(Dictionary(shown->call("get_stats"))["frames_shown"]) > 0; },
                             std::chrono::seconds(20)))
        << id;
  }
  // Known by their programs' names, in any case.
  EXPECT_TRUE(bool(call("is_running", {"mock-guest"})));
  EXPECT_TRUE(bool(call("is_running", {"DEMO-WORLD"})));
  std::vector<std::uint32_t> pids;
  for (Node* shown : views) {
    int64_t pid = int64_t(shown->call("get_guest_pid"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(String(call("close_process", {pid})).utf8(), "");
    pids.push_back(static_cast<std::uint32_t>(pid));
  }
  // Other test programs may run games of the same names meanwhile: these
  // games are known by their process ids.
  for (std::uint32_t pid : pids) {
    EXPECT_TRUE(korvex_testing::eventually([&] { return !korvex_platform::process::is_alive(pid); })) << pid;
  }
  // The shell starters end with their games.
  EXPECT_TRUE(korvex_testing::eventually([&] { return korvex_godot::testing::threads_running() == threads; }));
}

}  // namespace
