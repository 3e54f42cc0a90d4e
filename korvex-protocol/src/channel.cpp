// The host's side of a channel. Every operation reads or writes the mapping
// inside a GuardedAccess (channel_access.hpp): the guest can cut the mapping
// short, and a broken channel answers nothing rather than ending the host.
#include "korvex/protocol/channel.hpp"

#include "channel_access.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol {

namespace access = channel_access;

// Sets up and drives the host's end of one shared-memory channel. Creation makes the mapping,
// fills in the header and both rings and only then publishes the magic; afterwards the host writes
// its state, heartbeat, camera and input, and reads back the guest's pid, state, heartbeat, layer
// set, pose and view. Single words go through shared loads and stores, larger blocks through a
// sequence counter kept beside them. Once the mapping is broken, writes are dropped and reads give
// a fallback or none.
korvex::Result<Channel, ProtocolError> Channel::create(std::string_view channel_name, std::string_view game_id) {
  if (channel_name.size() > MAX_CHANNEL_NAME) {
    return fail(protocol_error::NameTooLong{std::string(channel_name), MAX_CHANNEL_NAME});
  }
  auto memory = SharedMemory::create(channel_name, CHANNEL_SIZE);
  if (!memory) return fail(memory.error());
  // The object is the host's from the start, but anyone who can open it can
  // shrink it before the magic is written.
  auto made = guarded(*memory, [&] {
    auto& layout = *reinterpret_cast<ChannelLayout*>(memory->data());
    layout.header.common.version = PROTOCOL_VERSION;
    layout.header.common.layout_tag = LAYOUT_TAG;
    layout.header.size = CHANNEL_SIZE;
    layout.header.host_pid = korvex_base::system::current_process_id();
    names::write_fixed(layout.header.game_id, game_id);
    ring::init(layout.host_to_guest);
    ring::init(layout.guest_to_host);
    // Stored last, so that a side which looks for the magic first then finds the version, layout
    // tag, size and rings already set.
    shared::store(layout.header.common.magic, CHANNEL_MAGIC);
  });
  // A mapping cut short during the fill ends here: the half-written channel goes away with
  // `memory` and is never returned.
  if (!made) return fail(made.error());
  return Channel(std::move(*memory));
}

std::uint32_t Channel::guest_pid() const noexcept { return access::load(memory_, layout().header.guest_pid); }
std::uint32_t Channel::guest_state() const noexcept { return access::load(memory_, layout().header.guest_state); }

void Channel::set_host_state(HostState state) noexcept { set_host_state(static_cast<std::uint32_t>(state)); }
void Channel::set_host_state(std::uint32_t state) noexcept {
  access::store(memory_, layout().header.host_state, state);
}

void Channel::set_adapter_luid(std::uint32_t low, std::int32_t high) noexcept {
  run_guarded(memory_, [&] {
    shared::store(layout().header.adapter_luid_low, low);
    shared::store(layout().header.adapter_luid_high, high);
  });
}

void Channel::beat() noexcept { access::add_one(memory_, layout().header.host_heartbeat); }

// On a broken mapping the load falls back to the last counter value seen, so the observer gets an
// unchanged heartbeat rather than a drop to 0 that could pass for a new beat.
Liveness Channel::guest_alive_at(Clock::time_point now) noexcept {
  return guest_beat_.observe(access::load(memory_, layout().header.guest_heartbeat, guest_beat_.last_seen()), now);
}

void Channel::write_camera(const Camera& camera) noexcept {
  access::write_block(memory_, layout().camera_sequence, layout().camera, camera);
}
void Channel::write_input(const InputState& input) noexcept {
  access::write_block(memory_, layout().input_sequence, layout().input, input);
}
// Loads the counter alone, without copying the layer set; 0 once the mapping is broken.
std::uint64_t Channel::layer_set_sequence() const noexcept {
  return access::load(memory_, layout().layer_set_sequence);
}
std::optional<Sequenced<LayerSet>> Channel::read_layer_set() const noexcept {
  return access::read_block(memory_, layout().layer_set_sequence, layout().layer_set);
}
std::optional<Sequenced<Pose>> Channel::read_pose() const noexcept {
  return access::read_block(memory_, layout().pose_sequence, layout().pose);
}
std::optional<Sequenced<View>> Channel::read_view() const noexcept {
  return access::read_block(memory_, layout().view_sequence, layout().view);
}

}  // namespace korvex_protocol
