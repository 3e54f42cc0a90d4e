// KitWorld under the world lock, which is always taken before the channel
// slot's lock. Entities are converted to host units when reported; the pass
// goes out in parts of 64 when it closes. Rays come from the sampler around
// the host camera, are handed to the game in its units, and the answers go
// back to the sampler; finished chunks leave as soon as the ring takes them.
#include "world.hpp"

#include <deque>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "coords.hpp"
#include "korvex/guest/sampler.hpp"
#include "korvex/protocol/names.hpp"
#include "link.hpp"
#include "process_link.hpp"
#include "log.hpp"
#include "texts.hpp"

namespace korvex_unreal::world {

namespace kp = korvex_protocol;

namespace {

constexpr std::size_t ENTITIES_PER_PART = 64;

enum class State { Created, Started };

struct KitWorld {
  State state = State::Created;
  KitAnchor anchor_seen{};
  std::uint64_t connection_seen = 0;
  korvex_guest::CollisionSampler sampler;
  std::vector<kp::EntityInfo> entities;
  std::uint64_t last_list_id = 0;
  std::uint64_t chunks_sent = 0;
  std::uint64_t lists_sent = 0;
  bool ray_pending = false;
  korvex_guest::SamplerRay last_ray{};
};

std::mutex world_lock;
std::optional<KitWorld> world_storage;  // made by the first world operation, kept while the library is loaded
std::optional<KitWorld>* const the_world = &world_storage;

// The world frame: no link, nothing; else the operation under the world lock,
// with the world made when absent (`made` tells the operation so).
template <class R, class F>
R in_world(R nothing, F&& operation) {
  KitLink* link = kit_link();
  if (!link) return nothing;
  std::lock_guard guard(world_lock);
  const bool made = !the_world->has_value();
  if (made) the_world->emplace();
  return operation(*link, **the_world, made);
}

void flush_chunks(KitLink& link, KitWorld& world) {
  link.channel.use([&](std::optional<kp::GuestChannel>& slot, bool) {
    if (!slot) return;
    auto& queue = world.sampler.queue();
    while (!queue.empty()) {
      const korvex_guest::ChunkRecord& record = queue.front();
      kp::CollisionChunk chunk;
      chunk.chunk_x = record.chunk_x;
      chunk.chunk_y = record.chunk_y;
      chunk.chunk_z = record.chunk_z;
      chunk.version = static_cast<std::uint32_t>(world.chunks_sent + 1);
      chunk.size = 16.0f;
      chunk.triangle_count = static_cast<std::uint32_t>(record.triangles.size());
      chunk.triangles = record.triangles;
      if (slot->send(kp::Message(std::move(chunk))) != kp::ring::PushResult::Sent) break;  // waits at the front
      queue.pop_front();
      ++world.chunks_sent;
    }
  });
}

std::optional<kp::Camera> read_camera(KitLink& link) {
  return link.channel.use([](std::optional<kp::GuestChannel>& slot, bool) -> std::optional<kp::Camera> {
    if (!slot) return std::nullopt;
    return slot->read_camera();
  });
}

}  // namespace

void add_entity(std::string_view kind, std::string_view name, std::uint64_t id, const std::array<double, 14>& v,
                std::uint32_t team) {
  in_world(0, [&](KitLink& link, KitWorld& world, bool) {
    const auto anchor = read_anchor(link);
    if (!anchor) return 0;
    kp::EntityInfo info{};
    info.entity = id;
    const auto position = coords::game_to_host(*anchor, {v[0], v[1], v[2]});
    info.transform.position = {float(position.x), float(position.y), float(position.z)};
    const auto rotation = coords::game_rotation_to_host(*anchor, v[3], v[4], v[5]);
    info.transform.rotation = {float(rotation.x), float(rotation.y), float(rotation.z), float(rotation.w)};
    info.transform.scale = {1.0f, 1.0f, 1.0f};
    info.bounds_min = {float(v[7] / 100.0), float(v[8] / 100.0), float(-v[9] / 100.0)};
    info.bounds_max = {float(v[10] / 100.0), float(v[11] / 100.0), float(-v[6] / 100.0)};
    info.health = float(v[12]);
    info.max_health = float(v[13]);
    info.team = team;
    kp::names::write_fixed(info.kind, kind);
    kp::names::write_fixed(info.name, name);
    world.entities.push_back(info);
    return 0;
  });
}

void entities_done() {
  in_world(0, [&](KitLink& link, KitWorld& world, bool) {
    // The pass is sent from where it was gathered and then emptied, so that
    // its room stays for the next pass (no new pages each frame).
    const std::vector<kp::EntityInfo>& pass = world.entities;
    struct Empty {
      std::vector<kp::EntityInfo>& entities;
      ~Empty() { entities.clear(); }
    } empty_after{world.entities};
    link.channel.use([&](std::optional<kp::GuestChannel>& slot, bool) {
      if (!slot) return;
      const std::uint64_t list_id = ++world.last_list_id;
      const std::size_t parts = pass.empty() ? 1 : (pass.size() + ENTITIES_PER_PART - 1) / ENTITIES_PER_PART;
      for (std::size_t part = 0; part < parts; ++part) {
        kp::EntityList list;
        list.list_id = list_id;
        list.part = static_cast<std::uint32_t>(part);
        list.part_count = static_cast<std::uint32_t>(parts);
        const std::size_t from = part * ENTITIES_PER_PART;
        const std::size_t to = std::min(pass.size(), from + ENTITIES_PER_PART);
        list.entities.assign(pass.begin() + std::ptrdiff_t(from), pass.begin() + std::ptrdiff_t(to));
        if (slot->send(kp::Message(std::move(list))) != kp::ring::PushResult::Sent) {
          log_fmt(texts::WORLD_RING_FULL, list_id);
          return;
        }
      }
      ++world.lists_sent;
    });
    return 0;
  });
}

std::optional<std::array<double, 4>> next_trace() {
  using Ray = std::optional<std::array<double, 4>>;
  return in_world(Ray{}, [&](KitLink& link, KitWorld& world, bool) -> Ray {
    const auto anchor = read_anchor(link);
    if (!anchor) return std::nullopt;
    const auto camera = read_camera(link);
    if (!camera) return std::nullopt;
    const kp::Vec3 centre{camera->camera[12], camera->camera[13], camera->camera[14]};
    const std::uint64_t connections = link.connections.load();
    if (connections != world.connection_seen || !(*anchor == world.anchor_seen) || world.state == State::Created) {
      world.sampler.reset();
      world.connection_seen = connections;
      world.anchor_seen = *anchor;
      world.state = State::Started;
      world.ray_pending = false;
    }
    flush_chunks(link, world);
    const auto ray = world.sampler.next_ray(centre);
    if (!ray) return std::nullopt;
    world.ray_pending = true;
    world.last_ray = *ray;
    const auto g = coords::host_to_game(*anchor, {ray->x, ray->top, ray->z});
    return std::array<double, 4>{g.x, g.y, anchor->z + 100.0 * double(ray->top),
                                 anchor->z + 100.0 * double(ray->bottom)};
  });
}

void trace_hit(double height) {
  in_world(0, [&](KitLink& link, KitWorld& world, bool made) {
    if (!made && world.state == State::Started && world.ray_pending) {
      world.ray_pending = false;
      const bool hit = !std::isnan(height);
      const float host_height = static_cast<float>((height - world.anchor_seen.z) / 100.0);
      world.sampler.record_sample(hit, host_height);
      flush_chunks(link, world);
    } else {
      world.ray_pending = false;
    }
    return 0;
  });
}

std::string stats_text() {
  std::lock_guard guard(world_lock);
  if (!the_world->has_value()) return std::string(texts::WORLD_NOT_STARTED);
  const KitWorld& world = **the_world;
  return fmt::format(texts::WORLD_STATS, world.sampler.traces(), world.sampler.columns_sampled(),
                     world.sampler.columns_held(), world.chunks_sent, world.lists_sent);
}

}  // namespace korvex_unreal::world
