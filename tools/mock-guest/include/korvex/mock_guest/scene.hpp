// The test guest's scene: a spinning cube the host can steer, an optional
// ramp and optional walkers that circle a point until the host steers them.
// Units are the host's: metres, y up, radians.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "korvex/guest/guest.hpp"
#include "korvex/mock_guest/options.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/records.hpp"
#include "korvex/protocol/world.hpp"

namespace korvex_mock_guest {

using korvex_protocol::Quat;

// 4 x 4, column by column; used with column vectors.
using Mat4 = std::array<float, 16>;

Mat4 mat4_identity();
Mat4 mat4_mul(const Mat4& a, const Mat4& b);
Mat4 translation(Vec3 t);
Mat4 rotation_x(float angle);
Mat4 rotation_y(float angle);
Mat4 scaling(Vec3 s);
// Right-handed look-at: world to camera, the camera looking along -z.
Mat4 look_at_rh(Vec3 eye, Vec3 target, Vec3 up);
// Right-handed projection, depth 0 at near and 1 at far.
Mat4 perspective_rh(float fov_degrees, float aspect, float near_plane, float far_plane);

struct WalkerState {
  std::optional<Vec3> target;
  Vec3 position;
  float yaw = 0;
  bool steered = false;
};

// One picture to draw: every object is the unit cube under its model matrix.
struct SceneFrame {
  std::vector<Mat4> models;
  Mat4 view{};
  float fov = 75.0f;
  float aspect = 16.0f / 9.0f;
  float near_plane = 0.05f;
  float far_plane = 1000.0f;
};

// The answer the host gets for an action or a spawn.
struct Reply {
  std::uint64_t request_id = 0;
  bool ok = false;
};

class Scene {
 public:
  explicit Scene(const MockGuestOptions& options);

  Vec3 cube() const { return cube_; }
  float cube_size() const { return size_; }
  const std::optional<Vec3>& ramp() const { return ramp_; }
  const std::optional<Vec3>& npc_centre() const { return npcs_; }
  const std::vector<WalkerState>& walkers() const { return walkers_; }
  std::uint64_t chunks_received() const { return chunks_; }
  std::uint64_t triangles_received() const { return triangles_; }

  // "stop" and "move_to" for walker entity - 101; anything else is not ok.
  Reply action(const korvex_protocol::Action& action);
  void collision_received(std::uint64_t triangle_count);

  // Possession: the host's input moves the cube at 3 units per second.
  void possess(const korvex_protocol::InputState& input, float dt);
  // Circling walkers follow the scene time t; steered ones walk to their target.
  void move_walkers(float t, float dt);

  // The walkers as the host receives them, and as the guest library reports them.
  std::vector<korvex_protocol::EntityInfo> walker_entities() const;
  std::vector<korvex_guest::EntityReport> walker_reports() const;
  SceneFrame frame(float t, const std::optional<korvex_protocol::Camera>& camera, std::uint32_t width,
                   std::uint32_t height) const;
  korvex_protocol::Transform pose(float t) const;

 private:
  Vec3 cube_;
  float size_;
  std::optional<Vec3> ramp_;
  std::optional<Vec3> npcs_;
  std::vector<WalkerState> walkers_;
  std::string walker_kind_;                // the kind walker_reports() point into
  std::vector<std::string> walker_names_;  // the names walker_reports() point into
  std::uint64_t chunks_ = 0;
  std::uint64_t triangles_ = 0;
};

// Where the walkers stand before the first frame.
std::vector<WalkerState> walkers_at_start(std::uint64_t count, Vec3 centre);

// Shortest text that reads back as the same float, at least one decimal: "4.0", "0.25".
std::string float_text(float value);

}  // namespace korvex_mock_guest
