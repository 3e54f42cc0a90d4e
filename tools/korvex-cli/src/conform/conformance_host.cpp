// The conformance host's tick and its test camera. The channel and the
// discovery table are the run's; the guest's layer buffers are taken and
// handed back in the same tick, and everything read from the guest's side
// goes through the channel's guarded, sequence-locked readers.
#include "korvex/cli/conform/conformance_host.hpp"

#include <cmath>
#include <thread>

#include "korvex/cli/conform/picture_check.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_cli::conform {

namespace {

namespace kp = korvex_protocol;

constexpr float TWO_PI = 6.28318530718f;
constexpr float NEAR_PLANE = 0.05f;
constexpr float FAR_PLANE = 1000.0f;
// A ring holds at most 1024 messages: one pass never needs more reads than that.
constexpr int MOST_MESSAGES_A_TICK = 1025;
// What a window keeps of a game's lists and answers, whatever it sends.
constexpr std::size_t MOST_ENTITIES = 65536;
constexpr std::size_t MOST_ANSWERS = 4096;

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

korvex_core::picture_lag::Matrix4 look_at(const Vec3f& eye, const Vec3f& target) {
  const Vec3f z = normalise({eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]});
  const Vec3f x = normalise(cross({0, 1, 0}, z));
  const Vec3f y = cross(z, x);
  // Rows X, Y, Z, stored column by column.
  return {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1};
}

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
      const float a = t * TWO_PI / 5;
      const float s = 0.8f * std::sin(2 * t);
      eye = {s, 1.7f, 0};
      target = {10 * std::sin(a) + s, 2.5f * std::sin(3 * t) - 0.3f, -10 * std::cos(a)};
      break;
    }
    case CameraPath::Turning: {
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
  return {view, korvex_core::picture_lag::rigid_inverse(view)};
}

bool port_has_depth(std::string_view port) {
  constexpr std::string_view LAYER = "layer:";
  return port.starts_with(LAYER) && port.substr(LAYER.size()).find("depth") != std::string_view::npos;
}

ConformanceHost::ConformanceHost(kp::Channel& channel, kp::Discovery& table)
    : channel_(channel),
      table_(table),
      start_(Clock::now()),
      collision_(std::make_unique<korvex_core::picture_lag::CollisionModel>()) {}

ConformanceHost::~ConformanceHost() = default;

void ConformanceHost::install_picture_check(std::unique_ptr<PictureCheck> check) { check_ = std::move(check); }
std::unique_ptr<PictureCheck> ConformanceHost::take_picture_check() { return std::move(check_); }

void ConformanceHost::tick(ObservationTally& tally) {
  channel_.beat();
  table_.beat();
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
  channel_.write_camera(camera);

  follow_layer_set();
  take_frame(tally);

  if (auto read = channel_.read_pose(); read && read->sequence != pose_sequence_) {
    pose_sequence_ = read->sequence;
    ++tally.pose_updates;
  }
  drain_messages(tally);
}

void ConformanceHost::follow_layer_set() {
  const std::uint64_t sequence = channel_.layer_set_sequence();
  if (sequence != layer_sequence_) {
    layer_sequence_ = sequence;
    auto set = channel_.read_layer_set();
    layer_present_ = set && set->value.layers[0].kind != 0;
    if (layer_present_) {
      layer_generation_ = set->value.layers[0].generation;
      layer_buffers_ = set->value.layers[0].buffer_count;
    }
    last_frame_ = 0;
  }
  if (check_ && layer_present_ && check_->source.generation != layer_generation_) {
    // A new set of buffers: the old source stays when the new one can't be opened.
    auto reopened = open_picture_source(channel_);
    if (reopened && *reopened) check_->source = std::move(**reopened);
  }
}

void ConformanceHost::take_frame(ObservationTally& tally) {
  if (!layer_present_) return;
  const std::uint64_t completed = check_ ? completed_value(check_->source) : UINT64_MAX;
  const std::uint32_t count = kp::layers::usable_buffers(layer_buffers_);
  auto taken = kp::guarded_or(channel_.memory(), std::optional<kp::layers::Acquired>{}, [&] {
    return kp::layers::acquire_newest(channel_.layer_buffers(), 0, count, layer_generation_, last_frame_, completed);
  });
  if (!taken) return;
  const std::uint64_t stamp_lag = tick_count_ > taken->camera_id ? tick_count_ - taken->camera_id : 0;
  if (check_ && check_->source.generation == layer_generation_) {
    ++check_->counter;
    std::vector<korvex_core::picture_lag::HistoryCamera> history;
    history.reserve(history_.size());
    for (const auto& [id, world] : history_) history.push_back({world, id, CAMERA_FOV});
    analyse_frame(*check_, *collision_, history, tick_count_, *taken, mode_, Clock::now());
  }
  kp::run_guarded(channel_.memory(), [&] { kp::layers::release_buffer(channel_.layer_buffers(), 0, taken->index); });
  last_frame_ = taken->frame_id;
  ++tally.frames;
  tally.stamp_lag_sum += stamp_lag;
}

void ConformanceHost::drain_messages(ObservationTally& tally) {
  for (int n = 0; n < MOST_MESSAGES_A_TICK; ++n) {
    auto received = channel_.receive();
    if (received && !*received) return;
    if (!received) {
      // What was pending is skipped; a channel cut short answers the same error forever.
      if (received.error().mapping_error() != nullptr) return;
      continue;
    }
    const kp::Message& message = **received;
    if (const auto* result = message.get_if<kp::ActionResult>()) {
      if (tally.action_results.size() < MOST_ANSWERS)
        tally.action_results.push_back({result->request_id, result->ok != 0});
    } else if (const auto* reply = message.get_if<kp::QueryReply>()) {
      if (tally.query_replies.size() < MOST_ANSWERS) tally.query_replies.push_back({reply->request_id, reply->ok != 0});
    } else if (const auto* chunk = message.get_if<kp::CollisionChunk>()) {
      ++tally.collision_chunks;
      put_collision_chunk(*collision_, *chunk);
    } else if (const auto* list = message.get_if<kp::EntityList>()) {
      ++tally.entity_lists;
      tally.max_entities = std::max<std::uint64_t>(tally.max_entities, list->entities.size());
      if (list->part == 0) tally.entities.clear();
      for (const kp::EntityInfo& entity : list->entities) {
        if (tally.entities.size() >= MOST_ENTITIES) break;
        const kp::Vec3& p = entity.transform.position;
        tally.entities.push_back({kp::names::read_fixed(entity.kind), entity.entity, {p.x, p.y, p.z}});
      }
    } else if (message.get_if<kp::MeshPart>() != nullptr) {
      ++tally.mesh_parts;
    }
  }
}

ObservationTally tick_for(ConformanceHost& host, Clock::duration length, const TallyCondition& done) {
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
