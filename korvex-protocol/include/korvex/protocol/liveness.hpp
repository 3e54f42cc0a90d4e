// Heartbeat watching: each side adds 1 to its heartbeat word once per pass of
// its loop; the other side remembers when it last saw the word change.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvex_protocol {

using Clock = std::chrono::steady_clock;

// 0 no change seen yet, 1 alive, 2 stalled (no change for more than the limit).
enum class Liveness : std::uint8_t { Unseen = 0, Alive = 1, Stalled = 2 };

inline constexpr std::chrono::nanoseconds STALL_LIMIT = std::chrono::milliseconds(500);

class HeartbeatTracker {
 public:
  // The answer for the heartbeat value read at `now`.
  Liveness observe(std::uint64_t value, Clock::time_point now) noexcept {
    if (value != last_seen_) {
      last_seen_ = value;
      changed_at_ = now;
      return Liveness::Alive;
    }
    if (!changed_at_) return Liveness::Unseen;
    return now - *changed_at_ > STALL_LIMIT ? Liveness::Stalled : Liveness::Alive;
  }
  // Forgets when the last change was seen: an unchanged value answers Unseen again.
  void forget() noexcept { changed_at_.reset(); }
  // Counts as a change seen at `now`: the stall limit runs from there.
  void restart(Clock::time_point now) noexcept { changed_at_ = now; }
  std::uint64_t last_seen() const noexcept { return last_seen_; }

 private:
  std::uint64_t last_seen_ = 0;
  std::optional<Clock::time_point> changed_at_;
};

}  // namespace korvex_protocol
