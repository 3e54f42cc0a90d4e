// KorvexBench as the scripts meet it, without guests: the times it takes from
// the scripts held to a clock's span, answers before a run, a run of frames
// with the host's own samples, the report files written whole (and the one
// error line when they can't be), the interval's floor and ceiling, watched
// views without a guest or freed, and leaving the tree. Guests in other
// processes meet it in tests/bench/.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "godot/node.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "in_engine.hpp"
#include "support/scheduler_files.hpp"

using namespace godot;
using korvex_godot::engine_testing::tree;

namespace {

namespace fs = std::filesystem;
constexpr double INF = std::numeric_limits<double>::infinity();

class BenchNode : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    root = korvex_testing::scratch_folder("korvex-bench-node");
    bench = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexBench"));
    tree()->get_root()->add_child(bench);
  }
  void TearDown() override {
    InEngine::TearDown();
    fs::remove_all(root);
  }
  static void frames(int n) { korvex_godot::engine_testing::frames(n); }
  Dictionary spread(const char* subject, const char* metric) {
    return bench->call("get_spread", String(subject), String(metric));
  }
  int64_t count(const char* subject, const char* metric) {
    Dictionary d = spread(subject, metric);
    return d.has("count") ? int64_t(d["count"]) : 0;
  }
  std::string stop(const fs::path& out) { return String(bench->call("stop", String(out.string()))).utf8(); }
  static std::string read(const fs::path& path) {
    auto t = korvex_platform::files::read_text_file(path);
    return t ? *t : "(unreadable) " + t.error();
  }

  fs::path root;
  Node* bench = nullptr;
};

TEST_F(BenchNode, BeforeAnyRunEverythingIsEmpty) {
  EXPECT_EQ(String(bench->call("get_summary")).utf8(), "");
  EXPECT_TRUE(Dictionary(bench->call("get_frame_stats")).is_empty());
  EXPECT_TRUE(spread("korvex", "ram_gb").is_empty());
  EXPECT_FALSE(bool(bench->call("is_running")));
  EXPECT_FALSE(bool(bench->call("wake_test", String("game"), 0.0)));
  EXPECT_EQ(stop(root / "out"), "");
  EXPECT_FALSE(fs::exists(root / "out"));
  frames(3);  // frames outside a run record nothing
  EXPECT_TRUE(Dictionary(bench->call("get_frame_stats")).is_empty());
}

TEST_F(BenchNode, ARunRecordsFramesAndTheHostAndWritesItsReport) {
  bench->set("title", String("run one"));
  bench->call("start");
  EXPECT_TRUE(bool(bench->call("is_running")));
  frames(5);
  ASSERT_TRUE(korvex_testing::eventually([&] { return count("korvex", "ram_gb") >= 1; }));
  ASSERT_TRUE(korvex_testing::eventually([&] { return count("system", "used_ram_gb") >= 1; }));
  Dictionary stats = bench->call("get_frame_stats");
  std::vector<std::string> keys;
  for (auto& [k, v] : stats.entries()) keys.push_back(String(k).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"frames", "fps", "p50_ms", "p95_ms", "p99_ms", "max_ms"}));
  EXPECT_EQ(int64_t(stats["frames"]), 4);  // the first frame of a run gives no time
  keys.clear();
  const Dictionary ram = spread("korvex", "ram_gb");
  for (auto& [k, v] : ram.entries()) keys.push_back(String(k).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"avg", "min", "max", "count"}));
  EXPECT_TRUE(spread("korvex", "frame_ms").is_empty());

  const fs::path out = root / "reports" / "first";
  const std::string summary = stop(out);
  EXPECT_FALSE(bool(bench->call("is_running")));
  EXPECT_EQ(summary.rfind("run one\n  Korvex: ", 0), 0u) << summary;
  EXPECT_NE(summary.find("\n  korvex: RAM "), std::string::npos) << summary;
  EXPECT_NE(summary.find("\n  system: RAM in use "), std::string::npos) << summary;
  EXPECT_EQ(read(out / "summary.txt"), summary);
  const std::string csv = read(out / "bench.csv");
  EXPECT_EQ(csv.rfind("t_s,subject,metric,value\n", 0), 0u);
  EXPECT_NE(csv.find(",korvex,frame_ms,"), std::string::npos);
  EXPECT_NE(csv.find(",system,used_ram_gb,"), std::string::npos);
  // Written whole: nothing but the two files in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bench.csv", "summary.txt"}));

  // Stopped: the report stays, and a second stop gives it again and writes again.
  frames(3);
  EXPECT_EQ(String(bench->call("get_summary")).utf8(), summary);
  fs::remove(out / "summary.txt");
  EXPECT_EQ(stop(out), summary);
  EXPECT_EQ(read(out / "summary.txt"), summary);
  EXPECT_EQ(String(bench->call("stop", String(""))).utf8(), summary);
  EXPECT_TRUE(errors().empty());

  // A new run starts with an empty report.
  bench->call("start");
  EXPECT_EQ(int64_t(Dictionary(bench->call("get_frame_stats"))["frames"]), 0);
  stop("");
}

// A report that couldn't be written is said in one error line naming the
// folder as given; stop still answers with the run's summary.
TEST_F(BenchNode, ReportsThatCantBeWrittenSayWhereOnceAndStopStillGivesTheSummary) {
  bench->call("start");
  frames(3);
  // bench.csv can't replace a folder: summary.txt isn't written after it.
  const fs::path blocked = root / "blocked";
  fs::create_directories(blocked / "bench.csv");
  const std::string summary = stop(blocked);
  EXPECT_EQ(summary.rfind("Korvex bench\n  Korvex: ", 0), 0u) << summary;
  EXPECT_EQ(String(bench->call("get_summary")).utf8(), summary);
  EXPECT_FALSE(fs::exists(blocked / "summary.txt"));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].rfind("[bench] can't write " + blocked.string() + ": ", 0), 0u) << errors()[0];
  // The folder can't be made where a file stands.
  korvex_godot::testing::write_file(root / "file", "x");
  EXPECT_EQ(stop(root / "file" / "out"), summary);
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_EQ(errors()[1].rfind("[bench] can't write " + (root / "file" / "out").string() + ": ", 0), 0u) << errors()[1];
}

TEST_F(BenchNode, TheIntervalHasAFloorAndACeiling) {
  // NaN samples every 0.05 s: four ticks come long before 1 s would allow.
  bench->set("interval_s", std::nan(""));
  EXPECT_TRUE(std::isnan(double(bench->get("interval_s"))));  // the property keeps what it was given
  bench->call("start");
  EXPECT_TRUE(
      korvex_testing::eventually([&] { return count("system", "used_ram_gb") >= 4; }, std::chrono::milliseconds(2500)));
  stop("");

  // Infinity is one day: one tick at the start and no other, and stop still returns at once.
  for (double huge : {INF, 1e300}) {
    bench->set("interval_s", huge);
    bench->call("start");
    ASSERT_TRUE(korvex_testing::eventually([&] { return count("system", "used_ram_gb") >= 1; }));
    for (int i = 0; i < 20; ++i) {
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto asked = std::chrono::steady_clock::now();
    stop("");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_EQ(count("system", "used_ram_gb"), 1);
  }
}

TEST_F(BenchNode, WatchedViewsWithoutGuestsOrFreed) {
  Node* plain = new Node;
  tree()->get_root()->add_child(plain);
  EXPECT_FALSE(bool(bench->call("watch", String("plain"), plain)));
  Node* view = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexGuestView"));
  Node* gone = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexGuestView"));
  EXPECT_TRUE(bool(bench->call("watch", String("idle"), view)));
  EXPECT_TRUE(bool(bench->call("watch", String("gone"), gone)));
  bench->call("start");
  Object::free_object(gone);
  frames(4);
  // No guest: no process id to suspend, no pictures for an fps.
  EXPECT_FALSE(bool(bench->call("wake_test", String("idle"), 0.0)));
  EXPECT_FALSE(bool(bench->call("wake_test", String("gone"), 0.0)));
  EXPECT_FALSE(bool(bench->call("wake_test", String("nobody"), 0.0)));
  stop("");
  EXPECT_TRUE(spread("idle", "fps").is_empty());
  EXPECT_TRUE(spread("idle", "ram_gb").is_empty());
  Object::free_object(view);
}

TEST_F(BenchNode, LeavingTheTreeStopsTheSamplerOnly) {
  bench->set("interval_s", 0.05);
  bench->call("start");
  frames(2);
  ASSERT_TRUE(korvex_testing::eventually([&] { return count("system", "used_ram_gb") >= 1; }));
  tree()->get_root()->remove_child(bench);
  const int64_t sampled = count("system", "used_ram_gb");
  EXPECT_TRUE(bool(bench->call("is_running")));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // three intervals with no sampler
  EXPECT_EQ(count("system", "used_ram_gb"), sampled);
  tree()->get_root()->add_child(bench);
  frames(3);
  EXPECT_EQ(int64_t(Dictionary(bench->call("get_frame_stats"))["frames"]), 4);
  stop("");
}

}  // namespace
