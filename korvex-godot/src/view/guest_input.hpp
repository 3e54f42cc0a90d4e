// Input of a guest view: the keys, buttons, wheel and mouse look that the
// player gives a possessed game (or a screen it shows), turned into RawInput
// records and one InputState per frame.
//
//   engine event -> handle_input_event -> queue_raw_input -> raw_queue
//   each frame   -> forward_input: InputState block, raw_queue as RawInput
//                   messages, and the placement and eye camera steps of
//                   guest_camera.hpp while playing as the character.
//
// Key codes that cross to the guest are USB HID usages; guest mouse buttons
// are 1 left, 2 middle, 3 right, 4 and 5 the side buttons.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "godot/math.hpp"
#include "godot/variant.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "view_math.hpp"

namespace godot {
class InputEvent;
class Node3D;
}

namespace korvex_godot {

using Instant = std::chrono::steady_clock::time_point;

// Mouse look: radians per pixel of motion (0.12 degrees).
inline constexpr float kLookPerPixel = 0.002094395f;
inline constexpr float kFullTurn = 6.2831855f;
// One wheel notch.
inline constexpr int32_t kWheelNotch = 120;
// Raw input records kept while forwarding is off: as many as the ring holds.
// Beyond that the oldest go, so that the latest key states still arrive.
inline constexpr size_t kMaxRawQueue = korvex_protocol::RING_SLOTS;

// A look pitch within +-kPitchLimit (NaN stays NaN).
inline float clamp_pitch(float pitch) { return pitch < -kPitchLimit ? -kPitchLimit : pitch > kPitchLimit ? kPitchLimit : pitch; }

// The view's input and camera record.
struct GuestInput {
  // The "GuestEye" camera node (0: none yet).
  godot::ObjectID eye_camera = 0;
  // Records waiting for the next forwarding step, in the order they were made.
  std::vector<korvex_protocol::RawInput> raw_queue;
  // HID usages of the keys held now, in the order they went down.
  std::vector<uint32_t> held_keys;
  // Guest mouse buttons held now.
  std::vector<uint32_t> held_buttons;
  uint64_t input_sequence = 0;
  uint64_t raw_inputs_sent = 0;
  // Where place_at puts the character when a guest process connects.
  std::optional<godot::Transform3D> placement;
  float look_yaw = 0.0f;
  float look_pitch = 0.0f;
  // The guest process that last received the placement (0: none).
  uint32_t placed_pid = 0;
  bool possessing = false;
  // The guest last reported a screen (menu) open.
  bool screen_open = false;
};

// What the input and camera steps use of the guest's channel.
class GuestLink {
 public:
  virtual ~GuestLink() = default;
  virtual uint32_t guest_pid() const = 0;
  virtual std::optional<korvex_protocol::View> read_view() const = 0;
  virtual std::optional<korvex_protocol::Pose> read_pose() const = 0;
  virtual void write_input(const korvex_protocol::InputState& input) = 0;
  // Whether the host-to-guest ring took the message.
  virtual bool send(const korvex_protocol::Message& message) = 0;
};

// The channel itself.
class ChannelLink final : public GuestLink {
 public:
  explicit ChannelLink(korvex_protocol::Channel& channel) : channel_(channel) {}
  uint32_t guest_pid() const override { return channel_.guest_pid(); }
  std::optional<korvex_protocol::View> read_view() const override;
  std::optional<korvex_protocol::Pose> read_pose() const override;
  void write_input(const korvex_protocol::InputState& input) override { channel_.write_input(input); }
  bool send(const korvex_protocol::Message& message) override {
    return channel_.send(message) == korvex_protocol::ring::PushResult::Sent;
  }

 private:
  korvex_protocol::Channel& channel_;
};

// The view's side of the eye camera: the node it hangs under, the orbit clock
// and the time now, and the engine's plain print.
struct EyeScene {
  godot::Node3D* view = nullptr;
  std::optional<Instant>* orbit_clock = nullptr;
  Instant now{};
  std::function<void(const std::string&)> print;
};

// Which of the view's properties ask for forwarding.
struct Forwarding {
  bool possess = false;
  bool screen_input = false;
};

// The HID usage of an engine physical key code at a key location (2: right);
// none for keys the guest has no code for.
std::optional<uint32_t> hid_usage(int64_t physical_keycode, int64_t location);

// Queues one record, keeping the held lists: a Key or MouseButton record
// moves its code to the end of its list when pressed and takes it out when
// released; ReleaseAll empties both.
void queue_raw_input(GuestInput& input, uint32_t kind, uint32_t code, int32_t value);
// send_key and send_mouse_button: the low 32 bits of the script's integer as
// the code, unmapped.
void send_key(GuestInput& input, int64_t scancode, bool pressed);
void send_mouse_button(GuestInput& input, int64_t button, bool pressed);

// Turns one engine event into records and look angles; whether it was consumed.
bool handle_input_event(GuestInput& input, godot::InputEvent* event);

// A pointer coordinate on the wire: truncated toward zero, saturating, NaN 0.
int32_t cursor_coordinate(float value);

// The next InputState: the sequence raised by one, the held keys and buttons,
// the look angles.
korvex_protocol::InputState next_input_state(GuestInput& input);

// The per-frame step (while the view has a channel and its guest is connected).
void forward_input(GuestInput& input, Forwarding forwarding, GuestLink& link, EyeScene& scene,
                   uint64_t& request_counter);

}  // namespace korvex_godot
