// The guest's side of a channel. Every operation reads or writes the host's
// mapping inside a GuardedAccess (channel_access.hpp): whoever can open the
// channel can cut it short, and a broken channel answers nothing rather than
// ending the guest.
#include "korvex/protocol/guest_channel.hpp"

#include <cstring>

#include "channel_access.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_protocol {

namespace access = channel_access;

// Opens the host's mapping for the guest and then exchanges state, heartbeats and data blocks
// through it. open() accepts a mapping only after check() has passed its header, and then leaves
// the guest's process id there. Later calls go through the access helpers with memory_, whose
// broken state intact() reports. HostWatch::check is meant to be called repeatedly, as it times a
// stall from one call to the next.
korvex::Result<void, ProtocolError> GuestChannel::check(const std::uint8_t* base, std::uint64_t size,
                                                        std::string_view name) {
  return check_mapping(base, size, name, CHANNEL_SHAPE);
}

korvex::Result<GuestChannel, ProtocolError> GuestChannel::open(std::string_view channel_name) {
  auto memory = SharedMemory::open(channel_name);
  if (!memory) return fail(memory.error());
  // Two results are nested here: the outer one fails when the guarded read itself fails, the inner
  // one when the header is refused.
  auto checked = guarded(*memory, [&] { return check(memory->data(), memory->size(), channel_name); });
  if (!checked) return fail(checked.error());  // the mapping closes with `memory`
  if (!*checked) return fail(checked->error());
  GuestChannel channel(std::move(*memory));
  // Written only after the header check, so a mapping that isn't ours is left untouched. `memory`
  // has been moved from by now, hence channel.memory_.
  access::store(channel.memory_, channel.layout().header.guest_pid, korvex_base::system::current_process_id());
  // The store returns no result, so a mapping that broke during it shows up only here.
  if (auto intact = channel.intact(); !intact) return fail(intact.error());
  return channel;
}

void GuestChannel::beat() noexcept { access::add_one(memory_, layout().header.guest_heartbeat); }
std::uint32_t GuestChannel::host_state() const noexcept { return access::load(memory_, layout().header.host_state); }
void GuestChannel::set_guest_state(GuestState state) noexcept { set_guest_state(static_cast<std::uint32_t>(state)); }
void GuestChannel::set_guest_state(std::uint32_t state) noexcept {
  access::store(memory_, layout().header.guest_state, state);
}

// host_beat_ remembers earlier beats, so this changes the channel and can't be const.
Liveness GuestChannel::host_alive_at(Clock::time_point now) noexcept {
  return host_beat_.observe(access::load(memory_, layout().header.host_heartbeat, host_beat_.last_seen()), now);
}

std::string GuestChannel::game_id() const {
  std::array<std::uint8_t, 64> field{};
  run_guarded(memory_, [&] { std::memcpy(field.data(), layout().header.game_id.data(), field.size()); });
  // Tested before parsing, because an interrupted copy may have left the field partly filled.
  if (memory_.broken()) return std::string();
  return names::read_fixed(field);
}
std::uint32_t GuestChannel::host_pid() const noexcept { return access::load(memory_, layout().header.host_pid); }
std::uint32_t GuestChannel::adapter_luid_low() const noexcept {
  return access::load(memory_, layout().header.adapter_luid_low);
}
std::int32_t GuestChannel::adapter_luid_high() const noexcept {
  return access::load(memory_, layout().header.adapter_luid_high);
}

void GuestChannel::write_layer_set(const LayerSet& set) noexcept {
  access::write_block(memory_, layout().layer_set_sequence, layout().layer_set, set);
}
void GuestChannel::write_pose(const Pose& pose) noexcept {
  access::write_block(memory_, layout().pose_sequence, layout().pose, pose);
}
void GuestChannel::write_view(const View& view) noexcept {
  access::write_block(memory_, layout().view_sequence, layout().view, view);
}

std::optional<Camera> GuestChannel::read_camera(SeqlockReadStats* stats) const noexcept {
  auto read = guarded_or(memory_, std::optional<Sequenced<Camera>>{},
                         [&] { return seqlock_read(layout().camera_sequence, layout().camera, stats); });
  // Empty either when the guarded access fails or when the seqlock read yields no value; callers
  // can't tell which.
  if (!read) return std::nullopt;
  return read->value;
}
std::optional<InputState> GuestChannel::read_input() const noexcept {
  auto read = access::read_block(memory_, layout().input_sequence, layout().input);
  if (!read) return std::nullopt;
  // The sequence number is dropped, so the result doesn't tell whether the input is new.
  return read->value;
}

std::optional<std::string> HostWatch::check(GuestChannel& channel, Clock::time_point now) {
  if (auto intact = channel.intact(); !intact) return intact.error().text();
  if (channel.host_state() == static_cast<std::uint32_t>(HostState::Exiting)) return std::string(HOST_EXITING_TEXT);
  if (channel.host_alive_at(now) != Liveness::Stalled) {
    // A stall has to be unbroken: one call without it restarts the wait.
    stalled_since_.reset();
    return std::nullopt;
  }
  if (!stalled_since_) stalled_since_ = now;
  // Strictly longer: a stall of exactly HOST_GIVE_UP still returns nothing.
  if (now - *stalled_since_ > HOST_GIVE_UP) {
    return fill_message(HOST_STOPPED_TEXT, std::to_string(HOST_GIVE_UP.count()));
  }
  return std::nullopt;
}

}  // namespace korvex_protocol
