// The chunk window sync pass and the merged view of a key over the sources.
#include <algorithm>
#include <cmath>

#include "korvex/base/siphash.hpp"
#include "korvex/core/chunk_window.hpp"

namespace korvex_core::collision {
namespace {

// The admitted sources, in name order, looked up once per pass.
std::vector<std::pair<const std::string*, const CollisionSource*>> admitted_sources(const CollisionStore& store,
                                                                                    const SourceFilter& filter) {
  std::vector<std::pair<const std::string*, const CollisionSource*>> out;
  for (const auto& [name, source] : store.sources()) {
    // The pointers lead into the store, so the list may be used only while the store's sources
    // stay unchanged.
    if (filter.admits(name)) out.emplace_back(&name, &source);
  }
  return out;
}

// Hashes the name and version of each source that holds the key, so the result changes when a
// source joins, leaves or rewrites the chunk, without reading any geometry. None means no source
// holds it.
std::optional<std::uint64_t> combined_of(
    const std::vector<std::pair<const std::string*, const CollisionSource*>>& sources, ChunkKey key) {
  korvex_base::SipHasher13 hasher(0, 0);
  bool any = false;
  for (const auto& [name, source] : sources) {
    const auto it = source->chunks.find(key);
    if (it == source->chunks.end()) continue;
    hasher.update(*name);
    // Marks where the name ends, so that its bytes can't run into the version's; 0xFF occurs in no
    // UTF-8 text.
    hasher.update_u8(0xFF);
    hasher.update_u64(it->second.version);
    any = true;
  }
  if (!any) return std::nullopt;
  return hasher.finish();
}

// Strings the sources' shapes together in list order, without removing duplicates; a key that no
// source holds gives empty content.
ChunkContent merged_of(const std::vector<std::pair<const std::string*, const CollisionSource*>>& sources,
                       ChunkKey key) {
  ChunkContent content;
  for (const auto& entry : sources) {
    const auto it = entry.second->chunks.find(key);
    if (it == entry.second->chunks.end()) continue;
    content.boxes.insert(content.boxes.end(), it->second.boxes.begin(), it->second.boxes.end());
    content.triangles.insert(content.triangles.end(), it->second.triangles.begin(), it->second.triangles.end());
  }
  return content;
}

// The negated comparison matters: NaN fails every comparison, so a plain test for below zero would
// let it through, and std::min would then return it. Infinity comes down to the maximum.
float clamp_extent(float extent) noexcept {
  if (!(extent >= 0.0f)) return 0.0f;  // NaN and negatives
  return std::min(extent, MAX_WINDOW_HALF_EXTENT);
}

// Inclusive key range of the window around `centre`, clamped to the keys an
// extent of at most MAX_WINDOW_HALF_EXTENT can reach from the centre's chunk.
struct WindowRange {
  std::int64_t lo[3];
  std::int64_t hi[3];
  bool contains(const ChunkKey& k) const noexcept {
    return k.x >= lo[0] && k.x <= hi[0] && k.y >= lo[1] && k.y <= hi[1] && k.z >= lo[2] && k.z <= hi[2];
  }
};

WindowRange window_range(const ChunkWindow& window, Vec3 centre, ChunkKey centre_key) {
  const float h = clamp_extent(window.half_horizontal);
  const float v = clamp_extent(window.half_vertical);
  const ChunkKey lo = chunk_of_point(Vec3{centre.x - h, centre.y - v, centre.z - h});
  const ChunkKey hi = chunk_of_point(Vec3{centre.x + h, centre.y + v, centre.z + h});
  // Whole chunks the extent can span, plus one because the centre may lie anywhere in its chunk:
  // an extent of 1.5 chunks gives 2 + 1 = 3. At huge coordinates float rounding can push the
  // corners further out, and this limit keeps the candidate count bounded.
  const std::int64_t reach[3] = {static_cast<std::int64_t>(std::ceil(h / CHUNK_SIZE)) + 1,
                                 static_cast<std::int64_t>(std::ceil(v / CHUNK_SIZE)) + 1,
                                 static_cast<std::int64_t>(std::ceil(h / CHUNK_SIZE)) + 1};
  const std::int64_t c[3] = {centre_key.x, centre_key.y, centre_key.z};
  const std::int64_t l[3] = {lo.x, lo.y, lo.z};
  const std::int64_t u[3] = {hi.x, hi.y, hi.z};
  WindowRange range{};
  for (int a = 0; a < 3; ++a) {
    range.lo[a] = std::max(l[a], c[a] - reach[a]);
    range.hi[a] = std::min(u[a], c[a] + reach[a]);
  }
  return range;
}

}  // namespace

std::optional<std::uint64_t> combined_fingerprint(const CollisionStore& store, const SourceFilter& filter,
                                                  ChunkKey key) {
  return combined_of(admitted_sources(store, filter), key);
}

ChunkContent merged_content(const CollisionStore& store, const SourceFilter& filter, ChunkKey key) {
  return merged_of(admitted_sources(store, filter), key);
}

// Returns how many events the sink took. In window.loaded a missing key means nothing is held, an
// entry without a fingerprint means the chunk was sent as empty, and a fingerprint names the
// content last sent. Each entry changes only after the sink takes its event, so when the sink
// returns false the pass stops and the next call tries that chunk again.
std::size_t sync_chunk_window(ChunkWindow& window, const CollisionStore& store, const SourceFilter& filter, Vec3 centre,
                              const ChunkSink& sink) {
  const ChunkKey centre_key = chunk_of_point(centre);
  const WindowRange range = window_range(window, centre, centre_key);
  std::size_t count = 0;

  // 1. Unload what left the range.
  std::vector<std::pair<ChunkKey, bool>> leaving;
  // Collected first, since erasing from the map while looping over it would invalidate the loop's
  // iterator.
  for (const auto& [key, fingerprint] : window.loaded) {
    if (!range.contains(key)) leaving.emplace_back(key, fingerprint.has_value());
  }
  for (const auto& [key, had_content] : leaving) {
    // A chunk last sent as empty has nothing to unload, so its entry goes without an event and
    // isn't counted.
    if (had_content) {
      ChunkEvent event{key, std::nullopt};
      if (!sink(event)) return count;
      ++count;
    }
    window.loaded.erase(key);
  }

  // 2. Candidates in y, z, x order, then nearest first (stable).
  struct Candidate {
    ChunkKey key;
    std::int64_t distance;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(static_cast<std::size_t>((range.hi[0] - range.lo[0] + 1) * (range.hi[1] - range.lo[1] + 1) *
                                              (range.hi[2] - range.lo[2] + 1)));
  for (std::int64_t y = range.lo[1]; y <= range.hi[1]; ++y) {
    for (std::int64_t z = range.lo[2]; z <= range.hi[2]; ++z) {
      for (std::int64_t x = range.lo[0]; x <= range.hi[0]; ++x) {
        // Counted in chunk steps along the axes: a chunk one over in both x and z is at 2, the
        // same as one two over in x.
        const std::int64_t distance =
            std::llabs(x - centre_key.x) + std::llabs(y - centre_key.y) + std::llabs(z - centre_key.z);
        candidates.push_back(Candidate{
            ChunkKey{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)},
            distance});
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });

  // 3. A window waiting for a source considers only the keys it holds.
  const CollisionSource* waited = nullptr;
  // Unloading has already happened, so waiting holds back only loads and updates. The source is
  // looked up in the store directly, without asking the filter.
  if (window.wait_for) {
    waited = store.source(*window.wait_for);
    if (!waited || waited->chunks.empty()) return count;
  }

  // 4. Load, empty or skip each candidate.
  const auto sources = admitted_sources(store, filter);
  for (const Candidate& candidate : candidates) {
    const ChunkKey key = candidate.key;
    // Also passes over chunks already loaded: while waiting, a key the awaited source lacks is
    // neither updated nor emptied.
    if (waited && !waited->chunks.contains(key)) continue;
    const std::optional<std::uint64_t> fingerprint = combined_of(sources, key);
    const auto held = window.loaded.find(key);
    if (fingerprint) {
      // An entry without a fingerprint never equals one that has a value, so a chunk sent as empty
      // is sent again once it gains content.
      if (held != window.loaded.end() && held->second == fingerprint) continue;
      ChunkEvent event{key, merged_of(sources, key)};
      if (!sink(event)) return count;
      window.loaded[key] = fingerprint;
      ++count;
    } else if (held != window.loaded.end()) {
      if (!held->second) continue;
      ChunkEvent event{key, std::nullopt};
      if (!sink(event)) return count;
      // The kept entry stops the empty event from being repeated on later passes. Without
      // send_empty the key goes back to not held, and stays quiet until a source has it again.
      if (window.send_empty) {
        held->second = std::nullopt;
      } else {
        window.loaded.erase(held);
      }
      ++count;
    } else if (window.send_empty) {
      ChunkEvent event{key, std::nullopt};
      if (!sink(event)) return count;
      window.loaded.emplace(key, std::nullopt);
      ++count;
    }
  }
  return count;
}

// The sink never refuses, so the pass runs to its end. Events are added after those already in the
// list, and the count covers only the new ones.
std::size_t sync_chunk_window_for_hub(ChunkWindow& window, const CollisionStore& store, const SourceFilter& filter,
                                      Vec3 centre, std::vector<ChunkEvent>& events) {
  return sync_chunk_window(window, store, filter, centre, [&](ChunkEvent& event) {
    events.push_back(std::move(event));
    return true;
  });
}

// Boxes go first, so when room runs out it is the loose triangles that are dropped. An event
// without content gives an empty list.
std::vector<Triangle> chunk_message_triangles(const ChunkEvent& event) {
  std::vector<Triangle> out;
  if (!event.content) return out;
  const Bounds bounds = chunk_bounds(event.key);
  auto add = [&](const Triangle& triangle) {
    // Checked before clipping, and one triangle can clip into several, so the list may overshoot:
    // with a limit of 100, 99 held and 3 pieces added make 102, which the resize at the end cuts
    // to 100.
    if (out.size() >= MAX_MESSAGE_TRIANGLES) return false;
    clip_triangle_to_box(triangle, bounds.min, bounds.max, out);
    return true;
  };
  for (const CollisionBox& box : event.content->boxes) {
    for (const Triangle& triangle : box_triangles(box)) {
      // Leaves this box only; once the list is full, each later box stops at its first triangle.
      if (!add(triangle)) break;
    }
  }
  for (const Triangle& triangle : event.content->triangles) {
    if (!add(triangle)) break;
  }
  if (out.size() > MAX_MESSAGE_TRIANGLES) out.resize(MAX_MESSAGE_TRIANGLES);
  return out;
}

}  // namespace korvex_core::collision
