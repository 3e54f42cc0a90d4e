// Input of a guest view: the keys, buttons, wheel and mouse look that the
// player gives a possessed game (or a screen it shows), turned into RawInput
// records and one InputState per frame. The look angles it turns and the
// screen the guest shows are the camera's (guest_camera.hpp).
//
//   engine event -> handle_input_event -> queue_raw_input -> raw_queue
//                                       -> turn_look (the camera's angles)
//   each frame   -> forward_input: InputState block, raw_queue as RawInput
//                   messages, and the placement and eye camera steps of
//                   guest_camera.hpp while playing as the character.
//
// Key codes that cross to the guest are USB HID usages; guest mouse buttons
// are 1 left, 2 middle, 3 right, 4 and 5 the side buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "guest_camera.hpp"
#include "input_link.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/records.hpp"

namespace godot {
class InputEvent;
}

namespace korvex_godot {

// One wheel notch.
inline constexpr int32_t WHEEL_NOTCH = 120;
// Raw input records kept while forwarding is off: as many as the ring holds.
// Beyond that the oldest go, so that the latest key states still arrive.
inline constexpr size_t MAX_RAW_QUEUE = korvex_protocol::RING_SLOTS;

// The view's input record.
struct GuestInput {
  // Records waiting for the next forwarding step, in the order they were made.
  std::vector<korvex_protocol::RawInput> raw_queue;
  // HID usages of the keys held now, in the order they went down.
  std::vector<uint32_t> held_keys;
  // Guest mouse buttons held now.
  std::vector<uint32_t> held_buttons;
  uint64_t input_sequence = 0;
  uint64_t raw_inputs_sent = 0;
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

// Turns one engine event into records and the camera's look angles; whether
// it was consumed. With the guest's screen open, the pointer moves instead.
bool handle_input_event(GuestInput& input, GuestCamera& camera, godot::InputEvent* event);

// A pointer coordinate on the wire: truncated toward zero, saturating, NaN 0.
int32_t cursor_coordinate(float value);

// The next InputState: the sequence raised by one, the held keys and buttons,
// the camera's look angles.
korvex_protocol::InputState next_input_state(GuestInput& input, const GuestCamera& camera);

// The per-frame step (while the view has a channel and its guest is
// connected). False when a script freed the view in the eye camera's steps.
[[nodiscard]] bool forward_input(GuestInput& input, GuestCamera& camera, Forwarding forwarding, InputLink& link,
                                 EyeScene& scene, uint64_t& request_counter);

}  // namespace korvex_godot
