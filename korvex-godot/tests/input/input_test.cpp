// A KorvexGuestView inside the engine that plays as a guest's character,
// with the guest in another process (the input_guest helper): input events
// given to the engine's Input, as a platform gives them, reach the view
// through the real viewport on the next frame and the guest as RawInput
// messages and InputState blocks; the view's eye camera (a real Camera3D)
// follows the View block the guest writes, the placement arrives as a
// Teleport, and the host camera as the Camera block. The view shows a guest
// and the mouse mode is kept only in an engine with a display.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include "support/engine_view.hpp"
#include "support/freeing_handlers.hpp"
#include "support/view_signals.hpp"
#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/node.hpp"
#include "godot/viewport.hpp"
#include "korvex/testing/child_process.hpp"

using namespace godot;
using namespace std::chrono_literals;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_godot::engine_testing::tree;
using korvex_testing::ChildProcess;

namespace {

class PossessedGuestOnDisplay : public korvex_godot::engine_testing::EngineView {
 protected:
  PossessedGuestOnDisplay() : EngineView(false) {}
  void SetUp() override {
    Input::get_singleton()->set_mouse_mode(Input::MOUSE_MODE_VISIBLE);
    EngineView::SetUp();
  }
  void TearDown() override {
    EngineView::TearDown();
    Input::get_singleton()->set_mouse_mode(Input::MOUSE_MODE_VISIBLE);
  }
  void start_guest() {
    auto child = ChildProcess::start(KORVEX_INPUT_GUEST, {"fake.cube"});
    ASSERT_TRUE(child) << (child ? "" : child.error());
    guest = std::move(*child);
  }
  // Asks the guest; its answer, or "(no answer)" after the deadline.
  std::string ask(const std::string& text) {
    const int64_t id = view->call("query", text.c_str());
    if (id == 0) return "(not sent)";
    Dictionary reply;
    if (!frames_until([&] {
          reply = view->call("get_query_reply", id);
          return !reply.is_empty();
        }))
      return "(no answer)";
    return String(reply["text"]).utf8();
  }
  // Gives one event to the engine's Input and runs the frame that hands it
  // through the viewport; whether a node handled it.
  template <class E>
  bool push(const Ref<E>& event) {
    Input::get_singleton()->parse_input_event(Ref<InputEvent>(event.ptr()));
    frames(1);
    return tree()->get_root()->is_input_handled();
  }
  static Ref<InputEventKey> key(int64_t physical, bool pressed, char32_t unicode = 0, bool echo = false,
                                KeyLocation location = KEY_LOCATION_UNSPECIFIED) {
    Ref<InputEventKey> event = Ref<InputEventKey>::make();
    event->set_physical_keycode(Key(physical));
    event->set_pressed(pressed);
    event->set_unicode(unicode);
    event->set_echo(echo);
    event->set_location(location);
    return event;
  }
  static Ref<InputEventMouseButton> button(MouseButton index, bool pressed) {
    Ref<InputEventMouseButton> event = Ref<InputEventMouseButton>::make();
    event->set_button_index(index);
    event->set_pressed(pressed);
    return event;
  }
  static Ref<InputEventMouseMotion> motion(Vector2 position, Vector2 relative) {
    Ref<InputEventMouseMotion> event = Ref<InputEventMouseMotion>::make();
    event->set_position(position);
    event->set_relative(relative);
    return event;
  }
  Vector2 look() { return view->call("get_look"); }
  Dictionary stats() { return view->call("get_stats"); }
  static size_t count_printed(const std::string& line) {
    size_t n = 0;
    for (auto& l : prints()) n += l == line;
    return n;
  }
};

constexpr int64_t ESCAPE = 0x400001, SHIFT = 0x400015;

}  // namespace

TEST_F(PossessedGuestOnDisplay, InputCameraAndPlacementReachTheGuest) {
  view->set("possess", true);
  const float c = std::cos(1.5707964f), s = std::sin(1.5707964f);
  view->call("place_at", Transform3D(Basis(Vector3(c, 0, s), Vector3(0, 1, 0), Vector3(-s, 0, c)), Vector3(5, 0, -2)));
  tree()->get_root()->add_child(view);
  start_guest();
  const std::string connected = "Connected to fake.cube (pid " + std::to_string(guest.pid()) + ")";
  ASSERT_TRUE(frames_until([&] { return String(view->call("get_status")).utf8() == connected; }));

  // Connected but no View yet: nothing to follow, nothing of the player's taken.
  EXPECT_TRUE(Dictionary(view->call("get_view")).is_empty());
  EXPECT_FALSE(bool(view->call("is_possessing")));
  EXPECT_FALSE(push(key(0x57, true, 'w')));
  EXPECT_EQ(Input::get_singleton()->get_mouse_mode(), Input::MOUSE_MODE_VISIBLE);

  // The guest enters its world: the eye camera takes over.
  ASSERT_EQ(ask("view 1 2 3 90 0 0 1"), "ok");
  ASSERT_TRUE(frames_until([&] { return bool(view->call("is_possessing")); }));
  EXPECT_EQ(Input::get_singleton()->get_mouse_mode(), Input::MOUSE_MODE_CAPTURED);
  EXPECT_EQ(count_printed("[korvex] playing as the game's character: the camera follows its eyes"), 1u);
  auto* eye = Object_cast<Camera3D>(view->find_child("GuestEye", false, false));
  ASSERT_NE(eye, nullptr);
  EXPECT_TRUE(eye->is_current());
  EXPECT_EQ(eye->get_fov(), 90.0f);
  const Transform3D at = eye->get_global_transform();
  EXPECT_NEAR(at.origin.x, 1, 1e-6);
  EXPECT_NEAR(at.origin.y, 2, 1e-6);
  EXPECT_NEAR(at.origin.z, 3, 1e-6);
  // It looks where place_at turned the look: yaw pi/2, along -X.
  EXPECT_NEAR(at.basis.get_column(2).x, 1, 1e-6);
  Dictionary seen = view->call("get_view");
  EXPECT_EQ(int64_t(seen["view_id"]), 1);
  EXPECT_TRUE(bool(seen["in_world"]));
  EXPECT_EQ(Vector3(seen["eye"]), Vector3(1, 2, 3));

  // The placement came first, with the first request id.
  const std::string first = ask("report");
  EXPECT_EQ(first.substr(0, first.find('\n')), "teleport 1 5 0 -2 0 0.70710677 0 0.70710677 1 1 1");
  EXPECT_EQ(first.find("raw "), std::string::npos) << first;

  // Playing: keys, buttons, wheel and mouse look.
  EXPECT_TRUE(push(key(0x57, true, 'w')));
  EXPECT_FALSE(push(key(0x57, true, 'w', true)));  // a repeat
  EXPECT_TRUE(push(motion({10, 10}, {100, 0})));
  EXPECT_TRUE(push(button(MOUSE_BUTTON_RIGHT, true)));
  EXPECT_TRUE(push(button(MOUSE_BUTTON_WHEEL_UP, true)));
  EXPECT_TRUE(push(button(MOUSE_BUTTON_WHEEL_UP, false)));
  EXPECT_TRUE(push(key(SHIFT, true, 0, false, KEY_LOCATION_RIGHT)));
  frames(1);
  const Vector2 turned = look();
  EXPECT_NEAR(turned.x, 1.5707964f - 100 * 0.002094395f, 1e-6);
  Dictionary counters = stats();
  const int64_t camera_id = counters["camera_id"];
  EXPECT_EQ(int64_t(counters["raw_inputs_sent"]), 4);
  const std::string playing = ask("report");
  std::istringstream lines(playing);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 6u) << playing;
  EXPECT_EQ(got[0], "raw 1 26 1 0 0");
  EXPECT_EQ(got[1], "raw 2 3 1 0 0");
  EXPECT_EQ(got[2], "raw 3 0 120 0 0");
  EXPECT_EQ(got[3], "raw 1 229 1 0 0");
  // The input block of the latest frame: mouse 3 held, W forward, the new yaw.
  uint64_t input_id = 0;
  char rest[256] = {};
  ASSERT_EQ(std::sscanf(got[4].c_str(), "input %lu %255[^\n]", &input_id, rest), 2) << got[4];
  EXPECT_GE(input_id, 3u);
  EXPECT_EQ(std::string(rest), fmt::format("16 0 1 {} 0 3", turned.x));
  // The host camera: the eye camera of the frame before, at the eyes.
  uint64_t guest_camera_id = 0;
  ASSERT_EQ(std::sscanf(got[5].c_str(), "camera %lu %255[^\n]", &guest_camera_id, rest), 2) << got[5];
  EXPECT_GE(guest_camera_id, uint64_t(camera_id));
  // (The engine test's window: 320 x 180.)
  EXPECT_EQ(std::string(rest), "1 2 3 90 1.7777778 0.05 4000 320 180");

  // The guest opens a screen: the pointer is the player's, keys type.
  ASSERT_EQ(ask("view 1 2 3 90 0 0 5"), "ok");
  ASSERT_TRUE(frames_until([&] { return Input::get_singleton()->get_mouse_mode() == Input::MOUSE_MODE_VISIBLE; }));
  EXPECT_TRUE(push(motion({320.7f, 200.2f}, {5, 5})));
  EXPECT_TRUE(push(key(0x41, true, 'a')));
  EXPECT_TRUE(push(key(ESCAPE, true, 27)));
  frames(1);
  EXPECT_EQ(look(), turned);  // the pointer moved, not the look
  const std::string typing = ask("report");
  EXPECT_EQ(typing.substr(0, typing.find("input ")),
            "raw 4 0 0 320 200\nraw 1 4 1 0 0\nraw 5 0 97 0 0\nraw 1 41 1 0 0\n");

  // The screen closes: the mouse is captured again; Escape then frees the keys.
  ASSERT_EQ(ask("view 1 2 3 90 0 0 1"), "ok");
  ASSERT_TRUE(frames_until([&] { return Input::get_singleton()->get_mouse_mode() == Input::MOUSE_MODE_CAPTURED; }));
  EXPECT_FALSE(push(key(ESCAPE, true, 27)));  // left to the engine
  frames(1);
  const std::string released = ask("report");
  EXPECT_EQ(released.substr(0, released.find("input ")), "raw 6 0 0 0 0\n");
  EXPECT_NE(released.find(fmt::format("0 0 0 {} 0 3\n", turned.x)), std::string::npos) << released;

  // With `screen` on no Camera block is written, but the camera id goes on.
  view->set("screen", true);
  const int64_t before = stats()["camera_id"];
  frames(3);
  EXPECT_EQ(int64_t(stats()["camera_id"]), before + 3);
  const std::string flat = ask("report");
  ASSERT_EQ(std::sscanf(flat.substr(flat.find("camera ")).c_str(), "camera %lu", &guest_camera_id), 1);
  EXPECT_LE(guest_camera_id, uint64_t(before));
}

// A look angle that isn't a finite number never reaches the guest: a
// transform that isn't finite is refused (the earlier placement arrives), an
// infinite set_look leaves the look as it was, and the mouse turns it from
// there.
TEST_F(PossessedGuestOnDisplay, NoLookAngleThatIsNotFiniteReachesTheGuest) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  view->set("possess", true);
  view->call("place_at", Transform3D(Basis(), Vector3(5, 0, -2)));
  view->call("place_at", Transform3D(Basis(Vector3(1, 0, nan), Vector3(0, 1, 0), Vector3(0, 0, 1)), Vector3(1, 1, 1)));
  EXPECT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
  tree()->get_root()->add_child(view);
  start_guest();
  const std::string connected = "Connected to fake.cube (pid " + std::to_string(guest.pid()) + ")";
  ASSERT_TRUE(frames_until([&] { return String(view->call("get_status")).utf8() == connected; }));
  ASSERT_EQ(ask("view 1 2 3 90 0 0 1"), "ok");
  ASSERT_TRUE(frames_until([&] { return bool(view->call("is_possessing")); }));
  const std::string placed = ask("report");
  EXPECT_EQ(placed.substr(0, placed.find('\n')), "teleport 1 5 0 -2 0 0 0 1 1 1 1");

  view->call("set_look", 1.0, 0.25);
  view->call("set_look", inf, 0.0);
  EXPECT_EQ(look(), Vector2(1.0f, 0.0f));
  EXPECT_TRUE(push(motion({10, 10}, {100, 0})));
  const Vector2 turned = look();
  EXPECT_NEAR(turned.x, 1.0f - 100 * 0.002094395f, 1e-6);
  EXPECT_EQ(turned.y, 0.0f);
  view->call("set_look", -inf, nan);
  frames(1);
  EXPECT_EQ(look(), turned);
  const std::string report = ask("report");
  EXPECT_NE(report.find(fmt::format(" 0 0 0 {} 0 3\n", turned.x)), std::string::npos) << report;
  EXPECT_EQ(report.find("nan"), std::string::npos) << report;
  EXPECT_EQ(report.find("inf"), std::string::npos) << report;
}

TEST_F(PossessedGuestOnDisplay, AConsumerWithoutAPoseStandsWhereTheHostCameraIs) {
  // A world from another guest: chunk (0, 0, 0) with one triangle, (1, 0, 0) with 5000.
  auto* hub = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
  hub->add_to_group("korvex_collision_hub");
  tree()->get_root()->add_child(hub);
  auto* source = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexGuestView"));
  source->set("game_id", String("fake.ball"));
  source->set("collision_source", String("ball"));
  tree()->get_root()->add_child(source);
  auto world = ChildProcess::start(KORVEX_VIEW_GUEST, {"fake.ball", "--world"});
  ASSERT_TRUE(world) << (world ? "" : world.error());

  // This guest writes no pose: the view's camera stands in for it.
  view->set("collision_consumer", String("player"));
  tree()->get_root()->add_child(view);
  start_guest();
  const std::string connected = "Connected to fake.cube (pid " + std::to_string(guest.pid()) + ")";
  ASSERT_TRUE(frames_until([&] { return String(view->call("get_status")).utf8() == connected; }));
  ASSERT_TRUE(frames_until([&] { return int64_t(Dictionary(source->call("get_stats"))["collision_chunks_in"]) == 2; }));
  EXPECT_EQ(ask("chunks"), "");  // no camera, no pose: the feed waits

  auto* camera = new Camera3D;
  camera->set_transform(Transform3D(Basis(), Vector3(1, 2, 3)));
  tree()->get_root()->add_child(camera);
  std::string chunks;
  ASSERT_TRUE(frames_until([&] {
    chunks = ask("chunks");
    return chunks.size() >= 2 * std::string("chunk 0 0 0 1\n").size();
  })) << chunks;
  EXPECT_NE(chunks.find("chunk 0 0 0 1\n"), std::string::npos) << chunks;
  EXPECT_NE(chunks.find("chunk 1 0 0 4000\n"), std::string::npos) << chunks;
  world->kill();
}

namespace {

// A view of the cases' own game set to play as its guest's character, with
// the guest connected, beside a camera of the game's, current, and the mouse
// free.
void possessing_scene(korvex_godot::engine_testing::HeldView& scene) {
  Input::get_singleton()->set_mouse_mode(Input::MOUSE_MODE_VISIBLE);
  auto* camera = new Camera3D;
  scene.holder()->add_child(camera);
  camera->make_current();
  scene.view()->set("possess", true);
  scene.holder()->add_child(scene.view());
  scene.start(KORVEX_INPUT_GUEST);
  ASSERT_TRUE(frames_until([&] { return int64_t(scene.view()->call("get_guest_pid")) != 0; }));
}

// Asks the scene's guest to write its View block, and waits for the answer
// (or for a step of the case's that took the view away).
void enter_world(korvex_godot::engine_testing::HeldView& scene) {
  const int64_t id = scene.view()->call("query", "view 1 2 3 90 0 0 1");
  ASSERT_NE(id, 0);
  ASSERT_TRUE(scene.until([&] { return !Dictionary(scene.view()->call("get_query_reply", id)).is_empty(); }));
}

}  // namespace

// The view's eye camera is the game's to reach, and a game may connect a
// handler to any of its signals, and to the view's: to each signal the
// frames set off in which the view starts to play as the character (the
// camera made, added, made current), a handler that ends playing as the
// character (possess off), or frees the view or its holder, or takes it out
// of the tree where the engine survives that. What the handler set stands:
// the view plays as the character no more, then and in the frames after,
// and where it didn't yet, it never does: it takes no mouse, makes its
// camera no current one and says nothing of it.
TEST_F(PossessedGuestOnDisplay, AnySignalOfWhatItMadeMayFreeItOrEndItsPossessionInAnyOfItsCalls) {
  using korvex_godot::engine_testing::HeldView;
  using korvex_godot::engine_testing::ViewCall;
  const std::vector<ViewCall> calls = {
      {"the frames in which it starts to play as the character", possessing_scene,
       [](HeldView& scene) {
         enter_world(scene);
         scene.until([&] { return bool(scene.view()->call("is_possessing")); });
         frames(1);
       }},
  };
  // Whether the view played as the character when the handler ended it.
  bool was_possessing = false;
  korvex_godot::engine_testing::ViewFlip possess_off{
      [&](Node* held) {
        was_possessing = bool(held->call("is_possessing"));
        held->set("possess", false);
      },
      [&](HeldView& scene) {
        Node* held = scene.view();
        ASSERT_NE(held, nullptr);
        for (int frame = 0; frame < 3; ++frame) {
          EXPECT_FALSE(bool(held->get("possess")));
          EXPECT_FALSE(bool(held->call("is_possessing")));
          if (!was_possessing) {
            EXPECT_EQ(Input::get_singleton()->get_mouse_mode(), Input::MOUSE_MODE_VISIBLE);
            auto* eye = Object_cast<Camera3D>(held->find_child("GuestEye", false, false));
            EXPECT_TRUE(!eye || !eye->is_current());
            EXPECT_EQ(count_printed("[korvex] playing as the game's character: the camera follows its eyes"), 0u);
          }
          frames(1);
        }
      }};
  korvex_godot::engine_testing::at_every_signal(calls, possess_off);
}

// Making the eye camera current tells the camera that was current, whose
// script (the game's) may end playing as the character there: the view's
// step ends there, the view doesn't play as the character, takes no mouse
// and says nothing of it, though the eye camera is current; and the engine
// goes on. (A script that frees the view there frees the camera the engine
// is making current, which the engine itself doesn't survive: a game's
// scripts alone, freeing a camera's parent as the camera that was current
// is told, crash it the same.)
TEST_F(PossessedGuestOnDisplay, AScriptOfTheCameraItTakesOverFromMayEndItsPossession) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::HeldView;
  Ref<Resource> script = korvex_godot::engine_testing::instantiate_counted<Resource>("GDScript");
  ASSERT_TRUE(script.is_valid());
  // 51: the notice a camera gets as another becomes current (the engine
  // names it NOTIFICATION_LOST_CURRENT, but gives scripts no name for it).
  script->set("source_code", String(R"(extends Camera3D
var target := 0

func _notification(what: int) -> void:
	if what != 51 or target == 0:
		return
	var view = instance_from_id(target)
	target = 0
	if view != null:
		view.possess = false
)"));
  ASSERT_EQ(int64_t(script->call("reload")), 0) << ::testing::PrintToString(errors());
  auto* camera = Object_cast<Camera3D>(static_cast<Object*>(script->call("new")));
  ASSERT_NE(camera, nullptr);
  tree()->get_root()->add_child(camera);
  {
    HeldView scene;
    possessing_scene(scene);
    camera->make_current();
    camera->set("target", int64_t(scene.view_id));
    korvex_godot::engine_testing::clear_output();
    enter_world(scene);
    ASSERT_TRUE(frames_until([&] { return int64_t(camera->get("target")) == 0; }));
    frames(3);
    EXPECT_FALSE(camera->is_current());
    EXPECT_EQ(Input::get_singleton()->get_mouse_mode(), Input::MOUSE_MODE_VISIBLE);
    EXPECT_EQ(count_printed("[korvex] playing as the game's character: the camera follows its eyes"), 0u);
    ASSERT_NE(scene.view(), nullptr);
    EXPECT_FALSE(bool(scene.view()->call("is_possessing")));
    auto* eye = Object_cast<Camera3D>(scene.view()->find_child("GuestEye", false, false));
    ASSERT_NE(eye, nullptr);
    EXPECT_TRUE(eye->is_current());
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
  }
  Object::free_object(camera);
  Input::get_singleton()->set_mouse_mode(Input::MOUSE_MODE_VISIBLE);
  frames(1);
}
