// The test guests' way in: claim the host's offer for a game id, retrying
// until the host has made it or the deadline passes, then open the channel.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_godot::testing {

inline std::optional<korvex_protocol::GuestChannel> connect_guest(
    const std::string& game_id, std::chrono::steady_clock::duration patience = std::chrono::seconds(30)) {
  namespace kp = korvex_protocol;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (auto claimed = kp::Discovery::claim(kp::names::DISCOVERY_NAME, game_id)) {
      auto channel = kp::GuestChannel::open(*claimed);
      if (!channel) return std::nullopt;
      return std::move(*channel);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace korvex_godot::testing
