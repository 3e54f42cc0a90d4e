// The view's cameras: the look angles and placement, the "GuestEye" camera
// that follows the guest's eyes or orbits its pose, and the Camera block.
#include "guest_camera.hpp"

#include <cmath>

#include <fmt/format.h>

#include "call_outs.hpp"
#include "godot/input.hpp"
#include "godot/viewport.hpp"
#include "korvex/base/saturate.hpp"
#include "view_math.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;
using namespace godot::literals;

namespace {

const godot::Vector3 UP_AXIS(0, 1, 0);

bool finite(const godot::Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

godot::Vector3 vector(const kp::Vec3& v) { return godot::Vector3(v.x, v.y, v.z); }

void capture_mouse(bool capture) {
  godot::Input::get_singleton()->set_mouse_mode(capture ? godot::Input::MOUSE_MODE_CAPTURED
                                                        : godot::Input::MOUSE_MODE_VISIBLE);
}

bool finite(const godot::Transform3D& t) {
  return finite(t.basis[0]) && finite(t.basis[1]) && finite(t.basis[2]) && finite(t.origin);
}

// Every writer of the look angles stores them here, so that they stay finite
// numbers: a yaw that isn't finite leaves the yaw as it was, and so does a
// pitch that isn't a number; an infinite pitch is held at the limit like any
// other.
void keep_look(GuestCamera& camera, float yaw, float pitch) {
  if (std::isfinite(yaw)) camera.look_yaw = yaw;
  if (!std::isnan(pitch)) camera.look_pitch = clamp_pitch(pitch);
}

// The rotation the placement Teleport carries: a turn by the sent `yaw` about
// +Y, as the engine turns that basis into a quaternion.
godot::Quaternion yaw_rotation(float yaw) {
  yaw = sent_angle(yaw);
  const float c = std::cos(yaw), s = std::sin(yaw);
  const godot::Basis turn(godot::Vector3(c, 0, s), godot::Vector3(0, 1, 0), godot::Vector3(-s, 0, c));
  if (auto rotation = rotation_of(turn)) return *rotation;
  // A finite yaw always makes a rotation; its half angle is the same turn.
  return godot::Quaternion(0, std::sin(yaw / 2), 0, std::cos(yaw / 2));
}

// A 4 x 4 matrix, column by column: the basis columns with w 0, the origin with w 1.
std::array<float, 16> matrix(const godot::Transform3D& t) {
  std::array<float, 16> m{};
  for (int c = 0; c < 3; ++c) {
    const godot::Vector3 column = t.basis.get_column(c);
    m[size_t(c) * 4 + 0] = column.x;
    m[size_t(c) * 4 + 1] = column.y;
    m[size_t(c) * 4 + 2] = column.z;
  }
  m[12] = t.origin.x;
  m[13] = t.origin.y;
  m[14] = t.origin.z;
  m[15] = 1.0f;
  return m;
}

}  // namespace

godot::Vector3 look_direction(float yaw, float pitch) {
  const float level = std::cos(pitch);
  return godot::Vector3(-std::sin(yaw) * level, std::sin(pitch), -std::cos(yaw) * level);
}

bool place_at(GuestCamera& camera, const godot::Transform3D& at) {
  // Such a transform has no heading, and its origin would go to the guest.
  if (!finite(at)) return false;
  camera.placement = at;
  keep_look(camera, std::atan2(at.basis[0][2], at.basis[2][2]), 0.0f);
  return true;
}

void set_look(GuestCamera& camera, float yaw, float pitch) { keep_look(camera, yaw, pitch); }

void turn_look(GuestCamera& camera, const godot::Vector2& relative) {
  const float yaw = camera.look_yaw - relative.x * LOOK_PER_PIXEL;
  const float pitch = camera.look_pitch - relative.y * LOOK_PER_PIXEL;
  // An infinite yaw has no remainder: fmod makes it NaN, which keep_look leaves out.
  float wrapped = std::fmod(yaw, FULL_TURN);
  if (wrapped < 0) wrapped += FULL_TURN;
  keep_look(camera, wrapped, pitch);
}

godot::Camera3D* ensure_eye_camera(GuestCamera& state, EyeScene& scene, std::string_view how) {
  godot::ObjectID id = state.eye_camera;
  auto* camera = live_node<godot::Camera3D>(id);
  if (!camera) {
    camera = new godot::Camera3D;
    camera->set_name("GuestEye");
    camera->set_near(EYE_NEAR);
    camera->set_far(EYE_FAR);
    camera->set_fov(EYE_FOV);
    id = state.eye_camera = camera->get_instance_id();
    if (!godot::call_out(scene.view, [&] { scene.view->add_child(camera); }) || !scene.stands()) return nullptr;
    if (!(camera = live_node<godot::Camera3D>(id))) return nullptr;
  }
  if (!state.possessing) {
    // The camera that was current takes its leave: a script of the game's may run there.
    if (!godot::call_out(scene.view, [&] { camera->make_current(); }) || !scene.stands()) return nullptr;
    if (!(camera = live_node<godot::Camera3D>(id))) return nullptr;
    state.possessing = true;
    capture_mouse(true);
    if (scene.print) scene.print(fmt::format("[korvex] playing as the game's character: {}", how));
  }
  return camera;
}

void placement_step(GuestCamera& camera, InputLink& link, uint64_t& request_counter) {
  if (!camera.placement) return;
  const uint32_t pid = link.guest_pid();
  if (pid == 0 || pid == camera.placed_pid) return;
  camera.placed_pid = pid;
  const godot::Quaternion rotation = yaw_rotation(camera.look_yaw);
  const godot::Vector3& origin = camera.placement->origin;
  kp::Teleport teleport;
  teleport.request_id = request_counter + 1;
  teleport.transform.position = {origin.x, origin.y, origin.z};
  teleport.transform.rotation = {rotation.x, rotation.y, rotation.z, rotation.w};
  teleport.transform.scale = {1, 1, 1};
  // A refused Teleport is lost: the process counts as placed all the same.
  if (link.send(teleport)) ++request_counter;
}

bool eye_camera_step(GuestCamera& camera, InputLink& link, EyeScene& scene) {
  if (auto view = link.read_view()) return follow_eyes(camera, *view, scene);
  auto pose = link.read_pose();
  if (!pose) return true;
  if (!camera.orbit_clock) camera.orbit_clock = scene.now;
  if (scene.now - *camera.orbit_clock >= ORBIT_DELAY)
    return orbit_pose(camera, vector(pose->transform.position), scene);
  return true;
}

namespace {

// The eye camera for a step: made (and current) as needed; null when the
// step goes no further, and `lives` whether the view is still there.
godot::Camera3D* eye_for_step(GuestCamera& state, EyeScene& scene, std::string_view how, bool& lives) {
  const godot::ObjectID view = scene.view->get_instance_id();
  godot::Camera3D* camera = ensure_eye_camera(state, scene, how);
  lives = camera || godot::ObjectDB::is_instance_id_valid(view);
  return camera;
}

}  // namespace

bool follow_eyes(GuestCamera& state, const kp::View& view, EyeScene& scene) {
  if (!(view.flags & kp::ViewFlags::IN_WORLD)) return true;
  bool lives = true;
  godot::Camera3D* camera = eye_for_step(state, scene, FOLLOWS_EYES, lives);
  if (!camera) return lives;
  const godot::Vector3 forward = look_direction(state.look_yaw, state.look_pitch);
  const godot::Vector3 eye = vector(view.eye);
  godot::Vector3 position = eye, target = eye + forward;
  if (view.camera_mode == 1) {
    position = eye - forward * view.camera_distance;
    target = eye;
  } else if (view.camera_mode == 2) {
    position = eye + forward * view.camera_distance;
    target = eye;
  }
  const bool look = finite(position) && finite(target) && !(position == target);
  const bool fov = view.fov > 1.0f && view.fov < 170.0f;
  if (look || fov) {
    // Its place and field of view may run its script, and an error the
    // engine prints about it the game's loggers.
    if (!godot::call_out(scene.view, [&] {
          if (look) camera->look_at_from_position(position, target, UP_AXIS, false);
          if (fov) camera->set_fov(view.fov);
        }))
      return false;
    if (!scene.stands()) return true;
  }
  const bool screen = (view.flags & kp::ViewFlags::SCREEN_OPEN) != 0;
  if (screen != state.screen_open) {
    state.screen_open = screen;
    // The pointer is the player's while the game shows a screen.
    capture_mouse(!screen);
  }
  return true;
}

bool orbit_pose(GuestCamera& state, const godot::Vector3& position, EyeScene& scene) {
  bool lives = true;
  godot::Camera3D* camera = eye_for_step(state, scene, ORBITS_POSE, lives);
  if (!camera) return lives;
  const godot::Vector3 target = position + godot::Vector3(0, ORBIT_HEIGHT, 0);
  const godot::Vector3 from = target - look_direction(state.look_yaw, state.look_pitch) * ORBIT_DISTANCE;
  if (!finite(from) || !finite(target)) return true;
  return godot::call_out(scene.view, [&] { camera->look_at_from_position(from, target, UP_AXIS, false); });
}

uint32_t viewport_pixels(float side) { return korvex_base::saturating_u32(std::fmax(side, 1.0f)); }

std::optional<kp::Camera> host_camera(godot::Node* view, uint64_t& camera_id) {
  godot::Viewport* viewport = view ? view->get_viewport() : nullptr;
  if (!viewport) return std::nullopt;
  godot::Camera3D* camera = viewport->get_camera_3d();
  if (!camera) return std::nullopt;
  const godot::Rect2 rect = viewport->get_visible_rect();
  kp::Camera block{};
  block.width = viewport_pixels(rect.size.x);
  block.height = viewport_pixels(rect.size.y);
  block.aspect = float(block.width) / float(block.height);
  const godot::Transform3D transform = camera->get_global_transform();
  block.camera_id = ++camera_id;
  block.view = matrix(transform.affine_inverse());
  block.camera = matrix(transform);
  block.fov = camera->get_fov();
  block.near_plane = camera->get_near();
  block.far_plane = camera->get_far();
  return block;
}

godot::Dictionary view_dictionary(const kp::View& view) {
  godot::Dictionary d;
  d["view_id"_key] = int64_t(view.view_id);
  d["in_world"_key] = (view.flags & kp::ViewFlags::IN_WORLD) != 0;
  d["on_ground"_key] = (view.flags & kp::ViewFlags::ON_GROUND) != 0;
  d["screen_open"_key] = (view.flags & kp::ViewFlags::SCREEN_OPEN) != 0;
  d["dead"_key] = (view.flags & kp::ViewFlags::DEAD) != 0;
  d["eye"_key] = vector(view.eye);
  d["fov"_key] = double(view.fov);
  d["camera_mode"_key] = int64_t(view.camera_mode);
  d["camera_distance"_key] = double(view.camera_distance);
  return d;
}

}  // namespace korvex_godot
