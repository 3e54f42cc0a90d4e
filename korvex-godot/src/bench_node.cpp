// KorvexBench: measures a running host while its games play. The scripts name
// the views to measure (watch), start a run, may time how long a game takes to
// wake from a suspension (wake_test) and stop the run, which writes the report
// (korvex/core/bench) as bench.csv and summary.txt and gives its summary.
//
//   _process   -> frame time; wake test step (its end is wake_measured, whose
//                 handler may free the node: the frame ends there); once per
//                 interval a refresh of each watched view's fps and picture
//                 lag and of the sampler's subjects (the host, and each
//                 watched game with a process)
//   sampler    -> one unnamed thread per run: every interval, on a fixed
//                 schedule from the run's start, the memory and CPU of each
//                 subject and the machine's memory in use
//   _exit_tree -> the sampler stopped and joined, a suspended game resumed
//
// The node and its sampler share one BenchShared per run: the subjects behind
// one mutex, the report behind another (never both held), and a stop flag.
// Views are held by object id and borrowed only while their figures are read,
// so a view the scripts freed is skipped. The scripts' times are held to what
// a clock span can carry (korvex-host's bench_times.hpp).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "korvex/host/bench_times.hpp"
#include "korvex/base/system.hpp"
#include "korvex/core/bench/report.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/processes/sampling.hpp"
#include "view/guest_view.hpp"

namespace korvex_godot {
namespace {

namespace kb = korvex_core::bench;
using korvex_host::bench_interval_s;
using korvex_host::bench_sleep_s;
using korvex_host::bench_span;
using Clock = std::chrono::steady_clock;
using namespace godot::literals;

constexpr const char* VIEW_CLASS = "KorvexGuestView";
constexpr double WAKE_LIMIT_S = 30.0;
constexpr auto SAMPLER_SLICE = std::chrono::milliseconds(20);

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct BenchShared {
  std::mutex subjects_mutex;
  std::vector<std::pair<std::string, uint32_t>> subjects;
  std::mutex report_mutex;
  kb::BenchReport report;
  std::atomic<bool> stop{false};
};

struct BenchWatch {
  std::string name;
  godot::ObjectID view = 0;
  uint64_t lag_sum_base = 0;
  uint64_t lag_count_base = 0;
  uint64_t frames_base = 0;
  double last_fps_t = 0;
};

struct WakeIdle {};
struct WakeSleeping {
  std::string name;
  Clock::time_point wake_at;
  uint32_t pid = 0;
};
struct WakeWaking {
  std::string name;
  Clock::time_point resumed_at;
  uint64_t camera_id = 0;
  uint64_t frames_shown = 0;
};

// The sampler's loop: a tick at once, then one at each start + k x interval.
void sample_system(const std::shared_ptr<BenchShared>& shared, Clock::time_point started_at, double interval_s) {
  korvex_platform::ProcessSampler sampler;
  const Clock::duration interval = bench_span(interval_s);
  for (uint64_t k = 1;; ++k) {
    if (shared->stop.load()) return;
    std::vector<std::pair<std::string, uint32_t>> subjects;
    {
      std::lock_guard lock(shared->subjects_mutex);
      subjects = shared->subjects;
    }
    const double t = seconds_between(started_at, Clock::now());
    std::vector<std::pair<const std::string*, korvex_platform::ProcessSample>> samples;
    for (const auto& [subject, pid] : subjects) {
      if (auto sample = sampler.sample(pid)) samples.emplace_back(&subject, *sample);
    }
    std::optional<double> used_gb;
    if (auto memory = korvex_platform::system_memory()) {
      const uint64_t used = memory->available > memory->total ? 0 : memory->total - memory->available;
      used_gb = static_cast<double>(used) / kb::BYTES_PER_GB;
    }
    {
      std::lock_guard lock(shared->report_mutex);
      for (const auto& [subject, sample] : samples) shared->report.add_process(t, *subject, sample);
      if (used_gb) shared->report.add_sample(t, kb::SUBJECT_SYSTEM, kb::METRIC_USED_RAM_GB, *used_gb);
    }
    // k ticks of at most a day each stay far inside the clock's range.
    const Clock::time_point deadline = started_at + interval * static_cast<Clock::rep>(k);
    while (Clock::now() < deadline) {
      if (shared->stop.load()) return;
      std::this_thread::sleep_for(SAMPLER_SLICE);
    }
  }
}

class KorvexBench : public godot::Extends<godot::Node> {
 public:
  explicit KorvexBench(godot::Node* base) : Extends(base) {}
  ~KorvexBench() override { stop_sampler(); }

  // A view already watched under the same name stays as it was: a script
  // that names its games every frame keeps one entry each, not one a call.
  bool watch(const godot::String& name, godot::Node* node) {
    if (!node || !node->is_class(VIEW_CLASS)) return false;
    BenchWatch w{name.utf8(), node->get_instance_id()};
    if (!watched_pairs_.emplace(w.view, w.name).second) return true;
    rebase(w, figures(w.view).value_or(GuestView::BenchFigures{}));
    watched_.push_back(std::move(w));
    return true;
  }

  void start() {
    stop_sampler();
    for (BenchWatch& w : watched_) {
      if (auto f = figures(w.view)) rebase(w, *f);
    }
    auto shared = std::make_shared<BenchShared>();
    shared->subjects = {{std::string(kb::SUBJECT_HOST), korvex_base::system::current_process_id()}};
    shared->report = kb::BenchReport(title_.utf8());
    const Clock::time_point now = Clock::now();
    started_at_ = now;
    const double interval = bench_interval_s(interval_s_);
    try {
      sampler_ = std::thread([shared, now, interval] {
        try {
          sample_system(shared, now, interval);
        } catch (...) {
          // The run keeps what was sampled; nothing leaves the thread.
        }
      });
    } catch (const std::exception& e) {
      // No sampler: the run records frame times and the views' figures only.
      if (!print_error(godot::String(texts::bench_no_sampler(e.what())))) return;
    }
    shared_ = std::move(shared);
    last_frame_at_.reset();
    next_refresh_t_ = 0;
  }

  bool is_running() const { return started_at_.has_value(); }

  godot::String stop(const godot::String& out_dir) {
    stop_sampler();
    started_at_.reset();
    if (!shared_) return godot::String();
    std::string summary;
    std::optional<std::string> failed;
    {
      std::lock_guard lock(shared_->report_mutex);
      summary = shared_->report.summary();
      if (!out_dir.is_empty()) failed = write_report(out_dir.utf8(), summary);
    }
    // A report that can't be written is said in the error line alone (after
    // the report let go: a logger the game added may free the bench there):
    // the run's summary is still the answer.
    if (failed) (void)print_error(godot::String(texts::bench_cant_write(out_dir.utf8(), *failed)));
    return godot::String(summary);
  }

  godot::String get_summary() const {
    if (!shared_) return godot::String();
    std::lock_guard lock(shared_->report_mutex);
    return godot::String(shared_->report.summary());
  }

  godot::Dictionary get_frame_stats() const {
    godot::Dictionary d;
    if (!shared_) return d;
    kb::FrameStats s;
    {
      std::lock_guard lock(shared_->report_mutex);
      s = shared_->report.frame_stats();
    }
    d["frames"_key] = int64_t(s.frames);
    d["fps"_key] = s.fps;
    d["p50_ms"_key] = s.p50_ms;
    d["p95_ms"_key] = s.p95_ms;
    d["p99_ms"_key] = s.p99_ms;
    d["max_ms"_key] = s.max_ms;
    return d;
  }

  godot::Dictionary get_spread(const godot::String& subject, const godot::String& metric) const {
    godot::Dictionary d;
    if (!shared_) return d;
    std::optional<kb::BenchSpread> s;
    {
      std::lock_guard lock(shared_->report_mutex);
      s = shared_->report.spread(subject.utf8(), metric.utf8());
    }
    if (!s) return d;
    d["avg"_key] = s->avg;
    d["min"_key] = s->min;
    d["max"_key] = s->max;
    d["count"_key] = int64_t(s->count);
    return d;
  }

  bool wake_test(const godot::String& name, double sleep_s) {
    if (!std::holds_alternative<WakeIdle>(wake_) || !started_at_) return false;
    const std::string game = name.utf8();
    std::optional<GuestView::BenchFigures> f = figures_by_name(game);
    if (!f || f->guest_pid == 0) return false;
    // The platform layer refuses pid 0 and the host's own process.
    if (!korvex_platform::process::suspend_process(f->guest_pid)) return false;
    wake_ = WakeSleeping{game, Clock::now() + bench_span(bench_sleep_s(sleep_s)), f->guest_pid};
    return true;
  }

  godot::String get_title() const { return title_; }
  void set_title(const godot::String& title) { title_ = title; }
  double get_interval_s() const { return interval_s_; }
  void set_interval_s(double seconds) { interval_s_ = seconds; }

  void ready() {}  // nothing of its own

  void process(double) {
    if (!shared_ || !started_at_) return;
    const Clock::time_point now = Clock::now();
    const double t = seconds_between(*started_at_, now);
    if (last_frame_at_) {
      const double ms = std::chrono::duration<double, std::milli>(now - *last_frame_at_).count();
      std::lock_guard lock(shared_->report_mutex);
      shared_->report.add_frame(t, ms);
    }
    last_frame_at_ = now;
    if (!step_wake(now, t)) return;
    if (t >= next_refresh_t_) refresh(t);
  }

  void exit_tree() { stop_sampler(); }

 private:
  // The view behind an id while it exists, borrowed for reading its figures.
  static std::optional<GuestView::BenchFigures> figures(godot::ObjectID id) {
    godot::Object* object = godot::ObjectDB::get_instance(id);
    if (!object || !object->is_class(VIEW_CLASS)) return std::nullopt;
    auto* view = dynamic_cast<GuestView*>(static_cast<godot::ExtensionInstance*>(object->_get_extension_instance()));
    if (!view) return std::nullopt;
    auto hold = godot::HoldGuard::take(view, false);
    if (!hold) return std::nullopt;
    return view->bench_figures();
  }

  // The first watched view of that exact name that still exists.
  std::optional<GuestView::BenchFigures> figures_by_name(const std::string& name) const {
    for (const BenchWatch& w : watched_) {
      if (w.name != name) continue;
      if (auto f = figures(w.view)) return f;
    }
    return std::nullopt;
  }

  static void rebase(BenchWatch& w, const GuestView::BenchFigures& f) {
    w.lag_sum_base = f.lag_sum;
    w.lag_count_base = f.lag_count;
    w.frames_base = f.frames_total;
    w.last_fps_t = 0;
  }

  void refresh(double t) {
    next_refresh_t_ = t + bench_interval_s(interval_s_);
    std::vector<std::pair<std::string, uint32_t>> subjects = {
        {std::string(kb::SUBJECT_HOST), korvex_base::system::current_process_id()}};
    {
      std::lock_guard lock(shared_->report_mutex);
      for (BenchWatch& w : watched_) {
        const std::optional<GuestView::BenchFigures> f = figures(w.view);
        if (!f) continue;
        if (f->guest_pid != 0) subjects.emplace_back(w.name, f->guest_pid);
        if (f->frames_total != 0 && w.last_fps_t > 0 && t > w.last_fps_t) {
          const uint64_t shown = f->frames_total > w.frames_base ? f->frames_total - w.frames_base : 0;
          shared_->report.add_sample(t, w.name, kb::METRIC_FPS, static_cast<double>(shown) / (t - w.last_fps_t));
        }
        w.frames_base = f->frames_total;
        w.last_fps_t = t;
        if (f->lag_count > w.lag_count_base) {
          const uint64_t lag = f->lag_sum > w.lag_sum_base ? f->lag_sum - w.lag_sum_base : 0;
          shared_->report.add_sample(t, w.name, kb::METRIC_LAG_FRAMES,
                                     static_cast<double>(lag) / static_cast<double>(f->lag_count - w.lag_count_base));
        }
        w.lag_sum_base = f->lag_sum;
        w.lag_count_base = f->lag_count;
      }
    }
    std::lock_guard lock(shared_->subjects_mutex);
    shared_->subjects = std::move(subjects);
  }

  // False when a handler of wake_measured, or a logger at the line of a
  // failed resume, freed the node.
  [[nodiscard]] bool step_wake(Clock::time_point now, double t) {
    if (auto* sleeping = std::get_if<WakeSleeping>(&wake_)) {
      if (now < sleeping->wake_at) return true;
      const GuestView::BenchFigures f = figures_by_name(sleeping->name).value_or(GuestView::BenchFigures{});
      const auto resumed = korvex_platform::process::resume_process(sleeping->pid);
      const std::string game = std::move(sleeping->name);
      wake_ = WakeWaking{game, Clock::now(), f.camera_id, f.frames_shown};
      if (!resumed) return print_error(godot::String(texts::bench_couldnt_wake(game, resumed.error().text())));
      return true;
    }
    auto* waking = std::get_if<WakeWaking>(&wake_);
    if (!waking) return true;
    const GuestView::BenchFigures f = figures_by_name(waking->name).value_or(GuestView::BenchFigures{});
    const bool awake =
        f.shown_camera_id != 0 ? f.shown_camera_id >= waking->camera_id : f.frames_shown > waking->frames_shown;
    const double elapsed = seconds_between(waking->resumed_at, now);
    if (!awake && elapsed <= WAKE_LIMIT_S) return true;
    const std::string game = std::move(waking->name);
    if (awake) {
      std::lock_guard lock(shared_->report_mutex);
      shared_->report.add_sample(t, game, kb::METRIC_WAKE_S, elapsed);
    }
    wake_ = WakeIdle{};
    return emit_signal("wake_measured", godot::String(game), awake ? elapsed : -1.0);
  }

  // Ends the sampler and any wake test; a sleeping game is resumed, a waking
  // one dropped without a signal.
  void stop_sampler() {
    if (shared_) shared_->stop.store(true);
    if (sampler_.joinable()) sampler_.join();
    if (auto* sleeping = std::get_if<WakeSleeping>(&wake_))
      (void)korvex_platform::process::resume_process(sleeping->pid);
    wake_ = WakeIdle{};
  }

  // bench.csv, then summary.txt, each written whole; the first failure ends
  // the writing, and its text is answered for the caller's one error line.
  std::optional<std::string> write_report(const std::string& out_dir, const std::string& summary) const {
    const std::filesystem::path folder = korvex_platform::files::path_from_utf8(out_dir);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    std::optional<std::string> failed;
    if (made) failed = made.message();
    if (!failed) {
      if (auto w = korvex_platform::files::write_whole(folder / "bench.csv", shared_->report.to_csv()); !w)
        failed = w.error();
    }
    if (!failed) {
      if (auto w = korvex_platform::files::write_whole(folder / "summary.txt", summary); !w) failed = w.error();
    }
    return failed;
  }

  std::vector<BenchWatch> watched_;
  std::set<std::pair<godot::ObjectID, std::string>> watched_pairs_;  // the view and name of each entry
  std::variant<WakeIdle, WakeSleeping, WakeWaking> wake_;
  std::optional<Clock::time_point> started_at_;
  std::optional<Clock::time_point> last_frame_at_;
  godot::String title_;
  double interval_s_ = 1.0;
  std::shared_ptr<BenchShared> shared_;
  std::thread sampler_;
  double next_refresh_t_ = 0;
};

void bind(godot::ClassBuilder& b) {
  b.method("watch", &KorvexBench::watch, {"name", "node"});
  b.method("start", &KorvexBench::start);
  b.method("is_running", &KorvexBench::is_running);
  b.method("stop", &KorvexBench::stop, {"out_dir"});
  b.method("get_summary", &KorvexBench::get_summary);
  b.method("get_frame_stats", &KorvexBench::get_frame_stats);
  b.method("get_spread", &KorvexBench::get_spread, {"subject", "metric"});
  b.method("wake_test", &KorvexBench::wake_test, {"name", "sleep_s"});
  b.property("title", &KorvexBench::get_title, &KorvexBench::set_title);
  b.property("interval_s", &KorvexBench::get_interval_s, &KorvexBench::set_interval_s);
  b.signal("wake_measured", {{"game", godot::Variant::STRING}, {"seconds", godot::Variant::FLOAT}});
}

}  // namespace

godot::ClassRecord bench_class() {
  return {"KorvexBench",
          "Node",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexBench, godot::Node>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexBench::ready>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexBench::process>},
           {"_exit_tree", HASH_EXIT_TREE, &godot::virtual_handler<&KorvexBench::exit_tree>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
