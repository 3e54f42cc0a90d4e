// A guest link that keeps what the view writes and sends, and answers with
// the blocks a test sets.
#pragma once

#include <optional>
#include <vector>

#include "view/input_link.hpp"

namespace korvex_godot::testing {

// The kind arrives as a plain number and is converted without a range check here.
inline korvex_protocol::RawInput raw(uint32_t kind, uint32_t code, int32_t value, int32_t x = 0, int32_t y = 0) {
  korvex_protocol::RawInput r;
  r.kind = korvex_protocol::RawInputKind(kind);
  r.code = code;
  r.value = value;
  r.x = x;
  r.y = y;
  return r;
}

class FakeLink final : public InputLink {
 public:
  uint32_t guest_pid() const override { return pid; }
  std::optional<korvex_protocol::View> read_view() const override { return view; }
  std::optional<korvex_protocol::Pose> read_pose() const override { return pose; }
  void write_input(const korvex_protocol::InputState& input) override { inputs.push_back(input); }
  bool send(const korvex_protocol::Message& message) override {
    // Counted before the refusal check, so a refused message still shows: one taken and one
    // refused leave attempts at 2 and sent with 1 entry.
    ++attempts;
    if (!accept) return false;
    sent.push_back(message);
    return true;
  }
  // The RawInput records among the messages taken.
  std::vector<korvex_protocol::RawInput> raw_records() const {
    std::vector<korvex_protocol::RawInput> out;
    // Messages of other kinds are skipped; the records keep the order they were sent in.
    for (auto& m : sent)
      if (auto* r = m.get_if<korvex_protocol::RawInput>()) out.push_back(*r);
    return out;
  }

  // 0 means no guest process yet: placement_step sends nothing until a test sets another value.
  uint32_t pid = 0;
  std::optional<korvex_protocol::View> view;
  std::optional<korvex_protocol::Pose> pose;
  // Affects send only; write_input records its block even while this is false.
  bool accept = true;
  std::vector<korvex_protocol::InputState> inputs;
  std::vector<korvex_protocol::Message> sent;
  uint64_t attempts = 0;
};

}  // namespace korvex_godot::testing
