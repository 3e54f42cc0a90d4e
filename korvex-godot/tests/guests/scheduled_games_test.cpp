// The scheduler with real games in the engine: mock_guest processes started
// the way a game is started (the platform layer's shell start), each shown by
// a KorvexGuestView and watched by a KorvexScheduler in the engine's scene
// tree. Stages reach the guests (the frame cap paces them; priority and
// scheduler class show in /proc), the RAM guard stops and continues their
// processes in its order, and the worker's measurements match what /proc says
// of them. The views need the engine's RenderingDevice to show the guests'
// pictures: the suite ends in "WithDevice".
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "godot/node.hpp"
#include "korvex/platform/processes/process.hpp"
#include "support/engine_view.hpp"
#include "support/freeing_handlers.hpp"

namespace {

using namespace godot;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using korvex_godot::engine_testing::function_callable;
using korvex_godot::engine_testing::Kind;
using korvex_godot::engine_testing::next_frame;
using korvex_godot::engine_testing::output_lines;
using korvex_godot::engine_testing::tree;

constexpr auto PATIENCE = 30s;

// Fields of /proc/<pid>/stat after the command's closing parenthesis: the
// state is the first, nice the 17th, the scheduling policy the 39th.
std::vector<std::string> stat_fields(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}
std::string field(std::uint32_t pid, std::size_t index) {
  auto fields = stat_fields(pid);
  return index < fields.size() ? fields[index] : std::string();
}
constexpr std::size_t STATE = 0, NICE = 16, POLICY = 38;
constexpr const char* SCHED_OTHER_POLICY = "0";
constexpr const char* SCHED_BATCH_POLICY = "3";

// Resident memory in GB (pages of /proc/<pid>/statm).
double resident_gb(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  file >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0 * 1024.0);
}

std::string router_toml(const std::string& id, const std::string& kind, const std::string& gives) {
  return "[router]\nid = \"" + id + "\"\nname = \"" + id +
         "\"\nversion = \"1.0.0\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"" + id +
         ".main\"\nname = \"Main\"\nkind = \"" + kind + "\"\ngives = [" + gives + "]\ncost = { ram_gb = 1.5 }\n";
}

class ScheduledGamesWithDevice : public korvex_godot::engine_testing::EngineView {
 protected:
  ScheduledGamesWithDevice() : EngineView(false) {}
  void SetUp() override {
    EngineView::SetUp();
    project = folder / "scheduled";
    fs::create_directories(project);
  }
  void TearDown() override {
    // The views leave with the rest of the tree: the host tells the guests it
    // exits, and they end.
    std::vector<std::uint32_t> pids;
    for (auto& [game, shown] : views) pids.push_back(guest_pid(game));
    EngineView::TearDown();
    for (std::uint32_t pid : pids) {
      if (pid == 0) continue;
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (korvex_platform::process::is_alive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      if (korvex_platform::process::is_alive(pid)) {
        (void)korvex_platform::process::resume_process(pid);
        (void)korvex_platform::process::terminate(pid);
      }
    }
  }

  // The scenario: `world` holds the World and gives a picture; each of
  // `background` is a system block without one. Every block costs 1.5 GB.
  void play(const std::vector<std::string>& background, const std::map<std::string, int>& fps) {
    std::string scenario = "[scenario]\nname = \"Scheduled\"\n[[block]]\nuse = \"world.main\"\ninstance = \"world\"\n";
    write("routers/world/router.toml", router_toml("world", "world", "\"collision\", \"layer:color+depth\""));
    for (const auto& id : background) {
      write("routers/" + id + "/router.toml", router_toml(id, "system", "\"audio\""));
      scenario += "[[block]]\nuse = \"" + id + ".main\"\ninstance = \"" + id + "\"\n";
    }
    write("scenario.toml", scenario);

    scheduler = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexScheduler"));
    ASSERT_NE(scheduler, nullptr);
    tree()->get_root()->add_child(scheduler);
    scheduler->connect("game_slept", function_callable([this](const std::vector<Variant>& args) {
                         signalled("game_slept(" + String(args.at(0)).utf8() + ", " + String(args.at(1)).utf8() + ")");
                         return Variant();
                       }));
    scheduler->connect("game_woke", function_callable([this](const std::vector<Variant>& args) {
                         signalled("game_woke(" + String(args.at(0)).utf8() + ")");
                         return Variant();
                       }));
    ASSERT_EQ(String(scheduler->call("setup", String((project / "scenario.toml").string()),
                                     String((project / "routers").string())))
                  .utf8(),
              "");
    std::vector<std::string> games = {"world"};
    games.insert(games.end(), background.begin(), background.end());
    for (const auto& game : games) {
      Node* shown = new_view(game.c_str());
      tree()->get_root()->add_child(shown);
      views[game] = shown;
      ASSERT_TRUE(bool(scheduler->call("watch", String(game), shown)));
      // As a game is started: through the shell, by the platform layer.
      std::vector<std::string> args = {"--game-id", game, "--no-window", "--fps", std::to_string(fps.at(game))};
      auto started = korvex_platform::process::shell_start(KORVEX_MOCK_GUEST, args, 500ms);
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
    auto lines = output_lines(Kind::PRINT);
    order.push_back((lines.empty() ? std::string() : lines.back()) + " | " + signal);
  }

  template <class F>
  bool frames_until(F done, std::chrono::milliseconds limit = PATIENCE) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame();
    }
    return true;
  }
  void frame() { next_frame(); }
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
  // The scheduler's lines so far, in order.
  static std::vector<std::string> scheduler_lines() {
    std::vector<std::string> lines;
    for (const auto& l : output_lines(Kind::PRINT))
      if (l.rfind("[scheduler] ", 0) == 0) lines.push_back(l);
    return lines;
  }
  Dictionary game_entry(const std::string& router) {
    Array games = scheduler->call("get_games");
    for (int64_t i = 0; i < games.size(); ++i) {
      Dictionary game = games[i];
      if (String(game["router"]).utf8() == router) return game;
    }
    return {};
  }
  bool stopped(const std::string& game) { return field(guest_pid(game), STATE) == "T"; }

  fs::path project;
  Node* scheduler = nullptr;
  std::map<std::string, Node*> views;
  std::vector<std::string> order;  // "last line | signal"
};

TEST_F(ScheduledGamesWithDevice, StagesSleepWakeAndMeasurementsReachTheProcesses) {
  play({"far"}, {{"world", 10}, {"far", 60}});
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
  EXPECT_LE(shown, 2 * 30 * 1.25) << "the cap of 30 a second does not pace the guest";

  // Measurements: the working set as /proc gives it, the CPU share from the
  // second sample on.
  ASSERT_TRUE(frames_until([&] { return double(game_entry("far")["measured_cpu_pct"]) > 0.0; }));
  Dictionary measured = game_entry("far");
  EXPECT_EQ(measured["measured"], Variant(true));
  EXPECT_NEAR(double(measured["measured_ram_gb"]), resident_gb(far), 0.25 * resident_gb(far));
  EXPECT_EQ(measured["measured_vram_gb"], Variant(0.0));

  // The RAM guard: the process stops and its pictures with it.
  scheduler->set("ram_override_gb", 1.0);
  ASSERT_TRUE(frames_until([&] { return stopped("far"); }));
  EXPECT_EQ(order,
            std::vector<std::string>{"[scheduler] far asleep: free RAM 1.0 GB is low | game_slept(far, ram guard)"});
  EXPECT_EQ(String(game_entry("far")["asleep"]).utf8(), "ram guard");
  frames_for(200ms);
  before = frames_shown("far");
  frames_for(1s);
  EXPECT_EQ(frames_shown("far"), before);
  EXPECT_NE(field(world, STATE), "T");

  scheduler->set("ram_override_gb", 5.0);
  ASSERT_TRUE(frames_until([&] { return !stopped("far") && frames_shown("far") > before; }));
  EXPECT_EQ(order.back(), "[scheduler] far awake | game_woke(far)");
  EXPECT_EQ(String(game_entry("far")["asleep"]).utf8(), "");

  // Leaving the tree joins the worker within one pass (a second of pauses).
  auto leaving = std::chrono::steady_clock::now();
  tree()->get_root()->remove_child(scheduler);
  EXPECT_LT(std::chrono::steady_clock::now() - leaving, 1500ms);
  Object::free_object(scheduler);
}

TEST_F(ScheduledGamesWithDevice, TheRamGuardSleepsTheLastFirstAndWakesTheLastSleptFirst) {
  play({"b1", "b2", "b3"}, {{"world", 10}, {"b1", 10}, {"b2", 10}, {"b3", 10}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frames_until([&] { return scheduler_lines().size() == 4; }));
  // Exactly at the low mark nothing sleeps.
  scheduler->set("ram_override_gb", 1.5);
  frames_for(1200ms);
  EXPECT_TRUE(order.empty());

  scheduler->set("ram_override_gb", 1.0);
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
  EXPECT_EQ(std::vector<std::string>(order.begin() + 3, order.end()),
            (std::vector<std::string>{"[scheduler] b1 awake | game_woke(b1)", "[scheduler] b2 awake | game_woke(b2)",
                                      "[scheduler] b3 awake | game_woke(b3)"}));
  EXPECT_FALSE(stopped("b1") || stopped("b2") || stopped("b3"));
}

// A handler may free the scheduler in one of its signals, in its own step
// (the RAM guard puts a game to sleep) or in a script's call (a new setup
// wakes the three games the player put to sleep): the scheduler signals
// nothing more and its call ends there, though what it did is said in its
// lines; the engine goes on, saying only that the scheduler was freed while
// it emitted.
TEST_F(ScheduledGamesWithDevice, AHandlerThatFreesTheSchedulerEndsItsStep) {
  play({"far"}, {{"world", 10}, {"far", 10}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frames_until([&] { return scheduler_lines().size() == 2; }));
  const ObjectID scheduler_id = scheduler->get_instance_id();
  scheduler->connect("game_slept", function_callable([scheduler_id](const std::vector<Variant>&) {
                       korvex_godot::engine_testing::free_if_alive(scheduler_id);
                     }));
  korvex_godot::engine_testing::clear_output();
  scheduler->set("ram_override_gb", 1.0);
  scheduler = nullptr;
  ASSERT_TRUE(frames_until([&] { return ObjectDB::get_instance(scheduler_id) == nullptr; }));
  ASSERT_TRUE(frames_until([&] { return stopped("far"); }));
  EXPECT_EQ(order,
            std::vector<std::string>{"[scheduler] far asleep: free RAM 1.0 GB is low | game_slept(far, ram guard)"});
  const auto said = korvex_godot::engine_testing::engine_errors();
  EXPECT_EQ(said.freed_while_emitting, 1u);
  EXPECT_EQ(said.others, std::vector<std::string>{});
}

TEST_F(ScheduledGamesWithDevice, AHandlerThatFreesTheSchedulerEndsAScriptsCall) {
  play({"b1", "b2", "b3"}, {{"world", 10}, {"b1", 10}, {"b2", 10}, {"b3", 10}});
  if (HasFatalFailure()) return;
  for (const char* game : {"b1", "b2", "b3"}) ASSERT_EQ(String(scheduler->call("sleep_game", String(game))).utf8(), "");
  ASSERT_TRUE(frames_until([&] { return stopped("b1") && stopped("b2") && stopped("b3"); }));
  const ObjectID scheduler_id = scheduler->get_instance_id();
  scheduler->connect("game_woke", function_callable([scheduler_id](const std::vector<Variant>&) {
                       korvex_godot::engine_testing::free_if_alive(scheduler_id);
                     }));
  korvex_godot::engine_testing::clear_output();
  order.clear();
  EXPECT_EQ(String(scheduler->call("setup", String((project / "scenario.toml").string()),
                                   String((project / "routers").string())))
                .utf8(),
            "");
  scheduler = nullptr;
  EXPECT_EQ(ObjectDB::get_instance(scheduler_id), nullptr);
  EXPECT_EQ(order, std::vector<std::string>{"[scheduler] b1 awake | game_woke(b1)"});
  EXPECT_EQ(scheduler_lines(),
            (std::vector<std::string>{"[scheduler] b1 awake", "[scheduler] b2 awake", "[scheduler] b3 awake"}));
  ASSERT_TRUE(frames_until([&] { return !stopped("b1") && !stopped("b2") && !stopped("b3"); }));
  const auto said = korvex_godot::engine_testing::engine_errors();
  EXPECT_EQ(said.freed_while_emitting, 1u);
  EXPECT_EQ(said.others, std::vector<std::string>{});
}

// The view's status change that a sleep or a wake of the scheduler's makes
// is told within the scheduler's call, before the scheduler's line and
// signal of it: in a script's call, and in the scheduler's own step (one frame).
TEST_F(ScheduledGamesWithDevice, AViewsStatusComesBeforeTheSchedulersLineAndSignal) {
  play({"far"}, {{"world", 10}, {"far", 10}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frames_until([&] { return scheduler_lines().size() == 2; }));
  views.at("far")->connect("status_changed", function_callable([this](const std::vector<Variant>& args) {
                             signalled("status_changed(" + String(args.at(0)).utf8() + ")");
                           }));
  order.clear();
  ASSERT_EQ(String(scheduler->call("sleep_game", String("far"))).utf8(), "");
  EXPECT_EQ(order, (std::vector<std::string>{"[korvex] far: far is asleep | status_changed(far is asleep)",
                                             "[scheduler] far asleep (player) | game_slept(far, player)"}));
  order.clear();
  ASSERT_EQ(String(scheduler->call("wake_game", String("far"))).utf8(), "");
  EXPECT_EQ(order, (std::vector<std::string>{"[korvex] far: far woke up | status_changed(far woke up)",
                                             "[scheduler] far awake | game_woke(far)"}));
  order.clear();
  scheduler->set("ram_override_gb", 1.0);
  ASSERT_TRUE(frames_until([&] { return !order.empty(); }));
  EXPECT_EQ(order,
            (std::vector<std::string>{"[korvex] far: far is asleep | status_changed(far is asleep)",
                                      "[scheduler] far asleep: free RAM 1.0 GB is low | game_slept(far, ram guard)"}));
}

// A logger the game added may free the scheduler or the view it watches at a
// line of theirs while the scheduler puts a game to sleep: the one freed is
// touched no more, and the other goes on. The scheduler freed at its own
// line (here in its step) emits nothing more, but what it did is said; the
// view freed at its status line (here in a script's sleep_game) leaves,
// waking its game, while the scheduler says and signals the sleep; the
// scheduler freed at the view's line (in its step) lets the rest be said.
class SchedulerFreedByALoggerWithDevice : public ScheduledGamesWithDevice {
 protected:
  // Puts "far" to sleep, by the step's RAM guard or by a script's call,
  // with a logger freeing the scheduler (or far's view) at the first line
  // holding `line`.
  void sleep_far(bool by_script, bool view_freed, const std::string& line) {
    play({"far"}, {{"world", 10}, {"far", 10}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(frames_until([&] { return scheduler_lines().size() == 2; }));
    korvex_godot::engine_testing::clear_output();
    order.clear();
    far_pid = guest_pid("far");
    const ObjectID target = view_freed ? views.at("far")->get_instance_id() : scheduler->get_instance_id();
    korvex_godot::engine_testing::FreeingLogger logger(target, line);
    if (by_script) {
      EXPECT_EQ(String(scheduler->call("sleep_game", String("far"))).utf8(), "");
    } else {
      scheduler->set("ram_override_gb", 1.0);
      ASSERT_TRUE(frames_until([&] { return logger.freed(); }));
    }
    EXPECT_TRUE(logger.freed());
    ASSERT_EQ(ObjectDB::get_instance(target), nullptr);
    if (view_freed)
      views.erase("far");
    else
      scheduler = nullptr;
  }
  bool far_stopped() const { return field(far_pid, STATE) == "T"; }
  void engine_went_on() {
    frames_for(300ms);
    const auto said = korvex_godot::engine_testing::engine_errors();
    EXPECT_EQ(said.freed_while_emitting, 0u);
    EXPECT_EQ(said.others, std::vector<std::string>{});
  }

  std::uint32_t far_pid = 0;
};

TEST_F(SchedulerFreedByALoggerWithDevice, AtItsOwnLine) {
  sleep_far(false, false, "[scheduler] far asleep: free RAM 1.0 GB is low");
  if (HasFatalFailure()) return;
  EXPECT_EQ(order, std::vector<std::string>{});
  ASSERT_TRUE(frames_until([&] { return far_stopped(); }));
  engine_went_on();
}

TEST_F(SchedulerFreedByALoggerWithDevice, TheViewAtItsStatusLine) {
  sleep_far(true, true, "[korvex] far: far is asleep");
  if (HasFatalFailure()) return;
  EXPECT_EQ(order, std::vector<std::string>{"[scheduler] far asleep (player) | game_slept(far, player)"});
  frames_for(300ms);
  EXPECT_FALSE(far_stopped());  // the view woke it as it left
  engine_went_on();
}

TEST_F(SchedulerFreedByALoggerWithDevice, AtTheViewsLineInItsStep) {
  sleep_far(false, false, "[korvex] far: far is asleep");
  if (HasFatalFailure()) return;
  EXPECT_EQ(order, std::vector<std::string>{});
  EXPECT_TRUE(printed("[scheduler] far asleep: free RAM 1.0 GB is low"));
  ASSERT_TRUE(frames_until([&] { return far_stopped(); }));
  engine_went_on();
}

}  // namespace
