// The guest of the host's two-process tests, over the protocol's guest side:
//
//   korvex_host_guest <discovery> <game id> own    claims the host's offer for
//                                                  the game, opens its channel
//                                                  and beats until the host exits
//   korvex_host_guest <discovery> <game id> <pid>  the same, but names process
//                                                  <pid> in the channel as its own
//   korvex_host_guest <discovery> <game id> forgets  the same as own, but writes
//                                                  0 as its process id when it is
//                                                  told to sleep
//   korvex_host_guest idle                         maps nothing; sleeps
//
// It ends on its own after two minutes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace kp = korvex_protocol;

int main(int argc, char** argv) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  if (argc >= 2 && std::strcmp(argv[1], "idle") == 0) {
    std::this_thread::sleep_until(deadline);
    return 0;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: korvex_host_guest <discovery> <game id> own|<pid> | idle\n");
    return 64;
  }
  auto name = kp::Discovery::claim(argv[1], argv[2]);
  if (!name) return 2;
  auto channel = kp::GuestChannel::open(*name);
  if (!channel) return 3;
  const bool forgets = std::strcmp(argv[3], "forgets") == 0;
  if (std::strcmp(argv[3], "own") != 0 && !forgets) {
    kp::shared::store(channel->layout().header.guest_pid,
                      static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  channel->set_guest_state(kp::GuestState::Connected);
  while (std::chrono::steady_clock::now() < deadline &&
         channel->host_state() != static_cast<std::uint32_t>(kp::HostState::Exiting)) {
    channel->beat();
    while (true) {
      auto received = channel->receive();
      if (!received || !*received) break;
      if (forgets && (*received)->get_if<kp::Sleep>() != nullptr)
        kp::shared::store(channel->layout().header.guest_pid, 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  channel->set_guest_state(kp::GuestState::Closed);
  return 0;
}
