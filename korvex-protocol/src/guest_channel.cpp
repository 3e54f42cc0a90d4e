#include "korvex/protocol/guest_channel.hpp"

#include <cstring>

#include "korvex/base/system.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol {

korvex::Result<void, ProtocolError> GuestChannel::check(const std::uint8_t* base, std::uint64_t size,
                                                        std::string_view name) {
  return check_mapping(base, size, name, CHANNEL_SHAPE);
}

korvex::Result<GuestChannel, ProtocolError> GuestChannel::open(std::string_view channel_name) {
  auto memory = SharedMemory::open(channel_name);
  if (!memory) return fail(memory.error());
  auto checked = check(memory->data(), memory->size(), channel_name);
  if (!checked) return fail(checked.error());  // the mapping closes with `memory`
  GuestChannel channel(std::move(*memory));
  shared::store(channel.layout().header.guest_pid, korvex_base::system::current_process_id());
  return channel;
}

void GuestChannel::beat() noexcept { shared::fetch_add(layout().header.guest_heartbeat, std::uint64_t{1}); }
std::uint32_t GuestChannel::host_state() const noexcept { return shared::load(layout().header.host_state); }
void GuestChannel::set_guest_state(GuestState state) noexcept { set_guest_state(static_cast<std::uint32_t>(state)); }
void GuestChannel::set_guest_state(std::uint32_t state) noexcept { shared::store(layout().header.guest_state, state); }

Liveness GuestChannel::host_alive_at(Clock::time_point now) noexcept {
  return host_beat_.observe(shared::load(layout().header.host_heartbeat), now);
}

std::string GuestChannel::game_id() const {
  std::array<std::uint8_t, 64> field;
  std::memcpy(field.data(), layout().header.game_id.data(), field.size());
  return names::read_fixed(field);
}
std::uint32_t GuestChannel::host_pid() const noexcept { return shared::load(layout().header.host_pid); }
std::uint32_t GuestChannel::adapter_luid_low() const noexcept { return shared::load(layout().header.adapter_luid_low); }
std::int32_t GuestChannel::adapter_luid_high() const noexcept {
  return shared::load(layout().header.adapter_luid_high);
}

void GuestChannel::write_layer_set(const LayerSet& set) noexcept {
  seqlock_write(layout().layer_set_sequence, layout().layer_set, set);
}
void GuestChannel::write_pose(const Pose& pose) noexcept { seqlock_write(layout().pose_sequence, layout().pose, pose); }
void GuestChannel::write_view(const View& view) noexcept { seqlock_write(layout().view_sequence, layout().view, view); }

std::optional<Camera> GuestChannel::read_camera(SeqlockReadStats* stats) const noexcept {
  auto read = seqlock_read(layout().camera_sequence, layout().camera, stats);
  if (!read) return std::nullopt;
  return read->value;
}
std::optional<InputState> GuestChannel::read_input() const noexcept {
  auto read = seqlock_read(layout().input_sequence, layout().input);
  if (!read) return std::nullopt;
  return read->value;
}

ring::PushResult GuestChannel::send_bytes(std::uint32_t kind, std::span<const std::uint8_t> bytes) noexcept {
  return ring::push_bytes(layout().guest_to_host, kind, bytes);
}
ring::ReadStatus GuestChannel::receive_bytes(std::uint32_t& kind, std::vector<std::uint8_t>& bytes) {
  return ring::read_into(layout().host_to_guest, kind, bytes);
}

std::optional<std::string> HostWatch::check(GuestChannel& channel, Clock::time_point now) {
  if (channel.host_state() == static_cast<std::uint32_t>(HostState::Exiting)) return std::string(HOST_EXITING_TEXT);
  if (channel.host_alive_at(now) != Liveness::Stalled) {
    stalled_since_.reset();
    return std::nullopt;
  }
  if (!stalled_since_) stalled_since_ = now;
  if (now - *stalled_since_ > HOST_GIVE_UP) {
    return fill_template(HOST_STOPPED_TEXT, {std::to_string(HOST_GIVE_UP.count())});
  }
  return std::nullopt;
}

}  // namespace korvex_protocol
