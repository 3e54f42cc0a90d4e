// The engine's own physics tick for the scene in the tree, as a reference for
// the figures of the extension's classes that follow the same scene: while a
// PhysicsTick is held, every engine frame runs exactly one physics tick (a
// high tick rate, at most one a frame), and next() runs one frame and gives
// the time from the tree's "physics_frame" signal, with which a tick begins,
// to the moment the case goes on, which the runner's main loop lets it do
// first thing after the tick: the nodes' physics processing (none in these
// scenes) and the physics server's step.
#pragma once

#include <chrono>
#include <cstdint>

#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"

namespace korvex_godot::engine_bench {

class PhysicsTick {
 public:
  PhysicsTick()
      : ticks_(godot::Engine::get_singleton()->get_physics_ticks_per_second()),
        steps_(godot::Engine::get_singleton()->get_max_physics_steps_per_frame()) {
    godot::Engine::get_singleton()->set_physics_ticks_per_second(100000);
    godot::Engine::get_singleton()->set_max_physics_steps_per_frame(1);
    began_ = engine_testing::function_callable([this](const std::vector<godot::Variant>&) {
      began_at_ = Clock::now();
      began_seen_ = true;
      return godot::Variant();
    });
    engine_testing::tree()->connect("physics_frame", began_);
  }
  ~PhysicsTick() {
    engine_testing::tree()->disconnect("physics_frame", began_);
    godot::Engine::get_singleton()->set_physics_ticks_per_second(ticks_);
    godot::Engine::get_singleton()->set_max_physics_steps_per_frame(steps_);
  }
  PhysicsTick(const PhysicsTick&) = delete;
  PhysicsTick& operator=(const PhysicsTick&) = delete;

  // One frame; the seconds its physics tick took (a frame without a tick
  // gives a large figure, which the best of several never keeps).
  double next() {
    began_seen_ = false;
    engine_testing::frames(1);
    if (!began_seen_) return 1e30;
    return std::chrono::duration<double>(Clock::now() - began_at_).count();
  }

 private:
  using Clock = std::chrono::steady_clock;
  int32_t ticks_;
  int32_t steps_;
  godot::Callable began_;
  Clock::time_point began_at_;
  bool began_seen_ = false;
};

}  // namespace korvex_godot::engine_bench
