#include "korvex/protocol/channel.hpp"

#include "korvex/base/system.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol {

korvex::Result<Channel, ProtocolError> Channel::create(std::string_view channel_name, std::string_view game_id) {
  if (channel_name.size() > MAX_CHANNEL_NAME) {
    return fail(protocol_error::NameTooLong{std::string(channel_name), MAX_CHANNEL_NAME});
  }
  auto memory = SharedMemory::create(channel_name, CHANNEL_SIZE);
  if (!memory) return fail(memory.error());
  auto& layout = *reinterpret_cast<ChannelLayout*>(memory->data());
  layout.header.common.version = PROTOCOL_VERSION;
  layout.header.common.layout_tag = LAYOUT_TAG;
  layout.header.size = CHANNEL_SIZE;
  layout.header.host_pid = korvex_base::system::current_process_id();
  names::write_fixed(layout.header.game_id, game_id);
  ring::init(layout.host_to_guest);
  ring::init(layout.guest_to_host);
  shared::store(layout.header.common.magic, CHANNEL_MAGIC);
  return Channel(std::move(*memory));
}

std::uint32_t Channel::guest_pid() const noexcept { return shared::load(layout().header.guest_pid); }
std::uint32_t Channel::guest_state() const noexcept { return shared::load(layout().header.guest_state); }

void Channel::set_host_state(HostState state) noexcept { set_host_state(static_cast<std::uint32_t>(state)); }
void Channel::set_host_state(std::uint32_t state) noexcept { shared::store(layout().header.host_state, state); }

void Channel::set_adapter_luid(std::uint32_t low, std::int32_t high) noexcept {
  shared::store(layout().header.adapter_luid_low, low);
  shared::store(layout().header.adapter_luid_high, high);
}

void Channel::beat() noexcept { shared::fetch_add(layout().header.host_heartbeat, std::uint64_t{1}); }

Liveness Channel::guest_alive_at(Clock::time_point now) noexcept {
  return guest_beat_.observe(shared::load(layout().header.guest_heartbeat), now);
}

void Channel::write_camera(const Camera& camera) noexcept {
  seqlock_write(layout().camera_sequence, layout().camera, camera);
}
void Channel::write_input(const InputState& input) noexcept {
  seqlock_write(layout().input_sequence, layout().input, input);
}
std::uint64_t Channel::layer_set_sequence() const noexcept { return shared::load(layout().layer_set_sequence); }
std::optional<Sequenced<LayerSet>> Channel::read_layer_set() const noexcept {
  return seqlock_read(layout().layer_set_sequence, layout().layer_set);
}
std::optional<Sequenced<Pose>> Channel::read_pose() const noexcept {
  return seqlock_read(layout().pose_sequence, layout().pose);
}
std::optional<Sequenced<View>> Channel::read_view() const noexcept {
  return seqlock_read(layout().view_sequence, layout().view);
}

ring::PushResult Channel::send_bytes(std::uint32_t kind, std::span<const std::uint8_t> bytes) noexcept {
  return ring::push_bytes(layout().host_to_guest, kind, bytes);
}
ring::ReadStatus Channel::receive_bytes(std::uint32_t& kind, std::vector<std::uint8_t>& bytes) {
  return ring::read_into(layout().guest_to_host, kind, bytes);
}

}  // namespace korvex_protocol
