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
// dropped until the guest clears its meshes).
#pragma once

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

 private:
  void drop_pending(std::unordered_map<std::uint64_t, PendingMesh, korvex_base::KeyedU64Hash>::iterator it);

  std::unordered_map<std::uint64_t, PendingMesh, korvex_base::KeyedU64Hash> pending_;
  std::unordered_map<std::uint64_t, std::uint64_t, korvex_base::KeyedU64Hash> latest_;
  std::size_t pending_vertices_ = 0;
};

// An optional Clear, then per mesh only its latest update, in the order the
// meshes first appear after the last Clear.
std::vector<MeshUpdate> coalesce_updates(std::vector<MeshUpdate> queue);

}  // namespace korvex_core::mesh
