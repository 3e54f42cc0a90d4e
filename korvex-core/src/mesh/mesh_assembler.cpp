// Joins the parts of guest mesh updates and coalesces the update queue.
#include <algorithm>

#include "korvex/core/meshes.hpp"

namespace korvex_core::mesh {
namespace {

std::size_t vertex_count(const PendingMesh& mesh) noexcept {
  std::size_t count = 0;
  for (const auto& slot : mesh.slots) {
    if (slot) count += slot->vertices.size();
  }
  return count;
}

}  // namespace

void MeshAssembler::drop_pending(
    std::unordered_map<std::uint64_t, PendingMesh, korvex_base::KeyedU64Hash>::iterator it) {
  pending_vertices_ -= vertex_count(it->second);
  pending_.erase(it);
}

std::optional<MeshUpdate> MeshAssembler::add_part(MeshPartFields part) {
  const std::uint64_t m = part.mesh;
  const auto known = latest_.find(m);
  if (known != latest_.end() && part.update_id < known->second) return std::nullopt;
  if (known == latest_.end() && latest_.size() >= MAX_KNOWN_MESHES) return std::nullopt;

  if (part.part_count == 0) {
    if (auto it = pending_.find(m); it != pending_.end()) drop_pending(it);
    latest_[m] = part.update_id;
    return Remove{m};
  }
  if (part.part >= part.part_count || part.part_count > MAX_PARTS) return std::nullopt;

  auto it = pending_.find(m);
  const bool same_update =
      it != pending_.end() && it->second.update_id == part.update_id && it->second.slots.size() == part.part_count;
  // Vertices this part would add to what unfinished meshes hold.
  std::size_t held_after = pending_vertices_ + part.vertices.size();
  if (same_update) {
    if (const auto& slot = it->second.slots[part.part]) held_after -= slot->vertices.size();
  } else if (it != pending_.end()) {
    held_after -= vertex_count(it->second);
  }
  if (held_after > MAX_PENDING_VERTICES) return std::nullopt;

  if (!same_update) {
    if (it == pending_.end() && pending_.size() >= MAX_PENDING_MESHES) return std::nullopt;
    if (it != pending_.end()) drop_pending(it);
    PendingMesh fresh;
    fresh.slots.resize(part.part_count);
    fresh.update_id = part.update_id;
    fresh.missing = part.part_count;
    fresh.origin = part.origin;
    fresh.follows_pose = part.follows_pose;
    it = pending_.emplace(m, std::move(fresh)).first;
  }
  latest_[m] = part.update_id;

  PendingMesh& pending = it->second;
  auto& slot = pending.slots[part.part];
  if (slot) {
    pending_vertices_ -= slot->vertices.size();
  } else {
    --pending.missing;
  }
  pending_vertices_ += part.vertices.size();
  slot = MeshPiece{std::move(part.vertices), part.texture, part.flag};
  if (pending.missing > 0) return std::nullopt;

  AssembledMesh whole{m, {}, pending.origin, pending.follows_pose};
  whole.pieces.reserve(pending.slots.size());
  for (auto& filled : pending.slots) whole.pieces.push_back(std::move(*filled));
  pending_vertices_ -= std::min(pending_vertices_, [&] {
    std::size_t count = 0;
    for (const auto& piece : whole.pieces) count += piece.vertices.size();
    return count;
  }());
  pending_.erase(it);
  return whole;
}

MeshUpdate MeshAssembler::clear() {
  pending_.clear();
  latest_.clear();
  pending_vertices_ = 0;
  return Clear{};
}

std::vector<MeshUpdate> coalesce_updates(std::vector<MeshUpdate> queue) {
  std::size_t start = 0;
  bool cleared = false;
  for (std::size_t i = queue.size(); i > 0; --i) {
    if (std::holds_alternative<Clear>(queue[i - 1])) {
      start = i;
      cleared = true;
      break;
    }
  }
  auto mesh_id = [](const MeshUpdate& update) {
    if (const auto* mesh = std::get_if<AssembledMesh>(&update)) return mesh->mesh;
    return std::get<Remove>(update).mesh;
  };
  std::vector<MeshUpdate> out;
  if (cleared) out.emplace_back(Clear{});
  std::unordered_map<std::uint64_t, std::size_t, korvex_base::KeyedU64Hash> place;  // mesh id → index in out
  for (std::size_t i = start; i < queue.size(); ++i) {
    const std::uint64_t id = mesh_id(queue[i]);
    const auto [it, added] = place.emplace(id, out.size());
    if (added) {
      out.push_back(std::move(queue[i]));
    } else {
      out[it->second] = std::move(queue[i]);
    }
  }
  return out;
}

}  // namespace korvex_core::mesh
