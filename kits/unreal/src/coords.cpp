// The conversions, in 64-bit floats; results that go into shared blocks are
// narrowed to 32-bit floats at the end.
#include "coords.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvex_unreal::coords {

namespace {

// Converts points, directions and rotations between the two frames, and builds the camera, input,
// view and pose values from them. Each conversion swaps axes so that host -z becomes forward, x
// right and y up, and turns by the anchor's yaw; points are also scaled and shifted. The functions
// keep no state, so the caller must pass the same anchor for values that belong together.
constexpr double DEG = std::numbers::pi / 180.0;
constexpr double UNITS = 100.0;

}  // namespace

// With the anchor at yaw 90, the host point (0, 0, -1) gives u = 100 and v = 0, and lands 100
// units along game y from the anchor.
Point host_to_game(const KitAnchor& a, Point h) {
  const double c = std::cos(a.yaw * DEG), s = std::sin(a.yaw * DEG);
  const double u = -UNITS * h.z, v = UNITS * h.x;
  return {a.x + c * u - s * v, a.y + s * u + c * v, a.z + UNITS * h.y};
}

// The exact inverse of host_to_game: it takes off the anchor's position, then applies the
// transposed rotation. At yaw 90 an offset of (0, 100) comes back as host z = -1.
Point game_to_host(const KitAnchor& a, Point g) {
  const double c = std::cos(a.yaw * DEG), s = std::sin(a.yaw * DEG);
  const double dx = g.x - a.x, dy = g.y - a.y;
  return {(c * dy - s * dx) / UNITS, (g.z - a.z) / UNITS, -(c * dx + s * dy) / UNITS};
}

// Directions get neither the anchor's position nor the scale, so a unit vector stays a unit
// vector.
Point host_vector_to_game(const KitAnchor& a, Point h) {
  const double c = std::cos(a.yaw * DEG), s = std::sin(a.yaw * DEG);
  const double u = -h.z, v = h.x;
  return {c * u - s * v, s * u + c * v, h.y};
}

// The result lies between -180 and 180. A vertical direction has no yaw of its own and gives the
// atan2 of two zeros rather than an error.
double game_yaw(Point d) { return std::atan2(d.y, d.x) / DEG; }

// The horizontal length can't be negative, so the result stays within -90 to 90, and the direction
// need not be normalised.
double game_pitch(Point d) { return std::atan2(d.z, std::sqrt(d.x * d.x + d.y * d.y)) / DEG; }

double yaw_of_host_rotation(const KitAnchor& anchor, const korvex_protocol::Quat& q) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  // This is (0, 0, -1) turned by the quaternion, which must be of unit length. The y part is left
  // at 0 because it feeds only the game's z, which the yaw ignores. The identity rotation gives
  // the anchor's own yaw.
  const Point forward{-2.0 * (x * z + w * y), 0.0, 2.0 * (x * x + y * y) - 1.0};
  return game_yaw(host_vector_to_game(anchor, forward));
}

Quaternion game_rotation_to_host(const KitAnchor& anchor, double pitch, double yaw, double roll) {
  // Only the yaw is taken relative to the anchor, since the anchor turns about the vertical axis
  // alone.
  const double p = pitch * DEG, y = (yaw - anchor.yaw) * DEG, r = roll * DEG;
  const double sp = std::sin(p), cp = std::cos(p), sy = std::sin(y), cy = std::cos(y), sr = std::sin(r),
               cr = std::cos(r);
  // The object's forward, right and up axes in game coordinates, after roll, pitch and yaw.
  const Point fx{cp * cy, cp * sy, sp};
  const Point ry{sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, -sr * cp};
  const Point uz{-(cr * sp * cy + sr * sy), cy * sr - cr * sp * sy, cr * cp};
  auto to_host = [](Point g) { return Point{g.y, g.z, -g.x}; };
  const Point c0 = to_host(ry), c1 = to_host(uz), f = to_host(fx);
  // Host z points backwards, so the third matrix column is the negated forward axis.
  const Point c2{-f.x, -f.y, -f.z};
  // R[row][column]
  const double R[3][3] = {{c0.x, c1.x, c2.x}, {c0.y, c1.y, c2.y}, {c0.z, c1.z, c2.z}};
  Quaternion q;
  const double t = R[0][0] + R[1][1] + R[2][2];
  // Each branch divides by four times a quaternion component that can't be near zero in that case.
  // A relative yaw of 180 has trace -1 and takes the R[1][1] branch: k = 4 and y = 1.
  if (t > 0) {
    const double k = 2.0 * std::sqrt(t + 1.0);
    q = {(R[2][1] - R[1][2]) / k, (R[0][2] - R[2][0]) / k, (R[1][0] - R[0][1]) / k, k / 4.0};
  } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
    const double k = 2.0 * std::sqrt(1.0 + R[0][0] - R[1][1] - R[2][2]);
    q = {k / 4.0, (R[0][1] + R[1][0]) / k, (R[0][2] + R[2][0]) / k, (R[2][1] - R[1][2]) / k};
  } else if (R[1][1] > R[2][2]) {
    const double k = 2.0 * std::sqrt(1.0 + R[1][1] - R[0][0] - R[2][2]);
    q = {(R[0][1] + R[1][0]) / k, k / 4.0, (R[1][2] + R[2][1]) / k, (R[0][2] - R[2][0]) / k};
  } else {
    const double k = 2.0 * std::sqrt(1.0 + R[2][2] - R[0][0] - R[1][1]);
    q = {(R[0][2] + R[2][0]) / k, (R[1][2] + R[2][1]) / k, k / 4.0, (R[1][0] - R[0][1]) / k};
  }
  // Removes rounding error from the result; the lower bound keeps the division away from zero.
  const double length = std::max(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1e-12);
  return {q.x / length, q.y / length, q.z / length, q.w / length};
}

std::optional<std::array<double, 10>> camera_out(const KitAnchor& anchor, const korvex_protocol::Camera& camera) {
  if (camera.width == 0 || camera.height == 0) return std::nullopt;
  const auto& m = camera.camera;
  // The matrix is stored column by column: elements 4 to 6 are the up axis, 8 to 10 the backward
  // axis and 12 to 14 the position.
  const Point up{m[4], m[5], m[6]};
  const Point back{m[8], m[9], m[10]};
  const Point position = host_to_game(anchor, {m[12], m[13], m[14]});
  Point f = host_vector_to_game(anchor, {-back.x, -back.y, -back.z});
  const double length = std::max(std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z), 1e-12);
  f = {f.x / length, f.y / length, f.z / length};
  const double yaw = std::atan2(f.y, f.x);
  const double pitch = std::atan2(f.z, std::sqrt(f.x * f.x + f.y * f.y));
  const Point u = host_vector_to_game(anchor, up);
  // Roll is the angle of the camera's up axis measured against the right and up axes that the same
  // yaw and pitch would have without roll, so a level camera gives 0.
  const double roll = std::atan2(std::cos(yaw) * u.y - std::sin(yaw) * u.x,
                                 std::cos(pitch) * u.z - std::sin(pitch) * (std::cos(yaw) * u.x + std::sin(yaw) * u.y));
  // Turns the vertical field of view into a horizontal one. The aspect scales the tangent, not the
  // angle: 90 degrees at 16:9 gives about 121, not 160.
  const double hfov = 2.0 * std::atan(std::tan(double(camera.fov) * DEG / 2.0) * double(camera.aspect));
  return std::array<double, 10>{double(camera.camera_id),
                                position.x,
                                position.y,
                                position.z,
                                pitch / DEG,
                                yaw / DEG,
                                roll / DEG,
                                hfov / DEG,
                                double(camera.width),
                                double(camera.height)};
}

std::optional<std::array<double, 5>> input_out(const KitAnchor& anchor, const korvex_protocol::InputState& input) {
  if ((input.flags & korvex_protocol::InputFlags::POSSESSED) == 0) return std::nullopt;
  const double psi = input.look_yaw, theta = input.look_pitch;
  // Look angles are in radians. Zero for both looks along host -z, and a positive yaw turns left:
  // a quarter turn gives host -x, which is game yaw -90 with the anchor at 0.
  const Point look{-std::sin(psi) * std::cos(theta), std::sin(theta), -std::cos(psi) * std::cos(theta)};
  const Point g = host_vector_to_game(anchor, look);
  return std::array<double, 5>{input.move_x, input.move_y, game_pitch(g), game_yaw(g), double(input.buttons)};
}

korvex_protocol::View view_block(const KitAnchor& anchor, Point eye) {
  const Point h = game_to_host(anchor, eye);
  korvex_protocol::View view{};
  view.eye = {float(h.x), float(h.y), float(h.z)};
  view.flags = korvex_protocol::ViewFlags::IN_WORLD;
  return view;
}

// The body turns only about the vertical axis, so pitch and roll go in as 0.
korvex_protocol::Pose pose_block(const KitAnchor& anchor, Point body, double body_yaw) {
  const Point h = game_to_host(anchor, body);
  const Quaternion q = game_rotation_to_host(anchor, 0.0, body_yaw, 0.0);
  korvex_protocol::Pose pose{};
  pose.transform.position = {float(h.x), float(h.y), float(h.z)};
  pose.transform.rotation = {float(q.x), float(q.y), float(q.z), float(q.w)};
  pose.transform.scale = {0, 0, 0};
  return pose;
}

}  // namespace korvex_unreal::coords
