// The input and camera steps' way to the guest: the view's channel, as an InputLink.
#pragma once

#include "input_link.hpp"
#include "korvex/protocol/channel.hpp"

namespace korvex_godot {

// Forwards each call to a channel it borrows and keeps no state of its own, so the channel must
// outlive the link. The reads hand on only the value and drop the rest of what the channel
// returned.
class ChannelLink final : public InputLink {
 public:
  explicit ChannelLink(korvex_protocol::Channel& channel) : channel_(channel) {}
  uint32_t guest_pid() const override { return channel_.guest_pid(); }
  std::optional<korvex_protocol::View> read_view() const override {
    auto view = channel_.read_view();
    if (!view) return std::nullopt;
    return view->value;
  }
  std::optional<korvex_protocol::Pose> read_pose() const override {
    auto pose = channel_.read_pose();
    if (!pose) return std::nullopt;
    return pose->value;
  }
  void write_input(const korvex_protocol::InputState& input) override { channel_.write_input(input); }
  bool send(const korvex_protocol::Message& message) override {
    // Every result but Sent becomes false, so the caller can't tell why a message wasn't sent.
    return channel_.send(message) == korvex_protocol::ring::PushResult::Sent;
  }

 private:
  korvex_protocol::Channel& channel_;
};

}  // namespace korvex_godot
