// Which sent camera a picture was drawn with, by collision: rays cast from a
// candidate camera through the picture's depth samples meet the collision
// triangles the game sent; the camera whose hit distances best agree with the
// picture's depths is the one.
//
// The collision model keeps each chunk's latest triangles and builds a
// bounding volume hierarchy over all of them when first asked, dropped again
// whenever a chunk changes. The triangles come from the game: the model holds
// no more chunks and triangles than the host's collision store holds of one
// source, and the hierarchy is built and walked with explicit stacks, so its
// depth never rests on the call stack.
//
//   CollisionModel model;
//   model.put_chunk({0, 0, 0}, triangles);                 // false: over the caps, nothing changed
//   CameraMatch match = best_camera_by_collision(model, history, samples, aspect, 1.0f);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvex/core/collision.hpp"
#include "korvex/tooling/picture_lag/camera_math.hpp"
#include "korvex/tooling/picture_lag/grids.hpp"
#include "korvex/core/world_types.hpp"
#include "korvex/protocol/chunks.hpp"

namespace korvex_tooling::picture_lag {

using korvex_core::Triangle;
using korvex_core::Vec3;

using korvex_protocol::ChunkKey;

// A leaf holds at most this many triangles.
inline constexpr std::uint32_t BVH_LEAF_TRIANGLES = 4;

// Bounds of the node's triangles; count 0 is an inner node whose children are
// the nodes `first` and `first` + 1, otherwise a leaf of the `count` triangles
// of the flat list from `first`. The root is node 0.
struct BvhNode {
  Vec3 bounds_min;
  Vec3 bounds_max;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool operator==(const BvhNode&) const = default;
};

// The hierarchy laid out for walking; see collision_match.cpp.
struct BvhWalk;

// The search structure of a collision model: all triangles in one list, and
// the hierarchy over them (no nodes when there are no triangles).
struct CollisionSearch {
  std::vector<Triangle> triangles;
  std::vector<BvhNode> nodes;
  // A copy of `nodes` laid out for a faster walk, made by the build. A ray
  // cast walks `nodes` themselves when it is missing or was made for another
  // number of nodes or triangles (as when a caller puts in its own); either
  // walk finds the same hits.
  std::shared_ptr<const BvhWalk> walk;
};

// The hierarchy over `triangles`, which it reorders: nodes split at the
// median, along the axis of the largest extent, of the sums of the corners'
// coordinates.
CollisionSearch build_collision_search(std::vector<Triangle> triangles);

class CollisionModel {
 public:
  // The tool runs with the host's caps; tests may lower them.
  explicit CollisionModel(korvex_core::collision::CollisionLimits limits = {}) : limits_(limits) {}

  // A chunk with triangles replaces that chunk's list, one without removes
  // it. False, and nothing changes, when the model would hold more chunks or
  // triangles than the host's collision store keeps of one source.
  bool put_chunk(ChunkKey key, std::span<const Triangle> triangles);
  std::size_t chunk_count() const { return chunks_.size(); }
  std::size_t triangle_count() const { return triangles_; }
  // The search structure, built when missing.
  const CollisionSearch& search();

 private:
  korvex_core::collision::CollisionLimits limits_;
  std::map<ChunkKey, std::vector<Triangle>> chunks_;
  std::size_t triangles_ = 0;
  std::optional<CollisionSearch> search_;
};

// The distance to the nearest triangle that the ray meets beyond 1e-4 (in
// units of `direction`'s length), or none.
std::optional<float> ray_cast(const CollisionSearch& search, Vec3 origin, Vec3 direction);

// How badly the samples' depths agree with the collision seen from `camera`:
// the mean over the rays that hit of min(1, |depth - hit| / max(hit, 1)), a
// sample without depth counting 1 and one far in front of the hit (below 98 %
// of it) not at all; 1 when nothing counted.
float collision_score(const CollisionSearch& search, const HistoryCamera& camera, std::span<const DepthSample> samples,
                      float aspect);

// Every camera of the history scored; the smallest score wins, the newer
// camera on equal scores; found when it is at most `limit`.
CameraMatch best_camera_by_collision(CollisionModel& model, std::span<const HistoryCamera> history,
                                     std::span<const DepthSample> samples, float aspect, float limit);

}  // namespace korvex_tooling::picture_lag
