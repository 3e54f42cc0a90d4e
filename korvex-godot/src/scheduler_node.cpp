// KorvexScheduler: the engine's node over korvex_host's Scheduler, which keeps
// the games of a running scenario awake or asleep, hands each its stage and
// measures their processes on a worker thread. This file only turns engine
// values into the scheduler's and back: setup reads the routers and the
// scenario and plans the world; the watched KorvexGuestViews are held by
// object id and borrowed for each call, so that a view the scripts freed is
// skipped and never touched; lines go to the engine's output and sleeps and
// wakes are the node's signals. The scheduler goes on with its own state after
// each line or signal it raises, so both wait until its call returned and
// then go out in order (tell), and so do the notices of the views it asked
// for a sleep, a wake or a stage (their lines and status changes), each
// before the scheduler's own line of it. A script that frees the node there
// ends its signals (the lines and the views' notices still go out).
//
//   _process   -> Scheduler::step (at most once a second) -> tell
//   _exit_tree -> Scheduler::stop_worker (joins the measurement worker)
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvex/base/overloaded.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/host/scheduler/scheduler.hpp"
#include "korvex/platform/files/files.hpp"
#include "view/guest_view.hpp"

namespace korvex_godot {
namespace {

namespace ks = korvex_host::scheduler;
using namespace godot::literals;

constexpr const char* VIEW_CLASS = "KorvexGuestView";

class KorvexScheduler : public godot::Extends<godot::Node>, private ks::SchedulerSide {
 public:
  explicit KorvexScheduler(godot::Node* base) : Extends(base) {}

  godot::String setup(const godot::String& scenario_path, const godot::String& routers_dir) {
    auto registry =
        korvex_core::registry::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir.utf8()));
    if (!registry) return godot::String(registry.error());
    auto scenario = korvex_core::scenario::load_scenario(korvex_platform::files::path_from_utf8(scenario_path.utf8()));
    if (!scenario) return godot::String(scenario.error());
    auto plan = korvex_core::plan::plan_world(*scenario, *registry);
    scheduler_.set_model(ks::SleepScheduler(plan, *registry, ks::NODE_SLEEP_CONFIG), *this);
    tell();
    return {};
  }

  bool watch(const godot::String& router, godot::Node* node) {
    if (!node->is_class(VIEW_CLASS)) return false;
    scheduler_.watch(router.utf8(), node->get_instance_id());
    return true;
  }

  // The scripts' sleep_game and wake_game.
  godot::String request_sleep(const godot::String& router) {
    const godot::String answer(scheduler_.sleep_or_wake(router.utf8(), true, *this));
    tell();
    return answer;
  }
  godot::String request_wake(const godot::String& router) {
    const godot::String answer(scheduler_.sleep_or_wake(router.utf8(), false, *this));
    tell();
    return answer;
  }

  godot::Array get_games() const {
    godot::Array games;
    const ks::SleepScheduler* model = scheduler_.model();
    if (!model) return games;
    for (const auto& game : model->games()) {
      const ks::GameMeasure measured = game.measured.value_or(ks::GameMeasure{});
      godot::Dictionary d;
      d["router"_key] = godot::String(game.router);
      d["name"_key] = godot::String(game.name);
      d["foreground"_key] = game.foreground;
      d["can_sleep"_key] = game.can_sleep();
      d["asleep"_key] = godot::String(ks::sleep_state_word(game.state));
      d["frame_cap"_key] = double(game.run.frame_cap);
      d["resolution_scale"_key] = double(game.run.resolution_scale);
      d["low_priority"_key] = game.run.low_priority;
      d["eco"_key] = game.run.eco;
      d["ram_gb"_key] = game.ram_gb;
      d["measured"_key] = game.measured.has_value();
      d["measured_ram_gb"_key] = measured.ram_gb;
      d["measured_vram_gb"_key] = measured.vram_gb;
      d["measured_cpu_pct"_key] = measured.cpu_pct;
      games.push_back(d);
    }
    return games;
  }

  double get_ram_override_gb() const { return scheduler_.ram_override_gb(); }
  void set_ram_override_gb(double gigabytes) { scheduler_.set_ram_override_gb(gigabytes); }

  void ready() {}  // nothing of its own
  void process(double) {
    scheduler_.step(*this);
    tell();
  }
  void exit_tree() { scheduler_.stop_worker(); }

 private:
  // The watched view behind an id, while it exists.
  static GuestView* view(ks::ViewId id) {
    godot::Object* object = godot::ObjectDB::get_instance(id);
    if (!object || !object->is_class(VIEW_CLASS)) return nullptr;
    return dynamic_cast<GuestView*>(static_cast<godot::ExtensionInstance*>(object->_get_extension_instance()));
  }
  // Runs `call` on the view borrowed for it; `refused` when the view is gone
  // or in use by a call of its own.
  template <class R, class Call>
  static R borrowed(ks::ViewId id, bool exclusive, R refused, Call call) {
    GuestView* v = view(id);
    if (!v) return refused;
    auto hold = godot::HoldGuard::take(v, exclusive);
    if (!hold) return refused;
    return call(v);
  }

  bool view_exists(ks::ViewId id) override { return view(id) != nullptr; }
  std::uint32_t guest_pid(ks::ViewId id) override {
    return borrowed(id, false, std::uint32_t{0}, [](GuestView* v) { return std::uint32_t(v->get_guest_pid()); });
  }
  // What the view's link raises in these (its lines and status changes) runs
  // no script inside the step: it waits with the scheduler's own lines.
  bool set_stage(ks::ViewId id, const ks::RunValues& s) override {
    return borrowed(id, true, false, [&](GuestView* v) {
      return taking_notices(id, v, v->stage_link(s.frame_cap, s.resolution_scale, s.low_priority, s.eco));
    });
  }
  bool sleep_game(ks::ViewId id) override {
    return borrowed(id, true, false, [&](GuestView* v) { return taking_notices(id, v, v->sleep_link()); });
  }
  bool wake_game(ks::ViewId id) override {
    return borrowed(id, true, false, [&](GuestView* v) { return taking_notices(id, v, v->wake_link()); });
  }
  bool taking_notices(ks::ViewId id, GuestView* v, bool answer) {
    std::vector<GuestView::Notice> notices = v->take_notices();
    if (!notices.empty()) raised_.emplace_back(ViewNotices{id, std::move(notices)});
    return answer;
  }
  bool is_asleep(ks::ViewId id) override {
    return borrowed(id, false, true, [](GuestView* v) { return v->is_asleep(); });
  }
  void print(const std::string& line) override { raised_.emplace_back(Line{line}); }
  void game_slept(const std::string& router, const std::string& reason) override {
    raised_.emplace_back(Slept{router, reason});
  }
  void game_woke(const std::string& router) override { raised_.emplace_back(Woke{router}); }

  // What the scheduler raised during its call, in order, and what a view's
  // link raised in the calls the scheduler made of it.
  struct Line {
    std::string text;
  };
  struct Slept {
    std::string router, reason;
  };
  struct Woke {
    std::string router;
  };
  struct ViewNotices {
    ks::ViewId view = 0;
    std::vector<GuestView::Notice> notices;
  };
  using Raised = std::variant<Line, Slept, Woke, ViewNotices>;

  // Prints the lines, tells the views' notices and emits the signals the
  // scheduler raised, in order, each a call out. A script may free the node
  // there: its signals end, while the lines and the views' notices still go
  // out, touching nothing of the node (the node's calls end with the telling).
  void tell() {
    std::vector<Raised> raised = std::exchange(raised_, {});
    bool lives = true;
    const korvex_base::Overloaded say{
        [&](Line& l) {
          const godot::String text(l.text);
          if (lives)
            lives = godot::ExtensionInstance::print(text);  // (print is the scheduler's side's own)
          else
            godot::UtilityFunctions::print(text);
        },
        [&](ViewNotices& n) {
          if (lives)
            lives = call_out([&] { tell_view(n); });
          else
            tell_view(n);
        },
        [&](Slept& s) { lives = lives && emit_signal("game_slept", godot::String(s.router), godot::String(s.reason)); },
        [&](Woke& w) { lives = lives && emit_signal("game_woke", godot::String(w.router)); },
    };
    for (Raised& notice : raised) std::visit(say, notice);
  }

  // Has the view tell its notices, borrowed for it; a view busy with a call
  // of its own tells them after its own, and only the lines of a view that
  // is gone go out.
  static void tell_view(ViewNotices& n) {
    GuestView* v = view(n.view);
    if (!v) {
      GuestView::say_lines(n.notices);
      return;
    }
    auto hold = godot::HoldGuard::take(v, true);
    if (!hold) {
      v->tell_later(std::move(n.notices));
      return;
    }
    (void)v->tell(std::move(n.notices));  // the view freed is the view's
  }

  ks::Scheduler scheduler_;
  std::vector<Raised> raised_;
};

void bind(godot::ClassBuilder& b) {
  using S = KorvexScheduler;
  b.method("setup", &S::setup, {"scenario_path", "routers_dir"}).on_refusal(godot::refusal_sentence);
  b.method("watch", &S::watch, {"router", "node"});
  b.method("sleep_game", &S::request_sleep, {"router"}).on_refusal(godot::refusal_sentence);
  b.method("wake_game", &S::request_wake, {"router"}).on_refusal(godot::refusal_sentence);
  b.method("get_games", &S::get_games);
  b.property("ram_override_gb", &S::get_ram_override_gb, &S::set_ram_override_gb);
  b.signal("game_slept", {{"router", godot::Variant::STRING}, {"reason", godot::Variant::STRING}});
  b.signal("game_woke", {{"router", godot::Variant::STRING}});
}

}  // namespace

godot::ClassRecord scheduler_class() {
  return {"KorvexScheduler",
          "Node",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexScheduler, godot::Node>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexScheduler::ready>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexScheduler::process>},
           {"_exit_tree", HASH_EXIT_TREE, &godot::virtual_handler<&KorvexScheduler::exit_tree>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
