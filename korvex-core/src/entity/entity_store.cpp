// The entity store: a source's list applied whole (apply_list) or as what
// changed since its last one (apply_changes), both through the same steps
// for a held entity and a new one; removal, lookups and near queries.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "korvex/core/entities.hpp"

namespace korvex_core::entity {
namespace {

bool finite(const Vec3& p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

float finite_or_zero(float value) noexcept { return std::isfinite(value) ? value : 0.0f; }

// A length that is not finite or is too near zero to divide by becomes the identity rotation, so
// rotate can rely on stored rotations having unit length. (0, 0, 0, 2) becomes (0, 0, 0, 1).
Quat normalised(Quat q) noexcept {
  const float length = std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w);
  if (!std::isfinite(length) || !(length > 1e-6f)) return Quat{0.0f, 0.0f, 0.0f, 1.0f};
  return Quat{q.x / length, q.y / length, q.z / length, q.w / length};
}

// A key whose signed order is the IEEE 754 total order of the float.
std::int32_t total_order_key(float value) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Writes the cleaned values of a report into an entity (id and source are the caller's).
void write_cleaned(const EntityReport& report, StoredEntity& entity) {
  entity.source_id = report.id;
  entity.kind.assign(report.kind);
  truncate_entity_text(entity.kind);
  entity.name.assign(report.name);
  truncate_entity_text(entity.name);
  // Copied unchecked: both apply methods refuse a position that isn't finite before they get here.
  entity.position = report.position;
  entity.rotation = normalised(report.rotation);
  const float lo[3] = {finite_or_zero(report.bounds_min.x), finite_or_zero(report.bounds_min.y),
                       finite_or_zero(report.bounds_min.z)};
  const float hi[3] = {finite_or_zero(report.bounds_max.x), finite_or_zero(report.bounds_max.y),
                       finite_or_zero(report.bounds_max.z)};
  // Bounds are ordered on each axis, so a report with min x 3 and max x -1 is stored as -1 to 3.
  // Values that aren't finite were already made 0, which keeps NaN out of the comparisons.
  entity.bounds_min = Vec3{std::min(lo[0], hi[0]), std::min(lo[1], hi[1]), std::min(lo[2], hi[2])};
  entity.bounds_max = Vec3{std::max(lo[0], hi[0]), std::max(lo[1], hi[1]), std::max(lo[2], hi[2])};
  entity.health = finite_or_zero(report.health);
  // Only the maximum is held at 0 or above; health itself may be negative or exceed it.
  entity.max_health = std::max(finite_or_zero(report.max_health), 0.0f);
  entity.team = report.team;
}

using SourceMap = std::map<std::string, EntitySource, std::less<>>;

// The source's entry, made when it is new, with one more list counted.
SourceMap::iterator next_list(SourceMap& sources, std::string_view name) {
  auto found = sources.find(name);
  if (found == sources.end()) found = sources.emplace(std::string(name), EntitySource{}).first;
  // An empty list counts too, and also creates the source's entry.
  ++found->second.lists;
  return found;
}

// The entity a source's id is held under takes the report's values.
void update_entity(EntityMap& entities, std::uint64_t id, const EntityReport& report) {
  const auto held = entities.find(id);
  if (held == entities.end()) std::abort();  // a broken invariant: a source's id without its entity
  write_cleaned(report, held->second);
}

// A new entity of the source under the next id, counted among those that
// appeared; its id. New ids are above every id held, so it goes at the end.
std::uint64_t add_entity(EntityMap& entities, std::uint64_t& last_id, const std::string& source,
                         const EntityReport& report, ApplyResult& result) {
  // Raised before use and never lowered here, so an id isn't given out again after its entity is
  // gone.
  const std::uint64_t id = ++last_id;
  result.appeared.push_back(id);
  StoredEntity& entity = entities.emplace_hint(entities.end(), id, StoredEntity{})->second;
  entity.id = id;
  entity.source = source;
  write_cleaned(report, entity);
  return id;
}

Vec3 cross(Vec3 a, Vec3 b) noexcept {
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

// Cuts without splitting a UTF-8 character. The byte at n is the first one dropped; while it is a
// continuation byte, n steps back to the character's lead byte. With a limit of L, a three-byte
// character starting at L - 1 is dropped whole and L - 1 bytes stay.
void truncate_entity_text(std::string& text) noexcept {
  if (text.size() <= MAX_ENTITY_TEXT_BYTES) return;
  std::size_t n = MAX_ENTITY_TEXT_BYTES;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// Builds a fresh id map from the accepted reports, then removes each entity the source held that
// is missing from it. Only new entities go into appeared; updated ones are in neither result list.
ApplyResult EntityStore::apply_list(std::string_view source_name, const std::vector<EntityReport>& reports) {
  const auto found = next_list(sources_, source_name);
  EntitySource& source = found->second;
  source.refused = 0;

  std::unordered_map<std::uint64_t, std::uint64_t, korvex_base::KeyedU64Hash> ids;
  ids.reserve(std::min(reports.size(), MAX_ENTITIES_PER_LIST));
  ApplyResult result;
  for (const EntityReport& report : reports) {
    // The first accepted report of an id wins. A refused report doesn't enter ids, so a held
    // entity whose only report has a bad position, or comes after the list is full, is removed by
    // the sweep below.
    if (ids.size() >= MAX_ENTITIES_PER_LIST || ids.contains(report.id) || !finite(report.position)) {
      ++source.refused;
      continue;
    }
    if (const auto old = source.ids.find(report.id); old != source.ids.end()) {
      // Known: updated in place, keeping its id.
      update_entity(entities_, old->second, report);
      ids.emplace(report.id, old->second);
    } else {
      ids.emplace(report.id, add_entity(entities_, next_id_, found->first, report, result));
    }
  }
  // source.ids must still be the previous list's map here, which is why the new one is moved in
  // only after this loop.
  for (const auto& [source_id, id] : source.ids) {
    if (ids.contains(source_id)) continue;
    entities_.erase(id);
    result.gone.push_back(id);
  }
  // The hash map gives no useful order, so the removed ids are sorted to make the result
  // repeatable.
  std::sort(result.gone.begin(), result.gone.end());
  source.ids = std::move(ids);
  return result;
}

// Entities named in neither reported nor dropped stay as they are. The caller's refused count is
// the starting value, and refusals made here are added to it.
ApplyResult EntityStore::apply_changes(std::string_view source_name, std::span<const EntityReport> reported,
                                       std::span<const std::uint64_t> dropped, std::uint64_t refused) {
  const auto found = next_list(sources_, source_name);
  EntitySource& source = found->second;
  source.refused = refused;

  ApplyResult result;
  // Takes the source's own id, not the store's. An id that isn't held is ignored, so dropping one
  // twice records it in gone once.
  auto drop = [&](std::uint64_t source_id) {
    const auto held = source.ids.find(source_id);
    if (held == source.ids.end()) return;
    entities_.erase(held->second);
    result.gone.push_back(held->second);
    source.ids.erase(held);
  };
  // Drops come first, which frees room under the limit. An id both dropped and reported therefore
  // returns as a new entity: its old store id is in gone and its new one in appeared.
  for (std::uint64_t source_id : dropped) drop(source_id);
  // The ids this list reported, to refuse a second entry with one of them.
  std::unordered_map<std::uint64_t, bool, korvex_base::KeyedU64Hash> seen;
  if (!reported.empty()) seen.reserve(std::min(reported.size(), MAX_ENTITIES_PER_LIST));
  for (const EntityReport& report : reported) {
    // The id is marked before the position is checked, so after a report with a bad position a
    // second one with the same id is refused as well.
    if (!seen.emplace(report.id, true).second) {
      ++source.refused;
      continue;
    }
    if (!finite(report.position)) {
      ++source.refused;
      // A bad position also removes the held entity, as leaving it out of a whole list would in
      // apply_list.
      drop(report.id);
      continue;
    }
    if (const auto old = source.ids.find(report.id); old != source.ids.end()) {
      update_entity(entities_, old->second, report);
      continue;
    }
    // The limit is tested only for new ids, so a full source can still update what it holds.
    if (source.ids.size() >= MAX_ENTITIES_PER_LIST) {
      ++source.refused;
      continue;
    }
    source.ids.emplace(report.id, add_entity(entities_, next_id_, found->first, report, result));
  }
  std::sort(result.gone.begin(), result.gone.end());
  return result;
}

std::vector<std::uint64_t> EntityStore::remove_source(std::string_view source_name) {
  std::vector<std::uint64_t> gone;
  const auto found = sources_.find(source_name);
  if (found == sources_.end()) return gone;
  gone.reserve(found->second.ids.size());
  // The ids are copied out first because erasing the source destroys the map that holds them.
  for (const auto& [source_id, id] : found->second.ids) gone.push_back(id);
  sources_.erase(found);
  std::sort(gone.begin(), gone.end());
  for (std::uint64_t id : gone) entities_.erase(id);
  return gone;
}

// The pointer leads into the store's own map, so it must not be used after that entity is removed.
// An unknown id gives null.
const StoredEntity* EntityStore::get(std::uint64_t id) const {
  const auto it = entities_.find(id);
  return it == entities_.end() ? nullptr : &it->second;
}

// Each call resumes where the last one stopped and returns one match in map order, not by
// distance. The store must not be changed between calls, since the query holds iterators into its
// map.
std::optional<NearQuery::Hit> NearQuery::next() noexcept {
  const float r2 = radius_ * radius_;
  for (; it_ != end_; ++it_) {
    const StoredEntity& entity = it_->second;
    if (!filter_.admits(entity.source)) continue;
    const float dx = entity.position.x - centre_.x;
    const float dy = entity.position.y - centre_.y;
    const float dz = entity.position.z - centre_.z;
    const float d2 = (dx * dx + dy * dy) + dz * dz;
    // Squared distances avoid a root, and the edge counts as near: an offset of (3, 4, 0) gives
    // 25, which is within radius 5. The negated test also skips a NaN distance.
    if (!(d2 <= r2)) continue;
    // Moved on before returning, or the next call would give the same entity again.
    ++it_;
    return Hit{&entity, d2};
  }
  return std::nullopt;
}

std::vector<const StoredEntity*> EntityStore::near(Vec3 centre, float radius, const SourceFilter& filter) const {
  struct Taken {
    std::int32_t order;
    const StoredEntity* entity;
  };
  std::vector<Taken> taken;
  NearQuery query(entities_, filter, centre, radius);
  while (const auto hit = query.next()) taken.push_back(Taken{total_order_key(hit->distance_squared), hit->entity});
  // Comparing integer keys gives the sort a strict order for every float value, and equal
  // distances fall back to the lower id, so the result is repeatable.
  std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.entity->id < b.entity->id;
  });
  std::vector<const StoredEntity*> out;
  out.reserve(taken.size());
  for (const Taken& t : taken) out.push_back(t.entity);
  return out;
}

std::vector<SourceSummary> EntityStore::source_names() const {
  std::vector<SourceSummary> out;
  out.reserve(sources_.size());
  // The map is ordered by name, so the summaries are too.
  for (const auto& [name, source] : sources_) {
    out.push_back(SourceSummary{name, source.ids.size(), source.lists, source.refused});
  }
  return out;
}

// Computes v + 2w(u x v) + 2u x (u x v) with u the vector part, which is a pure rotation only for
// a unit quaternion. With z and w both the root of one half, (1, 0, 0) turns to (0, 1, 0).
Vec3 rotate(const Quat& q, Vec3 v) noexcept {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 c = cross(u, v);
  const Vec3 t{2.0f * c.x, 2.0f * c.y, 2.0f * c.z};
  const Vec3 ut = cross(u, t);
  return Vec3{v.x + q.w * t.x + ut.x, v.y + q.w * t.y + ut.y, v.z + q.w * t.z + ut.z};
}

Vec3 entity_world_center(const StoredEntity& entity) noexcept {
  // Takes the middle of x and z but the upper bound of y: bounds (-1, 0, -1) to (1, 2, 1) give (0,
  // 2, 0).
  const Vec3 local{(entity.bounds_min.x + entity.bounds_max.x) * 0.5f, entity.bounds_max.y,
                   (entity.bounds_min.z + entity.bounds_max.z) * 0.5f};
  const Vec3 turned = rotate(entity.rotation, local);
  return Vec3{turned.x + entity.position.x, turned.y + entity.position.y, turned.z + entity.position.z};
}

// The index bits choose the bound on each axis: 1 for x, 2 for y, 4 for z. Corner 0 is the
// minimum, 7 the maximum, and 5 has max x, min y and max z.
std::array<Vec3, 8> entity_box_corners(const StoredEntity& entity) noexcept {
  std::array<Vec3, 8> corners;
  for (int i = 0; i < 8; ++i) {
    const Vec3 local{(i & 1) ? entity.bounds_max.x : entity.bounds_min.x,
                     (i & 2) ? entity.bounds_max.y : entity.bounds_min.y,
                     (i & 4) ? entity.bounds_max.z : entity.bounds_min.z};
    // Turned before it is moved, as the bounds are relative to the entity's position.
    const Vec3 turned = rotate(entity.rotation, local);
    corners[i] = Vec3{turned.x + entity.position.x, turned.y + entity.position.y, turned.z + entity.position.z};
  }
  return corners;
}

}  // namespace korvex_core::entity
