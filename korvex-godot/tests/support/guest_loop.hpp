// The test guests' main loop: each round beats, runs the guest's own work,
// ends with 0 once the host says it is exiting, with 3 once the host has
// been stalled for 30 s or with 5 once the channel was cut short, hands every
// message that arrived to the guest, then sleeps 2 ms. A message handler returns an exit code to end the guest with,
// or nothing to go on.
#pragma once

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"

namespace korvex_godot::testing {

template <class Round, class OnMessage>
int run_guest_loop(korvex_protocol::GuestChannel& channel, Round each_round, OnMessage on_message) {
  namespace kp = korvex_protocol;
  auto last_host = std::chrono::steady_clock::now();
  for (;;) {
    channel.beat();
    each_round();
    if (channel.host_state() == uint32_t(kp::HostState::Exiting)) return 0;
    if (channel.host_alive() != kp::Liveness::Stalled) last_host = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - last_host > std::chrono::seconds(30)) return 3;
    for (;;) {
      auto received = channel.receive();
      if (!received && received.error().mapping_error()) return 5;
      if (!received) continue;
      if (!*received) break;
      if (std::optional<int> code = on_message(static_cast<const kp::Message&>(**received))) return *code;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The same, with no work of the guest's own in a round.
template <class OnMessage>
int run_guest_loop(korvex_protocol::GuestChannel& channel, OnMessage on_message) {
  return run_guest_loop(
      channel, [] {}, std::move(on_message));
}

}  // namespace korvex_godot::testing
