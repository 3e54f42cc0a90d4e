// Cameras of a guest view. While the view plays as the game's character its
// own camera, "GuestEye", follows the eyes the guest publishes in its View
// block, or circles the character's pose when the game publishes no View. In
// the other direction the view tells the guest, every frame, the engine camera
// it renders with (the Camera block), so that the guest draws its picture from
// the same point of view.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "godot/math.hpp"
#include "godot/variant.hpp"
#include "guest_input.hpp"
#include "korvex/protocol/layout.hpp"

namespace godot {
class Camera3D;
class Node;
}  // namespace godot

namespace korvex_godot {

// The "GuestEye" camera at creation.
inline constexpr float kEyeNear = 0.05f;
inline constexpr float kEyeFar = 4000.0f;
inline constexpr float kEyeFov = 70.0f;
// The orbit around a pose: a point this high above the character, seen from
// this far, once the pose has come for a whole second without a View.
inline constexpr float kOrbitHeight = 1.0f;
inline constexpr float kOrbitDistance = 4.0f;
inline constexpr std::chrono::seconds kOrbitDelay{1};

// How the view came to play as the character, for its output line.
inline constexpr std::string_view kFollowsEyes = "the camera follows its eyes";
inline constexpr std::string_view kOrbitsPose = "the camera orbits its pose (it sends no view)";

// The look direction: yaw about +Y (growing turns left), pitch up;
// yaw 0 and pitch 0 look along -Z.
godot::Vector3 look_direction(float yaw, float pitch);

// place_at: the placement, and the look turned to the transform's heading.
void place_at(GuestInput& input, const godot::Transform3D& at);
// set_look: yaw as given, pitch within +-kPitchLimit.
void set_look(GuestInput& input, float yaw, float pitch);

// The "GuestEye" camera, made on first use; the first call after possession
// ended makes it current again, captures the mouse and prints how.
godot::Camera3D* ensure_eye_camera(GuestInput& input, EyeScene& scene, std::string_view how);

// Before the InputState is written: a new guest process gets the placement
// as a Teleport, once; the request id is used only when the ring took it.
void placement_step(GuestInput& input, GuestLink& link, uint64_t& request_counter);
// After the raw input is flushed: follow the View, else orbit the Pose.
void eye_camera_step(GuestInput& input, GuestLink& link, EyeScene& scene);
void follow_eyes(GuestInput& input, const korvex_protocol::View& view, EyeScene& scene);
void orbit_pose(GuestInput& input, const godot::Vector3& position, EyeScene& scene);

// The Camera block of the engine camera that `view` renders with; none without
// a viewport or a current 3D camera. `camera_id` is raised for each block.
std::optional<korvex_protocol::Camera> host_camera(godot::Node* view, uint64_t& camera_id);

// get_view: the View block as a Dictionary.
godot::Dictionary view_dictionary(const korvex_protocol::View& view);

}  // namespace korvex_godot
