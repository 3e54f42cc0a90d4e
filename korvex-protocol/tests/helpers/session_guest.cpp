// korvex_protocol_session_guest DISCOVERY GAME_ID BULK_NAME
//
// The guest of the session test. It claims the host's offer and opens the
// channel; makes its bulk mapping BULK_NAME and streams bulk_sample(0 ..
// BULK_RECORDS-1) through it; sends session_samples(GUEST_SEED) in order, its
// BulkStream naming the mapping; echoes every message the host sends, in order;
// writes POSES poses and views. Exit codes: 0 when the host says it is exiting,
// 2 when the offer or the channel could not be had, 3 when the host stalled,
// 4 when a message from the host did not read.
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>

#include "bulk_writer.hpp"
#include "../session_samples.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/platform.hpp"

using namespace korvex_protocol;
using Steady = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: korvex_protocol_session_guest DISCOVERY GAME_ID BULK_NAME\n");
    return 64;
  }
  const std::string discovery = argv[1], game = argv[2], bulk_name = argv[3];
  const auto give_up = Steady::now() + std::chrono::seconds(20);
  std::optional<GuestChannel> channel;
  while (!channel) {
    auto claimed = Discovery::claim(discovery, game);
    if (claimed) {
      auto opened = GuestChannel::open(*claimed);
      if (opened) channel.emplace(std::move(*opened));
    }
    if (!channel) {
      if (Steady::now() > give_up) return 2;
      yield_thread();
    }
  }
  channel->set_guest_state(GuestState::Connected);
  channel->beat();

  constexpr std::uint64_t BULK_CAPACITY = 1u << 16;
  auto bulk_memory = SharedMemory::create(bulk_name, BULK_HEADER_SIZE + BULK_CAPACITY);
  if (!bulk_memory) {
    std::fprintf(stderr, "session guest: %s\n", bulk_memory.error().text().c_str());
    return 2;
  }
  testing::init_bulk(bulk_memory->data(), BULK_CAPACITY);
  testing::BulkWriter bulk(bulk_memory->data(), BULK_CAPACITY);
  std::uint32_t bulk_written = 0;

  std::deque<Message> outgoing;
  for (auto& m : testing::session_samples(testing::GUEST_SEED, bulk_name)) outgoing.push_back(std::move(m));
  std::uint64_t poses = 0;
  bool stalled = false;
  Steady::time_point stalled_since{};

  for (;;) {
    channel->beat();
    while (bulk_written < testing::BULK_RECORDS && bulk.write(testing::bulk_sample(bulk_written))) ++bulk_written;
    for (;;) {
      auto got = channel->receive();
      if (!got) {
        std::fprintf(stderr, "session guest: %s\n", to_text(got.error()).c_str());
        return 4;
      }
      if (!got->has_value()) break;
      outgoing.push_back(std::move(**got));  // the echo, after everything queued before it
    }
    while (!outgoing.empty()) {
      const auto sent = channel->send(outgoing.front());
      if (sent == ring::PushResult::Full) break;
      if (sent == ring::PushResult::TooLarge) return 4;
      outgoing.pop_front();
    }
    if (poses < testing::POSES) {
      ++poses;
      channel->write_pose(testing::session_pose(poses));
      channel->write_view(testing::session_view(poses));
    }
    if (channel->host_state() == static_cast<std::uint32_t>(HostState::Exiting)) {
      channel->set_guest_state(GuestState::Closed);
      return 0;
    }
    if (channel->host_alive() == Liveness::Stalled) {
      if (!stalled) stalled_since = Steady::now();
      stalled = true;
      if (Steady::now() - stalled_since > std::chrono::seconds(10)) return 3;
    } else {
      stalled = false;
    }
    yield_thread();
  }
}
