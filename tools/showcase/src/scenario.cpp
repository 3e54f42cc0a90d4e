// The showcase's scenario, step by step as the project's scripts play one:
// list the games, plan the scenario, make a view from each plan game, set up
// a scheduler watching the views, start the games, then drive the free-RAM
// figure down and up again so that the background game sleeps and wakes.
// Every engine line (views, scheduler) is passed on to `out` as it comes.
#include "korvex/showcase/scenario.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/output.hpp"
#include "godot/viewport.hpp"
#include "korvex/showcase/png.hpp"
#include "korvex/showcase/stage.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_showcase {
namespace {

using namespace std::chrono_literals;

// Plays the two-game scenario through calls by name on the extension's classes. run_scenario links
// the tools, opens a Stage without a view of its own and hands both to a Scenario, whose play runs
// the steps in order and returns the error text of the first that fails. Waits for a condition go
// through Scenario::frames_until, which keeps the engine's frames running and its lines flowing to
// the output. Scenario::end takes down the views and the scheduler and waits for the games'
// processes; it needs the Stage, so the Scenario has to go first.
constexpr std::string_view PREFIX = "[showcase] ";
constexpr const char* SESSIONS_CLASS = "KorvexSessions";
constexpr const char* SCHEDULER_CLASS = "KorvexScheduler";
constexpr const char* VIEW_CLASS = "KorvexGuestView";
constexpr std::string_view TOOLS_FOLDER = "scenario_tools";
constexpr std::string_view PROJECT_FOLDER = "scenario_project";
constexpr std::string_view MOCK_GUEST_NAME = "mock_guest";
constexpr std::string_view DEMO_WORLD_NAME = "demo_world";
// The keys of a plan game a view takes as they are, as the project's scripts
// hand them on; the plan's "screen" (where a screen stands) tells the view's
// `screen` (shown on a screen, not in the world) by being there at all.
constexpr const char* VIEW_KEYS[] = {
    "game_id",   "collision_source", "collision_consumer", "collision_wait_for", "entities_source",
    "anticheat", "settings"};
// A small picture for both games: the host's viewport size.
constexpr float VIEWPORT_WIDTH = 320, VIEWPORT_HEIGHT = 180;
// How long a sleeping game's pictures are watched to stand still.
constexpr auto STILL_FOR = 1s;

std::string could_not(const std::string& what, const std::string& why) { return "could not " + what + ": " + why; }
// A figure in GB with one decimal.
std::string fixed(double gb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", gb);
  return text;
}
std::string not_playable(const std::string& name) { return "the scenario \"" + name + "\" can't be played"; }
std::string no_games(std::int64_t count) {
  return "the plan has " + std::to_string(count) + " games; the showcase plays two";
}
std::string start_failed(const std::string& router, const std::string& why) {
  return "start_game for " + router + " failed: " + why;
}
std::string never_showed(const std::string& router, const std::string& status) {
  return router + " showed no picture (the view says: " + status + ")";
}
std::string never_staged(const std::string& router) { return "the scheduler handed " + router + " no stage"; }
std::string never_slept(const std::string& router) {
  return router + " wasn't put to sleep with free RAM at " + fixed(LOW_RAM_GB) + " GB";
}
std::string kept_drawing(const std::string& router) { return router + " kept drawing while asleep"; }
std::string never_woke(const std::string& router) {
  return router + " didn't wake with free RAM at " + fixed(ROOMY_RAM_GB) + " GB";
}
std::string no_picture(const std::string& router) { return "the view of " + router + " shows no picture"; }
std::string stayed(const std::string& router) { return router + " kept running after the host left"; }

// A text value of a Dictionary; the empty text when absent.
std::string field(const godot::Dictionary& values, const char* key) {
  return godot::String(values.get(key, godot::String())).utf8();
}

std::string game_line(const godot::Dictionary& game) {
  std::string line = std::string(PREFIX) + "game " + field(game, "name") + " (" + field(game, "router") +
                     "): " + field(game, "status");
  const std::string detail = field(game, "detail");
  return detail.empty() ? line : line + " (" + detail + ")";
}
std::string plan_line(const godot::Dictionary& plan) {
  // A plan without a "playable" key counts as not playable, here as in play.
  return std::string(PREFIX) + "plan \"" + field(plan, "name") +
         "\": " + (bool(plan.get("playable", false)) ? "playable" : "not playable") + ", World " + field(plan, "world");
}
std::string wiring_line(const std::string& wire) { return std::string(PREFIX) + "wiring: " + wire; }
std::string problem_line(const std::string& problem) { return std::string(PREFIX) + "problem: " + problem; }
std::string start_line(const std::string& router, const std::string& how) {
  return std::string(PREFIX) + "started " + router + " " + how;
}
std::string ram_line(double gb) { return std::string(PREFIX) + "free RAM now reads " + fixed(gb) + " GB"; }
std::string asleep_line(const std::string& router, std::int64_t frames) {
  return std::string(PREFIX) + router + " is asleep: its process is stopped, its pictures stand at " +
         std::to_string(frames);
}
std::string awake_line(const std::string& router, std::int64_t frames) {
  return std::string(PREFIX) + router + " is awake: its pictures go on (" + std::to_string(frames) + ")";
}
std::string picture_line(const std::string& router, const std::filesystem::path& png, std::uint32_t width,
                         std::uint32_t height) {
  return std::string(PREFIX) + "picture of " + router + ": " + png.string() + " (" + std::to_string(width) + "x" +
         std::to_string(height) + ")";
}
std::string exited_line(const std::string& router) { return std::string(PREFIX) + router + " exited"; }

// Calls a static method by name through the class database, because the class comes from the
// extension. The extension has to be loaded by then, which an open Stage sees to.
godot::Variant sessions(const char* method, std::vector<godot::Variant> args) {
  return godot::ClassDB::class_call_static(SESSIONS_CLASS, method, args);
}

std::string text(const godot::Variant& value) { return godot::String(value).utf8(); }
// A list of texts of a Dictionary; empty when absent.
std::vector<godot::String> texts(const godot::Dictionary& values, const char* key) {
  return godot::PackedStringArray(values.get(key, godot::PackedStringArray())).data;
}

// A tools folder of links to the built programs, which the routers' launch
// recipes name as {tools}/mock_guest and {tools}/demo_world.
korvex::Result<std::filesystem::path, std::string> make_tools(const ScenarioOptions& options) {
  const std::filesystem::path tools = options.out / TOOLS_FOLDER;
  std::error_code error;
  // Links left by an earlier run would make create_symlink fail because the name exists, so the
  // folder starts out empty. A failed removal isn't reported at this point; it shows when a link
  // can't be made.
  std::filesystem::remove_all(tools, error);
  std::filesystem::create_directories(tools, error);
  if (error) return korvex::Err(could_not("make " + tools.string(), error.message()));
  const std::pair<std::string_view, std::string> programs[] = {{MOCK_GUEST_NAME, options.mock_guest},
                                                               {DEMO_WORLD_NAME, options.demo_world}};
  for (const auto& [name, program] : programs) {
    // A relative target would be looked up from the link's own folder, not from the working
    // directory, so the path is made absolute first.
    std::filesystem::create_symlink(std::filesystem::absolute(program), tools / name, error);
    if (error) return korvex::Err(could_not("link " + program + " into " + tools.string(), error.message()));
  }
  return korvex::Ok(tools);
}

// One game of the plan while it plays.
struct Played {
  std::string router;
  // Freed and set to null by end; calls on the view have to come before that.
  godot::Node* view = nullptr;
  // 0 until play has seen the game's first picture. end asks the view once more when it is still
  // 0, and doesn't wait for a process if the answer is 0 too.
  std::uint32_t pid = 0;
};

// Keeps references to the stage, the output and the options, so all three must outlive it. The
// signal handlers connected in play hold its address, so it also has to stay in place until end
// has freed the scheduler.
class Scenario {
 public:
  Scenario(Stage& stage, std::ostream& out, const ScenarioOptions& options)
      : stage_(stage), out_(out), options_(options) {}
  // Covers the early returns of play, so that games already started are ended after a failure as
  // well. After a successful play this call does nothing.
  ~Scenario() { end(); }

  korvex::Result<ScenarioReport, std::string> play(const std::filesystem::path& tools);

 private:
  void pass_on() {
    for (const auto& line : stage_.new_output()) out_ << line << '\n';
    out_.flush();
  }
  // Writes the engine's waiting lines first, so a step's own line stands after what the engine
  // printed before it.
  void say(const std::string& line) {
    pass_on();
    out_ << line << std::endl;
  }
  template <class Done>
  bool frames_until(Done done) {
    // The lines are passed on before each check, so the output keeps up during a long wait. The
    // patience counts anew for each call, not for the scenario as a whole.
    const bool held = stage_.frames_until(
        [&] {
          pass_on();
          return done();
        },
        options_.patience);
    pass_on();
    return held;
  }
  // Asks the view afresh each time, as the waits compare the count from frame to frame.
  std::int64_t frames_shown(const Played& game) const {
    return std::int64_t(godot::Dictionary(game.view->call("get_stats"))["frames_shown"]);
  }
  // The scheduler's entry of a game (get_games), empty when it has none.
  godot::Dictionary scheduled(const std::string& router) const {
    // scheduler_ must be set, so this can be used only between its making in play and its freeing
    // in end.
    godot::Array games = scheduler_->call("get_games");
    for (std::int64_t i = 0; i < games.size(); ++i) {
      godot::Dictionary game = games[i];
      if (text(game["router"]) == router) return game;
    }
    // The empty Dictionary lets the callers' defaults take over: a game the scheduler doesn't list
    // counts as awake and as unable to sleep.
    return {};
  }
  // Empty text means awake; whatever else the scheduler gives here counts as asleep.
  std::string asleep(const std::string& router) const { return text(scheduled(router).get("asleep", godot::String())); }
  bool can_sleep(const std::string& router) const {
    return bool(scheduled(router).get("can_sleep", godot::Variant(false)));
  }
  korvex::Result<void, std::string> sleep_and_wake(Played& game);
  // The views leave the tree, which tells the games the host exits; waits
  // for their processes to end. Answers the first game that stayed.
  std::optional<std::string> end();

  Stage& stage_;
  std::ostream& out_;
  const ScenarioOptions& options_;
  // Null until play has made it and again once end has freed it; end checks it because play can
  // fail before that step.
  godot::Node* scheduler_ = nullptr;
  // Filled in the plan's order, which lets play use one index for this list and the plan's games.
  std::vector<Played> games_;
  // Set as soon as end begins, so the teardown runs once even though play and the destructor both
  // call it.
  bool ended_ = false;
};

// The order of the steps matters: the scheduler is set up before it is told to watch views, and
// both views stand in the tree before a game starts. A failing step returns at once and leaves the
// cleaning up to the destructor.
korvex::Result<ScenarioReport, std::string> Scenario::play(const std::filesystem::path& tools) {
  const std::string routers = (options_.folder / SCENARIO_ROUTERS).string();
  const std::string scenario = (options_.folder / SCENARIO_FILE).string();

  godot::Array listed = sessions("list_games", {godot::String(routers), godot::String(tools.string())});
  for (std::int64_t i = 0; i < listed.size(); ++i) say(game_line(listed[i]));
  godot::Dictionary plan =
      sessions("plan_scenario", {godot::String(scenario), godot::String(routers), godot::String(tools.string())});
  say(plan_line(plan));
  for (const godot::String& wire : texts(plan, "wiring")) say(wiring_line(wire.utf8()));
  // The problems are written before the check below, so the output already holds the reasons when
  // the plan is refused.
  for (const godot::String& problem : texts(plan, "problems")) say(problem_line(problem.utf8()));
  if (!bool(plan.get("playable", false))) return korvex::Err(not_playable(text(plan["name"])));
  godot::Array games = plan.get("games", godot::Array());
  if (games.size() != 2) return korvex::Err(no_games(games.size()));

  godot::Node* root = stage_.tree().get_root();
  root->get_viewport()->standin_set_size(godot::Vector2(VIEWPORT_WIDTH, VIEWPORT_HEIGHT));
  auto* camera = new godot::Camera3D;
  root->add_child(camera);
  // Looks along the negative z axis and slightly down: 0.6 lower over a distance of 6.
  camera->look_at_from_position(godot::Vector3(0, 1.6f, 2), godot::Vector3(0, 1, -4));
  camera->make_current();

  scheduler_ = godot::Object_cast<godot::Node>(godot::ClassDB::instantiate(SCHEDULER_CLASS));
  if (!scheduler_)
    return korvex::Err(could_not(std::string("make a ") + SCHEDULER_CLASS, "the extension has no such class"));
  root->add_child(scheduler_);
  // Both signals are connected before setup and before the games start, so the first sleep or wake
  // is written too. The handlers only write lines; the waits ask the scheduler through get_games
  // instead.
  scheduler_->connect("game_slept",
                      godot::Callable::from_function(
                          [this](const std::vector<godot::Variant>& a) {
                            say(std::string(PREFIX) + "game_slept(" + text(a.at(0)) + ", " + text(a.at(1)) + ")");
                            return godot::Variant();
                          },
                          1));
  scheduler_->connect("game_woke", godot::Callable::from_function(
                                       [this](const std::vector<godot::Variant>& a) {
                                         say(std::string(PREFIX) + "game_woke(" + text(a.at(0)) + ")");
                                         return godot::Variant();
                                       },
                                       2));
  // setup answers with an error text, which is empty on success; start_game below does the same.
  if (auto failed = text(scheduler_->call("setup", godot::String(scenario), godot::String(routers))); !failed.empty())
    return korvex::Err(could_not("set up the scheduler", failed));

  for (std::int64_t i = 0; i < games.size(); ++i) {
    godot::Dictionary game = games[i];
    auto* view = godot::Object_cast<godot::Node>(godot::ClassDB::instantiate(VIEW_CLASS));
    if (!view) return korvex::Err(could_not(std::string("make a ") + VIEW_CLASS, "the extension has no such class"));
    // The values are set before add_child, because a view offers its game to guests when it enters
    // the tree and needs its game id by then.
    for (const char* key : VIEW_KEYS) view->set(key, game[key]);
    // An absent "screen" and an empty one both give false.
    view->set("screen", !godot::Dictionary(game.get("screen", godot::Dictionary())).is_empty());
    root->add_child(view);
    // Recorded once the view is in the tree, since end removes each recorded view from the root.
    // If making the second view fails, the first is already listed and is taken down.
    games_.push_back({text(game["router"]), view});
    scheduler_->call("watch", game["router"], godot::Variant(static_cast<godot::Object*>(view)));
  }
  // A loop of its own, so that both views are offered and watched before the first process starts;
  // a game looks for its view's offer when it comes up.
  for (std::int64_t i = 0; i < games.size(); ++i) {
    godot::Dictionary game = games[i];
    godot::Dictionary launch = game["launch"];
    if (auto failed = text(sessions("start_game", {launch})); !failed.empty())
      return korvex::Err(start_failed(games_[i].router, failed));
    say(start_line(games_[i].router, text(launch.get("how", godot::String()))));
  }
  for (Played& game : games_) {
    if (!frames_until([&] { return frames_shown(game) > 0; }))
      return korvex::Err(never_showed(game.router, text(game.view->call("get_status"))));
    // Read after the first picture, when the view is known to have its guest. It is kept here
    // because end needs it after the view is freed.
    game.pid = std::uint32_t(std::int64_t(game.view->call("get_guest_pid")));
  }
  for (const Played& game : games_) {
    // The colon and space belong to the prefix, so a router whose name merely begins with this
    // one's doesn't match.
    const std::string staged = "[scheduler] " + game.router + ": ";
    auto printed = [&] {
      // Searches the engine's kept print lines and not just the new ones: the stage may have been
      // handed out while the loop above waited for pictures, and pass_on has taken those lines
      // already.
      for (const auto& line : godot::Output::get().lines(godot::OutputEntry::PRINT))
        if (line.rfind(staged, 0) == 0) return true;
      return false;
    };
    if (!frames_until(printed)) return korvex::Err(never_staged(game.router));
  }

  // The background game is the one the RAM guard may put to sleep.
  for (Played& game : games_)
    if (can_sleep(game.router))
      if (auto slept = sleep_and_wake(game); !slept) return korvex::Err(slept.error());

  ScenarioReport report;
  for (const Played& game : games_) {
    // The pictures are taken while the views still stand, as end frees them.
    auto picture = Stage::picture_of(game.view);
    if (!picture) return korvex::Err(no_picture(game.router));
    ScenarioGame saved{game.router, options_.out / ("scenario_" + game.router + ".png"), picture->width,
                       picture->height};
    if (auto written = write_rgba_png(saved.png, saved.width, saved.height, picture->rgba); !written)
      return korvex::Err(written.error());
    say(picture_line(game.router, std::filesystem::absolute(saved.png), saved.width, saved.height));
    report.games.push_back(std::move(saved));
  }
  // Called here and not left to the destructor, which would drop the answer: a game that stayed
  // has to turn the run into an error.
  if (auto stayed_on = end()) return korvex::Err(stayed(*stayed_on));
  return korvex::Ok(std::move(report));
}

// Goes by two signs, the scheduler's own entry for the game and the view's count of pictures, so a
// game reported asleep that still draws is caught. The scheduler reads the set figure in place of
// the real free RAM.
korvex::Result<void, std::string> Scenario::sleep_and_wake(Played& game) {
  scheduler_->set("ram_override_gb", LOW_RAM_GB);
  say(ram_line(LOW_RAM_GB));
  if (!frames_until([&] { return !asleep(game.router).empty(); })) return korvex::Err(never_slept(game.router));
  // Stopped, its pictures stand still: the last one sent before the stop
  // may still arrive, so the count is read after a short settling.
  stage_.run_for(200ms);
  const std::int64_t still = frames_shown(game);
  stage_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(STILL_FOR));
  // A single further picture is enough to fail: with 120 after the settling, 121 a second later
  // means the process still draws.
  if (frames_shown(game) != still) return korvex::Err(kept_drawing(game.router));
  say(asleep_line(game.router, still));

  scheduler_->set("ram_override_gb", ROOMY_RAM_GB);
  say(ram_line(ROOMY_RAM_GB));
  // Both parts are needed, because the scheduler may call the game awake before it has drawn. With
  // the count standing at 120, the wait ends at 121 or more.
  if (!frames_until([&] { return asleep(game.router).empty() && frames_shown(game) > still; }))
    return korvex::Err(never_woke(game.router));
  say(awake_line(game.router, frames_shown(game)));
  return korvex::ok();
}

std::optional<std::string> Scenario::end() {
  // A second call answers nothing, even if the first one found a game that stayed.
  if (ended_) return std::nullopt;
  ended_ = true;
  godot::Node* root = stage_.tree().get_root();
  for (Played& game : games_) {
    // When play failed early, a game may already run without its pid having been read; this is the
    // last moment to ask, as the view is freed just below.
    if (game.pid == 0) game.pid = std::uint32_t(std::int64_t(game.view->call("get_guest_pid")));
    // Leaving the tree is what tells the guest that the host exits, so it comes before the view is
    // freed.
    root->remove_child(game.view);
    godot::Object::free_object(game.view);
    game.view = nullptr;
  }
  // The scheduler has to be gone before this object is, since its signal handlers use it.
  if (scheduler_) {
    root->remove_child(scheduler_);
    godot::Object::free_object(scheduler_);
    scheduler_ = nullptr;
  }
  std::optional<std::string> stayed_on;
  for (const Played& game : games_) {
    if (game.pid == 0) continue;
    // Frames go on during the wait, and each game gets the full patience.
    if (frames_until([&] { return !korvex_platform::process::is_alive(game.pid); })) {
      say(exited_line(game.router));
      continue;
    }
    // A game that missed the host's leaving is not left running.
    (void)korvex_platform::process::resume_process(game.pid);
    (void)korvex_platform::process::terminate(game.pid);
    // Only the first name is kept for the answer, but the loop goes on so that the other game is
    // waited for or ended as well.
    if (!stayed_on) stayed_on = game.router;
  }
  return stayed_on;
}

}  // namespace

korvex::Result<ScenarioReport, std::string> run_scenario(const ScenarioOptions& options, std::ostream& out) {
  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  if (error) return korvex::Err(options.out.string() + ": " + error.message());
  auto tools = make_tools(options);
  if (!tools) return korvex::Err(tools.error());
  const std::filesystem::path project = options.out / PROJECT_FOLDER;
  // The empty game id gives a stage without a view; play makes the views itself from the plan.
  auto stage = Stage::open({options.library, "", project});
  if (!stage) return korvex::Err(stage.error());
  (void)(*stage)->new_output();  // the engine's lines from before this stage were passed on already
  // The inner scope destroys the Scenario before the stage is closed, as its destructor still runs
  // frames and removes nodes from the tree.
  auto played = [&] {
    Scenario scenario(**stage, out, options);
    return scenario.play(*tools);
  }();
  // Closes the stage, which unloads the extension, before the project folder it worked in is
  // deleted.
  stage->reset();
  std::filesystem::remove_all(project, error);
  // remove_all deletes the links themselves and doesn't follow them, so the built programs stay. A
  // failed clean-up leaves the result as it is, and the pictures remain because they lie directly
  // in options.out.
  std::filesystem::remove_all(*tools, error);
  return played;
}

}  // namespace korvex_showcase
