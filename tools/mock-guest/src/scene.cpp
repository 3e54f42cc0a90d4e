// The test guest's scene: the cube moved by input, walkers on their circles,
// and the camera's matrices.
#include "korvex/mock_guest/scene.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include "korvex/protocol/names.hpp"

namespace korvex_mock_guest {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float WALK_RADIUS = 1.5f;
// At a radius of 1.5 m this turn gives 0.6 * 1.5 = 0.9 m/s along the circle, slower than a steered
// walk.
constexpr float WALK_TURN = 0.6f;   // rad/s around the circle
constexpr float WALK_SPEED = 1.5f;  // m/s toward a target
constexpr float CUBE_SPEED = 3.0f;  // m/s at full input
// Walker i has the entity id FIRST_WALKER + i, and action() subtracts the same base to get back to
// the index.
constexpr std::uint64_t FIRST_WALKER = 101;
constexpr float TILT_COS = 0.978148f;  // cos 12°
constexpr float TILT_SIN = 0.207912f;  // sin 12°

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 normalise(Vec3 v) {
  float length = std::sqrt(dot(v, v));
  // A zero vector comes back unchanged, which avoids dividing by zero; the result then does not
  // have length 1.
  return length > 0 ? Vec3{v.x / length, v.y / length, v.z / length} : v;
}

Vec3 on_circle(Vec3 centre, float angle) {
  return {centre.x + WALK_RADIUS * std::cos(angle), centre.y, centre.z + WALK_RADIUS * std::sin(angle)};
}

std::string walker_name(std::size_t i) { return "Walker " + std::to_string(i + 1); }
constexpr float WALKER_WIDTH = 0.6f, WALKER_HEIGHT = 1.8f, WALKER_MAX_HEALTH = 20.0f;
constexpr std::uint32_t WALKER_TEAM = 1;
// Repeats in threes: walkers 0, 1 and 2 have 20, 13 and 6, and walker 3 has 20 again.
float walker_health(std::size_t i) { return WALKER_MAX_HEALTH - 7.0f * static_cast<float>(i % 3); }

}  // namespace

Mat4 mat4_identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Matrices are stored column by column, element (row, col) at col * 4 + row. The product applies b
// to a point first and then a, so the order of the arguments matters.
Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
      out[col * 4 + row] = sum;
    }
  }
  return out;
}

Mat4 translation(Vec3 t) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1}; }

Mat4 rotation_x(float a) {
  float c = std::cos(a), s = std::sin(a);
  return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

// Positive angles turn +z towards +x. A body whose front is -z therefore faces -x at PI / 2, the
// convention that possess() and move_walkers() also follow.
Mat4 rotation_y(float a) {
  float c = std::cos(a), s = std::sin(a);
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

Mat4 scaling(Vec3 s) { return {s.x, 0, 0, 0, 0, s.y, 0, 0, 0, 0, s.z, 0, 0, 0, 0, 1}; }

// The rows of the rotation part are right, up and backward, so the camera looks along its own -z.
// `up` must not be parallel to the line of sight, or the cross product is zero and the matrix
// loses an axis.
Mat4 look_at_rh(Vec3 eye, Vec3 target, Vec3 up) {
  Vec3 f = normalise(sub(target, eye));
  Vec3 s = normalise(cross(f, up));
  Vec3 u = cross(s, f);
  return {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

Mat4 perspective_rh(float fov_degrees, float aspect, float near_plane, float far_plane) {
  // Degrees * PI / 360 is half the angle in radians: 75 degrees gives tan(37.5 degrees) = 0.767
  // and f = 1.303.
  float f = 1.0f / std::tan(fov_degrees * PI / 360.0f);
  Mat4 p{};
  p[0] = f / aspect;                                          // row 0, column 0
  p[5] = f;                                                   // row 1, column 1
  // Together with p[11] and p[14] this gives depth 0 at the near plane and 1 at the far plane
  // after the division by w, the range Direct3D expects. The two planes must differ, or the
  // divisor is zero.
  p[10] = far_plane / (near_plane - far_plane);               // row 2, column 2
  p[11] = -1.0f;                                              // row 3, column 2
  p[14] = near_plane * far_plane / (near_plane - far_plane);  // row 2, column 3
  return p;
}

std::vector<WalkerState> walkers_at_start(std::uint64_t count, Vec3 centre) {
  std::vector<WalkerState> walkers;
  walkers.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Even spacing: three walkers start at 0, 120 and 240 degrees. PI - a turns each one along the
    // tangent, the way it will walk; move_walkers() gives the same pose at t = 0.
    float a = static_cast<float>(i) * 2.0f * PI / static_cast<float>(count);
    walkers.push_back({std::nullopt, on_circle(centre, a), PI - a, false});
  }
  return walkers;
}

std::string float_text(float value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, error == std::errc{} ? end : buffer);
  // The shortest form of a whole number has no point, so 2 becomes "2.0" while 0.5 stays as it is.
  // Infinity and NaN keep their words.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

Scene::Scene(const MockGuestOptions& options)
    : cube_(options.cube),
      size_(options.size),
      ramp_(options.ramp),
      npcs_(options.npcs),
      walker_kind_(options.npc_kind) {
  if (npcs_) walkers_ = walkers_at_start(options.npc_count, *npcs_);
  // Names are built once and share the index of walkers_, so the two vectors must keep the same
  // length and order.
  for (std::size_t i = 0; i < walkers_.size(); ++i) walker_names_.push_back(walker_name(i));
}

Reply Scene::action(const korvex_protocol::Action& action) {
  Reply reply{action.request_id, false};
  // The lower bound is tested first because the ids are unsigned: 100 - 101 would wrap to a huge
  // number. Id 103 gives index 2; an unknown id or action is answered with ok = false.
  if (action.entity < FIRST_WALKER || action.entity - FIRST_WALKER >= walkers_.size()) return reply;
  WalkerState& walker = walkers_[static_cast<std::size_t>(action.entity - FIRST_WALKER)];
  std::string name = korvex_protocol::names::read_fixed(action.action);
  if (name == "stop") {
    walker.target.reset();
    // Steered without a target means standing still; the flag takes the walker off its circle in
    // move_walkers().
    walker.steered = true;
    reply.ok = true;
  } else if (name == "move_to") {
    walker.target = Vec3{action.args[0], action.args[1], action.args[2]};
    walker.steered = true;
    reply.ok = true;
  }
  return reply;
}

void Scene::collision_received(std::uint64_t triangle_count) {
  chunks_ += 1;
  triangles_ += triangle_count;
}

void Scene::possess(const korvex_protocol::InputState& input, float dt) {
  if ((input.flags & korvex_protocol::InputFlags::POSSESSED) == 0) return;
  float m = input.move_x, f = input.move_y, yaw = input.look_yaw;
  // At yaw 0, forward input moves the cube along -z and sideways input along +x; yaw turns both
  // directions. Full forward input for 0.1 s moves it 0.3 m.
  cube_.x += CUBE_SPEED * dt * (m * std::cos(yaw) - f * std::sin(yaw));
  cube_.z += CUBE_SPEED * dt * (-m * std::sin(yaw) - f * std::cos(yaw));
}

void Scene::move_walkers(float t, float dt) {
  if (!npcs_) return;
  float n = static_cast<float>(walkers_.size());
  float step = WALK_SPEED * dt;
  for (std::size_t i = 0; i < walkers_.size(); ++i) {
    WalkerState& w = walkers_[i];
    if (!w.steered) {
      // The angle comes from the absolute time, not from the last position, so uneven frame times
      // add no drift.
      float a = static_cast<float>(i) * 2.0f * PI / n + WALK_TURN * t;
      w.position = on_circle(*npcs_, a);
      w.yaw = PI - a;
      continue;
    }
    if (!w.target) continue;
    Vec3 target = *w.target;
    float dx = target.x - w.position.x, dz = target.z - w.position.z;
    float dist = std::sqrt(dx * dx + dz * dz);
    // Snapping when the step covers the rest prevents overshoot, and also catches a distance of 0
    // before the divisions below. A target straight above or below is therefore reached in one
    // step.
    if (step >= dist) {
      w.position = target;
      w.target.reset();
      continue;
    }
    w.position.x += step * dx / dist;
    w.position.z += step * dz / dist;
    // Height closes by the same fraction as the horizontal distance, so both arrive together: a
    // step of 0.15 m with 1.5 m left closes a tenth of the gap.
    w.position.y += (target.y - w.position.y) * step / dist;
    w.yaw = std::atan2(-dx, -dz);
  }
}

std::vector<korvex_protocol::EntityInfo> Scene::walker_entities() const {
  std::vector<korvex_protocol::EntityInfo> list;
  list.reserve(walkers_.size());
  for (std::size_t i = 0; i < walkers_.size(); ++i) {
    const WalkerState& w = walkers_[i];
    korvex_protocol::EntityInfo e{};
    e.entity = FIRST_WALKER + i;
    e.transform.position = w.position;
    // A quaternion (x, y, z, w) for a turn about y, hence the half angles. The bounds below start
    // at y = 0, so the position is at the walker's feet.
    e.transform.rotation = {0, std::sin(w.yaw / 2), 0, std::cos(w.yaw / 2)};
    e.transform.scale = {1, 1, 1};
    e.bounds_min = {-WALKER_WIDTH / 2, 0, -WALKER_WIDTH / 2};
    e.bounds_max = {WALKER_WIDTH / 2, WALKER_HEIGHT, WALKER_WIDTH / 2};
    e.health = walker_health(i);
    e.max_health = WALKER_MAX_HEALTH;
    e.team = WALKER_TEAM;
    korvex_protocol::names::write_fixed(e.kind, walker_kind_);
    korvex_protocol::names::write_fixed(e.name, walker_names_[i]);
    list.push_back(e);
  }
  return list;
}

std::vector<korvex_guest::EntityReport> Scene::walker_reports() const {
  std::vector<korvex_guest::EntityReport> list;
  list.reserve(walkers_.size());
  for (std::size_t i = 0; i < walkers_.size(); ++i) {
    const WalkerState& w = walkers_[i];
    list.push_back({.id = FIRST_WALKER + i,
                    .kind = walker_kind_,
                    .name = walker_names_[i],
                    .position = w.position,
                    .yaw = w.yaw,
                    .width = WALKER_WIDTH,
                    .height = WALKER_HEIGHT,
                    .depth = WALKER_WIDTH,
                    .health = walker_health(i),
                    .max_health = WALKER_MAX_HEALTH,
                    .team = WALKER_TEAM});
  }
  return list;
}

SceneFrame Scene::frame(float t, const std::optional<korvex_protocol::Camera>& camera, std::uint32_t width,
                        std::uint32_t height) const {
  SceneFrame frame;
  // Read from right to left: scale, turn about x, turn about y, then move. pose() describes the
  // same motion, so the rates 0.9 and 0.6 must change there too.
  frame.models.push_back(mat4_mul(mat4_mul(mat4_mul(translation(cube_), rotation_y(0.9f * t)), rotation_x(0.6f * t)),
                                  scaling({size_, size_, size_})));
  if (ramp_) {
    // The columns are the ramp's scaled axes, 5 by 0.4 by 2.5, turned 12 degrees about z so that
    // the +x end points down.
    frame.models.push_back({5 * TILT_COS, -5 * TILT_SIN, 0, 0, 0.4f * TILT_SIN, 0.4f * TILT_COS, 0, 0, 0, 0, 2.5f, 0,
                            ramp_->x, ramp_->y, ramp_->z, 1});
  }
  for (const WalkerState& w : walkers_) {
    float c = std::cos(w.yaw), s = std::sin(w.yaw);
    // The same size as WALKER_WIDTH and WALKER_HEIGHT; the 0.9 is half the height and lifts the
    // box from its feet to its centre.
    frame.models.push_back({0.6f * c, 0, -0.6f * s, 0, 0, 1.8f, 0, 0, 0.6f * s, 0, 0.6f * c, 0, w.position.x,
                            w.position.y + 0.9f, w.position.z, 1});
  }
  if (camera) {
    std::copy(camera->view.begin(), camera->view.end(), frame.view.begin());
    frame.fov = camera->fov;
    frame.aspect = camera->aspect;
    frame.near_plane = camera->near_plane;
    frame.far_plane = camera->far_plane;
  } else {
    frame.view = look_at_rh({0, 1.6f, 2}, cube_, {0, 1, 0});
    frame.fov = 75.0f;
    // A height of 0, as with an empty window, gives a square aspect instead of a division by zero.
    frame.aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    frame.near_plane = 0.05f;
    frame.far_plane = 1000.0f;
  }
  return frame;
}

korvex_protocol::Transform Scene::pose(float t) const {
  float a = 0.45f * t, b = 0.3f * t;
  korvex_protocol::Transform transform;
  transform.position = cube_;
  // The product of the turn about y and the turn about x, written out. The angles are half of
  // those in frame(): 0.45 * t for 0.9 * t and 0.3 * t for 0.6 * t.
  transform.rotation = {std::cos(a) * std::sin(b), std::sin(a) * std::cos(b), -std::sin(a) * std::sin(b),
                        std::cos(a) * std::cos(b)};
  transform.scale = {size_, size_, size_};
  return transform;
}

}  // namespace korvex_mock_guest
