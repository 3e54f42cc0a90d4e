// Cameras of a guest view. While the view plays as the game's character its
// own camera, "GuestEye", follows the eyes the guest publishes in its View
// block, or circles the character's pose when the game publishes no View. In
// the other direction the view tells the guest, every frame, the engine camera
// it renders with (the Camera block), so that the guest draws its picture from
// the same point of view.
//
// GuestCamera holds the camera's state: the eye camera, the look angles that
// mouse look turns (guest_input.hpp) and the InputState carries, the
// placement, and what the guest's View last showed.
//
// The eye camera is the game's to reach, like the view's other children:
// adding it, making it current (the camera that was current is told) and
// moving it may run the game's scripts, and an error the engine prints about
// it runs the loggers the game added. Each of those steps is a call out on
// the view's behalf (call_outs.hpp): a script there may free the view, and
// the step ends; or end playing as the character (the view's possess off or
// screen_input on), and the step goes no further.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "godot/math.hpp"
#include "godot/variant.hpp"
#include "input_link.hpp"
#include "korvex/protocol/layout.hpp"
#include "view_math.hpp"

namespace godot {
class Camera3D;
class Node;
class Node3D;
}  // namespace godot

namespace korvex_godot {

using Instant = std::chrono::steady_clock::time_point;

// Mouse look: radians per pixel of motion (0.12 degrees).
inline constexpr float LOOK_PER_PIXEL = 0.002094395f;
inline constexpr float FULL_TURN = 6.2831855f;

// The "GuestEye" camera at creation.
inline constexpr float EYE_NEAR = 0.05f;
inline constexpr float EYE_FAR = 4000.0f;
inline constexpr float EYE_FOV = 70.0f;
// The orbit around a pose: a point this high above the character, seen from
// this far, once the pose has come for a whole second without a View.
inline constexpr float ORBIT_HEIGHT = 1.0f;
inline constexpr float ORBIT_DISTANCE = 4.0f;
inline constexpr std::chrono::seconds ORBIT_DELAY{1};

// How the view came to play as the character, for its output line.
inline constexpr std::string_view FOLLOWS_EYES = "the camera follows its eyes";
inline constexpr std::string_view ORBITS_POSE = "the camera orbits its pose (it sends no view)";

// The view's camera record.
struct GuestCamera {
  // The "GuestEye" camera node (0: none yet).
  godot::ObjectID eye_camera = 0;
  // Where place_at puts the character when a guest process connects.
  std::optional<godot::Transform3D> placement;
  float look_yaw = 0.0f;
  float look_pitch = 0.0f;
  // The guest process that last received the placement (0: none).
  uint32_t placed_pid = 0;
  bool possessing = false;
  // The guest last reported a screen (menu) open.
  bool screen_open = false;
  // When the orbit fallback was first reached for the current guest process.
  std::optional<Instant> orbit_clock;
};

// The view's side of the eye camera: the node it hangs under (the view, on
// whose behalf its steps call out), the time now, the engine's plain print,
// and whether playing as the character still stands (asked after each call
// out: a script may have ended it meanwhile).
struct EyeScene {
  godot::Node3D* view = nullptr;
  Instant now{};
  std::function<void(const std::string&)> print;
  std::function<bool()> stands = [] { return true; };
};

// A look pitch within +-PITCH_LIMIT (NaN stays NaN).
inline float clamp_pitch(float pitch) {
  return pitch < -PITCH_LIMIT ? -PITCH_LIMIT : pitch > PITCH_LIMIT ? PITCH_LIMIT : pitch;
}

// The look direction: yaw about +Y (growing turns left), pitch up;
// yaw 0 and pitch 0 look along -Z.
godot::Vector3 look_direction(float yaw, float pitch);

// The look angles are always finite numbers: each writer below leaves a yaw
// that isn't finite out, and a pitch that isn't a number; an infinite pitch is
// held at the limit like any other.
//
// place_at: the placement, and the look turned to the transform's heading,
// level. A transform holding a value that isn't finite changes nothing: false.
bool place_at(GuestCamera& camera, const godot::Transform3D& at);
// set_look: yaw as given (not wrapped), pitch within +-PITCH_LIMIT.
void set_look(GuestCamera& camera, float yaw, float pitch);
// Mouse look by `relative` pixels: the yaw wrapped into [0, 2 pi), the pitch clamped.
void turn_look(GuestCamera& camera, const godot::Vector2& relative);
// A look angle as it goes to the guest: 0 in place of one that isn't finite,
// which the writers above never store, so that none ever reaches the guest.
inline float sent_angle(float angle) { return std::isfinite(angle) ? angle : 0.0f; }

// The "GuestEye" camera, made on first use; the first call after possession
// ended makes it current again, captures the mouse and prints how. Null when
// the step goes no further: a script freed the view (or the camera)
// meanwhile, or ended playing as the character.
godot::Camera3D* ensure_eye_camera(GuestCamera& camera, EyeScene& scene, std::string_view how);

// Before the InputState is written: a new guest process gets the placement
// as a Teleport, once; the request id is used only when the ring took it.
void placement_step(GuestCamera& camera, InputLink& link, uint64_t& request_counter);
// After the raw input is flushed: follow the View, else orbit the Pose. Each
// answers false when a script freed the view meanwhile; then nothing of it
// is touched after.
[[nodiscard]] bool eye_camera_step(GuestCamera& camera, InputLink& link, EyeScene& scene);
[[nodiscard]] bool follow_eyes(GuestCamera& camera, const korvex_protocol::View& view, EyeScene& scene);
[[nodiscard]] bool orbit_pose(GuestCamera& camera, const godot::Vector3& position, EyeScene& scene);

// The Camera block of the engine camera that `view` renders with; none without
// a viewport or a current 3D camera. `camera_id` is raised for each block.
std::optional<korvex_protocol::Camera> host_camera(godot::Node* view, uint64_t& camera_id);

// A viewport side in whole pixels: at least 1, the fraction dropped, saturating.
uint32_t viewport_pixels(float side);

// get_view: the View block as a Dictionary.
godot::Dictionary view_dictionary(const korvex_protocol::View& view);

}  // namespace korvex_godot
