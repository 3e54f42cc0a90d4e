// The link thread "korvex-link": finds the host's offer for the kit's game id,
// opens the channel, beats the guest heartbeat, files the host's requests in
// the link's queues, notices a host that closes or stops answering and waits
// for it again; once frames flow it moves the game's window off-screen, and
// back when the host is lost. One pass at a time, so that tests can drive it
// with a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "frames.hpp"
#include "korvex/protocol/liveness.hpp"
#include "link.hpp"

namespace korvex_unreal {

inline constexpr std::chrono::milliseconds CONNECT_RETRY{250};
inline constexpr std::chrono::milliseconds PASS_PAUSE{50};
inline constexpr std::chrono::seconds HOST_SILENCE_LIMIT{10};
inline constexpr std::uint64_t FRAMES_BEFORE_OFF_SCREEN = 30;

class LinkPasses {
 public:
  // `frames` counts the frames handed to the host (the capture's, unless a
  // test counts its own).
  explicit LinkPasses(KitLink& link, FrameCount frames = &frames_handed) : link_(link), frames_(frames) {}

  // One pass; gives how long to wait before the next one.
  std::chrono::milliseconds pass(korvex_protocol::Clock::time_point now);

 private:
  bool connect();
  void lose_host(std::string_view reason);
  void maybe_move_window();

  KitLink& link_;
  FrameCount frames_;
  bool failure_logged_ = false;
  std::optional<korvex_protocol::Clock::time_point> silent_since_;
  std::uint64_t frames_at_connection_ = 0;
};

// The thread's body: passes until the stop flag is set at the start of one.
void run_link_thread(KitLink& link) noexcept;

}  // namespace korvex_unreal
