// What the input and camera steps use of the link to the guest: its process
// id, its View and Pose blocks, the InputState block and the host-to-guest
// ring. The view hands them its GuestLink (guest_link_input.hpp); tests, a
// fake of their own.
#pragma once

#include <cstdint>
#include <optional>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/messages.hpp"

namespace korvex_godot {

class InputLink {
 public:
  virtual ~InputLink() = default;
  virtual uint32_t guest_pid() const = 0;
  virtual std::optional<korvex_protocol::View> read_view() const = 0;
  virtual std::optional<korvex_protocol::Pose> read_pose() const = 0;
  virtual void write_input(const korvex_protocol::InputState& input) = 0;
  // Whether the host-to-guest ring took the message.
  virtual bool send(const korvex_protocol::Message& message) = 0;
};

}  // namespace korvex_godot
