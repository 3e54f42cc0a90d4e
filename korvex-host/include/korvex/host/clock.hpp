// The host's time. Every step of the host that looks at the time asks a Clock:
// the engine's view and the tools use the steady clock, tests a ManualClock
// that moves only when told, so that no test waits for real time to pass.
#pragma once

#include <chrono>

namespace korvex_host {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// std::chrono::steady_clock, one for the process.
const Clock& steady_clock();

// A clock that stands where it is put until it is moved.
class ManualClock final : public Clock {
 public:
  // Starts an hour past the steady clock's epoch, so that times "before" it exist.
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1)) : now_(start) {}
  Instant now() const override { return now_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  void set(Instant at) { now_ = at; }

 private:
  Instant now_;
};

}  // namespace korvex_host
