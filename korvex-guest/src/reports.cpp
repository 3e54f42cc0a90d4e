// Reports: the pose and view blocks, and the messages a guest sends.
//
// Order: a report never overtakes an older one. While earlier reports wait in
// the outgoing queue (the ring was full), a new one joins the end of the queue
// after the queue has been given its chance to drain, so the host always sees
// them in the order the game made them (a stale collision chunk or entity list
// arriving last would otherwise stay on the host for good).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "korvex/guest/guest.hpp"
#include "korvex/protocol/chunks.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_guest {

using namespace korvex_protocol;

// Turns the game's state into protocol blocks and messages along two paths. Poses and views are
// written straight into blocks of the channel and don't pass through the queue, while the other
// reports go through send and push into the ring, or into queue_ when it is full. Messages that
// are too large and triangles past a limit are counted in refused_; messages lost to a broken
// channel or a full queue are counted in dropped_. Collision reports also lean on chunk_versions_,
// which remembers the chunks filled by the last report so that the next one can clear them.
Transform yaw_transform(const Vec3& position, float yaw) noexcept {
  Transform t;
  t.position = position;
  t.rotation = Quat{0.0f, std::sin(yaw / 2.0f), 0.0f, std::cos(yaw / 2.0f)};
  t.scale = Vec3{1.0f, 1.0f, 1.0f};
  return t;
}

// Undoes yaw_transform: with x = z = 0, y = sin(a/2) and w = cos(a/2) the arguments become sin a
// and cos a. The angle therefore comes back wrapped to -pi..pi.
float yaw_of(const Quat& q) noexcept {
  return std::atan2(2.0f * (q.w * q.y + q.x * q.z), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

void Guest::flush_queue() {
  while (!queue_.empty()) {
    auto result = channel_->send(queue_.front());
    // The message stays at the front, so the next call starts with it again. The other outcomes
    // remove it, since one that can't go would block those behind it.
    if (result == ring::PushResult::Full) return;
    if (result == ring::PushResult::TooLarge) ++refused_;
    if (result == ring::PushResult::Broken) ++dropped_;  // the channel was cut short: nothing goes any more
    queue_.pop_front();
  }
}

void Guest::push(Message message) {
  if (!queue_.empty()) {
    flush_queue();
    if (!queue_.empty()) {
      queue(std::move(message));
      return;
    }
  }
  switch (channel_->send(message)) {
    case ring::PushResult::Sent: return;
    case ring::PushResult::TooLarge: ++refused_; return;
    // The message is moved only here, after the ring has refused it, so it is still whole when it
    // joins the queue.
    case ring::PushResult::Full: queue(std::move(message)); return;
    case ring::PushResult::Broken: ++dropped_; return;
  }
}

void Guest::queue(Message message) {
  queue_.push_back(std::move(message));
  // Over the limit the oldest message goes, whatever its kind, and the newest stays.
  while (queue_.size() > MAX_QUEUED_MESSAGES) {
    queue_.pop_front();
    ++dropped_;
  }
}

void Guest::send(Message message) { push(std::move(message)); }

void Guest::set_pose(std::uint64_t entity, const Vec3& position, float yaw) {
  set_pose(entity, yaw_transform(position, yaw));
}

void Guest::set_pose(std::uint64_t entity, const Transform& transform) {
  Pose pose{};
  // set_view draws on the same counter, so ids rise but can skip: pose, view, pose gives poses 1
  // and 3.
  pose.pose_id = ++reports_;
  pose.game_pose_id = entity;
  pose.transform = transform;
  pose.entry_count = 0;
  channel_->write_pose(pose);
}

void Guest::set_view(const Vec3& eye, float fov, float distance, std::uint32_t flags) {
  View view{};
  view.view_id = ++reports_;
  view.eye = eye;
  view.fov = fov;
  // A negative or NaN distance fails the comparison and gives mode 0, though the distance itself
  // is still written as given.
  view.camera_mode = distance > 0.0f ? 1u : 0u;
  view.camera_distance = distance;
  view.flags = flags;
  channel_->write_view(view);
}

void Guest::spawned(std::uint64_t entity, std::string_view kind, const Vec3& position, float yaw) {
  Spawned m{};
  m.entity = entity;
  m.transform = yaw_transform(position, yaw);
  names::write_fixed(m.kind, kind);
  send(m);
}

void Guest::died(std::uint64_t entity, std::uint64_t killer) { send(Died{entity, killer}); }

void Guest::damage(std::uint64_t target, std::uint64_t source, float amount) {
  send(Damage{target, source, amount, 0});
}

void Guest::reply(std::uint64_t request_id, bool ok) { send(ActionResult{request_id, ok ? 1u : 0u, 0}); }

void Guest::answer(std::uint64_t request_id, bool ok, std::string_view text) {
  QueryReply m;
  m.request_id = request_id;
  m.ok = ok ? 1u : 0u;
  m._pad0 = 0;
  m.text = std::string(names::truncate_utf8(text, ANSWER_BYTES));
  send(std::move(m));
}

void Guest::custom(std::string_view name, std::string_view data) {
  Custom m{};
  names::write_fixed(m.name, name);
  names::write_fixed(m.data, data);
  send(m);
}

void Guest::send_entities(const std::vector<EntityReport>& entities) {
  // One id for all parts of a list, taken before the loop, ties the parts together.
  const std::uint64_t list_id = ++entity_lists_;
  // Rounds up: 130 entities at 64 a part give 3 parts. An empty list still sends one empty part,
  // so the host hears that no entities are left.
  const std::size_t parts = entities.empty() ? 1 : (entities.size() + ENTITIES_PER_PART - 1) / ENTITIES_PER_PART;
  for (std::size_t part = 0; part < parts; ++part) {
    EntityList list;
    list.list_id = list_id;
    list.part = static_cast<std::uint32_t>(part);
    list.part_count = static_cast<std::uint32_t>(parts);
    const std::size_t first = part * ENTITIES_PER_PART;
    const std::size_t last = std::min(entities.size(), first + ENTITIES_PER_PART);
    for (std::size_t i = first; i < last; ++i) {
      const EntityReport& e = entities[i];
      EntityInfo info{};
      info.entity = e.id;
      info.transform = yaw_transform(e.position, e.yaw);
      // The box is centred in x and z but starts at y = 0: width 2, height 3, depth 1 gives (-1,
      // 0, -0.5) to (1, 3, 0.5).
      info.bounds_min = Vec3{-e.width / 2.0f, 0.0f, -e.depth / 2.0f};
      info.bounds_max = Vec3{e.width / 2.0f, e.height, e.depth / 2.0f};
      info.health = e.health;
      info.max_health = e.max_health;
      info.team = e.team;
      info._pad0 = 0;
      names::write_fixed(info.kind, e.kind);
      names::write_fixed(info.name, e.name);
      list.entities.push_back(info);
    }
    send(std::move(list));
  }
}

// Each call replaces the whole previous report. The result counts the chunks made, including empty
// ones that clear, whether or not they have reached the ring yet.
std::uint64_t Guest::send_triangles(const std::vector<Triangle>& triangles) {
  std::map<ChunkKey, std::vector<Triangle>> chunks;
  for (const Triangle& t : triangles) {
    bool refused = false;
    const TriangleCut cut = cut_triangle(t, [&](const ChunkKey& key, std::span<const Triangle> pieces) {
      auto found = chunks.find(key);
      if (found == chunks.end()) {
        // Only pieces that need a new chunk are turned away at the limit; pieces for chunks
        // already in the map still land. The flag makes such a triangle count once in refused_.
        if (chunks.size() >= MAX_CHUNKS_PER_REPORT) {
          refused = true;
          return;
        }
        found = chunks.emplace(key, std::vector<Triangle>{}).first;
      }
      found->second.insert(found->second.end(), pieces.begin(), pieces.end());
    });
    if (cut == TriangleCut::too_many_chunks || refused) ++refused_;
  }
  // Adds an empty list for chunks filled earlier but not now, and leaves the filled lists alone.
  // It runs after the cut, so clearing isn't held to the chunk limit.
  for (const auto& [key, version] : chunk_versions_) chunks.try_emplace(key);

  const std::uint64_t produced = chunks.size();
  for (auto& [key, list] : chunks) {
    if (list.size() > TRIANGLES_PER_CHUNK) {
      refused_ += list.size() - TRIANGLES_PER_CHUNK;
      list.resize(TRIANGLES_PER_CHUNK);
    }
    auto known = chunk_versions_.find(key);
    const std::uint32_t version = known == chunk_versions_.end() ? 1u : known->second + 1u;
    // A cleared chunk is forgotten after its version is taken, so the clearing message has the
    // next number and the following report doesn't clear it again.
    if (list.empty())
      chunk_versions_.erase(key);
    else
      chunk_versions_[key] = version;

    CollisionChunk m;
    m.chunk_x = key.x;
    m.chunk_y = key.y;
    m.chunk_z = key.z;
    m.version = version;
    m.size = CHUNK_SIZE;
    // Has to be read before the list is moved away on the next line.
    m.triangle_count = static_cast<std::uint32_t>(list.size());
    m.triangles = std::move(list);
    send(std::move(m));
  }
  return produced;
}

std::uint64_t Guest::send_boxes(const std::vector<Box>& boxes) {
  std::vector<Triangle> triangles;
  triangles.reserve(boxes.size() * 12);
  for (const Box& box : boxes) {
    const auto faces = box_triangles(box.centre, box.half);
    triangles.insert(triangles.end(), faces.begin(), faces.end());
  }
  // The boxes go as one report, because a call for each box would clear the chunks of the box
  // before it.
  return send_triangles(triangles);
}

}  // namespace korvex_guest
