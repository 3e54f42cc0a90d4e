// KorvexBench over two views whose guests are test guests (mock_guest) in
// processes of their own: per-game fps and picture lag from the views, the
// games' processes sampled beside the host's, a wake test that suspends one
// game and times its first new picture, a stop that resumes a game still
// asleep, and the report files naming both games. A guest in the host's own
// process can't be put to sleep: the platform layer refuses the host's pid;
// and a view watched again under the same name stays one subject.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/base/system.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "support/engine_view.hpp"
#include "support/freeing_handlers.hpp"
#include "support/guest_connect.hpp"

using namespace godot;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_godot::engine_testing::tree;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BenchGuestsWithDevice : public korvex_godot::engine_testing::EngineView {
 protected:
  BenchGuestsWithDevice() : EngineView(false) {}
  void SetUp() override {
    EngineView::SetUp();
    // Camera ids go out only with a current camera in the scene.
    auto* camera = new Camera3D;
    tree()->get_root()->add_child(camera);
    camera->make_current();
    bench = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexBench"));
    tree()->get_root()->add_child(bench);
    bench->connect("wake_measured",
                   korvex_godot::engine_testing::function_callable([this](const std::vector<Variant>& args) {
                     woke.emplace_back(String(args.at(0)).utf8(), double(args.at(1)));
                     return Variant();
                   }));
  }
  void TearDown() override {
    other.kill();
    EngineView::TearDown();
  }
  // The fixture's view, or a new one, offered for a game id.
  Node* add_view(const char* game_id, bool fixture_view = false) {
    Node* made = fixture_view ? view : new_view();
    made->set("game_id", String(game_id));
    tree()->get_root()->add_child(made);
    return made;
  }
  // The fixture's view offered for a game id, with this very process
  // connected as its guest; none when it did not connect or the view never
  // named this process.
  std::optional<korvex_protocol::GuestChannel> connect_self(const char* game_id) {
    add_view(game_id, true);
    frames(1);  // the view offers itself
    auto channel = korvex_godot::testing::connect_guest(game_id, 10s);
    if (!channel) {
      ADD_FAILURE() << game_id << ": this process did not connect as the view's guest";
      return std::nullopt;
    }
    const uint32_t self = korvex_base::system::current_process_id();
    if (!frames_until([&] { return int64_t(view->call("get_guest_pid")) == int64_t(self); })) {
      ADD_FAILURE() << game_id << ": the view never named this process as its guest";
      return std::nullopt;
    }
    return channel;
  }
  static korvex_testing::ChildProcess start_guest(const char* game_id) {
    auto child = korvex_testing::ChildProcess::start(KORVEX_MOCK_GUEST, {"--game-id", game_id, "--no-window"});
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : korvex_testing::ChildProcess();
  }
  static int64_t shown(Node* v) { return stat_of(v, "frames_shown"); }
  int64_t count(const char* subject, const char* metric) {
    Dictionary d = bench->call("get_spread", String(subject), String(metric));
    return d.has("count") ? int64_t(d["count"]) : 0;
  }

  Node* bench = nullptr;
  korvex_testing::ChildProcess other;
  std::vector<std::pair<std::string, double>> woke;
};

TEST_F(BenchGuestsWithDevice, TwoGamesMeasuredWokenAndReported) {
  add_view("bench.a", true);
  Node* b = add_view("bench.b");
  guest = start_guest("bench.a");
  other = start_guest("bench.b");
  ASSERT_TRUE(frames_until([&] { return shown(view) > 0 && shown(b) > 0; }, 20s)) << status();
  bench->set("title", String("two games"));
  bench->set("interval_s", 0.1);
  ASSERT_TRUE(bool(bench->call("watch", String("a"), view)));
  ASSERT_TRUE(bool(bench->call("watch", String("b"), b)));
  bench->call("start");
  ASSERT_TRUE(frames_until(
      [&] {
        return count("a", "fps") >= 2 && count("b", "fps") >= 2 && count("a", "lag_frames") >= 1 &&
               count("a", "ram_gb") >= 1 && count("b", "ram_gb") >= 1;
      },
      20s))
      << String(bench->call("get_summary")).utf8();
  Dictionary fps = bench->call("get_spread", String("a"), String("fps"));
  EXPECT_GT(double(fps["max"]), 0.0);
  EXPECT_GT(int64_t(Dictionary(bench->call("get_frame_stats"))["frames"]), 0);

  // A wake test: a is suspended, resumed at the next frame after 0.05 s, and
  // its first picture drawn with a camera sent after the wake ends it.
  ASSERT_TRUE(bool(bench->call("wake_test", String("a"), 0.05)));
  EXPECT_FALSE(bool(bench->call("wake_test", String("b"), 0.0)));  // one at a time
  ASSERT_TRUE(frames_until([&] { return !woke.empty(); }, 35s));
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_EQ(woke[0].first, "a");
  EXPECT_GE(woke[0].second, 0.0);
  EXPECT_LT(woke[0].second, 30.0);
  EXPECT_EQ(count("a", "wake_s"), 1);

  // A stop while b sleeps resumes it without a signal: b shows pictures again.
  ASSERT_TRUE(bool(bench->call("wake_test", String("b"), 3600.0)));
  frames_until([] { return false; }, 100ms);
  const fs::path out = folder / "bench-out";
  const std::string summary = String(bench->call("stop", String(out.string()))).utf8();
  const int64_t b_before = shown(b);
  EXPECT_TRUE(frames_until([&] { return shown(b) > b_before; }, 10s));
  EXPECT_EQ(woke.size(), 1u);

  EXPECT_EQ(summary.rfind("two games\n  Korvex: ", 0), 0u) << summary;
  for (const char* line : {"\n  a: RAM ", "\n  b: RAM ", "draws ", "Korvex frames behind the camera", "wakes in "})
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
  auto csv = korvex_platform::files::read_text_file(out / "bench.csv");
  ASSERT_TRUE(csv) << csv.error();
  for (const char* row : {",a,fps,", ",b,fps,", ",a,lag_frames,", ",a,wake_s,", ",b,ram_gb,", ",korvex,cpu_pct,"})
    EXPECT_NE(csv->find(row), std::string::npos) << row;
  auto written = korvex_platform::files::read_text_file(out / "summary.txt");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, summary);
}

TEST_F(BenchGuestsWithDevice, AGuestInTheHostsOwnProcessIsNeverSuspended) {
  auto channel = connect_self("bench.self");
  ASSERT_TRUE(channel);
  ASSERT_TRUE(bool(bench->call("watch", String("self"), view)));
  bench->call("start");
  frames(1);
  EXPECT_FALSE(bool(bench->call("wake_test", String("self"), 0.0)));
  // The run goes on as before, and this very process runs on too.
  frames(1);
  EXPECT_TRUE(bool(bench->call("is_running")));
  bench->call("stop", String(""));
  EXPECT_TRUE(woke.empty());
}

// A view watched again under the same name stays one subject: its process is
// sampled once a tick, however often the scripts named it; under another
// name it is one subject more. Both names are sampled at the same ticks, so
// their counts are equal; were each call kept, "again" would be sampled
// three times a tick, and pass the host's own count.
TEST_F(BenchGuestsWithDevice, WatchingAViewAlreadyWatchedChangesNothing) {
  auto channel = connect_self("bench.again");
  ASSERT_TRUE(channel);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bool(bench->call("watch", String("again"), view)));
  EXPECT_TRUE(bool(bench->call("watch", String("other name"), view)));
  bench->set("interval_s", 0.05);
  bench->call("start");
  ASSERT_TRUE(frames_until([&] { return count("other name", "ram_gb") >= 3; }, 20s));
  bench->call("stop", String(""));
  EXPECT_GE(count("again", "ram_gb"), 3);
  EXPECT_EQ(count("again", "ram_gb"), count("other name", "ram_gb"));
  EXPECT_LE(count("again", "ram_gb"), count("korvex", "ram_gb"));
}

// A handler may free the bench when a wake test ends, in its frame: the
// bench's frame ends there (the sampler stopped as it leaves), the game it
// woke plays on, and the engine goes on, saying only that the bench was freed
// while it emitted.
TEST_F(BenchGuestsWithDevice, AHandlerThatFreesTheBenchEndsItsFrame) {
  add_view("bench.freed", true);
  guest = start_guest("bench.freed");
  ASSERT_TRUE(frames_until([&] { return shown(view) > 0; }, 20s)) << status();
  ASSERT_TRUE(bool(bench->call("watch", String("a"), view)));
  bench->call("start");
  const ObjectID bench_id = bench->get_instance_id();
  bench->connect("wake_measured",
                 korvex_godot::engine_testing::function_callable([bench_id](const std::vector<Variant>&) {
                   korvex_godot::engine_testing::free_if_alive(bench_id);
                 }));
  korvex_godot::engine_testing::clear_output();
  ASSERT_TRUE(bool(bench->call("wake_test", String("a"), 0.05)));
  bench = nullptr;
  ASSERT_TRUE(frames_until([&] { return ObjectDB::get_instance(bench_id) == nullptr; }, 35s));
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_EQ(woke[0].first, "a");
  const int64_t before = shown(view);
  EXPECT_TRUE(frames_until([&] { return shown(view) > before; }, 10s));
  const auto said = korvex_godot::engine_testing::engine_errors();
  EXPECT_EQ(said.freed_while_emitting, 1u);
  EXPECT_EQ(said.others, std::vector<std::string>{});
}

}  // namespace
