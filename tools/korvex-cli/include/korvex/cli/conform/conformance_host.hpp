// The conformance host: Korvex's side of the guest protocol as `router
// conform` plays it for one running game. It owns a guest link (korvex-host's
// GuestLink), as the engine's view does, and takes the game's messages under
// the same rules: chunks of another size than the host's are refused, the
// answers to requests are kept by the link. Each tick moves the test camera
// (keeping the last 24 cameras) and runs the link's frame (both host
// heartbeats, the camera, the game's messages into the window's
// ObservationTally), then takes the game's newest picture of layer 0 (and,
// while a picture-lag check runs, analyses it) and notes pose changes. The
// checks tick for a time with `tick_for`, each window with a fresh tally.
//
//   ConformanceHost host(discovery);                 // a table the run made
//   if (auto error = host.open(game_id, host_adapter_luid())) ...;
//   ObservationTally tally = tick_for(host, seconds(10), [](const ObservationTally&) { return false; });
//   if (tally.frames > 0) ...
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/tool_link.hpp"
#include "korvex/tooling/picture_lag/camera_math.hpp"
#include "korvex/host/guest_link.hpp"

namespace korvex_protocol {
class HostDiscovery;
}  // namespace korvex_protocol

namespace korvex_tooling::picture_lag {
class CollisionModel;
}

namespace korvex_cli::conform {

using Clock = std::chrono::steady_clock;
using Vec3f = std::array<float, 3>;

// The test camera's picture, field of view and planes, as the Camera block carries them.
inline constexpr float CAMERA_FOV = 70.0f;
inline constexpr float CAMERA_ASPECT = 1.7777778f;
inline constexpr std::uint32_t CAMERA_WIDTH = 640;
inline constexpr std::uint32_t CAMERA_HEIGHT = 360;
// How many sent cameras the host remembers.
inline constexpr std::size_t CAMERA_HISTORY = 24;
// The pause between ticks.
inline constexpr std::chrono::milliseconds TICK_PAUSE{16};

struct SeenEntity {
  std::string kind;
  std::uint64_t id = 0;
  Vec3f position{};
};

// What the ticks of one window saw. The answers to requests are the link's
// (GuestLink::request_result, take_query_reply).
struct ObservationTally {
  std::vector<SeenEntity> entities;  // the latest entity list
  std::uint64_t frames = 0;
  std::uint64_t stamp_lag_sum = 0;
  std::uint64_t collision_chunks = 0;
  std::uint64_t entity_lists = 0;
  std::uint64_t max_entities = 0;
  std::uint64_t pose_updates = 0;
  std::uint64_t mesh_parts = 0;

  bool has_something() const { return frames + collision_chunks + entity_lists + pose_updates + mesh_parts != 0; }
};

enum class CameraPath { SlowOrbit, FastOrbit, Turning };

struct CameraMode {
  CameraPath path = CameraPath::SlowOrbit;
  Clock::time_point start{};  // Turning: when the mode began
  float base_yaw = 0;         // Turning: radians
  bool sway = false;          // Turning: the eye sways too
};

// The view matrix (world to camera) and the world matrix of the test camera
// `t` seconds after the host's start, at `now` for Turning.
struct CameraPose {
  korvex_tooling::picture_lag::Matrix4 view;
  korvex_tooling::picture_lag::Matrix4 world;
};
CameraPose camera_pose(const CameraMode& mode, float t, Clock::time_point now);
// The look-at view matrix of an eye looking at a target, world up +Y.
korvex_tooling::picture_lag::Matrix4 look_at(const Vec3f& eye, const Vec3f& target);

// True when a port text begins with "layer:" and holds "depth" after it.
bool port_has_depth(std::string_view port);

struct PictureCheck;  // a running picture-lag check (picture_check.hpp)

class ConformanceHost final : private ToolLinkOwner {
 public:
  explicit ConformanceHost(korvex_protocol::HostDiscovery& discovery);
  ~ConformanceHost() override;
  ConformanceHost(const ConformanceHost&) = delete;
  ConformanceHost& operator=(const ConformanceHost&) = delete;

  // Makes the link's channel for the game (with the adapter's LUID) and offers
  // it; the error text, or none.
  std::optional<std::string> open(const std::string& game_id, korvex_platform::d3d12::Luid adapter);
  void tick(ObservationTally& tally);

  korvex_host::GuestLink& link() { return link_; }
  void set_camera_mode(const CameraMode& mode) { mode_ = mode; }
  const CameraMode& camera_mode() const { return mode_; }
  std::uint64_t tick_count() const { return tick_count_; }
  const korvex_tooling::picture_lag::CollisionModel& collision() const { return *collision_; }

  // A picture-lag check runs while one is installed.
  void install_picture_check(std::unique_ptr<PictureCheck> check);
  std::unique_ptr<PictureCheck> take_picture_check();
  PictureCheck* picture_check() { return check_.get(); }
  // Runs at the start of every window of ticks (tick_for): the run shows
  // there the lines it has decided so far.
  void set_window_start(std::function<void()> hook) { window_start_ = std::move(hook); }
  void window_start() const {
    if (window_start_) window_start_();
  }

 private:
  void follow_layer_set();
  void take_frame(ObservationTally& tally);

  // What the link hands over, into the tally of the tick that runs.
  bool takes_collision() override { return true; }
  korvex_host::ChunkIntake collision_chunk(const korvex_protocol::CollisionChunk& chunk) override;
  korvex_host::ListIntake entity_list(const korvex_protocol::EntityList& list,
                                      korvex_core::entity::EntityListAssembler& assembler) override;
  void mesh_part(const korvex_protocol::MeshPart& part) override;

  Clock::time_point start_;
  CameraMode mode_;
  std::uint64_t tick_count_ = 0;
  std::vector<std::pair<std::uint64_t, korvex_tooling::picture_lag::Matrix4>> history_;  // id, world; oldest first
  bool layer_present_ = false;
  std::uint32_t layer_generation_ = 0;
  std::uint32_t layer_buffers_ = 0;
  std::uint64_t layer_sequence_ = 0;
  std::uint64_t last_frame_ = 0;
  std::uint64_t pose_sequence_ = 0;
  std::unique_ptr<korvex_tooling::picture_lag::CollisionModel> collision_;
  std::unique_ptr<PictureCheck> check_;
  ObservationTally* tally_ = nullptr;  // during a tick's link frame
  std::function<void()> window_start_;
  korvex_host::GuestLink link_;
};

// Ticks for `length` (a tick, then a 16 ms pause), ending early when `done`
// holds; `done` is asked before every tick. The host's window-start hook runs
// first. Gives the window's tally.
using TallyCondition = std::function<bool(const ObservationTally&)>;
ObservationTally tick_for(ConformanceHost& host, Clock::duration length, const TallyCondition& done = {});

}  // namespace korvex_cli::conform
