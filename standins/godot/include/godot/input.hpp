// The Input singleton and the keyboard and mouse event classes of the stand-in
// engine, kept as plain data: tests build events with the setters and push
// them through the scene tree (SceneTree::push_input), and read the mouse mode
// that the extension set.
#pragma once

#include <cstdint>

#include "godot/math.hpp"
#include "godot/node.hpp"

namespace godot {

// Where a key sits on the keyboard, for keys that exist twice (Shift, Ctrl, ...).
enum KeyLocation : int64_t {
  KEY_LOCATION_UNSPECIFIED = 0,
  KEY_LOCATION_LEFT = 1,
  KEY_LOCATION_RIGHT = 2,
};

// The engine's mouse button indexes.
enum MouseButton : int64_t {
  MOUSE_BUTTON_NONE = 0,
  MOUSE_BUTTON_LEFT = 1,
  MOUSE_BUTTON_RIGHT = 2,
  MOUSE_BUTTON_MIDDLE = 3,
  MOUSE_BUTTON_WHEEL_UP = 4,
  MOUSE_BUTTON_WHEEL_DOWN = 5,
  MOUSE_BUTTON_WHEEL_LEFT = 6,
  MOUSE_BUTTON_WHEEL_RIGHT = 7,
  MOUSE_BUTTON_XBUTTON1 = 8,
  MOUSE_BUTTON_XBUTTON2 = 9,
};

// The engine's input state; here only the mouse mode.
class Input {
 public:
  enum MouseMode {
    MOUSE_MODE_VISIBLE = 0,
    MOUSE_MODE_HIDDEN = 1,
    MOUSE_MODE_CAPTURED = 2,
    MOUSE_MODE_CONFINED = 3,
    MOUSE_MODE_CONFINED_HIDDEN = 4,
  };
  static Input* get_singleton();

  MouseMode get_mouse_mode() const { return mouse_mode_; }
  void set_mouse_mode(MouseMode mode) { mouse_mode_ = mode; }

 private:
  MouseMode mouse_mode_ = MOUSE_MODE_VISIBLE;
};

class InputEventKey : public InputEvent {
  GDSTANDIN_CLASS(InputEventKey, InputEvent)
 public:
  void set_keycode(int64_t code) { keycode_ = code; }
  int64_t get_keycode() const { return keycode_; }
  void set_physical_keycode(int64_t code) { physical_keycode_ = code; }
  int64_t get_physical_keycode() const { return physical_keycode_; }
  void set_location(KeyLocation location) { location_ = location; }
  KeyLocation get_location() const { return location_; }
  void set_unicode(char32_t unicode) { unicode_ = unicode; }
  char32_t get_unicode() const { return unicode_; }
  void set_echo(bool echo) { echo_ = echo; }
  bool is_echo() const { return echo_; }
  void set_pressed(bool pressed) { pressed_ = pressed; }
  bool is_pressed() const { return pressed_; }

 private:
  int64_t keycode_ = 0;
  int64_t physical_keycode_ = 0;
  KeyLocation location_ = KEY_LOCATION_UNSPECIFIED;
  char32_t unicode_ = 0;
  bool echo_ = false;
  bool pressed_ = false;
};

// A mouse event: the pointer's position in the viewport, in pixels.
class InputEventMouse : public InputEvent {
  GDSTANDIN_CLASS(InputEventMouse, InputEvent)
 public:
  void set_position(const Vector2& position) { position_ = position; }
  Vector2 get_position() const { return position_; }

 private:
  Vector2 position_;
};

class InputEventMouseMotion : public InputEventMouse {
  GDSTANDIN_CLASS(InputEventMouseMotion, InputEventMouse)
 public:
  // The motion since the last event, in pixels.
  void set_relative(const Vector2& relative) { relative_ = relative; }
  Vector2 get_relative() const { return relative_; }

 private:
  Vector2 relative_;
};

class InputEventMouseButton : public InputEventMouse {
  GDSTANDIN_CLASS(InputEventMouseButton, InputEventMouse)
 public:
  void set_button_index(MouseButton index) { button_index_ = index; }
  MouseButton get_button_index() const { return button_index_; }
  void set_pressed(bool pressed) { pressed_ = pressed; }
  bool is_pressed() const { return pressed_; }

 private:
  MouseButton button_index_ = MOUSE_BUTTON_NONE;
  bool pressed_ = false;
};

}  // namespace godot
