// The guest view's cameras inside the engine: the "GuestEye" Camera3D that
// follows the guest's eyes or orbits its pose, the placement Teleport, the
// look angles, and the Camera block of the engine camera of a viewport.
//
// The suites named *OnDisplay set and read the mouse mode, which only an
// engine with a display keeps: the engine test runs them under a virtual
// display. Whether the view set the mouse mode is seen by setting another
// mode first and reading whether it stayed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_link.hpp"
#include "godot/input.hpp"
#include "godot/viewport.hpp"
#include "in_engine.hpp"
#include "view/guest_camera.hpp"

using namespace korvex_godot;
using namespace godot;
namespace kp = korvex_protocol;
using korvex_godot::engine_testing::InEngine;
using korvex_godot::engine_testing::tree;
using korvex_godot::testing::FakeLink;
using namespace std::chrono_literals;

namespace {

constexpr float NA_N = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_VALUE = std::numeric_limits<float>::infinity();
constexpr float MAX_FLOAT = std::numeric_limits<float>::max();

void expect_near(const Vector3& got, const Vector3& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

kp::View in_world_view(kp::Vec3 eye, uint32_t mode = 0, float distance = 0, float fov = 0, uint32_t more_flags = 0) {
  kp::View view{};
  view.view_id = 1;
  view.eye = eye;
  view.camera_mode = mode;
  view.camera_distance = distance;
  view.fov = fov;
  view.flags = kp::ViewFlags::IN_WORLD | more_flags;
  return view;
}

// A turn of `angle` about +Y.
Basis turn_y(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return Basis(Vector3(c, 0, s), Vector3(0, 1, 0), Vector3(-s, 0, c));
}

class GuestCameraOnDisplay : public InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    mouse()->set_mouse_mode(Input::MOUSE_MODE_VISIBLE);
    view = new Node3D;
    view->set_transform(Transform3D(Basis(), Vector3(100, 0, 0)));  // positions are global all the same
    tree()->get_root()->add_child(view);
    scene.view = view;
    scene.now = Instant{} + 1h;
    scene.print = [this](const std::string& line) { printed.push_back(line); };
  }
  void TearDown() override {
    mouse()->set_mouse_mode(Input::MOUSE_MODE_VISIBLE);
    InEngine::TearDown();
  }
  Camera3D* eye() const { return Object_cast<Camera3D>(view->find_child("GuestEye", false, false)); }
  static Input* mouse() { return Input::get_singleton(); }
  Vector3 eye_forward() const { return -eye()->get_global_transform().basis.get_column(2); }
  // The eye camera where it was made: at the view, unturned.
  bool eye_unmoved() const { return eye()->get_global_transform() == Transform3D(Basis(), Vector3(100, 0, 0)); }

  Node3D* view = nullptr;
  GuestCamera state;
  EyeScene scene{nullptr, Instant{}, {}};
  std::vector<std::string> printed;
};

}  // namespace

TEST_F(GuestCameraOnDisplay, TheEyeCameraIsMadeOnceAndTakesOverWhenPossessionStarts) {
  Camera3D* camera = ensure_eye_camera(state, scene, FOLLOWS_EYES);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera, eye());
  EXPECT_EQ(camera->get_parent(), view);
  EXPECT_EQ(camera->get_near(), 0.05f);
  EXPECT_EQ(camera->get_far(), 4000.0f);
  EXPECT_EQ(camera->get_fov(), 70.0f);
  EXPECT_TRUE(camera->is_current());
  EXPECT_TRUE(state.possessing);
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_CAPTURED);
  EXPECT_EQ(printed, std::vector<std::string>{"[korvex] playing as the game's character: the camera follows its eyes"});

  // While possessing: the same camera, nothing else (the mouse mode stays).
  auto* other = new Camera3D;
  tree()->get_root()->add_child(other);
  other->make_current();
  mouse()->set_mouse_mode(Input::MOUSE_MODE_HIDDEN);
  EXPECT_EQ(ensure_eye_camera(state, scene, ORBITS_POSE), camera);
  EXPECT_EQ(printed.size(), 1u);
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_HIDDEN);
  EXPECT_FALSE(camera->is_current());

  // After possession ended: current again, the mouse captured, the line again.
  state.possessing = false;
  EXPECT_EQ(ensure_eye_camera(state, scene, ORBITS_POSE), camera);
  EXPECT_TRUE(camera->is_current());
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_CAPTURED);
  EXPECT_EQ(printed.back(), "[korvex] playing as the game's character: the camera orbits its pose (it sends no view)");
  EXPECT_EQ(view->get_child_count(), 1);

  // A camera that a script freed is made anew.
  view->remove_child(camera);
  Object::free_object(camera);
  EXPECT_NE(ensure_eye_camera(state, scene, FOLLOWS_EYES), nullptr);
  EXPECT_NE(eye(), nullptr);
}

TEST_F(GuestCameraOnDisplay, FollowEyesByCameraMode) {
  // Yaw pi/2 looks along -X.
  state.look_yaw = 1.5707964f;
  const Vector3 forward(-1, 0, 0);
  struct Case {
    uint32_t mode;
    float distance;
    Vector3 position, looks;
  };
  const Case cases[] = {
      {0, 3, {1, 2, 3}, forward},
      {7, 3, {1, 2, 3}, forward},
      {1, 3, {4, 2, 3}, forward},     // behind the eyes, looking at them
      {2, 3, {-2, 2, 3}, {1, 0, 0}},  // in front, looking back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_TRUE(follow_eyes(state, in_world_view({1, 2, 3}, c.mode, c.distance), scene));
    ASSERT_NE(eye(), nullptr);
    expect_near(eye()->get_global_transform().origin, c.position);
    expect_near(eye_forward(), c.looks);
    expect_near(eye()->get_global_transform().basis.get_column(1), Vector3(0, 1, 0));
  }
  EXPECT_EQ(printed.size(), 1u);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(GuestCameraOnDisplay, AnEyeThatCannotBeLookedFromKeepsTheCameraButNotTheRest) {
  struct Case {
    kp::Vec3 eye;
    uint32_t mode;
    float distance;
  };
  const Case cases[] = {
      {{1, 2, 3}, 1, 0},  // position equals target
      {{1, 2, 3}, 2, 0},         {{NA_N, 2, 3}, 0, 0}, {{1, INF_VALUE, 3}, 0, 0},
      {{1, 2, 3}, 1, INF_VALUE}, {{1, 2, 3}, 2, NA_N},
  };
  for (const Case& c : cases) {
    GuestCamera fresh;
    state = fresh;
    if (eye()) eye()->set_transform(Transform3D());
    mouse()->set_mouse_mode(Input::MOUSE_MODE_CAPTURED);
    EXPECT_TRUE(follow_eyes(state, in_world_view(c.eye, c.mode, c.distance, 90.0f, kp::ViewFlags::SCREEN_OPEN), scene));
    ASSERT_NE(eye(), nullptr);
    EXPECT_TRUE(eye_unmoved()) << c.mode << " " << c.distance;
    EXPECT_EQ(eye()->get_fov(), 90.0f);
    EXPECT_TRUE(state.screen_open);
    EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_VISIBLE);
  }
  // The engine's look_at refuses such points with an error line: never asked.
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(GuestCameraOnDisplay, OnlyAFieldOfViewStrictlyBetween1And170IsTaken) {
  struct Case {
    float fov, want;
  };
  const Case cases[] = {{1.0f, 70},   {170.0f, 70},     {90.0f, 90},  {NA_N, 90},
                        {1.5f, 1.5f}, {169.5f, 169.5f}, {-5, 169.5f}, {INF_VALUE, 169.5f}};
  for (const Case& c : cases) {
    EXPECT_TRUE(follow_eyes(state, in_world_view({0, 0, 0}, 0, 0, c.fov), scene));
    EXPECT_EQ(eye()->get_fov(), c.want) << c.fov;
  }
}

TEST_F(GuestCameraOnDisplay, TheScreenBitMovesTheMouseOnlyWhenItChanges) {
  EXPECT_TRUE(follow_eyes(state, in_world_view({0, 0, 0}), scene));
  ASSERT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_CAPTURED);
  mouse()->set_mouse_mode(Input::MOUSE_MODE_HIDDEN);
  EXPECT_TRUE(follow_eyes(state, in_world_view({0, 0, 0}), scene));  // closed before, closed now: not set
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_HIDDEN);

  EXPECT_TRUE(follow_eyes(state, in_world_view({0, 0, 0}, 0, 0, 0, kp::ViewFlags::SCREEN_OPEN), scene));
  EXPECT_TRUE(state.screen_open);
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_VISIBLE);
  mouse()->set_mouse_mode(Input::MOUSE_MODE_HIDDEN);
  EXPECT_TRUE(follow_eyes(state, in_world_view({0, 0, 0}, 0, 0, 0, kp::ViewFlags::SCREEN_OPEN), scene));
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_HIDDEN);  // open before, open now: not set
  EXPECT_TRUE(follow_eyes(state, in_world_view({0, 0, 0}), scene));
  EXPECT_FALSE(state.screen_open);
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_CAPTURED);
}

TEST_F(GuestCameraOnDisplay, AGuestNeverInTheWorldGetsNoCamera) {
  FakeLink link;
  kp::View outside{};
  outside.view_id = 5;
  outside.eye = {1, 2, 3};
  outside.flags = kp::ViewFlags::SCREEN_OPEN | kp::ViewFlags::ON_GROUND;
  link.view = outside;
  kp::Pose pose{};
  pose.transform.position = {1, 2, 3};
  link.pose = pose;
  mouse()->set_mouse_mode(Input::MOUSE_MODE_HIDDEN);
  for (int frame = 0; frame < 5; ++frame) {
    scene.now += 1s;
    EXPECT_TRUE(eye_camera_step(state, link, scene));
  }
  EXPECT_EQ(eye(), nullptr);
  EXPECT_FALSE(state.possessing);
  EXPECT_FALSE(state.screen_open);
  EXPECT_EQ(mouse()->get_mouse_mode(), Input::MOUSE_MODE_HIDDEN);  // never set
  EXPECT_FALSE(state.orbit_clock.has_value());                     // a View that reads never falls back to the pose
  EXPECT_TRUE(printed.empty());
}

TEST_F(GuestCameraOnDisplay, APoseWithoutAViewIsOrbitedAfterOneSecond) {
  FakeLink link;
  EXPECT_TRUE(eye_camera_step(state, link, scene));  // neither View nor Pose
  EXPECT_FALSE(state.orbit_clock.has_value());

  kp::Pose pose{};
  pose.transform.position = {1, 2, 3};
  link.pose = pose;
  const Instant first = scene.now;
  EXPECT_TRUE(eye_camera_step(state, link, scene));
  EXPECT_EQ(state.orbit_clock, first);
  scene.now = first + 999ms;
  EXPECT_TRUE(eye_camera_step(state, link, scene));
  EXPECT_EQ(eye(), nullptr);
  EXPECT_FALSE(state.possessing);

  scene.now = first + 1s;
  EXPECT_TRUE(eye_camera_step(state, link, scene));
  ASSERT_NE(eye(), nullptr);
  // 4.0 behind a point 1.0 above the pose, along the look (yaw 0: -Z).
  expect_near(eye()->get_global_transform().origin, Vector3(1, 3, 7));
  expect_near(eye_forward(), Vector3(0, 0, -1));
  EXPECT_EQ(printed, std::vector<std::string>{
                         "[korvex] playing as the game's character: the camera orbits its pose (it sends no view)"});

  // Mouse look circles it; the clock keeps its first value.
  state.look_yaw = 1.5707964f;
  state.look_pitch = 0.5f;
  scene.now = first + 5s;
  EXPECT_TRUE(eye_camera_step(state, link, scene));
  const Vector3 forward = look_direction(state.look_yaw, state.look_pitch);
  expect_near(eye()->get_global_transform().origin, Vector3(1, 3, 3) - forward * 4.0f);
  expect_near(eye_forward(), forward);
  EXPECT_EQ(state.orbit_clock, first);

  // A View that starts to read takes over.
  link.view = in_world_view({9, 9, 9});
  EXPECT_TRUE(eye_camera_step(state, link, scene));
  expect_near(eye()->get_global_transform().origin, Vector3(9, 9, 9));
}

TEST_F(GuestCameraOnDisplay, APoseThatIsNoNumberMovesNothing) {
  FakeLink link;
  kp::Pose pose{};
  pose.transform.position = {NA_N, 0, 0};
  link.pose = pose;
  state.orbit_clock = scene.now - 2s;
  EXPECT_TRUE(eye_camera_step(state, link, scene));
  ASSERT_NE(eye(), nullptr);
  EXPECT_TRUE(eye_unmoved());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST(LookAngles, PlaceAtAndSetLook) {
  GuestCamera state;
  state.look_pitch = 0.7f;
  const Transform3D at(turn_y(1.5707964f), Vector3(5, 0, -2));
  place_at(state, at);
  EXPECT_EQ(state.look_yaw, 1.5707964f);
  EXPECT_EQ(state.look_pitch, 0.0f);
  ASSERT_TRUE(state.placement.has_value());
  EXPECT_EQ(*state.placement, at);
  EXPECT_EQ(state.placed_pid, 0u);

  struct Case {
    float yaw, pitch, want_yaw, want_pitch;
  };
  const Case cases[] = {
      {10.0f, 3.0f, 10.0f, 1.5690511f},  // not wrapped, clamped
      {-7.0f, -3.0f, -7.0f, -1.5690511f},
      {0.5f, 1.5f, 0.5f, 1.5f},
      // An angle that isn't a number leaves that angle as it was.
      {std::nanf(""), -0.5f, 0.5f, -0.5f},
      {2.0f, std::nanf(""), 2.0f, -0.5f},
      {std::nanf(""), std::nanf(""), 2.0f, -0.5f},
      // An infinite yaw leaves the yaw as it was; an infinite pitch is held
      // at the limit like any other.
      {INF_VALUE, 0.25f, 2.0f, 0.25f},
      {-INF_VALUE, -0.25f, 2.0f, -0.25f},
      {3.0f, INF_VALUE, 3.0f, 1.5690511f},
      {4.0f, -INF_VALUE, 4.0f, -1.5690511f},
      {INF_VALUE, NA_N, 4.0f, -1.5690511f},
      {-INF_VALUE, INF_VALUE, 4.0f, 1.5690511f},
      {MAX_FLOAT, 0.0f, MAX_FLOAT, 0.0f},  // the largest finite yaw is a yaw
  };
  for (const Case& c : cases) {
    set_look(state, c.yaw, c.pitch);
    EXPECT_EQ(state.look_yaw, c.want_yaw) << c.yaw << ", " << c.pitch;
    EXPECT_EQ(state.look_pitch, c.want_pitch) << c.yaw << ", " << c.pitch;
  }
}

// A transform holding a value that isn't finite has no heading (atan2 of a
// NaN is NaN, and of infinities an arbitrary angle), and its origin would go
// to the guest: place_at refuses it whole.
TEST(LookAngles, PlaceAtRefusesATransformThatIsNotFinite) {
  GuestCamera state;
  const Transform3D first(turn_y(1.5707964f), Vector3(5, 0, -2));
  ASSERT_TRUE(place_at(state, first));
  set_look(state, 1.0f, 0.5f);
  const auto with = [](int row, int column, float value) {
    Transform3D t(turn_y(0.5f), Vector3(1, 2, 3));
    if (row < 3)
      t.basis[row][column] = value;
    else
      t.origin[column] = value;
    return t;
  };
  struct Case {
    const char* what;
    Transform3D at;
  };
  const Case refused[] = {
      {"NaN heading x", with(0, 2, NA_N)},
      {"NaN heading z", with(2, 2, NA_N)},
      {"infinite heading x", with(0, 2, INF_VALUE)},
      {"infinite heading z", with(2, 2, -INF_VALUE)},
      {"both infinite (atan2 gives pi/4)",
       Transform3D(Basis(Vector3(1, 0, INF_VALUE), Vector3(0, 1, 0), Vector3(0, 0, INF_VALUE)), Vector3())},
      {"NaN off the heading", with(1, 1, NA_N)},
      {"infinite off the heading", with(0, 0, -INF_VALUE)},
      {"NaN basis",
       Transform3D(Basis(Vector3(NA_N, NA_N, NA_N), Vector3(NA_N, NA_N, NA_N), Vector3(NA_N, NA_N, NA_N)), Vector3())},
      {"NaN origin", with(3, 0, NA_N)},
      {"infinite origin", with(3, 2, INF_VALUE)},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(place_at(state, c.at)) << c.what;
    EXPECT_EQ(state.look_yaw, 1.0f) << c.what;
    EXPECT_EQ(state.look_pitch, 0.5f) << c.what;
    ASSERT_TRUE(state.placement.has_value());
    EXPECT_EQ(*state.placement, first) << c.what;
  }

  // Finite transforms are taken, however odd: a basis without a heading
  // (atan2 (0, 0) is 0), the largest values a float holds.
  struct Taken {
    Transform3D at;
    float want_yaw;
  };
  const Taken taken[] = {
      {Transform3D(Basis(Vector3(), Vector3(), Vector3()), Vector3(1, 1, 1)), 0.0f},
      {Transform3D(Basis(Vector3(1, 0, MAX_FLOAT), Vector3(0, 1, 0), Vector3(0, 0, MAX_FLOAT)),
                   Vector3(MAX_FLOAT, -MAX_FLOAT, 0)),
       0.78539819f},
  };
  for (const Taken& c : taken) {
    set_look(state, 1.0f, 0.5f);
    EXPECT_TRUE(place_at(state, c.at));
    EXPECT_EQ(*state.placement, c.at);
    EXPECT_FLOAT_EQ(state.look_yaw, c.want_yaw);
    EXPECT_EQ(state.look_pitch, 0.0f);
  }
}

// Mouse look keeps the angles finite numbers: a motion that isn't finite
// leaves the yaw (and a NaN one the pitch) as it was, an infinite one holds
// the pitch at the limit, and a turn past the largest float leaves the yaw.
TEST(LookAngles, MouseLookKeepsTheAnglesFinite) {
  struct Case {
    float yaw, pitch;
    Vector2 relative;
    float want_yaw, want_pitch;
  };
  const Case cases[] = {
      {1.0f, 0.25f, {NA_N, 0}, 1.0f, 0.25f},
      {1.0f, 0.25f, {INF_VALUE, 0}, 1.0f, 0.25f},
      {1.0f, 0.25f, {-INF_VALUE, 0}, 1.0f, 0.25f},
      {1.0f, 0.25f, {0, NA_N}, 1.0f, 0.25f},
      {1.0f, 0.25f, {0, INF_VALUE}, 1.0f, -1.5690511f},
      {1.0f, 0.25f, {0, -INF_VALUE}, 1.0f, 1.5690511f},
      {1.0f, 0.25f, {NA_N, NA_N}, 1.0f, 0.25f},
      {MAX_FLOAT, 0.25f, {-MAX_FLOAT, 0}, MAX_FLOAT, 0.25f},  // the sum overflows
      {1.0f, 0.25f, {100, 10}, 1.0f - 100 * LOOK_PER_PIXEL, 0.25f - 10 * LOOK_PER_PIXEL},
  };
  for (const Case& c : cases) {
    GuestCamera state;
    set_look(state, c.yaw, c.pitch);
    turn_look(state, c.relative);
    EXPECT_FLOAT_EQ(state.look_yaw, c.want_yaw) << c.relative.x << ", " << c.relative.y;
    EXPECT_FLOAT_EQ(state.look_pitch, c.want_pitch) << c.relative.x << ", " << c.relative.y;
  }

  // An infinite set_look, then a motion: the yaw turns from where it was.
  GuestCamera state;
  set_look(state, 2.0f, 0.0f);
  set_look(state, INF_VALUE, 0.0f);
  turn_look(state, Vector2(100, 0));
  EXPECT_FLOAT_EQ(state.look_yaw, 2.0f - 100 * LOOK_PER_PIXEL);
  EXPECT_EQ(state.look_pitch, 0.0f);
}

TEST(LookAngles, Direction) {
  expect_near(look_direction(0, 0), Vector3(0, 0, -1));
  expect_near(look_direction(1.5707964f, 0), Vector3(-1, 0, 0));  // growing yaw turns left
  expect_near(look_direction(0, 1.5690511f), Vector3(0, 0.99999988f, -0.0017452f));
}

TEST(Placement, EachNewGuestProcessIsPlacedOnce) {
  GuestCamera state;
  FakeLink link;
  uint64_t counter = 7;
  placement_step(state, link, counter);  // no placement yet
  place_at(state, Transform3D(turn_y(1.5707964f), Vector3(5, 0, -2)));
  placement_step(state, link, counter);  // no guest process yet
  EXPECT_EQ(link.attempts, 0u);

  link.pid = 42;
  placement_step(state, link, counter);
  ASSERT_EQ(link.sent.size(), 1u);
  const kp::Teleport* teleport = link.sent[0].get_if<kp::Teleport>();
  ASSERT_NE(teleport, nullptr);
  EXPECT_EQ(teleport->request_id, 8u);
  EXPECT_EQ(counter, 8u);
  EXPECT_EQ(state.placed_pid, 42u);
  EXPECT_EQ(teleport->transform.position, (kp::Vec3{5, 0, -2}));
  EXPECT_EQ(teleport->transform.scale, (kp::Vec3{1, 1, 1}));
  EXPECT_EQ(teleport->transform.rotation.x, 0.0f);
  EXPECT_EQ(teleport->transform.rotation.z, 0.0f);
  EXPECT_NEAR(teleport->transform.rotation.y, 0.70710677f, 1e-6f);
  EXPECT_NEAR(teleport->transform.rotation.w, 0.70710677f, 1e-6f);

  placement_step(state, link, counter);  // the same process: once only
  EXPECT_EQ(link.attempts, 1u);

  // A refused Teleport is lost and its id not used; the process counts as placed.
  link.pid = 43;
  link.accept = false;
  placement_step(state, link, counter);
  EXPECT_EQ(counter, 8u);
  EXPECT_EQ(state.placed_pid, 43u);
  link.accept = true;
  placement_step(state, link, counter);
  EXPECT_EQ(link.attempts, 2u);

  // A later place_at turns the look at once but sends nothing to that process.
  place_at(state, Transform3D(Basis(), Vector3(0, 0, 0)));
  EXPECT_EQ(state.look_yaw, 0.0f);
  placement_step(state, link, counter);
  EXPECT_EQ(link.attempts, 2u);
  link.pid = 44;
  placement_step(state, link, counter);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1].get_if<kp::Teleport>()->request_id, 9u);
  EXPECT_EQ(link.sent[1].get_if<kp::Teleport>()->transform.rotation, (kp::Quat{0, 0, 0, 1}));

  // A yaw that isn't finite never reaches the guest: the place_at above
  // refuses such a transform, and a yaw written past it is sent as 0.
  for (float yaw : {NA_N, INF_VALUE, -INF_VALUE}) {
    state.look_yaw = yaw;
    link.pid += 1;
    placement_step(state, link, counter);
    ASSERT_NE(link.sent.back().get_if<kp::Teleport>(), nullptr);
    EXPECT_EQ(link.sent.back().get_if<kp::Teleport>()->transform.rotation, (kp::Quat{0, 0, 0, 1})) << yaw;
  }
}

// ---- The Camera block ----

// A viewport of the engine of a given size, under the tree's root.
Viewport* sub_viewport(Vector2i size) {
  auto* viewport = Object_cast<Viewport>(korvex_godot::engine_testing::instantiate("SubViewport"));
  viewport->set("size", size);
  tree()->get_root()->add_child(viewport);
  return viewport;
}

using HostCamera = InEngine;

TEST_F(HostCamera, NeedsAViewportAndACurrentCamera) {
  auto* view = new Node3D;
  uint64_t id = 3;
  EXPECT_FALSE(host_camera(view, id));  // outside a tree: no viewport
  Viewport* viewport = sub_viewport(Vector2i(1152, 648));
  viewport->add_child(view);
  EXPECT_FALSE(host_camera(view, id));  // no camera
  EXPECT_EQ(id, 3u);
  auto* camera = new Camera3D;
  camera->set_fov(60);
  camera->set_near(0.25f);
  camera->set_far(900);
  camera->set_transform(Transform3D(turn_y(1.5707964f), Vector3(1, 2, 3)));
  viewport->add_child(camera);  // the first camera in a viewport is its current one
  ASSERT_EQ(viewport->get_camera_3d(), camera);
  auto block = host_camera(view, id);
  ASSERT_TRUE(block);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(block->camera_id, 4u);
  EXPECT_EQ(block->fov, 60.0f);
  EXPECT_EQ(block->near_plane, 0.25f);
  EXPECT_EQ(block->far_plane, 900.0f);
  EXPECT_EQ(block->width, 1152u);
  EXPECT_EQ(block->height, 648u);
  EXPECT_EQ(block->aspect, 1152.0f / 648.0f);
  // Column by column: the basis columns with w 0, then the origin with w 1.
  const Basis b = turn_y(1.5707964f);
  const std::array<float, 16> want = {b[0][0], b[1][0], b[2][0], 0, b[0][1], b[1][1], b[2][1], 0,
                                      b[0][2], b[1][2], b[2][2], 0, 1,       2,       3,       1};
  EXPECT_EQ(block->camera, want);
  // The view matrix undoes the camera: view x camera = identity.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += block->view[size_t(k) * 4 + size_t(r)] * block->camera[size_t(c) * 4 + size_t(k)];
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
    }
  EXPECT_EQ(block->view[3], 0.0f);
  EXPECT_EQ(block->view[15], 1.0f);
  EXPECT_EQ(host_camera(view, id)->camera_id, 5u);
}

TEST_F(HostCamera, ViewportSizeInWholePixels) {
  // The engine's viewports are whole pixels already, and at least 2 a side.
  struct Case {
    Vector2i size;
    uint32_t width, height;
    float aspect;
  };
  const Case cases[] = {
      {{0, 0}, 2, 2, 1.0f},
      {{1920, 1080}, 1920, 1080, 1920.0f / 1080.0f},
      {{0, 200}, 2, 200, 2.0f / 200.0f},
      {{7, 1}, 7, 2, 3.5f},
  };
  Viewport* viewport = sub_viewport(Vector2i(1, 1));
  auto* view = new Node3D;
  viewport->add_child(view);
  view->add_child(new Camera3D);
  uint64_t id = 0;
  for (const Case& c : cases) {
    viewport->set("size", c.size);
    auto block = host_camera(view, id);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->width, c.width) << c.size.x;
    EXPECT_EQ(block->height, c.height) << c.size.y;
    EXPECT_EQ(block->aspect, c.aspect) << c.size.x;
  }
  // A side that is no whole number of pixels: at least 1, the fraction dropped, saturating.
  struct Side {
    float side;
    uint32_t pixels;
  };
  const Side sides[] = {{0, 1},   {1920.9f, 1920}, {1080.2f, 1080},      {0.5f, 1},
                        {-20, 1}, {NA_N, 1},       {1e12f, 4294967295u}, {INF_VALUE, 4294967295u}};
  for (const Side& s : sides) EXPECT_EQ(viewport_pixels(s.side), s.pixels) << s.side;
}

TEST(GetView, TheBlockAsADictionary) {
  kp::View view{};
  view.view_id = 0xFFFFFFFFFFFFFFFFull;
  view.eye = {1, 2, 3};
  view.fov = 80;
  view.camera_mode = 2;
  view.camera_distance = 3.5f;
  view.flags = kp::ViewFlags::IN_WORLD | kp::ViewFlags::DEAD;
  const Dictionary d = view_dictionary(view);
  std::vector<std::string> keys;
  for (auto& [key, value] : d.entries()) keys.push_back(String(key).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"view_id", "in_world", "on_ground", "screen_open", "dead", "eye", "fov",
                                            "camera_mode", "camera_distance"}));
  EXPECT_EQ(int64_t(d.get("view_id", Variant())), -1);
  EXPECT_TRUE(bool(d.get("in_world", Variant())));
  EXPECT_FALSE(bool(d.get("on_ground", Variant())));
  EXPECT_FALSE(bool(d.get("screen_open", Variant())));
  EXPECT_TRUE(bool(d.get("dead", Variant())));
  EXPECT_EQ(Vector3(d.get("eye", Variant())), Vector3(1, 2, 3));
  EXPECT_EQ(double(d.get("fov", Variant())), 80.0);
  EXPECT_EQ(int64_t(d.get("camera_mode", Variant())), 2);
  EXPECT_EQ(double(d.get("camera_distance", Variant())), 3.5);
}
