// The engine's own physics frame for the scene in the tree, as the reference
// for the figures of the extension's classes that follow the same scene.
//
// The reference is the engine's own monitor of its physics frame,
// Performance.get_monitor(Performance.TIME_PHYSICS_PROCESS), documented as
// "time it took to complete one physics frame". In Godot 4.6 the main loop
// times each physics tick from just before the main loop's iteration_prepare
// to just after its iteration_end: the physics servers' sync and
// flush_queries (the bodies' states handed to their nodes), the tree's
// physics processing (its "physics_frame" signal and the nodes'
// _physics_process), the navigation servers' physics step, the physics
// servers' step and the message queue's flushes between them. It keeps the
// longest tick and publishes it once a second, in the first frame that starts
// after a whole second of the engine's clock (Time.get_ticks_usec), then
// starts again: the monitor is the longest physics frame of the last second,
// not an average.
//
// While a PhysicsFrame is held the engine ticks 60 times a second (the
// engine's default), at most once a frame, and measure() runs rounds of ours,
// each followed by one engine frame, until the monitor has published SECONDS
// seconds that lie wholly after the first round (the seconds up to the
// second whole second after it are passed over). Its figures:
//   - engine: the monitor, the best of those seconds;
//   - ours_longest: the monitor's measure of ours in the same seconds: in each
//     the longest of the rounds that a tick followed (as many rounds as
//     ticks), the best of the seconds;
//   - ours_best: the shortest of all the rounds;
//   - signal: the shortest time from the tree's "physics_frame" signal to the
//     case going on, which the runner's main loop lets it do first thing after
//     the tick: the tree's physics processing (none in these scenes), the
//     navigation and the physics servers' step, without the sync and the
//     queries before them.
// Ours is never inside the engine's: the extension's classes do their work
// in the frame's process step, after the physics ticks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"

namespace korvex_godot::engine_bench {

struct PhysicsFigures {
  double ours_best = 1e30;
  double ours_longest = 1e30;
  double engine = 1e30;
  double signal = 1e30;
};

class PhysicsFrame {
 public:
  // The monitor's seconds measure() takes the best of.
  static constexpr int SECONDS = 5;
  static constexpr int TICKS_PER_SECOND = 60;

  PhysicsFrame()
      : ticks_(godot::Engine::get_singleton()->get_physics_ticks_per_second()),
        steps_(godot::Engine::get_singleton()->get_max_physics_steps_per_frame()),
        performance_(godot::Engine::get_singleton()->get_singleton("Performance")),
        time_(godot::Engine::get_singleton()->get_singleton("Time")) {
    godot::Engine::get_singleton()->set_physics_ticks_per_second(TICKS_PER_SECOND);
    godot::Engine::get_singleton()->set_max_physics_steps_per_frame(1);
    began_ = engine_testing::function_callable([this](const std::vector<godot::Variant>&) {
      began_at_ = Clock::now();
      began_seen_ = true;
      return godot::Variant();
    });
    engine_testing::tree()->connect("physics_frame", began_);
  }
  ~PhysicsFrame() {
    engine_testing::tree()->disconnect("physics_frame", began_);
    godot::Engine::get_singleton()->set_physics_ticks_per_second(ticks_);
    godot::Engine::get_singleton()->set_max_physics_steps_per_frame(steps_);
  }
  PhysicsFrame(const PhysicsFrame&) = delete;
  PhysicsFrame& operator=(const PhysicsFrame&) = delete;

  // Rounds of `work` (timed), each followed by one engine frame and then
  // `after` (not timed, its frames not counted), until the figures are in.
  template <class Before, class Work, class After>
  PhysicsFigures measure(Before&& before, Work&& work, After&& after) {
    PhysicsFigures out;
    int64_t second = engine_second();
    int boundaries = 0, seconds = 0, read_in = 0;
    double longest = 0;
    while (seconds < SECONDS) {
      before();
      const double ours = korvex_testing::best_seconds(1, work);
      out.ours_best = std::min(out.ours_best, ours);
      const uint64_t ticks = godot::Engine::get_singleton()->get_physics_frames();
      began_seen_ = false;
      engine_testing::frames(1);
      const double resumed = std::chrono::duration<double>(Clock::now() - began_at_).count();
      if (godot::Engine::get_singleton()->get_physics_frames() != ticks) {
        if (began_seen_) out.signal = std::min(out.signal, resumed);
        longest = std::max(longest, ours);
      }
      after();
      // The monitor publishes a second's longest tick in the frame that
      // starts after it: two frames after the boundary it is there.
      if (read_in > 0 && --read_in == 0) {
        out.engine = std::min(out.engine, double(performance_->call("get_monitor", TIME_PHYSICS_PROCESS)));
        ++seconds;
      }
      const int64_t now = engine_second();
      if (now == second) continue;
      second = now;
      ++boundaries;
      if (boundaries >= 3 && longest > 0) {
        out.ours_longest = std::min(out.ours_longest, longest);
        read_in = 2;
      }
      longest = 0;
    }
    return out;
  }
  template <class Work>
  PhysicsFigures measure(Work&& work) {
    return measure([] {}, work, [] {});
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int64_t TIME_PHYSICS_PROCESS = 2;  // of the engine's Performance.Monitor
  int64_t engine_second() const { return int64_t(time_->call("get_ticks_usec")) / 1000000; }

  int32_t ticks_;
  int32_t steps_;
  godot::Object* performance_;
  godot::Object* time_;
  godot::Callable began_;
  Clock::time_point began_at_;
  bool began_seen_ = false;
};

// The columns of print_physics, printed once before its rows.
inline void print_physics_columns() {
  std::printf(
      "(ms; \"longest\": the longest in a second of ticks, the best of %d seconds; the engine's physics\n"
      " frame: its own monitor of it, Performance.TIME_PHYSICS_PROCESS, the same measure; \"signal\": from\n"
      " its \"physics_frame\" signal to the step's end, the best)\n",
      PhysicsFrame::SECONDS);
  std::printf("%-52s %9s %9s   %9s %9s   %s\n", "", "ours", "ours", "engine's", "signal", "ratio of");
  std::printf("%-52s %9s %9s   %9s %9s   %s\n", "", "best", "longest", "physics", "(best)", "the longest");
  std::fflush(stdout);
}

// One row: our figures beside the engine's physics frame for the same scene.
inline void print_physics(const char* what, const PhysicsFigures& f) {
  std::printf("%-52s %9.3f %9.3f   %9.3f %9.3f   %.2f\n", what, f.ours_best * 1e3, f.ours_longest * 1e3, f.engine * 1e3,
              f.signal * 1e3, f.ours_longest / f.engine);
  std::fflush(stdout);
}

}  // namespace korvex_godot::engine_bench
