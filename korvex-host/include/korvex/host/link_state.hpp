// The state of a guest link: closed until its channel is made; then waiting
// for a guest, connected while the guest's heartbeat moves, lost when it has
// stood still too long. Connected and lost follow the channel's liveness
// answer (korvex_protocol::Liveness) and share its numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvex_host {

enum class LinkState : uint8_t { waiting = 0, connected = 1, lost = 2, closed = 255 };

// The word scripts see: "error" without a channel; "asleep" while the guest
// sleeps (and has not stopped); "connected", or "showing" once a picture was
// shown; "lost"; "waiting".
std::string_view link_state_name(LinkState state, bool asleep, bool stopped, bool showing);

}  // namespace korvex_host
