// The conformance host's tick and its test camera. The discovery table is the
// run's; the link reads the game's messages and hands the host what passed
// its rules; the guest's layer buffers are taken and handed back in the same
// tick, and everything read from the guest's side goes through the link's
// guarded, sequence-locked readers.
#include "korvex/cli/conform/conformance_host.hpp"

#include <cmath>
#include <thread>

#include "korvex/cli/conform/picture_check.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_cli::conform {

namespace {

namespace kp = korvex_protocol;

constexpr float TWO_PI = 6.28318530718f;
constexpr float NEAR_PLANE = 0.05f;
constexpr float FAR_PLANE = 1000.0f;
// What a window keeps of a game's lists, whatever it sends.
constexpr std::size_t MOST_ENTITIES = 65536;

Vec3f normalise(const Vec3f& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0) return v;
  return {v[0] / length, v[1] / length, v[2] / length};
}
Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<float>(to - from).count();
}

}  // namespace

// Builds a right-handed view matrix whose camera looks along its own -Z. With the eye at (0, 1.7,
// 0) and the target at (0, 1.7, -10), z is (0, 0, 1), x is (1, 0, 0), y is (0, 1, 0) and the
// translation is (0, -1.7, 0). The target must not lie straight above or below the eye: x would
// then be the zero vector, which normalise passes on unchanged, and the matrix would no longer be
// a rotation.
korvex_tooling::picture_lag::Matrix4 look_at(const Vec3f& eye, const Vec3f& target) {
  const Vec3f z = normalise({eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]});
  const Vec3f x = normalise(cross({0, 1, 0}, z));
  const Vec3f y = cross(z, x);
  // Rows X, Y, Z, stored column by column.
  return {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1};
}

// t is the time in seconds since the host was made and drives the two orbits. Turning ignores it
// and counts from mode.start, so each new mode begins at the same point of its movement.
CameraPose camera_pose(const CameraMode& mode, float t, Clock::time_point now) {
  Vec3f eye{0, 1.7f, 0};
  Vec3f target{};
  switch (mode.path) {
    case CameraPath::SlowOrbit: {
      const float a = t * TWO_PI / 20;
      target = {10 * std::sin(a), 1.7f, -10 * std::cos(a)};
      break;
    }
    case CameraPath::FastOrbit: {
      // One turn in 5 s, or 72 degrees a second, with the eye sliding up to 0.8 to either side and
      // the target's height swinging between -2.8 and 2.2.
      const float a = t * TWO_PI / 5;
      const float s = 0.8f * std::sin(2 * t);
      eye = {s, 1.7f, 0};
      target = {10 * std::sin(a) + s, 2.5f * std::sin(3 * t) - 0.3f, -10 * std::cos(a)};
      break;
    }
    case CameraPath::Turning: {
      // Stays 0 for the first second after mode.start, which holds the camera still, then grows by
      // TWO_PI a second. Yaw then swings 25 degrees to either side of base_yaw in a 2 s cycle, and
      // pitch 10 degrees around -5 in a 1.3 s cycle. The sines start at 0, so the movement doesn't
      // begin with a jump.
      const float e = std::max(seconds_between(mode.start, now) - 1, 0.0f) * TWO_PI;
      const float yaw = mode.base_yaw + 0.43633232f * std::sin(0.5f * e);
      const float pitch = 0.17453292f * std::sin(e / 1.3f) - 0.08726646f;
      if (mode.sway) eye = {0.6f * std::sin(e / 1.7f), 1.7f, 0.3f * std::sin(e / 2.3f)};
      target = {eye[0] + 10 * std::sin(yaw) * std::cos(pitch), eye[1] + 10 * std::sin(pitch),
                eye[2] - 10 * std::cos(yaw) * std::cos(pitch)};
      break;
    }
  }
  const auto view = look_at(eye, target);
  return {view, korvex_tooling::picture_lag::rigid_inverse(view)};
}

bool port_has_depth(std::string_view port) {
  constexpr std::string_view LAYER = "layer:";
  return port.starts_with(LAYER) && port.substr(LAYER.size()).find("depth") != std::string_view::npos;
}

ConformanceHost::ConformanceHost(kp::HostDiscovery& discovery)
    : start_(Clock::now()),
      collision_(std::make_unique<korvex_tooling::picture_lag::CollisionModel>()),
      link_(*this, discovery) {}

ConformanceHost::~ConformanceHost() = default;

std::optional<std::string> ConformanceHost::open(const std::string& game_id, korvex_platform::d3d12::Luid adapter) {
  link_.set_game_id(game_id);
  if (auto error = link_.open(adapter.low, adapter.high)) return error;
  link_.wait_for_guest();
  return std::nullopt;
}

void ConformanceHost::install_picture_check(std::unique_ptr<PictureCheck> check) { check_ = std::move(check); }
std::unique_ptr<PictureCheck> ConformanceHost::take_picture_check() { return std::move(check_); }

void ConformanceHost::tick(ObservationTally& tally) {
  // The tick number is also the camera id, starting at 1. A frame that carries the id back can be
  // matched to its pose in history_ and its age counted in ticks.
  ++tick_count_;

  const auto now = Clock::now();
  const CameraPose pose = camera_pose(mode_, seconds_between(start_, now), now);
  history_.emplace_back(tick_count_, pose.world);
  while (history_.size() > CAMERA_HISTORY) history_.erase(history_.begin());
  kp::Camera camera{};
  camera.camera_id = tick_count_;
  camera.view = pose.view;
  camera.camera = pose.world;
  camera.fov = CAMERA_FOV;
  camera.aspect = CAMERA_ASPECT;
  camera.near_plane = NEAR_PLANE;
  camera.far_plane = FAR_PLANE;
  camera.width = CAMERA_WIDTH;
  camera.height = CAMERA_HEIGHT;
  // The heartbeats, the camera, and the game's messages into the tally.
  tally_ = &tally;
  // tally_ is set for this call alone; the message handlers below find it null at other times and
  // ignore what they are given.
  link_.frame(camera, true);
  tally_ = nullptr;

  follow_layer_set();
  take_frame(tally);

  if (auto sequence = link_.pose_sequence(); sequence && *sequence != pose_sequence_) {
    pose_sequence_ = *sequence;
    ++tally.pose_updates;
  }
}

void ConformanceHost::follow_layer_set() {
  const std::uint64_t sequence = link_.layer_set_sequence();
  if (sequence != layer_sequence_) {
    layer_sequence_ = sequence;
    auto set = link_.read_layer_set();
    layer_present_ = set && set->layers[0].kind != 0;
    if (layer_present_) {
      layer_generation_ = set->layers[0].generation;
      layer_buffers_ = set->layers[0].buffer_count;
    }
    // Frame ids are compared within one set; the old set's last id must not hold back the frames
    // of the new one.
    last_frame_ = 0;
  }
  // Tested on each tick, not just when the sequence moves, so a source that couldn't be opened is
  // tried again on the next one.
  if (check_ && layer_present_ && check_->source.generation != layer_generation_) {
    // A new set of buffers: the old source stays when the new one can't be opened.
    auto reopened = open_picture_source(link_);
    if (reopened && *reopened) check_->source = std::move(**reopened);
  }
}

void ConformanceHost::take_frame(ObservationTally& tally) {
  if (!layer_present_) return;
  // Without a check no pixels are read, so the largest value lets any frame count as finished.
  const std::uint64_t completed = check_ ? completed_value(check_->source) : UINT64_MAX;
  const std::uint32_t count = kp::layers::usable_buffers(layer_buffers_);
  std::optional<kp::layers::Acquired> taken;
  (void)link_.with_layer_buffers([&](kp::LayerBufferTable& table) {
    taken = kp::layers::acquire_newest(table, 0, count, layer_generation_, last_frame_, completed);
  });
  if (!taken) return;
  // Kept at 0 for an id that isn't behind the tick count, since the unsigned subtraction would
  // wrap. At tick 120 a frame stamped 117 adds 3.
  const std::uint64_t stamp_lag = tick_count_ > taken->camera_id ? tick_count_ - taken->camera_id : 0;
  // When the new buffers couldn't be opened yet, the source still belongs to the old set: the
  // frame is then counted and released but not analysed.
  if (check_ && check_->source.generation == layer_generation_) {
    ++check_->counter;
    std::vector<korvex_tooling::picture_lag::HistoryCamera> history;
    history.reserve(history_.size());
    for (const auto& [id, world] : history_) history.push_back({world, id, CAMERA_FOV});
    analyse_frame(*check_, *collision_, history, tick_count_, *taken, mode_, Clock::now());
  }
  (void)link_.with_layer_buffers(
      [&](kp::LayerBufferTable& table) { kp::layers::release_buffer(table, 0, taken->index); });
  last_frame_ = taken->frame_id;
  ++tally.frames;
  tally.stamp_lag_sum += stamp_lag;
}

// The count goes to the current window's tally, while the chunk goes into collision_, which is
// kept from window to window.
korvex_host::ChunkIntake ConformanceHost::collision_chunk(const kp::CollisionChunk& chunk) {
  if (tally_ == nullptr) return korvex_host::ChunkIntake::ignored;
  ++tally_->collision_chunks;
  put_collision_chunk(*collision_, chunk);
  return korvex_host::ChunkIntake::stored;
}

// Every part counts, and a part 0 starts the window's list again.
korvex_host::ListIntake ConformanceHost::entity_list(const kp::EntityList& list,
                                                     korvex_core::entity::EntityListAssembler&) {
  if (tally_ == nullptr) return korvex_host::ListIntake::ignored;
  ObservationTally& tally = *tally_;
  ++tally.entity_lists;
  tally.max_entities = std::max<std::uint64_t>(tally.max_entities, list.entities.size());
  if (list.part == 0) tally.entities.clear();
  for (const kp::EntityInfo& entity : list.entities) {
    if (tally.entities.size() >= MOST_ENTITIES) break;
    const kp::Vec3& p = entity.transform.position;
    tally.entities.push_back({kp::names::read_fixed(entity.kind), entity.entity, {p.x, p.y, p.z}});
  }
  return korvex_host::ListIntake::applied;
}

void ConformanceHost::mesh_part(const kp::MeshPart&) {
  if (tally_ != nullptr) ++tally_->mesh_parts;
}

// Runs one window and returns a fresh tally for it. The deadline and the condition are tested
// before each tick, so a length of 0 gives no tick at all and a condition first sees an empty
// tally. Waiting belongs in this loop rather than in a plain sleep, because heartbeats and
// messages move with the ticks.
ObservationTally tick_for(ConformanceHost& host, Clock::duration length, const TallyCondition& done) {
  host.window_start();
  ObservationTally tally;
  const auto deadline = Clock::now() + length;
  for (;;) {
    if (Clock::now() >= deadline || (done && done(tally))) break;
    host.tick(tally);
    std::this_thread::sleep_for(TICK_PAUSE);
  }
  return tally;
}

}  // namespace korvex_cli::conform
