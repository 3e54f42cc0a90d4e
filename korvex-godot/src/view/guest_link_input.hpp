// The input and camera steps' way to the guest: the view's GuestLink, as an InputLink.
#pragma once

#include "input_link.hpp"
#include "korvex/host/guest_link.hpp"

namespace korvex_godot {

class GuestLinkInput final : public InputLink {
 public:
  explicit GuestLinkInput(korvex_host::GuestLink& link) : link_(link) {}
  uint32_t guest_pid() const override { return link_.guest_pid(); }
  std::optional<korvex_protocol::View> read_view() const override { return link_.read_view(); }
  std::optional<korvex_protocol::Pose> read_pose() const override { return link_.read_pose(); }
  void write_input(const korvex_protocol::InputState& input) override { link_.write_input(input); }
  bool send(const korvex_protocol::Message& message) override { return link_.send(message); }

 private:
  korvex_host::GuestLink& link_;
};

}  // namespace korvex_godot
