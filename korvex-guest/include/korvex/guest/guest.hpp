// The guest library: one game's connection to the host, shared by every guest.
//
//   auto guest = Guest::connect(GuestConfig::make("skyrim"));   // retries every 250 ms
//   per frame:
//     for (auto& command : guest->update()) handle(command);
//     guest->set_pose(...); guest->send_entities(...);
//     if (auto i = guest->acquire_buffer()) { draw into guest->picture(); guest->publish_buffer(*i, stamp); }
//     guest->pace(frame_start, 60);
//     if (guest->end_reason()) break;
//
// A Guest is used by one thread at a time and starts no threads. Reports,
// CPU pictures, pacing and the GPU layer operations all work on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/chunks.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/result.hpp"

namespace korvex_guest {

using korvex_protocol::ChunkKey;
using korvex_protocol::Clock;
using korvex_protocol::Message;
using korvex_protocol::Transform;
using korvex_protocol::Triangle;
using korvex_protocol::Vec3;

struct GuestConfig {
  std::string game_id;
  std::string discovery_name;
  std::optional<std::chrono::nanoseconds> wait_limit;  // none: wait for ever

  // The game id, "Local\Korvex_Discovery" and no wait limit.
  static GuestConfig make(std::string_view game_id);
};

namespace command {
struct Action {
  std::string name;
  std::uint64_t request_id = 0;
  std::uint64_t entity = 0;
  std::array<std::uint8_t, 32> args{};
};
struct Spawn {
  std::string kind;
  std::uint64_t request_id = 0;
  Transform at;
};
struct Teleport {
  std::uint64_t request_id = 0;
  Transform transform;
};
struct Query {
  std::string text;
  std::uint64_t request_id = 0;
};
struct Collision {
  std::vector<Triangle> triangles;
  ChunkKey chunk{};
};
struct Sleep {};
struct Wake {};
struct Other {
  Message message;
};
}  // namespace command

using HostCommand = std::variant<command::Action, command::Spawn, command::Teleport, command::Query, command::Collision,
                                 command::Sleep, command::Wake, command::Other>;

// The rotation about the up axis y by `yaw` radians, at `position`, scale 1.
Transform yaw_transform(const Vec3& position, float yaw) noexcept;
// atan2(2(w y + x z), 1 - 2(x^2 + y^2)).
float yaw_of(const korvex_protocol::Quat& q) noexcept;

// One entity as a game reports it.
struct EntityReport {
  std::uint64_t id = 0;
  std::string_view kind;
  std::string_view name;
  Vec3 position;
  float yaw = 0, width = 0, height = 0, depth = 0, health = 0, max_health = 0;
  std::uint32_t team = 0;
};

// A box: centre, then half extents.
struct Box {
  Vec3 centre;
  Vec3 half;
};

// A CPU picture mapping; shared so that a writer holding a buffer keeps it mapped.
struct CpuPicture {
  std::shared_ptr<korvex_protocol::SharedMemory> mapping;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool depth = false;
  std::uint32_t generation = 0;
  std::uint64_t buffer_bytes() const noexcept { return std::uint64_t{width} * height * (depth ? 8u : 4u); }
};

inline constexpr std::uint32_t CPU_COLOR_FORMAT = 28;  // R8G8B8A8_UNORM
inline constexpr std::uint32_t DEPTH_FORMAT = 41;      // R32_FLOAT
inline constexpr std::uint32_t PICTURE_BUFFERS = 3;
inline constexpr std::uint32_t MAX_PICTURE_SIDE = 8192;
inline constexpr std::size_t ENTITIES_PER_PART = 64;
inline constexpr std::size_t TRIANGLES_PER_CHUNK = 6826;
// The most chunks one collision report fills; triangles that would reach new
// chunks beyond it are refused.
inline constexpr std::size_t MAX_CHUNKS_PER_REPORT = 16384;
inline constexpr std::size_t ANSWER_BYTES = 60000;
inline constexpr float MIN_RESOLUTION_SCALE = 0.1f;
inline constexpr float MAX_RESOLUTION_SCALE = 2.0f;
// Reports that wait for room in the ring; beyond this the oldest give way, so
// that a host that stops reading (or a channel nobody reads) cannot grow the
// guest's memory without bound.
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 4096;

class Guest {
 public:
  // One attempt: claim the offer, open its channel, say connected.
  static korvex::Result<Guest, std::string> try_connect(const GuestConfig& config);
  // Attempts every 250 ms until one succeeds or the wait limit has passed.
  static korvex::Result<Guest, std::string> connect(const GuestConfig& config);
  // A channel of the guest's own, with no host and no discovery entry: the
  // channel `channel_name` is made as a host makes it (host state ready) and
  // opened as a guest opens it. The host's side stays open as long as the
  // Guest lives; its heartbeat never moves, so the connection never ends.
  static korvex::Result<Guest, std::string> on_own_channel(std::string_view channel_name, std::string_view game_id);

  Guest(Guest&&) noexcept = default;
  Guest& operator=(Guest&&) = delete;
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;
  // Sends what the queue holds as far as the ring takes it, says gone, closes.
  ~Guest();

  // The per-frame step: heartbeat, queued reports, host messages, host liveness.
  std::vector<HostCommand> update() { return update_at(Clock::now()); }
  std::vector<HostCommand> update_at(Clock::time_point now);
  // What one decoded host message does to this guest (the third step of update).
  std::optional<HostCommand> apply(Message message);

  const std::optional<std::string>& end_reason() const noexcept { return end_reason_; }
  bool asleep() const noexcept { return asleep_; }
  std::optional<float> frame_cap() const noexcept { return frame_cap_; }
  float resolution_scale() const noexcept { return resolution_scale_; }
  const std::string& channel_game_id() const noexcept { return channel_game_id_; }
  korvex_protocol::GuestChannel& channel() noexcept { return *channel_; }
  const korvex_protocol::GuestChannel& channel() const noexcept { return *channel_; }
  std::uint64_t refused() const noexcept { return refused_; }
  // Queued reports that gave way to newer ones (MAX_QUEUED_MESSAGES).
  std::uint64_t dropped() const noexcept { return dropped_; }
  std::size_t queued() const noexcept { return queue_.size(); }
  std::uint64_t frame_counter() const noexcept { return frame_counter_; }
  std::uint32_t picture_generation() const noexcept { return picture_generation_; }

  // ---- reports ----
  void send(Message message);
  void set_pose(std::uint64_t entity, const Vec3& position, float yaw);
  void set_pose(std::uint64_t entity, const Transform& transform);
  void set_view(const Vec3& eye, float fov, float distance, std::uint32_t flags);
  void spawned(std::uint64_t entity, std::string_view kind, const Vec3& position, float yaw);
  void died(std::uint64_t entity, std::uint64_t killer);
  void damage(std::uint64_t target, std::uint64_t source, float amount);
  void reply(std::uint64_t request_id, bool ok);
  void answer(std::uint64_t request_id, bool ok, std::string_view text);
  void custom(std::string_view name, std::string_view data);
  void send_entities(const std::vector<EntityReport>& entities);
  // Collision, cut into the wire's chunks (korvex/protocol/chunks.hpp) as the
  // host cuts it: every chunk the report fills, and an empty chunk for each
  // one the previous report filled and this one does not. A triangle over
  // the cap on chunks per triangle is refused; a box is its 12 surface
  // triangles. Returns the number of chunks sent.
  std::uint64_t send_triangles(const std::vector<Triangle>& triangles);
  std::uint64_t send_boxes(const std::vector<Box>& boxes);

  // ---- CPU pictures and pacing ----
  korvex::Result<void, std::string> define_picture(std::uint32_t width, std::uint32_t height, bool depth);
  const std::optional<CpuPicture>& picture() const noexcept { return picture_; }
  std::optional<std::uint32_t> acquire_buffer();
  void publish_buffer(std::uint32_t index, std::uint64_t stamp) { publish_gpu_buffer(index, 0, stamp); }
  void abandon_buffer(std::uint32_t index);
  std::pair<std::uint32_t, std::uint32_t> render_size(std::uint32_t width, std::uint32_t height) const;
  // How long to sleep so that a frame started at `frame_start` lasts one period.
  Clock::duration pace_delay(Clock::time_point frame_start, float fps, Clock::time_point now) const;
  void pace(Clock::time_point frame_start, float fps);

  // ---- GPU pictures on layer 0 ----
  // Announces a GPU layer: next generation, kind 1, CPU flag cleared, buffers
  // freed, layer set written; the CPU picture is dropped.
  void set_gpu_layer(korvex_protocol::LayerDesc desc);
  void publish_gpu_buffer(std::uint32_t index, std::uint64_t ready_value, std::uint64_t stamp);

 private:
  Guest(korvex_protocol::GuestChannel channel, std::string game_id);
  void flush_queue();
  void push(Message message);
  void queue(Message message);  // at the back, the oldest giving way beyond the bound

  std::unique_ptr<korvex_protocol::Channel> own_host_;      // a channel of its own: the host's side
  std::unique_ptr<korvex_protocol::GuestChannel> channel_;  // stable address across moves
  std::string channel_game_id_;
  std::deque<Message> queue_;
  std::optional<std::string> end_reason_;
  std::optional<CpuPicture> picture_;
  std::optional<float> frame_cap_;
  korvex_protocol::HostWatch host_watch_;  // host exiting, or stalled too long
  std::uint64_t entity_lists_ = 0;
  std::map<ChunkKey, std::uint32_t> chunk_versions_;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t reports_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t dropped_ = 0;
  float resolution_scale_ = 1.0f;
  std::uint32_t picture_generation_ = 0;
  bool asleep_ = false;
};

// Sleeps for `duration` as closely as the system allows (a high-resolution
// waitable timer on Windows, nanosleep elsewhere).
void precise_sleep(Clock::duration duration);

}  // namespace korvex_guest
