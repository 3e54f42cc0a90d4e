// The guest view's input inside the engine: the engine's own input events to
// RawInput records and look angles, the held keys and buttons, the InputState
// of a frame and the forwarding step.
//
// The suites named *OnDisplay set and read the engine's mouse mode, which
// only an engine with a display keeps: the engine test runs them under a
// virtual display.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_link.hpp"
#include "godot/input.hpp"
#include "godot/viewport.hpp"
#include "in_engine.hpp"
#include "korvex/godot/classes.hpp"
#include "view/guest_camera.hpp"
#include "view/guest_input.hpp"

using namespace korvex_godot;
using namespace godot;
namespace kp = korvex_protocol;
using korvex_godot::engine_testing::InEngine;
using korvex_godot::testing::FakeLink;
using korvex_godot::testing::raw;

namespace {

using Records = std::vector<kp::RawInput>;

// Builds a key event by physical keycode alone, so the tests don't depend on a keyboard layout.
// The character is given separately, with 0 for a key that types nothing.
Ref<InputEventKey> key(int64_t physical, bool pressed, char32_t unicode = 0, bool echo = false,
                       KeyLocation location = KEY_LOCATION_UNSPECIFIED) {
  Ref<InputEventKey> event = Ref<InputEventKey>::make();
  event->set_physical_keycode(Key(physical));
  event->set_pressed(pressed);
  event->set_unicode(unicode);
  event->set_echo(echo);
  event->set_location(location);
  return event;
}

Ref<InputEventMouseButton> button(MouseButton index, bool pressed) {
  Ref<InputEventMouseButton> event = Ref<InputEventMouseButton>::make();
  event->set_button_index(index);
  event->set_pressed(pressed);
  return event;
}

// The two vectors serve different paths: `relative` turns the look while the mouse is captured,
// `position` places the guest's pointer while a screen is open. Tests give both different values
// to show which one was read.
Ref<InputEventMouseMotion> motion(Vector2 position, Vector2 relative) {
  Ref<InputEventMouseMotion> event = Ref<InputEventMouseMotion>::make();
  event->set_position(position);
  event->set_relative(relative);
  return event;
}

// The mouse mode belongs to the engine's one Input singleton and outlives a test, so it is set to
// visible before and after each one. Otherwise a test that ends captured would change what the
// next one's events mean. `input` and `camera` are new for each test, as gtest builds a new
// fixture object every time.
class GuestInputOnDisplay : public InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    release();
  }
  void TearDown() override {
    release();
    InEngine::TearDown();
  }
  // Reads the mode back because an engine without a display can ignore the change, and the later
  // checks would then fail for a misleading reason. A failed ASSERT returns from this helper only,
  // so the calling test still runs on.
  static void set_mode(Input::MouseMode mode) {
    Input::get_singleton()->set_mouse_mode(mode);
    ASSERT_EQ(Input::get_singleton()->get_mouse_mode(), mode) << "this engine keeps no mouse mode: no display?";
  }
  static void capture() { set_mode(Input::MOUSE_MODE_CAPTURED); }
  static void release() { set_mode(Input::MOUSE_MODE_VISIBLE); }
  static Input::MouseMode mode() { return Input::get_singleton()->get_mouse_mode(); }
  GuestInput input;
  GuestCamera camera;
};

// The engine's codes for keys that type no letter, as passed to key(). They are not the HID usages
// that the records carry: ENTER goes out as 40, ESCAPE as 41, SHIFT as 225 or 229 by its side.
constexpr int64_t ESCAPE = 0x400001, ENTER = 0x400005, SHIFT = 0x400015;

// A node that takes the engine's unhandled input events as the view does:
// handed to the view's input code, and what it took marked as handled.
struct InputProbe : Extends<Node> {
  using Extends::Extends;
  // Counts the event before deciding on it, so `events` also includes those the view's code
  // declines. A declined event returns early and stays unhandled, free for the rest of the engine
  // to use. The viewport is null once the node is outside the tree, hence the test on it.
  void unhandled_input(InputEvent* event) {
    ++events;
    if (!handle_input_event(input, camera, event)) return;
    if (Viewport* viewport = base()->get_viewport()) viewport->set_input_as_handled();
  }
  GuestInput input;
  GuestCamera camera;
  int events = 0;
};

// Describes the probe to the engine under the name that the test later instantiates, and ties the
// engine's `_unhandled_input` virtual to the method above. Being a namespace-scope constant, it is
// built before any test body runs. The name here and the one in the test must stay the same.
const korvex_godot::engine_testing::CaseClass input_probe_class(
    {"KorvexInputProbe",
     "Node",
     GDEXTENSION_INITIALIZATION_SCENE,
     false,
     &make_instance<InputProbe, Node>,
     {{"_unhandled_input", korvex_godot::HASH_UNHANDLED_INPUT, &virtual_handler<&InputProbe::unhandled_input>}},
     nullptr,
     {},
     false});

}  // namespace

TEST(GuestInputQueue, HeldListsFollowPressesAndReleases) {
  GuestInput input;
  queue_raw_input(input, 1, 4, 1);
  queue_raw_input(input, 1, 4, 1);  // twice without a release: held once
  EXPECT_EQ(input.held_keys, std::vector<uint32_t>{4});
  queue_raw_input(input, 1, 22, 1);
  queue_raw_input(input, 1, 4, 1);  // pressed again: now the newest
  // The lists are ordered by latest press, the newest at the end. Pressing 4 again moves it behind
  // 22 instead of adding a second entry.
  EXPECT_EQ(input.held_keys, (std::vector<uint32_t>{22, 4}));
  queue_raw_input(input, 1, 7, 0);  // not held: its release is still queued
  queue_raw_input(input, 2, 3, 1);
  queue_raw_input(input, 3, 0, 120);  // Scroll changes no list
  EXPECT_EQ(input.held_keys, (std::vector<uint32_t>{22, 4}));
  EXPECT_EQ(input.held_buttons, std::vector<uint32_t>{3});
  // The queue, unlike the lists, drops no repeats: all three presses of 4 and the release of 7,
  // which was never held, are there in call order.
  EXPECT_EQ(input.raw_queue, (Records{raw(1, 4, 1), raw(1, 4, 1), raw(1, 22, 1), raw(1, 4, 1), raw(1, 7, 0),
                                      raw(2, 3, 1), raw(3, 0, 120)}));
  queue_raw_input(input, 1, 22, 0);
  EXPECT_EQ(input.held_keys, std::vector<uint32_t>{4});
  // A record of type 6 empties both lists at once, here key 4 and button 3, and is itself queued
  // so that the guest hears of it too.
  queue_raw_input(input, 6, 0, 0);
  EXPECT_TRUE(input.held_keys.empty());
  EXPECT_TRUE(input.held_buttons.empty());
  EXPECT_EQ(input.raw_queue.back(), raw(6, 0, 0));
}

TEST(GuestInputQueue, ScriptCodesAreTheLow32BitsUnmapped) {
  GuestInput input;
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1. The -1 below becomes 0xFFFFFFFF in the same
  // way.
  send_key(input, 4294967297, true);
  send_mouse_button(input, -1, true);
  send_mouse_button(input, -1, false);
  EXPECT_EQ(input.raw_queue, (Records{raw(1, 1, 1), raw(2, 0xFFFFFFFFu, 1), raw(2, 0xFFFFFFFFu, 0)}));
  // Press and release are cut to 32 bits alike, so the release of -1 finds the entry its press
  // made. Were only one of them cut, the button would stay held.
  EXPECT_TRUE(input.held_buttons.empty());
}

TEST(GuestInputQueue, WhileForwardingIsOffTheNewestRecordsAreKept) {
  GuestInput input;
  // Codes 0 to MAX_RAW_QUEUE + 4 are pressed with nothing draining the queue. The five oldest, 0
  // to 4, fall out, which leaves 5 at the front and MAX_RAW_QUEUE + 4 at the back.
  for (uint32_t i = 0; i < MAX_RAW_QUEUE + 5; ++i) send_key(input, i, true);
  ASSERT_EQ(input.raw_queue.size(), MAX_RAW_QUEUE);
  EXPECT_EQ(input.raw_queue.front().code, 5u);
  EXPECT_EQ(input.raw_queue.back().code, MAX_RAW_QUEUE + 4);
  // The held list does not depend on what the queue kept.
  EXPECT_EQ(input.held_keys.size(), MAX_RAW_QUEUE + 5);
}

TEST(InputState, ButtonsAndMovesFromTheHeldLists) {
  struct Case {
    std::vector<uint32_t> keys, buttons;
    uint64_t bits;
    float move_x, move_y;
  };
  // Each axis is one key against its opposite: D (7) less A (4) for x, W (26) less S (22) for y,
  // so opposite keys cancel. The button bits add up: Space 1, left Ctrl 2, left Shift 4, mouse
  // button 1 gives 8 and button 3 gives 16, so the last case is 1 + 2 + 4 + 8 + 16 = 31. The
  // right-hand modifiers and the other mouse buttons set no bit.
  const Case cases[] = {
      {{}, {}, 0, 0, 0},    {{4, 7}, {}, 0, 0, 0},                             // A and D together
      {{7}, {}, 0, 1, 0},   {{4}, {}, 0, -1, 0},        {{26}, {}, 0, 0, 1},   // W alone
      {{22}, {}, 0, 0, -1}, {{26, 22, 7}, {}, 0, 1, 0}, {{229}, {}, 0, 0, 0},  // right Shift
      {{225}, {}, 4, 0, 0},                                                    // left Shift
      {{228}, {}, 0, 0, 0},                                                    // right Ctrl
      {{224}, {}, 2, 0, 0}, {{44}, {}, 1, 0, 0},        {{}, {1}, 8, 0, 0},
      {{}, {3}, 16, 0, 0},  {{}, {2, 4, 5}, 0, 0, 0},   {{44, 224, 225, 26}, {1, 3}, 31, 0, 1},
  };
  for (const Case& c : cases) {
    GuestInput input;
    // Fills the lists directly instead of queueing records, so a failure here points at
    // next_input_state() and not at how the lists are kept.
    input.held_keys = c.keys;
    input.held_buttons = c.buttons;
    GuestCamera camera;
    camera.look_yaw = 1.25f;
    camera.look_pitch = -0.5f;
    const kp::InputState state = next_input_state(input, camera);
    SCOPED_TRACE(::testing::Message() << "keys " << c.keys.size() << " bits " << c.bits);
    // The sequence is raised before it is used: a new GuestInput starts at 0 and its first state
    // is number 1.
    EXPECT_EQ(state.input_id, 1u);
    EXPECT_EQ(state.buttons, c.bits);
    EXPECT_EQ(state.move_x, c.move_x);
    EXPECT_EQ(state.move_y, c.move_y);
    // -0.0 == 0.0 holds, so the comparison above can't tell them apart. This catches a negative
    // zero, which would have different bytes for the same stillness.
    EXPECT_FALSE(std::signbit(state.move_x) && c.move_x == 0);
    EXPECT_EQ(state.reserved, (std::array<uint8_t, 8>{}));
    EXPECT_EQ(state.look_yaw, 1.25f);
    EXPECT_EQ(state.look_pitch, -0.5f);
    EXPECT_EQ(state.flags, 3u);
  }
  GuestInput input;
  GuestCamera camera;
  (void)next_input_state(input, camera);
  // The number goes up with every call, even with no input between them, and lives in the
  // GuestInput rather than in the camera.
  EXPECT_EQ(next_input_state(input, camera).input_id, 2u);
  EXPECT_EQ(input.input_sequence, 2u);
}

// The camera's writers store no angle that isn't finite; one written past
// them still goes to the guest as 0, the other angle as it is.
TEST(InputState, ALookAngleThatIsNotFiniteGoesAsZero) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float yaw, pitch, want_yaw, want_pitch;
  };
  const Case cases[] = {
      {nan, 0.5f, 0, 0.5f},
      {1.25f, nan, 1.25f, 0},
      {inf, -inf, 0, 0},
      {-inf, inf, 0, 0},
  };
  for (const Case& c : cases) {
    GuestInput input;
    GuestCamera camera;
    camera.look_yaw = c.yaw;
    camera.look_pitch = c.pitch;
    const kp::InputState state = next_input_state(input, camera);
    // A NaN that got through would fail here as well, since NaN is equal to nothing, not even to
    // itself.
    EXPECT_EQ(state.look_yaw, c.want_yaw) << c.yaw << ", " << c.pitch;
    EXPECT_EQ(state.look_pitch, c.want_pitch) << c.yaw << ", " << c.pitch;
  }
}

TEST_F(GuestInputOnDisplay, MouseLookTurnsAndWrapsTheYawAndClampsThePitch) {
  struct Case {
    float yaw, pitch;
    Vector2 relative;
    float want_yaw, want_pitch;
  };
  // Right and down are positive in the motion and both lower the angle. Ten pixels down give
  // -0.02094395, so one pixel is 0.002094395 radians. At yaw 6.2, 100 pixels to the left add
  // 0.2094395 to make 6.4094395, and less a full turn of 6.2831855 that is 0.126254. The pitch
  // doesn't wrap: it stops at 1.5690511 either way, just short of straight up or down.
  const Case cases[] = {
      // -3.1415925 wrapped by adding 6.2831855, in f32 arithmetic.
      {0, 0, {1500, 0}, 3.141593f, 0},        {0, 0, {0, 100000}, 0, -1.5690511f},
      {0, 0, {0, -100000}, 0, 1.5690511f},    {6.2f, 0.25f, {-100, 0}, 0.1262540f, 0.25f},  // past a full turn
      {1.0f, 0, {0, 10}, 1.0f, -0.02094395f},
  };
  // Without capture and without a screen the motions would be declined and no angle would change,
  // as the end of this test shows.
  capture();
  for (const Case& c : cases) {
    camera.look_yaw = c.yaw;
    camera.look_pitch = c.pitch;
    EXPECT_TRUE(handle_input_event(input, camera, motion({5, 5}, c.relative).ptr()));
    EXPECT_NEAR(camera.look_yaw, c.want_yaw, 1e-6f) << c.relative.x;
    EXPECT_NEAR(camera.look_pitch, c.want_pitch, 1e-6f) << c.relative.y;
  }
  // The two values the player sees at the ends are exact.
  camera.look_yaw = 0;
  camera.look_pitch = 0;
  handle_input_event(input, camera, motion({}, {1500, 100000}).ptr());
  EXPECT_EQ(camera.look_yaw, 3.141593f);
  EXPECT_EQ(camera.look_pitch, -1.5690511f);
  // Turning the look queues no record: the angles reach the guest through the InputState of the
  // frame.
  EXPECT_TRUE(input.raw_queue.empty());

  // A free mouse and no screen: the motion is not the game's.
  release();
  EXPECT_FALSE(handle_input_event(input, camera, motion({}, {100, 100}).ptr()));
  EXPECT_EQ(camera.look_yaw, 3.141593f);
}

TEST_F(GuestInputOnDisplay, WithAScreenOpenMotionMovesTheGuestsPointer) {
  camera.screen_open = true;
  capture();  // captured or not, a screen takes the pointer
  // The fractions are cut towards zero, 12.9 to 12 and -3.7 to -3. The relative movement of 40 is
  // ignored, which the unchanged yaw below confirms even though the mouse is captured here.
  EXPECT_TRUE(handle_input_event(input, camera, motion({12.9f, -3.7f}, {40, 40}).ptr()));
  release();
  EXPECT_TRUE(handle_input_event(input, camera, motion({640, 360}, {}).ptr()));
  EXPECT_EQ(input.raw_queue, (Records{raw(4, 0, 0, 12, -3), raw(4, 0, 0, 640, 360)}));
  EXPECT_EQ(camera.look_yaw, 0.0f);

  struct Case {
    float value;
    int32_t want;
  };
  // Converting a float outside the int32_t range is undefined in C++, so such values must be
  // caught before the cast: too large or too small gives the nearest limit, NaN gives 0.
  // 2147483520 is the largest float below 2^31 and has to come through exactly. -0.99 gives 0 and
  // not -1, as the cut is towards zero and not down.
  const Case cases[] = {
      {1e10f, std::numeric_limits<int32_t>::max()},
      {-1e10f, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, std::numeric_limits<int32_t>::min()},
      {-0.99f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cursor_coordinate(c.value), c.want) << c.value;
}

TEST_F(GuestInputOnDisplay, MouseButtons) {
  struct Case {
    bool captured, screen;
    MouseButton index;
    bool pressed;
    bool consumed;
    Records records;
    Input::MouseMode mode_after;
  };
  const auto V = Input::MOUSE_MODE_VISIBLE, C = Input::MOUSE_MODE_CAPTURED;
  // The engine and the guest number the buttons differently: right is 2 in the engine and 3 for
  // the guest, middle the other way round. A wheel step is a press and a release in the engine, so
  // only the press makes a scroll record of 120 or -120; otherwise each step would count twice.
  // While captured, buttons with no guest equivalent are consumed without a record, so they don't
  // leak to the rest of the engine.
  const Case cases[] = {
      // A free mouse and no screen: a left click takes the mouse, and only that.
      {false, false, MOUSE_BUTTON_LEFT, true, true, {}, C},
      {false, false, MOUSE_BUTTON_LEFT, false, false, {}, V},
      {false, false, MOUSE_BUTTON_RIGHT, true, false, {}, V},
      {false, true, MOUSE_BUTTON_LEFT, true, true, {raw(2, 1, 1)}, V},
      {true, false, MOUSE_BUTTON_LEFT, false, true, {raw(2, 1, 0)}, C},
      {true, false, MOUSE_BUTTON_RIGHT, true, true, {raw(2, 3, 1)}, C},
      {true, false, MOUSE_BUTTON_MIDDLE, true, true, {raw(2, 2, 1)}, C},
      {true, false, MOUSE_BUTTON_XBUTTON1, true, true, {raw(2, 4, 1)}, C},
      {true, false, MOUSE_BUTTON_XBUTTON2, false, true, {raw(2, 5, 0)}, C},
      {true, false, MOUSE_BUTTON_WHEEL_UP, true, true, {raw(3, 0, 120)}, C},
      {true, false, MOUSE_BUTTON_WHEEL_UP, false, true, {}, C},
      {true, false, MOUSE_BUTTON_WHEEL_DOWN, true, true, {raw(3, 0, -120)}, C},
      {true, false, MOUSE_BUTTON_WHEEL_DOWN, false, true, {}, C},
      {true, false, MOUSE_BUTTON_WHEEL_LEFT, true, true, {}, C},
      {true, false, MOUSE_BUTTON_WHEEL_RIGHT, true, true, {}, C},
      {true, false, MouseButton(12), true, true, {}, C},
  };
  for (const Case& c : cases) {
    GuestInput input;
    GuestCamera camera;
    camera.screen_open = c.screen;
    // Set anew for each case, since the first one leaves the mouse captured.
    set_mode(c.captured ? C : V);
    SCOPED_TRACE(::testing::Message() << "button " << int64_t(c.index) << " pressed " << c.pressed << " captured "
                                      << c.captured << " screen " << c.screen);
    EXPECT_EQ(handle_input_event(input, camera, button(c.index, c.pressed).ptr()), c.consumed);
    EXPECT_EQ(input.raw_queue, c.records);
    EXPECT_EQ(mode(), c.mode_after);
  }
  // The held buttons follow the guest numbers.
  capture();
  // The loop's own `input` and `camera` are gone here, so these are the fixture's, with no button
  // held yet. Right then left gives 3 then 1, in order of press.
  handle_input_event(input, camera, button(MOUSE_BUTTON_RIGHT, true).ptr());
  handle_input_event(input, camera, button(MOUSE_BUTTON_LEFT, true).ptr());
  EXPECT_EQ(input.held_buttons, (std::vector<uint32_t>{3, 1}));
}

TEST_F(GuestInputOnDisplay, Keys) {
  struct Case {
    bool captured, screen;
    int64_t physical;
    bool pressed;
    char32_t unicode;
    bool echo;
    KeyLocation location;
    bool consumed;
    Records records;
  };
  const auto U = KEY_LOCATION_UNSPECIFIED;
  // A press on an open screen can make two records, the key (type 1) and then its character (type
  // 5): 'a' gives usage 4 and then 97. The release makes only the key record. Enter carries the
  // character 13, a control code, and is sent as a key alone. With the mouse captured and no
  // screen, no character is sent at all.
  const Case cases[] = {
      // Escape is left to the engine; while captured the guest hears that nothing is held.
      {true, false, ESCAPE, true, 27, false, U, false, {raw(6, 0, 0)}},
      {true, false, ESCAPE, false, 27, false, U, false, {}},
      {false, false, ESCAPE, true, 27, false, U, false, {}},
      {false, true, ESCAPE, true, 27, false, U, true, {raw(1, 41, 1)}},
      // Repeats are neither forwarded nor consumed.
      {true, false, 0x57, true, 'w', true, U, false, {}},
      {false, true, 0x57, true, 'w', true, U, false, {}},
      // Neither captured nor a screen: the key is not the game's.
      {false, false, 0x57, true, 'w', false, U, false, {}},
      {true, false, 0x57, true, 'w', false, U, true, {raw(1, 26, 1)}},
      {true, false, 0x41, true, 'a', false, U, true, {raw(1, 4, 1)}},
      {false, true, 0x41, true, 'a', false, U, true, {raw(1, 4, 1), raw(5, 0, 97)}},
      {false, true, 0x41, false, 'a', false, U, true, {raw(1, 4, 0)}},
      {false, true, ENTER, true, 13, false, U, true, {raw(1, 40, 1)}},
      {false, true, 0x20, true, ' ', false, U, true, {raw(1, 44, 1), raw(5, 0, 32)}},
      // A key without a HID usage: still consumed; its character still typed on a screen.
      {true, false, 0x400070, true, 0, false, U, true, {}},
      {false, true, 0xE9, true, U'\u00e9', false, U, true, {raw(5, 0, 0xE9)}},
      {true, false, SHIFT, true, 0, false, KEY_LOCATION_RIGHT, true, {raw(1, 229, 1)}},
      {true, false, SHIFT, true, 0, false, KEY_LOCATION_LEFT, true, {raw(1, 225, 1)}},
  };
  for (const Case& c : cases) {
    GuestInput input;
    GuestCamera camera;
    camera.screen_open = c.screen;
    set_mode(c.captured ? Input::MOUSE_MODE_CAPTURED : Input::MOUSE_MODE_VISIBLE);
    SCOPED_TRACE(::testing::Message() << "key " << c.physical << " pressed " << c.pressed << " captured " << c.captured
                                      << " screen " << c.screen << " echo " << c.echo);
    // The temporary Ref keeps the event alive until the whole expression ends, so the bare pointer
    // is valid during the call but must not be kept after it.
    EXPECT_EQ(handle_input_event(input, camera, key(c.physical, c.pressed, c.unicode, c.echo, c.location).ptr()),
              c.consumed);
    EXPECT_EQ(input.raw_queue, c.records);
  }
  // Other event classes are not the view's: a joypad's button, say (the
  // engine has no plain InputEvent).
  Ref<InputEvent> joypad = korvex_godot::engine_testing::instantiate_counted<InputEvent>("InputEventJoypadButton");
  ASSERT_TRUE(joypad.is_valid());
  // Set by property name because the handle is typed as the base InputEvent, which has no
  // set_pressed() of its own.
  joypad->set("pressed", true);
  EXPECT_FALSE(handle_input_event(input, camera, joypad.ptr()));
}

TEST_F(GuestInputOnDisplay, EscapeWhileCapturedReleasesEverything) {
  capture();
  handle_input_event(input, camera, key(0x44, true).ptr());
  handle_input_event(input, camera, button(MOUSE_BUTTON_LEFT, true).ptr());
  // Makes sure there is something to release, as the empty lists below would otherwise prove
  // nothing. 0x44 is D, usage 7.
  ASSERT_EQ(input.held_keys, std::vector<uint32_t>{7});
  // Returns false although it queued a record and emptied the lists: Escape has to stay unhandled
  // so that whatever frees the mouse still gets it.
  EXPECT_FALSE(handle_input_event(input, camera, key(ESCAPE, true).ptr()));
  EXPECT_TRUE(input.held_keys.empty());
  EXPECT_TRUE(input.held_buttons.empty());
  EXPECT_EQ(input.raw_queue.back(), raw(6, 0, 0));
  EXPECT_EQ(mode(), Input::MOUSE_MODE_CAPTURED);  // the view never frees the mouse itself
}

// Events given to the engine's Input as a platform gives them reach a node
// through the real viewport on the next frame; the engine gathers the mouse
// motions of a frame into one.
TEST_F(GuestInputOnDisplay, EventsParsedByTheEngineReachTheViewsInput) {
  auto* node = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexInputProbe"));
  ASSERT_NE(node, nullptr);
  // A node gets unhandled input only while it is in the tree, so it has to be added before any
  // event is parsed.
  korvex_godot::engine_testing::tree()->get_root()->add_child(node);
  // Neither cast is checked at run time. They hold because the node was made from the class
  // registered above, whose instance is an InputProbe.
  auto* probe = static_cast<InputProbe*>(static_cast<ExtensionInstance*>(node->_get_extension_instance()));
  ASSERT_NE(probe, nullptr);
  capture();
  Input* engine_input = Input::get_singleton();
  engine_input->parse_input_event(key(0x57, true, 'w'));
  engine_input->parse_input_event(motion({10, 10}, {100, 0}));
  engine_input->parse_input_event(motion({20, 10}, {50, 0}));
  engine_input->parse_input_event(button(MOUSE_BUTTON_RIGHT, true));
  engine_input->parse_input_event(button(MOUSE_BUTTON_WHEEL_UP, true));
  EXPECT_TRUE(probe->input.raw_queue.empty());  // not before the engine's next frame
  korvex_godot::engine_testing::frames(2);
  // The motions leave no record here, and the key and buttons keep the order in which they were
  // parsed.
  EXPECT_EQ(probe->input.raw_queue, (Records{raw(1, 26, 1), raw(2, 3, 1), raw(3, 0, 120)}));
  EXPECT_EQ(probe->events, 4);  // the two motions as one
  // 100 and 50 pixels add up to 150, about 0.314 radians. Starting from 0 the yaw would be
  // negative, so a full turn is added, giving about 5.969.
  EXPECT_NEAR(probe->camera.look_yaw, FULL_TURN - 150 * LOOK_PER_PIXEL, 1e-5f);
  EXPECT_EQ(probe->input.held_keys, std::vector<uint32_t>{26});
  // The wheel step isn't in the list: it is a scroll record and never counts as held.
  EXPECT_EQ(probe->input.held_buttons, std::vector<uint32_t>{3});
  // Released in the engine: released for the guest.
  engine_input->parse_input_event(key(0x57, false, 'w'));
  engine_input->parse_input_event(button(MOUSE_BUTTON_RIGHT, false));
  korvex_godot::engine_testing::frames(2);
  EXPECT_TRUE(probe->input.held_keys.empty());
  EXPECT_TRUE(probe->input.held_buttons.empty());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST(KeyMap, EngineKeysToHidUsages) {
  struct Case {
    int64_t key;
    int64_t location;
    // Empty means that the key has no usage, which keeps it apart from any number, 0 included.
    std::optional<uint32_t> usage;
  };
  // The location is 0 for unspecified, 1 for left and 2 for right. It matters only to modifiers:
  // 0x400016 is 224 on the left or when unspecified and 228 on the right, while 0x400017 is 227 on
  // both sides. A letter ignores it, as 0x41 at 2 is still 4. Letters run from 4 (A) to 29 (Z).
  // The digit 0 comes after 9, as on the keyboard's row: 1 is 30, 9 is 38 and 0 is 39.
  const Case cases[] = {
      {0x41, 0, 4},
      {0x5A, 0, 29},
      {0x4D, 0, 16},
      {0x31, 0, 30},
      {0x39, 0, 38},
      {0x30, 0, 39},
      {0x400005, 0, 40},
      {0x400001, 0, 41},
      {0x400004, 0, 42},
      {0x400002, 0, 43},
      {0x20, 0, 44},
      {0x2D, 0, 45},
      {0x3D, 0, 46},
      {0x5B, 0, 47},
      {0x5D, 0, 48},
      {0x5C, 0, 49},
      {0x3B, 0, 51},
      {0x27, 0, 52},
      {0x60, 0, 53},
      {0x2C, 0, 54},
      {0x2E, 0, 55},
      {0x2F, 0, 56},
      {0x400019, 0, 57},
      {0x40001C, 0, 58},
      {0x400027, 0, 69},
      {0x400007, 0, 73},
      {0x40000D, 0, 74},
      {0x400013, 0, 75},
      {0x400008, 0, 76},
      {0x40000E, 0, 77},
      {0x400014, 0, 78},
      {0x400011, 0, 79},
      {0x40000F, 0, 80},
      {0x400012, 0, 81},
      {0x400010, 0, 82},
      {0x400082, 0, 84},
      {0x400081, 0, 85},
      {0x400083, 0, 86},
      {0x400085, 0, 87},
      {0x400006, 0, 88},
      {0x400087, 0, 89},
      {0x40008F, 0, 97},
      {0x400086, 0, 98},
      {0x400084, 0, 99},
      {0x400016, 0, 224},
      {0x400016, 1, 224},
      {0x400016, 2, 228},
      {0x400015, 1, 225},
      {0x400015, 2, 229},
      {0x400018, 0, 226},
      {0x400018, 2, 230},
      {0x400017, 1, 227},
      {0x400017, 2, 227},
      {0x41, 2, 4},
      // No usage: lower-case letters, keys between the tabled ones, F13, keypad beyond 9.
      {0x61, 0, std::nullopt},
      {0x40, 0, std::nullopt},
      {0x3A, 0, std::nullopt},
      {0x400028, 0, std::nullopt},
      {0x400090, 0, std::nullopt},
      {0x400003, 0, std::nullopt},
      {0, 0, std::nullopt},
      {-1, 0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hid_usage(c.key, c.location), c.usage) << std::hex << c.key << " at " << c.location;
}

// ---- The forwarding step ----

class ForwardInputOnDisplay : public GuestInputOnDisplay {
 protected:
  // The base class comes first, so that the engine's tree and a free mouse are ready before the
  // view is added. The eye camera is looked up as a child of this view.
  void SetUp() override {
    GuestInputOnDisplay::SetUp();
    view = new Node3D;
    korvex_godot::engine_testing::tree()->get_root()->add_child(view);
    scene.view = view;
  }
  // One frame's forwarding step. It is expected to return true whichever properties are on, also
  // when it sends nothing.
  void forward(bool possess, bool screen_input) {
    EXPECT_TRUE(forward_input(input, camera, {possess, screen_input}, link, scene, counter));
  }
  // Looks at direct children only. The last false is needed because a node made in code has no
  // owner, and find_child() skips such nodes by default. Null means that no eye camera was made.
  Node* eye() const { return view->find_child("GuestEye", false, false); }

  Node3D* view = nullptr;
  FakeLink link;
  EyeScene scene{nullptr, Instant{}, {}};
  // Passed to each forwarding step and kept between them. It stays 0 as long as no Teleport is
  // sent, and the first Teleport has request_id 1.
  uint64_t counter = 0;
};

TEST_F(ForwardInputOnDisplay, NeitherPropertyEndsPossessionAndSendsNothing) {
  // Set by hand, as if an earlier frame had been forwarding, so that the step has a possession to
  // end.
  camera.possessing = true;
  send_key(input, 4, true);
  forward(false, false);
  EXPECT_FALSE(camera.possessing);
  EXPECT_TRUE(link.inputs.empty());
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(input.raw_queue.size(), 1u);  // kept for when forwarding comes on
}

TEST_F(ForwardInputOnDisplay, ScreenInputWritesTheStateAndFlushesTheQueue) {
  send_key(input, 4, true);
  send_mouse_button(input, 1, true);
  send_key(input, 4, false);
  link.accept = false;  // a full ring: the records count as sent all the same
  forward(false, true);
  EXPECT_TRUE(camera.possessing);
  // The state is written even though the link refuses records: the two go separate ways.
  ASSERT_EQ(link.inputs.size(), 1u);
  EXPECT_EQ(link.inputs[0].input_id, 1u);
  // Only mouse button 1 is still held, which is bit 8. Key 4 was pressed and released within the
  // frame, so the state shows nothing of it and only the records tell the guest.
  EXPECT_EQ(link.inputs[0].buttons, 8u);
  EXPECT_EQ(link.attempts, 3u);
  // A refused record is neither kept nor tried again: all three count as sent and the queue is
  // empty.
  EXPECT_EQ(input.raw_inputs_sent, 3u);
  EXPECT_TRUE(input.raw_queue.empty());

  link.accept = true;
  send_key(input, 26, true);
  forward(false, true);
  forward(false, true);  // written every frame, changed or not
  ASSERT_EQ(link.inputs.size(), 3u);
  EXPECT_EQ(link.inputs[2].input_id, 3u);
  // Key 26 is still held two frames after its press, although its record left the queue in the
  // first. Movement comes from the held list, not from the queue.
  EXPECT_EQ(link.inputs[2].move_y, 1.0f);
  // Only the press made after the link began to accept is here. The three refused before it don't
  // turn up late.
  EXPECT_EQ(link.raw_records(), Records{raw(1, 26, 1)});
  EXPECT_EQ(input.raw_inputs_sent, 4u);
}

TEST_F(ForwardInputOnDisplay, ScreenInputWinsOverPossess) {
  // Sets up a placement, a pid and an in-world view, which is what brings a Teleport and an eye
  // camera when possess is on alone. Their absence below is then due to the screen input.
  place_at(camera, Transform3D(Basis(), Vector3(1, 2, 3)));
  link.pid = 42;
  kp::View in_world{};
  in_world.flags = kp::ViewFlags::IN_WORLD;
  link.view = in_world;
  send_key(input, 4, true);
  forward(true, true);
  EXPECT_TRUE(camera.possessing);
  EXPECT_EQ(link.inputs.size(), 1u);
  EXPECT_EQ(link.raw_records(), Records{raw(1, 4, 1)});
  EXPECT_EQ(link.sent.size(), 1u);  // no Teleport
  // The placement isn't marked as done for pid 42, so it is still to come once possess is on
  // without screen input.
  EXPECT_EQ(camera.placed_pid, 0u);
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(eye(), nullptr);  // no camera
}

TEST_F(ForwardInputOnDisplay, PossessPlacesThenForwardsThenMovesTheEye) {
  place_at(camera, Transform3D(Basis(), Vector3(1, 2, 3)));
  link.pid = 42;
  kp::View in_world{};
  in_world.flags = kp::ViewFlags::IN_WORLD;
  // Chosen to differ from the placement at (1, 2, 3), so the camera's position at the end shows
  // that it follows the guest's view and not the requested place.
  in_world.eye = {0, 5, 0};
  link.view = in_world;
  send_key(input, 44, true);
  forward(true, false);
  // The Teleport and one key record, in this order, so the guest is moved before it acts on the
  // input.
  ASSERT_EQ(link.sent.size(), 2u);
  ASSERT_NE(link.sent[0].get_if<kp::Teleport>(), nullptr);  // before the input
  EXPECT_EQ(link.sent[0].get_if<kp::Teleport>()->request_id, 1u);
  EXPECT_EQ(link.raw_records(), Records{raw(1, 44, 1)});
  ASSERT_EQ(link.inputs.size(), 1u);
  EXPECT_EQ(link.inputs[0].buttons, 1u);
  EXPECT_TRUE(camera.possessing);
  // From here on `camera` is the engine's Camera3D and hides the fixture's GuestCamera of the same
  // name.
  auto* camera = Object_cast<Camera3D>(eye());
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->get_global_transform().origin, Vector3(0, 5, 0));
}

// An infinite set_look, a transform that isn't finite and motions that aren't
// finite leave the look as it was: the next motion turns it from there, and
// the guest gets finite angles in its InputState and its Teleport.
TEST_F(ForwardInputOnDisplay, NoLookAngleThatIsNotFiniteIsSent) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(place_at(camera, Transform3D(Basis(), Vector3(1, 2, 3))));
  EXPECT_FALSE(place_at(
      camera, Transform3D(Basis(Vector3(nan, nan, nan), Vector3(nan, nan, nan), Vector3(nan, nan, nan)), Vector3())));
  set_look(camera, 1.0f, 0.25f);
  // Each angle is judged by itself: the infinite yaw is dropped and 1.0 stays, while the finite
  // pitch of 0 replaces 0.25. That is why a pitch of 0 is expected below.
  set_look(camera, inf, 0.0f);
  capture();
  EXPECT_TRUE(handle_input_event(input, camera, motion({5, 5}, {100, 0}).ptr()));
  // 1.0 - 0.2094395, about 0.79056. A yaw reset to 0 by the infinite call would have ended up
  // elsewhere, so this also proves that 1.0 was kept.
  const float turned = 1.0f - 100 * LOOK_PER_PIXEL;
  EXPECT_FLOAT_EQ(camera.look_yaw, turned);
  for (Vector2 relative : {Vector2(nan, 0), Vector2(inf, 0), Vector2(-inf, nan)}) {
    // A motion that can't be used is still consumed, as it belongs to the captured mouse. It just
    // leaves both angles alone.
    EXPECT_TRUE(handle_input_event(input, camera, motion({5, 5}, relative).ptr()));
    EXPECT_FLOAT_EQ(camera.look_yaw, turned) << relative.x << ", " << relative.y;
    EXPECT_EQ(camera.look_pitch, 0.0f) << relative.x << ", " << relative.y;
  }

  link.pid = 42;
  forward(true, false);
  ASSERT_EQ(link.inputs.size(), 1u);
  EXPECT_FLOAT_EQ(link.inputs[0].look_yaw, turned);
  EXPECT_EQ(link.inputs[0].look_pitch, 0.0f);
  ASSERT_FALSE(link.sent.empty());
  const kp::Teleport* teleport = link.sent[0].get_if<kp::Teleport>();
  ASSERT_NE(teleport, nullptr);
  // Still the place from the first place_at(). The refused one had its origin at zero, so a partly
  // stored transform would show here.
  EXPECT_EQ(teleport->transform.position, (kp::Vec3{1, 2, 3}));
  // A turn by an angle about the vertical axis is a quaternion with y = sin(angle / 2) and w =
  // cos(angle / 2). For 0.79056 that is about 0.385 and 0.923. With a pitch of 0 these two parts
  // describe the whole turn.
  EXPECT_NEAR(teleport->transform.rotation.y, std::sin(turned / 2), 1e-6f);
  EXPECT_NEAR(teleport->transform.rotation.w, std::cos(turned / 2), 1e-6f);
}
