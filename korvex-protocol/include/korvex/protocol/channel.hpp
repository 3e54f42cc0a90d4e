// The guest channel, host side: the one mapping through which a host view and
// its guest talk. It holds the header (process ids, heartbeats, states), five
// sequence-locked blocks (Camera and InputState written by the host; LayerSet,
// Pose and View by the guest), the layer buffer table and two message rings;
// the mapping, the table and the messages are both ends' (ChannelEnd).
//
//   auto channel = Channel::create(names::channel_name("skyrim", pid), "skyrim");
//   channel->set_adapter_luid(low, high);
//   channel->set_host_state(HostState::Ready);
//   channel->beat();
//   ... offer it in the discovery table, then once per frame:
//   channel->beat(); channel->write_camera(camera);
//   while (auto m = channel->receive_bytes(buffer)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/protocol/channel_end.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/liveness.hpp"
#include "korvex/protocol/mapping_check.hpp"
#include "korvex/protocol/ring.hpp"
#include "korvex/protocol/seqlock.hpp"
#include "korvex/protocol/shm.hpp"

namespace korvex_protocol {

inline constexpr MappingShape CHANNEL_SHAPE{CHANNEL_MAGIC, CHANNEL_HEADER_SIZE, CHANNEL_SIZE};
// A channel name travels through the discovery table's 64-byte field and must fit it whole.
inline constexpr std::size_t MAX_CHANNEL_NAME = 64;

class Channel : public ChannelEnd {
 public:
  // Makes the mapping: header, both rings' capacity, the game id cut to 64
  // bytes at a character boundary, the magic last. Host state stays 0 (not
  // ready) until the caller sets it.
  static korvex::Result<Channel, ProtocolError> create(std::string_view channel_name, std::string_view game_id);

  std::uint32_t guest_pid() const noexcept;
  std::uint32_t guest_state() const noexcept;
  void set_host_state(HostState state) noexcept;
  void set_host_state(std::uint32_t state) noexcept;
  void set_adapter_luid(std::uint32_t low, std::int32_t high) noexcept;

  // Adds 1 to the host heartbeat (once per engine frame).
  void beat() noexcept;
  Liveness guest_alive() noexcept { return guest_alive_at(Clock::now()); }
  // A broken channel's heartbeat reads as unchanged.
  Liveness guest_alive_at(Clock::time_point now) noexcept;
  // After the host woke its guest: the time it spent asleep does not count as
  // a stall; the guest's heartbeat counts as moved at `now`.
  void restart_guest_beat(Clock::time_point now) noexcept { guest_beat_.restart(now); }

  void write_camera(const Camera& camera) noexcept;
  void write_input(const InputState& input) noexcept;
  std::uint64_t layer_set_sequence() const noexcept;
  std::optional<Sequenced<LayerSet>> read_layer_set() const noexcept;
  std::optional<Sequenced<Pose>> read_pose() const noexcept;
  std::optional<Sequenced<View>> read_view() const noexcept;

 private:
  explicit Channel(SharedMemory memory) : ChannelEnd(std::move(memory), Side::host) {}
  HeartbeatTracker guest_beat_;
};

}  // namespace korvex_protocol
