// Joins the parts of guest mesh updates (refusing parts whose values the host
// can't draw), coalesces the update queue, and keeps the queue that waits for
// the mesh layer.
#include <algorithm>
#include <cmath>

#include "korvex/core/meshes.hpp"

namespace korvex_core::mesh {
namespace {

// Every value the host draws from: the origin, and each vertex's position and
// texture coordinates. (Normals and colours are bytes: always usable.)
bool usable_part(const MeshPartFields& part) noexcept {
  if (!usable_position(part.origin)) return false;
  for (const MeshVertex& v : part.vertices) {
    // Texture coordinates need only be finite, while positions must also stay within the bound.
    // One bad vertex refuses the whole part.
    if (!usable_position(v.position) || !std::isfinite(v.u) || !std::isfinite(v.v)) return false;
  }
  return true;
}

// Must match what the mesh added to pending_vertices_, because drop_pending subtracts this count.
std::size_t vertex_count(const PendingMesh& mesh) noexcept {
  std::size_t count = 0;
  for (const auto& slot : mesh.slots) {
    if (slot) count += slot->vertices.size();
  }
  return count;
}

}  // namespace

bool usable_position(const Vec3& p) noexcept {
  // NaN fails every comparison, the infinities the bound.
  auto within = [](float value) { return value >= -MAX_COORDINATE && value <= MAX_COORDINATE; };
  return within(p.x) && within(p.y) && within(p.z);
}

// Rounds down per piece, not over the whole mesh: pieces of 5 and 4 vertices count as 3 + 3 = 6,
// although 9 would divide evenly.
std::size_t drawn_vertices(const AssembledMesh& mesh) noexcept {
  std::size_t count = 0;
  for (const MeshPiece& piece : mesh.pieces) count += piece.vertices.size() - piece.vertices.size() % 3;
  return count;
}

void MeshAssembler::drop_pending(
    std::unordered_map<std::uint64_t, PendingMesh, korvex_base::KeyedU64Hash>::iterator it) {
  pending_vertices_ -= vertex_count(it->second);
  pending_.erase(it);
}

// Returns the whole mesh once its last missing part arrives, a Remove for a part count of zero,
// and nothing when the part was merely stored or turned away. All limits are checked before
// anything is changed, so a part turned away leaves the unfinished update as it was.
std::optional<MeshUpdate> MeshAssembler::add_part(MeshPartFields part) {
  const std::uint64_t m = part.mesh;
  const auto known = latest_.find(m);
  // Equal ids must pass, since all parts of an update share one. With 7 as the latest, 6 is
  // dropped while 7 and 8 go on.
  if (known != latest_.end() && part.update_id < known->second) return std::nullopt;
  if (known == latest_.end() && latest_.size() >= MAX_KNOWN_MESHES) return std::nullopt;

  if (part.part_count == 0) {
    if (auto it = pending_.find(m); it != pending_.end()) drop_pending(it);
    // The id is kept after a removal so that late parts of an older update can't bring the mesh
    // back. Such entries count towards MAX_KNOWN_MESHES until clear().
    latest_[m] = part.update_id;
    return Remove{m};
  }
  if (part.part >= part.part_count || part.part_count > MAX_PARTS) return std::nullopt;
  if (!usable_part(part)) {
    ++refused_;
    return std::nullopt;
  }

  auto it = pending_.find(m);
  const bool same_update =
      it != pending_.end() && it->second.update_id == part.update_id && it->second.slots.size() == part.part_count;
  // Vertices this part would add to what unfinished meshes hold.
  std::size_t held_after = pending_vertices_ + part.vertices.size();
  // Whatever this part replaces is taken off before the limit check: the old copy of a resent
  // part, or the entire older update. With 900 held, resending a part of 100 vertices as 150 gives
  // 950.
  if (same_update) {
    if (const auto& slot = it->second.slots[part.part]) held_after -= slot->vertices.size();
  } else if (it != pending_.end()) {
    held_after -= vertex_count(it->second);
  }
  if (held_after > MAX_PENDING_VERTICES) return std::nullopt;

  if (!same_update) {
    if (it == pending_.end() && pending_.size() >= MAX_PENDING_MESHES) return std::nullopt;
    if (it != pending_.end()) drop_pending(it);
    // Origin and follows_pose come from whichever part arrives first; those of later parts in the
    // same update are not read.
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
  // Only the first filling of a slot lowers `missing`, so a resent part can't complete a mesh
  // early.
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
  // Counted from the pieces because the slots' vertices have just been moved out; drop_pending
  // would subtract nothing here.
  pending_vertices_ -= std::min(pending_vertices_, [&] {
    std::size_t count = 0;
    for (const auto& piece : whole.pieces) count += piece.vertices.size();
    return count;
  }());
  pending_.erase(it);
  return whole;
}

// Forgetting the latest ids lets a mesh start again from a low update id.
MeshUpdate MeshAssembler::clear() {
  pending_.clear();
  latest_.clear();
  pending_vertices_ = 0;
  return Clear{};
}

// Keeps the last Clear and, after it, the newest update of each mesh at the place where that mesh
// first appeared. For example A1, Clear, A2, B1, A3 becomes Clear, A3, B1.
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

// ---- The queue that waits for the mesh layer ----

namespace {
// The update must not be a Clear: std::get would throw, and in a noexcept function that ends the
// program. push keeps Clear out of slots_.
std::uint64_t mesh_of(const MeshUpdate& update) noexcept {
  if (const auto* mesh = std::get_if<AssembledMesh>(&update)) return mesh->mesh;
  return std::get<Remove>(update).mesh;
}
std::size_t queued_vertices(const MeshUpdate& update) noexcept {
  const auto* mesh = std::get_if<AssembledMesh>(&update);
  return mesh ? drawn_vertices(*mesh) : 0;
}
}  // namespace

// Returns false only for a mesh that would pass a limit; the update already waiting for that mesh
// then stays. Removals are always taken, and a Clear drops everything that waits.
bool UpdateQueue::push(MeshUpdate update) {
  if (std::holds_alternative<Clear>(update)) {
    clear();
    // Set after clear(), which resets this flag.
    clear_first_ = true;
    return true;
  }
  const std::uint64_t id = mesh_of(update);
  const bool is_mesh = std::holds_alternative<AssembledMesh>(update);
  const std::size_t adds = queued_vertices(update);
  const auto found = index_.find(id);
  const MeshUpdate* held = found == index_.end() ? nullptr : &slots_[found->second];
  const std::size_t held_vertices = held ? queued_vertices(*held) : 0;
  const bool held_mesh = held && std::holds_alternative<AssembledMesh>(*held);
  if (is_mesh) {
    const std::size_t meshes_after = meshes_ + (held_mesh ? 0 : 1);
    if (meshes_after > MAX_QUEUED_MESHES || vertices_ - held_vertices + adds > MAX_QUEUED_VERTICES) {
      ++refused_;
      return false;
    }
  }
  meshes_ = meshes_ - (held_mesh ? 1 : 0) + (is_mesh ? 1 : 0);
  vertices_ = vertices_ - held_vertices + adds;
  if (held) {
    // The newer update takes over the older one's place in line.
    slots_[found->second] = std::move(update);
  } else {
    index_.emplace(id, slots_.size());
    slots_.push_back(std::move(update));
  }
  return true;
}

const MeshUpdate* UpdateQueue::next() const noexcept {
  static const MeshUpdate CLEAR{Clear{}};
  if (clear_first_) return &CLEAR;
  return head_ < slots_.size() ? &slots_[head_] : nullptr;
}

// Call only when next() gives something; an empty queue has no slot to read.
MeshUpdate UpdateQueue::pop() {
  if (clear_first_) {
    clear_first_ = false;
    return Clear{};
  }
  MeshUpdate update = std::move(slots_[head_++]);
  // Without this, a later push for the same mesh would write into a slot already taken and never
  // come out.
  index_.erase(mesh_of(update));
  meshes_ -= std::holds_alternative<AssembledMesh>(update) ? 1 : 0;
  vertices_ -= queued_vertices(update);
  // The slots taken are given back once they are the larger part.
  if (head_ == slots_.size()) {
    slots_.clear();
    head_ = 0;
  } else if (head_ > 64 && head_ * 2 > slots_.size()) {
    slots_.erase(slots_.begin(), slots_.begin() + std::ptrdiff_t(head_));
    // Indices count from the start of slots_, so they move with the erased front. With head_ 65 of
    // 100 slots, index 80 becomes 15; none falls below zero, as waiting slots lie at or after
    // head_.
    for (auto& [mesh, slot] : index_) slot -= head_;
    head_ = 0;
  }
  return update;
}

// False when only a Remove waits for the mesh.
bool UpdateQueue::waits_for(std::uint64_t mesh) const {
  const auto found = index_.find(mesh);
  return found != index_.end() && std::holds_alternative<AssembledMesh>(slots_[found->second]);
}

void UpdateQueue::clear() noexcept {
  clear_first_ = false;
  slots_.clear();
  head_ = 0;
  index_.clear();
  meshes_ = 0;
  vertices_ = 0;
}

}  // namespace korvex_core::mesh
