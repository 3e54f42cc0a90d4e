// Conversions between the host frame (metres, x right, y up, forward -z) and
// the game frame (centimetres, x forward, y right, z up; angles in degrees),
// all through the anchor: the game position of the host's origin and the game
// yaw its forward direction points to.
#pragma once

#include <array>
#include <optional>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/records.hpp"
#include "link.hpp"

namespace korvex_unreal::coords {

struct Point {
  double x = 0, y = 0, z = 0;
};

struct Quaternion {
  double x = 0, y = 0, z = 0, w = 1;
};

Point host_to_game(const KitAnchor& anchor, Point host);
Point game_to_host(const KitAnchor& anchor, Point game);
Point host_vector_to_game(const KitAnchor& anchor, Point host);
double game_yaw(Point direction);    // degrees
double game_pitch(Point direction);  // degrees

// The game yaw of a host rotation's forward direction.
double yaw_of_host_rotation(const KitAnchor& anchor, const korvex_protocol::Quat& rotation);

// The host rotation of a game rotation (pitch, yaw, roll in degrees).
Quaternion game_rotation_to_host(const KitAnchor& anchor, double pitch, double yaw, double roll);

// Camera id, x, y, z, pitch, yaw, roll, horizontal field of view, width,
// height; none when the block's width or height is 0.
std::optional<std::array<double, 10>> camera_out(const KitAnchor& anchor, const korvex_protocol::Camera& camera);

// move_x, move_y, pitch, yaw, the input word; none unless possessed.
std::optional<std::array<double, 5>> input_out(const KitAnchor& anchor, const korvex_protocol::InputState& input);

korvex_protocol::View view_block(const KitAnchor& anchor, Point eye);
korvex_protocol::Pose pose_block(const KitAnchor& anchor, Point body, double body_yaw);

}  // namespace korvex_unreal::coords
