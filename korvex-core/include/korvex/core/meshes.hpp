// Guest meshes arrive in parts: each MeshPart message is one part of one
// update of one mesh. The assembler collects the parts and hands on whole
// meshes; updates then wait in a queue until the mesh layer applies them once
// a frame, after coalesce_updates has reduced them to what still matters.
//
//   mesh::MeshAssembler assembler;
//   if (auto update = assembler.add_part(part)) queue.push_back(std::move(*update));
//   for (auto& update : mesh::coalesce_updates(std::move(queue))) apply(update);
//
// Parts come from guests and are bounded: at most 256 parts per update, 4096
// meshes collected at once, 4,194,304 vertices held in unfinished meshes, and
// 65536 meshes whose newest update is remembered (a part of a further mesh is
// dropped until the guest clears its meshes). A part whose origin, vertex
// positions or texture coordinates are not finite numbers, or whose positions
// lie beyond MAX_COORDINATE, is refused and counted: nothing the host draws
// comes from such values.
//
// Between the assembler and the mesh layer the updates wait in an
// UpdateQueue, which coalesces them as they arrive (the same result as
// coalesce_updates) and holds a bounded amount; the layer takes them a
// frame's budget at a time (FrameBudget), so that however much a guest sends,
// a frame builds a bounded amount and the rest waits for the next frames.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "korvex/base/keyed_hash.hpp"
#include "korvex/core/world_types.hpp"

namespace korvex_core::mesh {

inline constexpr std::uint32_t MAX_PARTS = 256;
inline constexpr std::size_t MAX_PENDING_MESHES = 4096;
inline constexpr std::size_t MAX_PENDING_VERTICES = std::size_t{1} << 22;
inline constexpr std::size_t MAX_KNOWN_MESHES = 65536;
// How far from the origin a mesh's positions may lie, on each axis: ten
// thousand kilometres, beyond which a 32-bit float no longer tells metres
// apart.
inline constexpr float MAX_COORDINATE = 1.0e7f;
// What waits for the mesh layer: at most this many meshes (a whole set of
// meshes replaced by another) and this many vertices in them.
inline constexpr std::size_t MAX_QUEUED_MESHES = 2 * MAX_PENDING_MESHES;
inline constexpr std::size_t MAX_QUEUED_VERTICES = MAX_PENDING_VERTICES;

// Whether a position is finite and within MAX_COORDINATE on every axis.
bool usable_position(const Vec3& position) noexcept;

struct MeshPiece {
  std::vector<MeshVertex> vertices;
  std::uint32_t texture = 0;
  bool flag = false;  // drawn blended
  friend bool operator==(const MeshPiece&, const MeshPiece&) = default;
};

struct PendingMesh {
  std::vector<std::optional<MeshPiece>> slots;
  std::uint64_t update_id = 0;
  std::uint64_t missing = 0;
  Vec3 origin;
  bool follows_pose = false;
};

struct AssembledMesh {
  std::uint64_t mesh = 0;
  std::vector<MeshPiece> pieces;  // in part order
  Vec3 origin;
  bool follows_pose = false;
  friend bool operator==(const AssembledMesh&, const AssembledMesh&) = default;
};

struct Remove {
  std::uint64_t mesh = 0;
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};

// Mesh: create or replace that mesh; Remove: delete it; Clear: delete every mesh.
using MeshUpdate = std::variant<AssembledMesh, Remove, Clear>;

// The fields of one MeshPart message.
struct MeshPartFields {
  std::uint64_t mesh = 0;
  std::uint64_t update_id = 0;
  std::uint32_t part = 0;
  std::uint32_t part_count = 0;
  std::uint32_t texture = 0;
  bool flag = false;          // bit 0 of the part's flags
  bool follows_pose = false;  // attached to the guest's pose
  Vec3 origin;
  std::vector<MeshVertex> vertices;
};

class MeshAssembler {
 public:
  // A Mesh when this part completes its update, a Remove for a part count of
  // 0, otherwise nothing (also for every dropped part).
  std::optional<MeshUpdate> add_part(MeshPartFields part);
  // Forgets every pending mesh and every newest update id.
  MeshUpdate clear();

  std::size_t pending_count() const noexcept { return pending_.size(); }
  std::size_t pending_vertices() const noexcept { return pending_vertices_; }
  std::size_t known_count() const noexcept { return latest_.size(); }
  // Parts refused for their values (not finite, or beyond MAX_COORDINATE);
  // never reset, a clear included.
  std::uint64_t refused() const noexcept { return refused_; }

 private:
  void drop_pending(std::unordered_map<std::uint64_t, PendingMesh, korvex_base::KeyedU64Hash>::iterator it);

  std::unordered_map<std::uint64_t, PendingMesh, korvex_base::KeyedU64Hash> pending_;
  std::unordered_map<std::uint64_t, std::uint64_t, korvex_base::KeyedU64Hash> latest_;
  std::size_t pending_vertices_ = 0;
  std::uint64_t refused_ = 0;
};

// The vertices a mesh draws: only whole triangles of each piece count.
std::size_t drawn_vertices(const AssembledMesh& mesh) noexcept;

// The updates waiting for the mesh layer, coalesced as they arrive: a Clear
// drops everything queued before it (and is taken first), and an update of a
// mesh takes the place of the one queued for that mesh, so the queue holds an
// optional Clear and then at most one update per mesh, in the order the meshes
// first appeared since the last Clear. A Mesh that would take the queue past
// MAX_QUEUED_MESHES or MAX_QUEUED_VERTICES is refused and counted; the update
// queued for its mesh before, if any, stays. A Remove holds no vertices and is
// always taken (the assembler bounds the meshes a guest can name).
class UpdateQueue {
 public:
  // False when the update was refused.
  bool push(MeshUpdate update);
  // The next update, without taking it; none when nothing waits.
  const MeshUpdate* next() const noexcept;
  // Takes the next update; only after next() answered one.
  MeshUpdate pop();
  // Drops everything, a Clear included (the refused count stays).
  void clear() noexcept;

  bool empty() const noexcept { return next() == nullptr; }
  // Whether a Mesh update of `mesh` waits.
  bool waits_for(std::uint64_t mesh) const;
  // Updates waiting, a Clear included.
  std::size_t size() const noexcept { return slots_.size() - head_ + (clear_first_ ? 1 : 0); }
  std::size_t meshes() const noexcept { return meshes_; }
  std::size_t vertices() const noexcept { return vertices_; }
  std::uint64_t refused() const noexcept { return refused_; }

 private:
  bool clear_first_ = false;
  std::vector<MeshUpdate> slots_;  // those before head_ were taken
  std::size_t head_ = 0;
  std::unordered_map<std::uint64_t, std::size_t, korvex_base::KeyedU64Hash> index_;  // mesh id → slot
  std::size_t meshes_ = 0;                                                           // Mesh updates queued
  std::size_t vertices_ = 0;                                                         // in them
  std::uint64_t refused_ = 0;
};

// What one frame may build: at most `meshes` meshes and `vertices` vertices,
// except that the first mesh of a frame is built whatever its size (a mesh
// larger than a frame's budget is built alone in a frame of its own).
class FrameBudget {
 public:
  FrameBudget(std::size_t meshes, std::size_t vertices) noexcept : meshes_(meshes), vertices_(vertices) {}
  // Whether a mesh of `vertices` fits in what is left.
  bool allows(std::size_t vertices) const noexcept {
    return built_meshes_ == 0 ||
           (built_meshes_ < meshes_ && vertices <= vertices_ - std::min(vertices_, built_vertices_));
  }
  void spend(std::size_t vertices) noexcept {
    ++built_meshes_;
    built_vertices_ += vertices;
  }
  std::size_t built_meshes() const noexcept { return built_meshes_; }
  std::size_t built_vertices() const noexcept { return built_vertices_; }

 private:
  std::size_t meshes_, vertices_;
  std::size_t built_meshes_ = 0, built_vertices_ = 0;
};

// An optional Clear, then per mesh only its latest update, in the order the
// meshes first appear after the last Clear.
std::vector<MeshUpdate> coalesce_updates(std::vector<MeshUpdate> queue);

}  // namespace korvex_core::mesh
