// The guest's half of the protocol: claim the host's offer, open the channel
// it names, show that the guest lives, exchange messages, write the guest's
// blocks and read the host's. The mapping and the messages are both ends'
// (ChannelEnd); the header words and blocks here are the guest's.
//
//   auto name = Discovery::claim(names::DISCOVERY_NAME, "skyrim");
//   auto channel = GuestChannel::open(*name);
//   layers::reset_layer(channel->layer_buffers(), 0);
//   channel->write_layer_set(set);
//   channel->set_guest_state(GuestState::Connected);
//   per pass: channel->beat(); drain receive; look at host_state() and host_alive();
//   channel->set_guest_state(GuestState::Closed) before dropping it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/protocol/channel.hpp"

namespace korvex_protocol {

class GuestChannel : public ChannelEnd {
 public:
  // Opens and checks the channel (size for the header, magic, version and
  // layout tag, full size), then writes this process's id into it.
  static korvex::Result<GuestChannel, ProtocolError> open(std::string_view channel_name);
  // The checks of open() over mapped bytes, for callers that map themselves.
  static korvex::Result<void, ProtocolError> check(const std::uint8_t* base, std::uint64_t size, std::string_view name);

  // Adds 1 to the guest heartbeat (once per pass of the guest's loop).
  void beat() noexcept;
  std::uint32_t host_state() const noexcept;
  void set_guest_state(GuestState state) noexcept;
  void set_guest_state(std::uint32_t state) noexcept;
  Liveness host_alive() noexcept { return host_alive_at(Clock::now()); }
  Liveness host_alive_at(Clock::time_point now) noexcept;
  // After a wake: the time spent asleep does not count as a host stall.
  void forget_host_beat() noexcept { host_beat_.forget(); }

  // The game id the host wrote into the header.
  std::string game_id() const;
  std::uint32_t host_pid() const noexcept;
  std::uint32_t adapter_luid_low() const noexcept;
  std::int32_t adapter_luid_high() const noexcept;

  void write_layer_set(const LayerSet& set) noexcept;
  void write_pose(const Pose& pose) noexcept;
  void write_view(const View& view) noexcept;
  std::optional<Camera> read_camera(SeqlockReadStats* stats = nullptr) const noexcept;
  std::optional<InputState> read_input() const noexcept;

 private:
  explicit GuestChannel(SharedMemory memory) : ChannelEnd(std::move(memory), Side::guest) {}
  HeartbeatTracker host_beat_;
};

// Why a guest ends its connection: the host said it is exiting, or its
// heartbeat has been stalled for more than HOST_GIVE_UP in a row.
inline constexpr std::string_view HOST_EXITING_TEXT = "Korvex is exiting";
inline constexpr std::string_view HOST_STOPPED_TEXT = "Korvex stopped answering for {} s";
inline constexpr std::chrono::seconds HOST_GIVE_UP{10};

// The guest's look at its host, once per pass after reading messages.
class HostWatch {
 public:
  // The reason to end the connection (the host exiting, stalled too long, or
  // its channel cut short: the mapping's error text), or none.
  std::optional<std::string> check(GuestChannel& channel, Clock::time_point now);
  std::optional<std::string> check(GuestChannel& channel) { return check(channel, Clock::now()); }

 private:
  std::optional<Clock::time_point> stalled_since_;
};

}  // namespace korvex_protocol
