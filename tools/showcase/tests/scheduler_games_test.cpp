// The scheduler with real games: mock_guest processes started the way a game
// is started (the platform layer's shell start), each shown by a
// KorvexGuestView and watched by a KorvexScheduler of this program. Stages
// reach the guests (the frame cap paces them; priority and scheduler class
// show in /proc), the RAM guard stops and continues their processes in its
// order, and the worker's measurements match what /proc says of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/output.hpp"
#include "godot/resource.hpp"
#include "korvex/base/system.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/platform/processes/process.hpp"

namespace {

using namespace godot;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The longest a poll may take, not a fixed wait: `frames_until` returns as soon as its condition
// holds, so a generous limit costs time only when a test fails.
constexpr auto PATIENCE = 30s;

// Fields of /proc/<pid>/stat after the command's closing parenthesis: the
// state is the first, nice the 17th, the scheduling policy the 39th.
std::vector<std::string> stat_fields(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or a `)`, so the split starts
  // after the last one. A process that is gone gives an empty text, no parenthesis and so no
  // fields.
  auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}
// An index past the end, or a process that has gone, gives an empty string, which equals none of
// the expected values.
std::string field(std::uint32_t pid, std::size_t index) {
  auto fields = stat_fields(pid);
  return index < fields.size() ? fields[index] : std::string();
}
// Counted from zero in what `stat_fields` returns, so the 17th field is index 16 and the 39th is
// index 38.
constexpr std::size_t STATE = 0, NICE = 16, POLICY = 38;
constexpr const char* SCHED_OTHER_POLICY = "0";
constexpr const char* SCHED_BATCH_POLICY = "3";

// Resident memory in GB (pages of /proc/<pid>/statm).
double resident_gb(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  // The first two numbers of statm are total and resident pages; if the file can't be read both
  // stay 0 and the result is 0.0. With pages of 4096 bytes, 262144 resident pages come to 1.0 GB.
  file >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0 * 1024.0);
}

// The block is named `<id>.main`, which is what the scenario's `use` lines in `play` refer to.
// `gives` goes between the brackets as it is, so callers pass the quotes and commas themselves.
// The RAM guard test's arithmetic rests on the cost of 1.5.
std::string router_toml(const std::string& id, const std::string& kind, const std::string& gives) {
  return "[router]\nid = \"" + id + "\"\nname = \"" + id +
         "\"\nversion = \"1.0.0\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"" + id +
         ".main\"\nname = \"Main\"\nkind = \"" + kind + "\"\ngives = [" + gives + "]\ncost = { ram_gb = 1.5 }\n";
}

// Each test calls `play` once and then drives the tree by hand: it advances only inside `frame`,
// so any wait must go through `frames_until` or `frames_for`. What the games do is read from three
// sides: the views' counters, the printed lines and /proc.
class ScheduledGames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output is shared by the whole program, and `printed` and `scheduler_lines` search all of
    // it, so lines of an earlier test would count as this one's.
    Output::get().clear();
    project =
        fs::temp_directory_path() / ("korvex_scheduled_" + std::to_string(korvex_base::system::current_process_id()));
    fs::remove_all(project);
    fs::create_directories(project / "shaders");
    std::ofstream(project / "shaders" / "composite_layer.gdshader") << "shader_type spatial;\n";
    ResourceLoader::get_singleton()->set_project_folder(project.string());
    local.emplace("LOCALAPPDATA", project.string());
    RenderingServer::get_singleton()->standin_set_renderer("d3d12", true);
    // An empty string means the library opened. It has to be open and initialized before `play`
    // asks ClassDB for its classes.
    ASSERT_EQ(library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init").utf8(), "");
    library.initialize();
    tree = std::make_unique<SceneTree>();
  }
  void TearDown() override {
    // The views leave: the host tells the guests it exits, and they end.
    std::vector<std::uint32_t> pids;
    // The process ids are asked of the views, so they are collected before the tree goes and takes
    // the views with it.
    for (auto& [game, view] : views) pids.push_back(guest_pid(game));
    tree.reset();
    for (std::uint32_t pid : pids) {
      if (pid == 0) continue;
      // The ten seconds start anew for each guest, when its turn comes.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (korvex_platform::process::is_alive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      // A test that failed while the RAM guard had a game asleep leaves that process stopped, and
      // it can't end by itself. It is resumed first, then terminated; the results are ignored
      // because it may end in between.
      if (korvex_platform::process::is_alive(pid)) {
        (void)korvex_platform::process::resume_process(pid);
        (void)korvex_platform::process::terminate(pid);
      }
    }
    // Only after the tree is gone, because its nodes are of classes whose code lives in the
    // library.
    library.close();
    fs::remove_all(project);
  }

  // The scenario: `world` holds the World and gives a picture; each of
  // `background` is a system block without one. Every block costs 1.5 GB.
  void play(const std::vector<std::string>& background, const std::map<std::string, int>& fps) {
    // Each block's instance is the plain game id, the same name the view, the guest's `--game-id`
    // and the scheduler's lines use. For `far` the entry is `use = "far.main"`, `instance =
    // "far"`.
    std::string scenario = "[scenario]\nname = \"Scheduled\"\n[[block]]\nuse = \"world.main\"\ninstance = \"world\"\n";
    write("routers/world/router.toml", router_toml("world", "world", "\"collision\", \"layer:color+depth\""));
    for (const auto& id : background) {
      write("routers/" + id + "/router.toml", router_toml(id, "system", "\"audio\""));
      scenario += "[[block]]\nuse = \"" + id + ".main\"\ninstance = \"" + id + "\"\n";
    }
    write("scenario.toml", scenario);

    scheduler = static_cast<Node*>(ClassDB::instantiate("KorvexScheduler"));
    tree->get_root()->add_child(scheduler);
    // Both signals are connected before `setup`, so none can be missed, and both go through
    // `signalled` into one list, which keeps their order relative to each other.
    scheduler->connect("game_slept", Callable::from_function(
                                         [this](const std::vector<Variant>& args) {
                                           signalled("game_slept(" + String(args.at(0)).utf8() + ", " +
                                                     String(args.at(1)).utf8() + ")");
                                           return Variant();
                                         },
                                         1));
    scheduler->connect("game_woke", Callable::from_function(
                                        [this](const std::vector<Variant>& args) {
                                          signalled("game_woke(" + String(args.at(0)).utf8() + ")");
                                          return Variant();
                                        },
                                        2));
    ASSERT_EQ(String(scheduler->call("setup", String((project / "scenario.toml").string()),
                                     String((project / "routers").string())))
                  .utf8(),
              "");
    // The world comes first, then the background games in the order given, as in the scenario
    // file.
    std::vector<std::string> games = {"world"};
    games.insert(games.end(), background.begin(), background.end());
    // `fps` must have an entry for every game, the world included, since `at` throws for a missing
    // one. Each view is in the tree and watched before its guest starts.
    for (const auto& game : games) {
      Node* view = static_cast<Node*>(ClassDB::instantiate("KorvexGuestView"));
      view->set("game_id", String(game));
      tree->get_root()->add_child(view);
      views[game] = view;
      ASSERT_TRUE(bool(scheduler->call("watch", String(game), view)));
      // As a game is started: through the shell, by the platform layer.
      std::vector<std::string> args = {"--game-id", game, "--no-window", "--fps", std::to_string(fps.at(game))};
      auto started = korvex_platform::process::shell_start(MOCK_GUEST_PROGRAM, args, 500ms);
      ASSERT_TRUE(started) << started.error();
    }
    ASSERT_TRUE(frames_until([&] {
      for (const auto& game : games)
        if (link_state(game) != "showing") return false;
      return true;
    })) << link_state("world");
  }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((project / relative).parent_path());
    std::ofstream(project / relative, std::ios::binary) << text;
  }
  // A signal, after the line printed last.
  void signalled(const std::string& signal) {
    // Pairing the signal with the newest printed line shows that the scheduler printed its line
    // first and nothing else came between. With nothing printed yet, the part before the bar is
    // empty.
    auto lines = Output::get().lines(OutputEntry::PRINT);
    order.push_back((lines.empty() ? std::string() : lines.back()) + " | " + signal);
  }

  template <class F>
  bool frames_until(F done, std::chrono::milliseconds limit = PATIENCE) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that is already true needs no frame, and
    // one that became true in a last, late frame still counts.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame();
    }
    return true;
  }
  void frame() {
    // The tree is told that a 60th of a second passed, though the real pause is 2 ms plus the
    // frame's work. Limits and spans here are therefore measured with the steady clock, not by
    // counting frames.
    tree->process_frame(1.0 / 60);
    std::this_thread::sleep_for(2ms);
  }
  void frames_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) frame();
  }
  std::string link_state(const std::string& game) { return String(views.at(game)->call("get_link_state")).utf8(); }
  std::uint32_t guest_pid(const std::string& game) {
    return std::uint32_t(int64_t(views.at(game)->call("get_guest_pid")));
  }
  std::int64_t frames_shown(const std::string& game) {
    return int64_t(Dictionary(views.at(game)->call("get_stats"))["frames_shown"]);
  }
  static bool printed(const std::string& line) {
    for (const auto& l : Output::get().lines(OutputEntry::PRINT))
      if (l == line) return true;
    return false;
  }
  // The scheduler's lines so far, in order.
  static std::vector<std::string> scheduler_lines() {
    std::vector<std::string> lines;
    for (const auto& l : Output::get().lines(OutputEntry::PRINT))
      if (l.rfind("[scheduler] ", 0) == 0) lines.push_back(l);
    return lines;
  }
  // Gives an empty dictionary when no game has this router id.
  Dictionary game_entry(const std::string& router) {
    Array games = scheduler->call("get_games");
    for (int64_t i = 0; i < games.size(); ++i) {
      Dictionary game = games[i];
      if (String(game["router"]).utf8() == router) return game;
    }
    return {};
  }
  // `T` is Linux's state letter for a process stopped by a signal. A guest that has exited has no
  // state, so it doesn't count as stopped.
  bool stopped(const std::string& game) { return field(guest_pid(game), STATE) == "T"; }

  fs::path project;
  // Optional because its value, the project folder, is only known in `SetUp`.
  std::optional<korvex_testing::ScopedVariable> local;
  GDExtension library;
  std::unique_ptr<SceneTree> tree;
  // Owned by the tree once added. A test that removes it from the tree must free it itself.
  Node* scheduler = nullptr;
  std::map<std::string, Node*> views;
  std::vector<std::string> order;  // "last line | signal"
};

TEST_F(ScheduledGames, StagesSleepWakeAndMeasurementsReachTheProcesses) {
  play({"far"}, {{"world", 10}, {"far", 60}});
  // A failed assertion inside `play` only returns from `play`, so the test has to stop here
  // itself.
  if (HasFatalFailure()) return;
  const std::string world_stage = "[scheduler] world: frame cap none, resolution x1, normal priority";
  const std::string far_stage = "[scheduler] far: frame cap 30, resolution x0.5, low priority, EcoQoS";
  ASSERT_TRUE(frames_until([&] { return printed(world_stage) && printed(far_stage); }));
  const std::uint32_t far = guest_pid("far"), world = guest_pid("world");
  EXPECT_EQ(field(far, NICE), "10");
  EXPECT_EQ(field(far, POLICY), SCHED_BATCH_POLICY);
  EXPECT_EQ(field(world, NICE), "0");
  EXPECT_EQ(field(world, POLICY), SCHED_OTHER_POLICY);

  // Asked for 60 frames a second, the background game paces to its cap of 30.
  frames_for(500ms);
  std::int64_t before = frames_shown("far");
  frames_for(2s);
  std::int64_t shown = frames_shown("far") - before;
  EXPECT_GT(shown, 0);
  // Two seconds at 30 frames with a quarter to spare allow 75 pictures; the 60 a second the guest
  // was asked for would give about 120.
  EXPECT_LE(shown, 2 * 30 * 1.25) << "the cap of 30 a second does not pace the guest";

  // Measurements: the working set as /proc gives it, the CPU share from the
  // second sample on.
  ASSERT_TRUE(frames_until([&] { return double(game_entry("far")["measured_cpu_pct"]) > 0.0; }));
  Dictionary measured = game_entry("far");
  EXPECT_EQ(measured["measured"], Variant(true));
  // The two readings are taken at different moments, so they may differ by a quarter.
  EXPECT_NEAR(double(measured["measured_ram_gb"]), resident_gb(far), 0.25 * resident_gb(far));
  EXPECT_EQ(measured["measured_vram_gb"], Variant(0.0));

  // The RAM guard: the process stops and its pictures with it.
  scheduler->set("ram_override_gb", 1.0);
  ASSERT_TRUE(frames_until([&] { return stopped("far"); }));
  EXPECT_EQ(order,
            std::vector<std::string>{"[scheduler] far asleep: free RAM 1.0 GB is low | game_slept(far, ram guard)"});
  EXPECT_EQ(String(game_entry("far")["asleep"]).utf8(), "ram guard");
  // Pictures already on their way may still arrive just after the stop. They get this time before
  // the count is taken, which then must not move at all.
  frames_for(200ms);
  before = frames_shown("far");
  frames_for(1s);
  EXPECT_EQ(frames_shown("far"), before);
  EXPECT_NE(field(world, STATE), "T");

  // 5.0 less the game's need of 1.5 leaves 3.5, above the 3.0 that must stay free, so it wakes.
  // `before` still holds the count from its sleep, so a higher one means new pictures.
  scheduler->set("ram_override_gb", 5.0);
  ASSERT_TRUE(frames_until([&] { return !stopped("far") && frames_shown("far") > before; }));
  EXPECT_EQ(order.back(), "[scheduler] far awake | game_woke(far)");
  EXPECT_EQ(String(game_entry("far")["asleep"]).utf8(), "");

  // Leaving the tree joins the worker within one pass (a second of pauses).
  auto leaving = std::chrono::steady_clock::now();
  // Removing the node doesn't free it, so it is freed below, while the library is still open.
  tree->get_root()->remove_child(scheduler);
  EXPECT_LT(std::chrono::steady_clock::now() - leaving, 1500ms);
  Object::free_object(scheduler);
}

TEST_F(ScheduledGames, TheRamGuardSleepsTheLastFirstAndWakesTheLastSleptFirst) {
  play({"b1", "b2", "b3"}, {{"world", 10}, {"b1", 10}, {"b2", 10}, {"b3", 10}});
  if (HasFatalFailure()) return;
  // One stage line for each of the four games, so all stages are out before the guard is tried.
  ASSERT_TRUE(frames_until([&] { return scheduler_lines().size() == 4; }));
  // Exactly at the low mark nothing sleeps.
  scheduler->set("ram_override_gb", 1.5);
  // That nothing happens can't be polled for, so this waits a fixed time, longer than the worker's
  // second of pauses.
  frames_for(1200ms);
  EXPECT_TRUE(order.empty());

  scheduler->set("ram_override_gb", 1.0);
  // The override stays at 1.0 however many games sleep, so the guard goes on until no background
  // game is left; the world is never put to sleep.
  ASSERT_TRUE(frames_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{
                       "[scheduler] b3 asleep: free RAM 1.0 GB is low | game_slept(b3, ram guard)",
                       "[scheduler] b2 asleep: free RAM 1.0 GB is low | game_slept(b2, ram guard)",
                       "[scheduler] b1 asleep: free RAM 1.0 GB is low | game_slept(b1, ram guard)",
                   }));
  ASSERT_TRUE(frames_until([&] { return stopped("b1") && stopped("b2") && stopped("b3"); }));
  EXPECT_FALSE(stopped("world"));

  // 4.0 less a need of 1.5 leaves less than 3.0: nothing wakes.
  scheduler->set("ram_override_gb", 4.0);
  frames_for(1200ms);
  EXPECT_EQ(order.size(), 3u);
  scheduler->set("ram_override_gb", 5.0);
  ASSERT_TRUE(frames_until([&] { return order.size() == 6; }));
  // The first three entries are the sleeps checked above; only the wakes after them are compared.
  EXPECT_EQ(std::vector<std::string>(order.begin() + 3, order.end()),
            (std::vector<std::string>{"[scheduler] b1 awake | game_woke(b1)", "[scheduler] b2 awake | game_woke(b2)",
                                      "[scheduler] b3 awake | game_woke(b3)"}));
  EXPECT_FALSE(stopped("b1") || stopped("b2") || stopped("b3"));
}

}  // namespace
