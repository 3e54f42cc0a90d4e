// The view's input: engine events to RawInput records, the held keys and
// buttons, the InputState of a frame and the forwarding step.
#include "guest_input.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "godot/input.hpp"
#include "korvex/base/saturate.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;

namespace {

// Record kinds (RawInputKind) as the queue takes them.
constexpr uint32_t KEY = uint32_t(kp::RawInputKind::Key);
constexpr uint32_t MOUSE_BUTTON = uint32_t(kp::RawInputKind::MouseButton);
constexpr uint32_t SCROLL = uint32_t(kp::RawInputKind::Scroll);
constexpr uint32_t CURSOR = uint32_t(kp::RawInputKind::Cursor);
constexpr uint32_t TEXT_KIND = uint32_t(kp::RawInputKind::Text);
constexpr uint32_t RELEASE_ALL = uint32_t(kp::RawInputKind::ReleaseAll);

// Engine physical key codes.
constexpr int64_t KEY_ESCAPE = 0x400001;
constexpr int64_t KEY_SHIFT = 0x400015;
constexpr int64_t KEY_CTRL = 0x400016;
constexpr int64_t KEY_META = 0x400017;
constexpr int64_t KEY_ALT = 0x400018;
constexpr int64_t LOCATION_RIGHT = 2;

// HID usages the InputState looks at.
constexpr uint32_t HID_A = 4, HID_D = 7, HID_S = 22, HID_W = 26, HID_SPACE = 44;
constexpr uint32_t HID_LEFT_CTRL = 224, HID_LEFT_SHIFT = 225;

struct KeyRange {
  int64_t first, last;
  uint32_t first_usage;
};
// Runs of keys whose usages follow each other.
constexpr std::array<KeyRange, 4> KEY_RANGES{{
    {0x41, 0x5A, 4},           // A ... Z
    {0x31, 0x39, 30},          // 1 ... 9
    {0x40001C, 0x400027, 58},  // F1 ... F12
    {0x400087, 0x40008F, 89},  // keypad 1 ... 9
}};

struct KeyUsage {
  int64_t key;
  uint32_t usage;
};
// The other keys; Ctrl, Shift and Alt depend on their location (hid_usage).
constexpr std::array<KeyUsage, 36> KEY_USAGES{{
    {0x30, 39},                        // 0
    {0x400005, 40},                    // Enter
    {KEY_ESCAPE, 41}, {0x400004, 42},  // Backspace
    {0x400002, 43},                    // Tab
    {0x20, 44},                        // Space
    {0x2D, 45},                        // minus
    {0x3D, 46},                        // equal
    {0x5B, 47},                        // left bracket
    {0x5D, 48},                        // right bracket
    {0x5C, 49},                        // backslash
    {0x3B, 51},                        // semicolon
    {0x27, 52},                        // apostrophe
    {0x60, 53},                        // grave accent
    {0x2C, 54},                        // comma
    {0x2E, 55},                        // period
    {0x2F, 56},                        // slash
    {0x400019, 57},                    // Caps Lock
    {0x400007, 73},                    // Insert
    {0x40000D, 74},                    // Home
    {0x400013, 75},                    // Page Up
    {0x400008, 76},                    // Delete
    {0x40000E, 77},                    // End
    {0x400014, 78},                    // Page Down
    {0x400011, 79},                    // Right arrow
    {0x40000F, 80},                    // Left arrow
    {0x400012, 81},                    // Down arrow
    {0x400010, 82},                    // Up arrow
    {0x400082, 84},                    // keypad divide
    {0x400081, 85},                    // keypad multiply
    {0x400083, 86},                    // keypad subtract
    {0x400085, 87},                    // keypad add
    {0x400006, 88},                    // keypad Enter
    {0x400086, 98},                    // keypad 0
    {0x400084, 99},                    // keypad period
    {KEY_META, 227},
}};

bool holds(const std::vector<uint32_t>& held, uint32_t code) {
  return std::find(held.begin(), held.end(), code) != held.end();
}

void append(GuestInput& input, uint32_t kind, uint32_t code, int32_t value, int32_t x = 0, int32_t y = 0) {
  if (input.raw_queue.size() >= MAX_RAW_QUEUE)
    input.raw_queue.erase(input.raw_queue.begin(),
                          input.raw_queue.begin() + std::ptrdiff_t(input.raw_queue.size() - MAX_RAW_QUEUE + 1));
  kp::RawInput record;
  record.kind = kp::RawInputKind(kind);
  record.code = code;
  record.value = value;
  record.x = x;
  record.y = y;
  input.raw_queue.push_back(record);
}

// The engine's mouse button index as a guest button; none for the wheel and
// buttons the guest has no number for.
std::optional<uint32_t> guest_button(int64_t index) {
  switch (index) {
    case godot::MOUSE_BUTTON_LEFT: return 1;
    case godot::MOUSE_BUTTON_RIGHT: return 3;
    case godot::MOUSE_BUTTON_MIDDLE: return 2;
    case godot::MOUSE_BUTTON_XBUTTON1: return 4;
    case godot::MOUSE_BUTTON_XBUTTON2: return 5;
    default: return std::nullopt;
  }
}

bool handle_motion(GuestInput& input, GuestCamera& camera, const godot::InputEventMouseMotion& motion, bool captured) {
  if (camera.screen_open) {
    const godot::Vector2 at = motion.get_position();
    append(input, CURSOR, 0, 0, cursor_coordinate(at.x), cursor_coordinate(at.y));
    return true;
  }
  if (!captured) return false;
  turn_look(camera, motion.get_relative());
  return true;
}

bool handle_button(GuestInput& input, bool screen_open, const godot::InputEventMouseButton& button, bool captured) {
  const int64_t index = button.get_button_index();
  if (!captured && !screen_open) {
    if (!button.is_pressed() || index != godot::MOUSE_BUTTON_LEFT) return false;
    // The first click into the game takes the mouse; it reaches the guest no further.
    godot::Input::get_singleton()->set_mouse_mode(godot::Input::MOUSE_MODE_CAPTURED);
    return true;
  }
  if (auto guest = guest_button(index)) {
    queue_raw_input(input, MOUSE_BUTTON, *guest, button.is_pressed() ? 1 : 0);
  } else if (index == godot::MOUSE_BUTTON_WHEEL_UP || index == godot::MOUSE_BUTTON_WHEEL_DOWN) {
    if (button.is_pressed())
      append(input, SCROLL, 0, index == godot::MOUSE_BUTTON_WHEEL_UP ? WHEEL_NOTCH : -WHEEL_NOTCH);
  }
  return true;
}

bool handle_key(GuestInput& input, bool screen_open, const godot::InputEventKey& key, bool captured) {
  const int64_t physical = key.get_physical_keycode();
  if (physical == KEY_ESCAPE && !screen_open) {
    // Escape stays the engine's (to free the mouse, open a menu); the guest
    // only learns that nothing is held any more.
    if (key.is_pressed() && captured) queue_raw_input(input, RELEASE_ALL, 0, 0);
    return false;
  }
  if (key.is_echo()) return false;
  if (!captured && !screen_open) return false;
  if (auto usage = hid_usage(physical, key.get_location()))
    queue_raw_input(input, KEY, *usage, key.is_pressed() ? 1 : 0);
  if (screen_open && key.is_pressed() && key.get_unicode() >= 32)
    queue_raw_input(input, TEXT_KIND, 0, int32_t(uint32_t(key.get_unicode())));
  return true;
}

}  // namespace

std::optional<uint32_t> hid_usage(int64_t physical_keycode, int64_t location) {
  const bool right = location == LOCATION_RIGHT;
  switch (physical_keycode) {
    case KEY_CTRL: return right ? 228 : 224;
    case KEY_SHIFT: return right ? 229 : 225;
    case KEY_ALT: return right ? 230 : 226;
    default: break;
  }
  for (const KeyRange& range : KEY_RANGES)
    if (physical_keycode >= range.first && physical_keycode <= range.last)
      return range.first_usage + uint32_t(physical_keycode - range.first);
  for (const KeyUsage& key : KEY_USAGES)
    if (key.key == physical_keycode) return key.usage;
  return std::nullopt;
}

void queue_raw_input(GuestInput& input, uint32_t kind, uint32_t code, int32_t value) {
  auto update = [&](std::vector<uint32_t>& held) {
    std::erase(held, code);
    if (value != 0) held.push_back(code);
  };
  if (kind == KEY) update(input.held_keys);
  if (kind == MOUSE_BUTTON) update(input.held_buttons);
  if (kind == RELEASE_ALL) {
    input.held_keys.clear();
    input.held_buttons.clear();
  }
  append(input, kind, code, value);
}

void send_key(GuestInput& input, int64_t scancode, bool pressed) {
  queue_raw_input(input, KEY, uint32_t(uint64_t(scancode)), pressed ? 1 : 0);
}

void send_mouse_button(GuestInput& input, int64_t button, bool pressed) {
  queue_raw_input(input, MOUSE_BUTTON, uint32_t(uint64_t(button)), pressed ? 1 : 0);
}

bool handle_input_event(GuestInput& input, GuestCamera& camera, godot::InputEvent* event) {
  const bool captured = godot::Input::get_singleton()->get_mouse_mode() == godot::Input::MOUSE_MODE_CAPTURED;
  if (auto* motion = godot::Object_cast<godot::InputEventMouseMotion>(event))
    return handle_motion(input, camera, *motion, captured);
  if (auto* button = godot::Object_cast<godot::InputEventMouseButton>(event))
    return handle_button(input, camera.screen_open, *button, captured);
  if (auto* key = godot::Object_cast<godot::InputEventKey>(event))
    return handle_key(input, camera.screen_open, *key, captured);
  return false;
}

int32_t cursor_coordinate(float value) { return korvex_base::saturating_i32(value); }

kp::InputState next_input_state(GuestInput& input, const GuestCamera& camera) {
  kp::InputState state{};
  state.input_id = ++input.input_sequence;
  const auto& keys = input.held_keys;
  if (holds(keys, HID_SPACE)) state.buttons |= 1;
  if (holds(keys, HID_LEFT_CTRL)) state.buttons |= 2;
  if (holds(keys, HID_LEFT_SHIFT)) state.buttons |= 4;
  if (holds(input.held_buttons, 1)) state.buttons |= 8;
  if (holds(input.held_buttons, 3)) state.buttons |= 16;
  if (holds(keys, HID_D)) state.move_x += 1.0f;
  if (holds(keys, HID_A)) state.move_x -= 1.0f;
  if (holds(keys, HID_W)) state.move_y += 1.0f;
  if (holds(keys, HID_S)) state.move_y -= 1.0f;
  state.look_yaw = sent_angle(camera.look_yaw);
  state.look_pitch = sent_angle(camera.look_pitch);
  // Possessed, and the bit beside it that every host sets.
  state.flags = kp::InputFlags::POSSESSED | 2;
  return state;
}

bool forward_input(GuestInput& input, GuestCamera& camera, Forwarding forwarding, InputLink& link, EyeScene& scene,
                   uint64_t& request_counter) {
  if (!forwarding.possess && !forwarding.screen_input) {
    camera.possessing = false;
    return true;
  }
  // Screen input goes to whatever the game shows: no placement, no camera.
  const bool as_character = !forwarding.screen_input;
  if (as_character)
    placement_step(camera, link, request_counter);
  else
    camera.possessing = true;
  link.write_input(next_input_state(input, camera));
  std::vector<kp::RawInput> records;
  records.swap(input.raw_queue);
  input.raw_inputs_sent += records.size();
  // A full ring drops a record (the ring counts it); nothing is retried.
  for (const kp::RawInput& record : records) (void)link.send(record);
  return !as_character || eye_camera_step(camera, link, scene);
}

}  // namespace korvex_godot
