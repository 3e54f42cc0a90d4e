// The collision store: per-source chunks, versions, the chunk limit, consumers.
// A guest's chunk (put_chunk), whole lists (replace_source, cut into chunks
// here) and chunks already cut (replace_chunks, set_chunks) all reach a
// source through the same two steps: a chunk removed, or a chunk's content
// written under the next store-wide version.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "korvex/core/collision.hpp"

namespace korvex_core::collision {
namespace {

bool finite_box(const CollisionBox& box) noexcept {
  const float* values = &box.centre.x;
  for (int i = 0; i < 15; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// An inclusive range of chunk keys, in 64-bit so that stepping past the end of
// the i32 range cannot overflow.
struct KeyRange {
  std::int64_t lo[3];
  std::int64_t hi[3];

  std::uint64_t volume() const noexcept {
    // Each side is at most 2^32, so the product is clamped instead of wrapped.
    double product = 1.0;
    for (int a = 0; a < 3; ++a) product *= static_cast<double>(hi[a] - lo[a] + 1);
    return product >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(product);
  }
  bool contains(const ChunkKey& k) const noexcept {
    return k.x >= lo[0] && k.x <= hi[0] && k.y >= lo[1] && k.y <= hi[1] && k.z >= lo[2] && k.z <= hi[2];
  }
};

KeyRange range_of(Vec3 min, Vec3 max) noexcept {
  const ChunkKey lo = chunk_of_point(min);
  const ChunkKey hi = chunk_of_point(max);
  return KeyRange{{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
}

// The keys of `range` to scan for one shape: all of them when there are at
// most `limit`, otherwise those of the largest box around the centre chunk
// that holds no more than `limit` keys; nearest the centre chunk first when
// asked (the order in which a whole replace admits new keys).
struct Scan {
  KeyRange range;
  std::vector<ChunkKey> keys;
  bool whole = true;  // false when the shape's range was larger than the scan
};

// The largest box of keys around the centre chunk, within `range`, that holds
// no more than `limit` keys; `range` itself when it holds no more.
KeyRange scan_range(const KeyRange& range, ChunkKey centre, std::size_t limit) {
  if (range.volume() <= limit) return range;
  const std::int64_t c[3] = {std::clamp<std::int64_t>(centre.x, range.lo[0], range.hi[0]),
                             std::clamp<std::int64_t>(centre.y, range.lo[1], range.hi[1]),
                             std::clamp<std::int64_t>(centre.z, range.lo[2], range.hi[2])};
  KeyRange grown{{c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
  bool growing = true;
  while (growing) {
    growing = false;
    for (int a = 0; a < 3; ++a) {
      KeyRange wider = grown;
      wider.lo[a] = std::max(range.lo[a], grown.lo[a] - 1);
      wider.hi[a] = std::min(range.hi[a], grown.hi[a] + 1);
      if ((wider.lo[a] != grown.lo[a] || wider.hi[a] != grown.hi[a]) && wider.volume() <= limit) {
        grown = wider;
        growing = true;
      }
    }
  }
  return grown;
}

Scan keys_to_scan(const KeyRange& range, ChunkKey centre, std::size_t limit, bool nearest_first) {
  const KeyRange scan = scan_range(range, centre, limit);
  std::vector<ChunkKey> keys;
  keys.reserve(static_cast<std::size_t>(scan.volume()));
  for (std::int64_t y = scan.lo[1]; y <= scan.hi[1]; ++y) {
    for (std::int64_t z = scan.lo[2]; z <= scan.hi[2]; ++z) {
      for (std::int64_t x = scan.lo[0]; x <= scan.hi[0]; ++x) {
        keys.push_back(
            ChunkKey{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
      }
    }
  }
  auto distance = [&](const ChunkKey& k) {
    return std::llabs(std::int64_t{k.x} - centre.x) + std::llabs(std::int64_t{k.y} - centre.y) +
           std::llabs(std::int64_t{k.z} - centre.z);
  };
  if (nearest_first)
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const ChunkKey& a, const ChunkKey& b) { return distance(a) < distance(b); });
  const bool whole = keys.size() >= range.volume();
  return Scan{scan, std::move(keys), whole};
}

// The keys one box's bounds touch, and those to scan for it.
struct ShapeScan {
  KeyRange range;
  Scan scan;
};

ShapeScan box_scan(const CollisionBox& box, bool nearest_first = true) {
  auto extent = [&](int a) {
    auto component = [&](const Vec3& v) { return a == 0 ? v.x : a == 1 ? v.y : v.z; };
    return std::fabs(box.half.x * component(box.axis[0])) + std::fabs(box.half.y * component(box.axis[1])) +
           std::fabs(box.half.z * component(box.axis[2]));
  };
  const Vec3 ext{extent(0), extent(1), extent(2)};
  const KeyRange range = range_of(Vec3{box.centre.x - ext.x, box.centre.y - ext.y, box.centre.z - ext.z},
                                  Vec3{box.centre.x + ext.x, box.centre.y + ext.y, box.centre.z + ext.z});
  return ShapeScan{range, keys_to_scan(range, chunk_of_point(box.centre), MAX_CHUNKS_PER_SHAPE, nearest_first)};
}

// None when a coordinate is not finite.
ChunkKey triangle_centre(const Triangle& t) {
  return chunk_of_point(
      Vec3{t.a.x / 3 + t.b.x / 3 + t.c.x / 3, t.a.y / 3 + t.b.y / 3 + t.c.y / 3, t.a.z / 3 + t.b.z / 3 + t.c.z / 3});
}

std::optional<KeyRange> triangle_range(const Triangle& t) {
  const std::optional<korvex_protocol::ChunkRange> keys = korvex_protocol::chunk_range(t);
  if (!keys) return std::nullopt;
  return KeyRange{{keys->lo.x, keys->lo.y, keys->lo.z}, {keys->hi.x, keys->hi.y, keys->hi.z}};
}

std::optional<ShapeScan> triangle_scan(const Triangle& t) {
  const std::optional<KeyRange> range = triangle_range(t);
  if (!range) return std::nullopt;
  return ShapeScan{*range, keys_to_scan(*range, triangle_centre(t), MAX_CHUNKS_PER_SHAPE, true)};
}

bool within_reach(const Vec3& p, float half) noexcept {
  return std::fabs(p.x) + half <= MAX_COORDINATE && std::fabs(p.y) + half <= MAX_COORDINATE &&
         std::fabs(p.z) + half <= MAX_COORDINATE;
}

// Takes a chunk out of its source; the chunk after it.
ChunkMap::iterator remove_chunk(CollisionSource& source, ChunkMap::iterator chunk) {
  source.triangles -= chunk->second.triangles.size();
  return source.chunks.erase(chunk);
}

// Makes a chunk of the source hold new content: over its old content when
// `held` is its entry, else as a new chunk.
void write_chunk(CollisionSource& source, ChunkMap::iterator held, const ChunkKey& key, CollisionChunkData content) {
  source.triangles += content.triangles.size();
  if (held == source.chunks.end()) {
    source.chunks.emplace(key, std::move(content));
    return;
  }
  source.triangles -= held->second.triangles.size();
  held->second = std::move(content);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Removes the held chunks that were handed over empty; how many went.
std::size_t remove_emptied(CollisionSource& source, const std::vector<const ChunkPieces*>& in_order) {
  std::size_t removed = 0;
  for (const ChunkPieces* chunk : in_order) {
    if (!chunk->boxes.empty() || !chunk->triangles.empty()) continue;
    if (const auto held = source.chunks.find(chunk->key); held != source.chunks.end()) {
      remove_chunk(source, held);
      ++removed;
    }
  }
  return removed;
}

// A chunk handed over whose content differs from what the source holds under
// its key: the source's entry of the key (its end when none) and the new
// content's fingerprint.
struct ChunkChange {
  ChunkMap::iterator held;
  std::uint64_t fingerprint;
};

// The change the chunk makes, or none when the source holds it as it is.
std::optional<ChunkChange> chunk_change(CollisionSource& source, const ChunkPieces& chunk) {
  const std::uint64_t fingerprint = chunk_fingerprint(chunk.boxes, chunk.triangles);
  const auto held = source.chunks.find(chunk.key);
  if (held != source.chunks.end() && held->second.fingerprint == fingerprint) return std::nullopt;
  return ChunkChange{held, fingerprint};
}

// Makes the source hold the chunk's pieces, as `version`.
void write_pieces(CollisionSource& source, const ChunkChange& change, const ChunkPieces& chunk, std::uint64_t version) {
  write_chunk(source, change.held, chunk.key,
              CollisionChunkData{std::vector<CollisionBox>(chunk.boxes.begin(), chunk.boxes.end()),
                                 std::vector<Triangle>(chunk.triangles.begin(), chunk.triangles.end()), version,
                                 change.fingerprint});
}

// The chunks handed over, in the order of their keys.
std::vector<const ChunkPieces*> in_key_order(std::span<const ChunkPieces> chunks) {
  std::vector<const ChunkPieces*> in_order;
  in_order.reserve(chunks.size());
  for (const ChunkPieces& chunk : chunks) in_order.push_back(&chunk);
  std::sort(in_order.begin(), in_order.end(),
            [](const ChunkPieces* a, const ChunkPieces* b) { return a->key < b->key; });
  return in_order;
}

}  // namespace

CollisionSource& CollisionStore::source_entry(std::string_view name) {
  auto it = sources_.find(name);
  if (it == sources_.end()) it = sources_.emplace(std::string(name), CollisionSource{}).first;
  return it->second;
}

const CollisionSource* CollisionStore::source(std::string_view name) const {
  const auto it = sources_.find(name);
  return it == sources_.end() ? nullptr : &it->second;
}

bool CollisionStore::put_chunk(std::string_view source_name, ChunkKey key, std::span<const Triangle> triangles) {
  std::vector<Triangle> clipped;
  clipped.reserve(triangles.size());
  for (const Triangle& triangle : triangles) korvex_protocol::clip_triangle_to_chunk(triangle, key, clipped);

  CollisionSource& source = source_entry(source_name);
  source.settled_refusals.reset();
  source.kept = false;
  const auto held = source.chunks.find(key);
  if (clipped.empty()) {
    if (held == source.chunks.end()) return false;
    remove_chunk(source, held);
    return true;
  }

  const std::uint64_t fingerprint = chunk_fingerprint({}, clipped);
  if (held != source.chunks.end() && held->second.fingerprint == fingerprint) return false;
  const std::size_t replaced = held == source.chunks.end() ? 0 : held->second.triangles.size();
  if ((held == source.chunks.end() && source.chunks.size() >= limits_.chunks_per_source) ||
      source.triangles - replaced + clipped.size() > limits_.triangles_per_source) {
    ++source.refused;
    return false;
  }
  write_chunk(source, held, key, CollisionChunkData{{}, std::move(clipped), ++next_version_, fingerprint});
  return true;
}

std::size_t CollisionStore::replace_source(std::string_view source_name, std::span<const CollisionBox> boxes,
                                           std::span<const Triangle> triangles) {
  CollisionSource& source = source_entry(source_name);
  source.kept = false;

  // What the shapes produce, per chunk. Keys the source holds are always taken
  // in; new keys only up to the source limit, so this map stays bounded.
  struct Produced {
    std::vector<CollisionBox> boxes;
    std::vector<Triangle> triangles;
  };
  std::unordered_map<ChunkKey, Produced, ChunkKeyHash> produced;
  std::size_t new_keys = 0;
  std::uint64_t refused = 0;

  auto admit = [&](const ChunkKey& key) -> Produced* {
    if (auto it = produced.find(key); it != produced.end()) return &it->second;
    if (!source.chunks.contains(key)) {
      if (new_keys >= limits_.chunks_per_source) {
        ++refused;
        return nullptr;
      }
      ++new_keys;
    }
    return &produced[key];
  };

  for (const CollisionBox& box : boxes) {
    if (!finite_box(box)) continue;
    const auto [range, scan] = box_scan(box);
    for (const ChunkKey& key : scan.keys) {
      if (Produced* chunk = admit(key)) chunk->boxes.push_back(box);
    }
    if (!scan.whole) {
      // Too large to scan whole: chunks that other shapes produced in its
      // range still get it; the rest of its range is refused.
      for (auto& [key, chunk] : produced) {
        if (range.contains(key) && !scan.range.contains(key)) chunk.boxes.push_back(box);
      }
      refused = saturating_add(refused, 1);
    }
  }

  std::vector<Triangle> pieces;
  for (const Triangle& t : triangles) {
    std::optional<ShapeScan> cut = triangle_scan(t);
    if (!cut) continue;  // a coordinate is not finite
    const auto& [range, scan] = *cut;
    for (const ChunkKey& key : scan.keys) {
      pieces.clear();
      if (korvex_protocol::clip_triangle_to_chunk(t, key, pieces) == 0) continue;
      if (Produced* chunk = admit(key)) chunk->triangles.insert(chunk->triangles.end(), pieces.begin(), pieces.end());
    }
    if (!scan.whole) {
      for (auto& [key, chunk] : produced) {
        if (!range.contains(key) || scan.range.contains(key)) continue;
        korvex_protocol::clip_triangle_to_chunk(t, key, chunk.triangles);
      }
      refused = saturating_add(refused, 1);
    }
  }

  std::size_t changes = 0;
  for (auto it = source.chunks.begin(); it != source.chunks.end();) {
    if (!produced.contains(it->first)) {
      it = remove_chunk(source, it);
      ++changes;
    } else {
      ++it;
    }
  }
  // In key order, so that the versions one call hands out do not depend on
  // the map's order.
  std::vector<decltype(produced)::iterator> in_order;
  in_order.reserve(produced.size());
  for (auto it = produced.begin(); it != produced.end(); ++it) in_order.push_back(it);
  std::sort(in_order.begin(), in_order.end(), [](const auto& a, const auto& b) { return a->first < b->first; });
  for (const auto& it : in_order) {
    const ChunkKey& key = it->first;
    Produced& content = it->second;
    const std::uint64_t fingerprint = chunk_fingerprint(content.boxes, content.triangles);
    const auto held = source.chunks.find(key);
    if (held != source.chunks.end() && held->second.fingerprint == fingerprint) continue;
    if (held == source.chunks.end() && source.chunks.size() >= limits_.chunks_per_source) {
      refused = saturating_add(refused, 1);
      continue;
    }
    write_chunk(
        source, held, key,
        CollisionChunkData{std::move(content.boxes), std::move(content.triangles), ++next_version_, fingerprint});
    ++changes;
  }
  source.refused = saturating_add(source.refused, refused);
  // Without refusals the source now holds exactly what the lists produce, so
  // the same lists again change nothing; with refusals only once a call has
  // changed nothing (which chunks got in may depend on what was held).
  if (changes == 0 || refused == 0) {
    source.settled_refusals = refused;
  } else {
    source.settled_refusals.reset();
  }
  return changes;
}

std::optional<std::size_t> CollisionStore::replace_chunks(std::string_view source_name,
                                                          std::span<const ChunkPieces> chunks) {
  const auto found = sources_.find(source_name);
  if (found == sources_.end() || found->second.settled_refusals != std::optional<std::uint64_t>(0)) return std::nullopt;
  CollisionSource& source = found->second;

  const std::vector<const ChunkPieces*> in_order = in_key_order(chunks);
  // The source's size afterwards: it must stay within the limit, where
  // replace_source would refuse a chunk.
  std::size_t size = source.chunks.size();
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    const ChunkPieces& chunk = *in_order[i];
    if (i > 0 && in_order[i - 1]->key == chunk.key) return std::nullopt;
    const bool held = source.chunks.contains(chunk.key);
    const bool empty = chunk.boxes.empty() && chunk.triangles.empty();
    if (held && empty) --size;
    if (!held && !empty) ++size;
  }
  if (size > limits_.chunks_per_source) return std::nullopt;

  std::size_t changes = remove_emptied(source, in_order);
  for (const ChunkPieces* chunk : in_order) {
    if (chunk->boxes.empty() && chunk->triangles.empty()) continue;
    const std::optional<ChunkChange> change = chunk_change(source, *chunk);
    if (!change) continue;
    write_pieces(source, *change, *chunk, ++next_version_);
    ++changes;
  }
  return changes;
}

std::size_t CollisionStore::set_chunks(std::string_view source_name, std::span<const ChunkPieces> chunks,
                                       bool only_these, std::vector<ChunkKey>& left_out) {
  CollisionSource& source = source_entry(source_name);
  source.settled_refusals.reset();
  source.kept = true;
  std::size_t changes = 0;
  if (only_these) {
    std::unordered_set<ChunkKey, ChunkKeyHash> named;
    named.reserve(chunks.size());
    for (const ChunkPieces& chunk : chunks) named.insert(chunk.key);
    for (auto it = source.chunks.begin(); it != source.chunks.end();) {
      if (named.contains(it->first)) {
        ++it;
      } else {
        it = remove_chunk(source, it);
        ++changes;
      }
    }
  }
  const std::vector<const ChunkPieces*> in_order = in_key_order(chunks);
  // Removals first, so that the room they free serves the new keys.
  changes += remove_emptied(source, in_order);
  for (const ChunkPieces* chunk : in_order) {
    if (chunk->boxes.empty() && chunk->triangles.empty()) continue;
    const std::optional<ChunkChange> change = chunk_change(source, *chunk);
    if (!change) continue;
    const auto held = change->held;
    const std::size_t replaced = held == source.chunks.end() ? 0 : held->second.triangles.size();
    if ((held == source.chunks.end() && source.chunks.size() >= limits_.chunks_per_source) ||
        source.triangles - replaced + chunk->triangles.size() > limits_.triangles_per_source) {
      // A held chunk that can't take its new content goes rather than stay stale.
      if (held != source.chunks.end()) {
        remove_chunk(source, held);
        ++changes;
      }
      source.refused = saturating_add(source.refused, 1);
      left_out.push_back(chunk->key);
      continue;
    }
    write_pieces(source, *change, *chunk, ++next_version_);
    ++changes;
  }
  return changes;
}

bool CollisionStore::kept_by_caller(std::string_view source_name) const {
  const CollisionSource* held = source(source_name);
  return held && held->kept;
}

BoxChunks box_chunks(const CollisionBox& box) {
  if (!finite_box(box)) return {};
  ShapeScan cut = box_scan(box, false);
  return BoxChunks{std::move(cut.scan.keys), cut.scan.whole};
}

ShapeFit box_fit(const CollisionBox& box) noexcept {
  if (!finite_box(box)) return ShapeFit::not_finite;
  const float reach = std::fabs(box.half.x) + std::fabs(box.half.y) + std::fabs(box.half.z);
  return within_reach(box.centre, reach) ? ShapeFit::fits : ShapeFit::beyond_reach;
}

ShapeFit triangle_fit(const Triangle& t) noexcept {
  for (const Vec3& corner : {t.a, t.b, t.c}) {
    if (!std::isfinite(corner.x) || !std::isfinite(corner.y) || !std::isfinite(corner.z)) return ShapeFit::not_finite;
    if (!within_reach(corner, 0)) return ShapeFit::beyond_reach;
  }
  return ShapeFit::fits;
}

std::size_t triangle_chunk_visits(const Triangle& triangle) noexcept {
  const std::optional<KeyRange> range = triangle_range(triangle);
  if (!range) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(range->volume(), MAX_CHUNKS_PER_SHAPE));
}

bool triangle_chunks(const Triangle& triangle, const TrianglePieceVisit& piece) {
  const std::optional<KeyRange> range = triangle_range(triangle);
  if (!range) return true;
  const KeyRange scan = scan_range(*range, triangle_centre(triangle), MAX_CHUNKS_PER_SHAPE);
  // The triangle's plane: a chunk it passes clear of, by more than the
  // clipping tolerance can widen the chunk, gets no piece and is not clipped.
  const double ax = triangle.a.x, ay = triangle.a.y, az = triangle.a.z;
  const double ux = triangle.b.x - ax, uy = triangle.b.y - ay, uz = triangle.b.z - az;
  const double vx = triangle.c.x - ax, vy = triangle.c.y - ay, vz = triangle.c.z - az;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double n_sum = std::fabs(nx) + std::fabs(ny) + std::fabs(nz);
  auto clear_of = [&](const ChunkKey& key) {
    const Bounds bounds = chunk_bounds(key);
    const double half = 0.5 * static_cast<double>(CHUNK_SIZE);
    const double cx = bounds.min.x + half, cy = bounds.min.y + half, cz = bounds.min.z + half;
    const double reach = std::max({double(std::fabs(bounds.min.x)), double(std::fabs(bounds.min.y)),
                                   double(std::fabs(bounds.min.z)), double(std::fabs(bounds.max.x)),
                                   double(std::fabs(bounds.max.y)), double(std::fabs(bounds.max.z)), 1.0});
    // Ten times the widest the tolerance makes a plane of the chunk.
    const double margin = 10.0 * reach * korvex_protocol::CLIP_TOLERANCE;
    const double distance = std::fabs(nx * (cx - ax) + ny * (cy - ay) + nz * (cz - az));
    return distance > (half + margin) * n_sum;
  };
  // Serves every call on the thread, keeping its room.
  thread_local std::vector<Triangle> pieces;
  for (std::int64_t y = scan.lo[1]; y <= scan.hi[1]; ++y) {
    for (std::int64_t z = scan.lo[2]; z <= scan.hi[2]; ++z) {
      for (std::int64_t x = scan.lo[0]; x <= scan.hi[0]; ++x) {
        const ChunkKey key{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
        if (clear_of(key)) continue;
        pieces.clear();
        if (korvex_protocol::clip_triangle_to_chunk(triangle, key, pieces) > 0) piece(key, pieces);
      }
    }
  }
  return scan.volume() >= range->volume();
}

bool CollisionStore::repeat_replace(std::string_view source_name) {
  const auto it = sources_.find(source_name);
  if (it == sources_.end() || !it->second.settled_refusals) return false;
  it->second.refused = saturating_add(it->second.refused, *it->second.settled_refusals);
  return true;
}

void CollisionStore::remove_source(std::string_view source) {
  const auto it = sources_.find(source);
  if (it != sources_.end()) sources_.erase(it);
}

void CollisionStore::set_consumer_position(std::string_view consumer, std::optional<Vec3> position) {
  if (!position) {
    const auto it = consumers_.find(consumer);
    if (it != consumers_.end()) consumers_.erase(it);
    return;
  }
  const auto it = consumers_.find(consumer);
  if (it != consumers_.end()) {
    it->second = *position;
  } else {
    consumers_.emplace(std::string(consumer), *position);
  }
}

std::optional<CollisionStore::ChunkRef> CollisionStore::chunk(std::string_view source_name, ChunkKey key) const {
  const CollisionSource* held = source(source_name);
  if (!held) return std::nullopt;
  const auto it = held->chunks.find(key);
  if (it == held->chunks.end()) return std::nullopt;
  return ChunkRef{it->second.version, it->second};
}

std::vector<SourceStats> CollisionStore::source_stats() const {
  std::vector<SourceStats> out;
  out.reserve(sources_.size());
  for (const auto& [name, source] : sources_) {
    SourceStats stats{name, source.chunks.size(), 0, 0, source.refused};
    for (const auto& [key, chunk] : source.chunks) {
      stats.boxes += chunk.boxes.size();
      stats.triangles += chunk.triangles.size();
    }
    out.push_back(std::move(stats));
  }
  return out;
}

std::unordered_set<ChunkKey, ChunkKeyHash> CollisionStore::source_chunk_set(std::string_view source_name) const {
  std::unordered_set<ChunkKey, ChunkKeyHash> keys;
  if (const CollisionSource* held = source(source_name)) {
    keys.reserve(held->chunks.size());
    for (const auto& [key, chunk] : held->chunks) keys.insert(key);
  }
  return keys;
}

}  // namespace korvex_core::collision
