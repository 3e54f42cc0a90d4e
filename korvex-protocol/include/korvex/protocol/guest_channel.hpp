// The guest's half of the protocol: claim the host's offer, open the channel
// it names, show that the guest lives, exchange messages, write the guest's
// blocks and read the host's.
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

class GuestChannel {
 public:
  // Opens and checks the channel (size for the header, magic, version and
  // layout tag, full size), then writes this process's id into it.
  static korvex::Result<GuestChannel, ProtocolError> open(std::string_view channel_name);
  // The checks of open() over mapped bytes, for callers that map themselves.
  static korvex::Result<void, ProtocolError> check(const std::uint8_t* base, std::uint64_t size, std::string_view name);

  // The raw layout: accesses through it (and through the accessors below that
  // hand out parts of it) run inside a GuardedAccess over memory(); the
  // operations of this class guard themselves.
  ChannelLayout& layout() const noexcept { return *reinterpret_cast<ChannelLayout*>(memory_.data()); }
  const SharedMemory& memory() const noexcept { return memory_; }
  const std::string& name() const noexcept { return memory_.name(); }
  // Ok while the mapping holds; Shrunk once the host's mapping was cut short
  // under one of the operations (then reads answer nothing, writes go nowhere).
  korvex::Result<void, ProtocolError> intact() const { return memory_.intact(); }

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

  LayerBufferTable& layer_buffers() const noexcept { return layout().layer_buffers; }
  Ring& host_to_guest() const noexcept { return layout().host_to_guest; }
  Ring& guest_to_host() const noexcept { return layout().guest_to_host; }

  // One message onto this side's outgoing ring: Sent, Full (dropped counted,
  // nothing written), TooLarge (nothing written or counted) or Broken.
  ring::PushResult send(const Message& message);
  // One message from the incoming ring: nothing waiting, a Message, or an
  // error (the mapping's own once it broke).
  korvex::Result<std::optional<Message>, MessageError> receive();
  ring::PushResult send_bytes(std::uint32_t kind, std::span<const std::uint8_t> bytes) noexcept;
  ring::ReadStatus receive_bytes(std::uint32_t& kind, std::vector<std::uint8_t>& bytes);

 private:
  explicit GuestChannel(SharedMemory memory) : memory_(std::move(memory)) {}
  SharedMemory memory_;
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
