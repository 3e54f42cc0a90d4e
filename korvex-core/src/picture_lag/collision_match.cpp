// The collision model, its bounding volume hierarchy and the collision score.
//
// Building: a stack of (node, range) entries stands for the recursion. A node
// that is split appends its two children at the end of the node list and has
// its right child pushed before its left, so the left subtree is built first
// and the nodes lie exactly where a recursive build would put them. Splits at
// the median halve every range, so the tree is at most 64 levels deep.
//
// Walking: the nearest hit so far bounds every box test, and a node is left
// when the ray's interval in its box is empty. Of two children the ray meets,
// the one it enters first is walked first and the other waits on the stack
// with its entry distance, so near hits are found early and prune the rest;
// the order changes how much is walked, never the hit found. Distances are
// worked out in double precision, so the walk never prunes a triangle that a
// test of every triangle would find nearer.
#include "korvex/core/picture_lag/collision_match.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvex_core::picture_lag {

namespace {

constexpr double DEGREES_TO_RADIANS = 0.017453292;
constexpr std::size_t MAX_DEPTH = 64;

struct D3 {
  double x, y, z;
};
D3 d3(Vec3 v) { return {v.x, v.y, v.z}; }
D3 sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

float coordinate(Vec3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// A float's place in the total order of floating-point numbers, as an
// unsigned number: negative values reversed below the positive ones.
std::uint32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float split_key(const Triangle& t, int axis) {
  return coordinate(t.a, axis) + coordinate(t.b, axis) + coordinate(t.c, axis);
}

// Bounds of the triangles' corners; a corner that is not a number is passed over.
void bound(std::span<const Triangle> triangles, Vec3& lo, Vec3& hi) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  lo = {INF, INF, INF};
  hi = {-INF, -INF, -INF};
  auto take = [&](Vec3 p) {
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
  };
  for (const Triangle& t : triangles) {
    take(t.a);
    take(t.b);
    take(t.c);
  }
}

// The axis of the largest extent: Y before X on a tie, Z before the winner.
int split_axis(Vec3 lo, Vec3 hi) {
  const float ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
  int axis = ey >= ex ? 1 : 0;
  const float winner = axis == 1 ? ey : ex;
  if (ez >= winner) axis = 2;
  return axis;
}

// A ray as the box tests take it: per axis the origin, the inverse of the
// direction, and whether the direction is too small to invert (0, or so small
// that its inverse is infinite).
struct RayBox {
  std::array<double, 3> origin;
  std::array<double, 3> inverse;
  std::array<bool, 3> level;
};

// Where the ray enters the box within [0, far], or MISSED when its interval
// there is empty. On a level axis the plane distances would be infinite or
// not a number, which comes to the origin having to lie between the box's
// faces on that axis. The three axes are taken without branching on the
// box: the interval only narrows, so it is empty at the end when it was
// empty after any axis.
constexpr double MISSED = -1.0;

inline void slab(double lo, double hi, double o, double inverse, bool level, double& near, double& far, bool& between) {
  if (level) {
    between = between && lo <= o && o <= hi;
    return;
  }
  const double t1 = (lo - o) * inverse, t2 = (hi - o) * inverse;
  near = std::max(near, std::min(t1, t2));
  far = std::min(far, std::max(t1, t2));
}

inline double box_entry(const BvhNode& node, const RayBox& ray, double far) {
  double near = 0.0;
  bool between = true;
  slab(node.bounds_min.x, node.bounds_max.x, ray.origin[0], ray.inverse[0], ray.level[0], near, far, between);
  slab(node.bounds_min.y, node.bounds_max.y, ray.origin[1], ray.inverse[1], ray.level[1], near, far, between);
  slab(node.bounds_min.z, node.bounds_max.z, ray.origin[2], ray.inverse[2], ray.level[2], near, far, between);
  return between && near <= far ? near : MISSED;
}

// Moeller-Trumbore: the distance along the ray to the triangle, if beyond 1e-4.
std::optional<double> meets_triangle(const Triangle& triangle, D3 origin, D3 direction) {
  const D3 a = d3(triangle.a);
  const D3 e1 = sub(d3(triangle.b), a), e2 = sub(d3(triangle.c), a);
  const D3 p = cross(direction, e2);
  const double det = dot(e1, p);
  if (!(std::abs(det) >= 1e-12)) return std::nullopt;
  const double inv = 1.0 / det;
  const D3 s = sub(origin, a);
  const double u = dot(s, p) * inv;
  if (!(u >= 0.0 && u <= 1.0)) return std::nullopt;
  const D3 q = cross(s, e1);
  const double v = dot(direction, q) * inv;
  if (!(v >= 0.0 && u + v <= 1.0)) return std::nullopt;
  const double t = dot(e2, q) * inv;
  if (!(t > 1e-4)) return std::nullopt;
  return t;
}

}  // namespace

CollisionSearch build_collision_search(std::vector<Triangle> triangles) {
  CollisionSearch search;
  if (triangles.empty()) return search;
  // The split keys of every triangle on each axis, in the total order of
  // floating-point numbers, its bounds and its index: worked out once, and
  // the build orders these small items rather than the triangles.
  struct Item {
    std::array<std::uint32_t, 3> key;
    Vec3 lo, hi;
    std::uint32_t index;
  };
  std::vector<Item> items(triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const Triangle& t = triangles[i];
    for (int axis = 0; axis < 3; ++axis)
      items[i].key[static_cast<std::size_t>(axis)] = total_order_key(split_key(t, axis));
    bound(std::span(&t, 1), items[i].lo, items[i].hi);
    items[i].index = static_cast<std::uint32_t>(i);
  }

  struct Pending {
    std::uint32_t node;
    std::size_t start, end;
  };
  std::vector<Pending> stack{{0, 0, items.size()}};
  search.nodes.push_back(BvhNode{});
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    BvhNode node;
    node.bounds_min = items[pending.start].lo;
    node.bounds_max = items[pending.start].hi;
    for (std::size_t i = pending.start + 1; i < pending.end; ++i) {
      const Item& item = items[i];
      node.bounds_min = {std::min(node.bounds_min.x, item.lo.x), std::min(node.bounds_min.y, item.lo.y),
                         std::min(node.bounds_min.z, item.lo.z)};
      node.bounds_max = {std::max(node.bounds_max.x, item.hi.x), std::max(node.bounds_max.y, item.hi.y),
                         std::max(node.bounds_max.z, item.hi.z)};
    }
    if (pending.end - pending.start <= BVH_LEAF_TRIANGLES) {
      node.first = static_cast<std::uint32_t>(pending.start);
      node.count = static_cast<std::uint32_t>(pending.end - pending.start);
      search.nodes[pending.node] = node;
      continue;
    }
    const auto axis = static_cast<std::size_t>(split_axis(node.bounds_min, node.bounds_max));
    const std::size_t middle = (pending.start + pending.end) / 2;
    const auto at = [&items](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
    std::nth_element(at(pending.start), at(middle), at(pending.end),
                     [axis](const Item& a, const Item& b) { return a.key[axis] < b.key[axis]; });
    const auto left = static_cast<std::uint32_t>(search.nodes.size());
    search.nodes.push_back(BvhNode{});
    search.nodes.push_back(BvhNode{});
    node.first = left;
    node.count = 0;
    search.nodes[pending.node] = node;
    stack.push_back({left + 1, middle, pending.end});
    stack.push_back({left, pending.start, middle});
  }
  search.triangles.reserve(triangles.size());
  for (const Item& item : items) search.triangles.push_back(triangles[item.index]);
  return search;
}

bool CollisionModel::put_chunk(ChunkKey key, std::span<const Triangle> triangles) {
  const auto found = chunks_.find(key);
  const std::size_t old = found == chunks_.end() ? 0 : found->second.size();
  if (triangles.empty()) {
    if (found == chunks_.end()) return true;
    triangles_ -= old;
    chunks_.erase(found);
    search_.reset();
    return true;
  }
  if (found == chunks_.end() && chunks_.size() >= limits_.chunks_per_source) return false;
  if (triangles_ - old + triangles.size() > limits_.triangles_per_source) return false;
  chunks_[key].assign(triangles.begin(), triangles.end());
  triangles_ = triangles_ - old + triangles.size();
  search_.reset();
  return true;
}

const CollisionSearch& CollisionModel::search() {
  if (!search_) {
    std::vector<Triangle> all;
    all.reserve(triangles_);
    for (const auto& [key, list] : chunks_) all.insert(all.end(), list.begin(), list.end());
    search_ = build_collision_search(std::move(all));
  }
  return *search_;
}

std::optional<float> ray_cast(const CollisionSearch& search, Vec3 origin, Vec3 direction) {
  if (search.nodes.empty()) return std::nullopt;
  const D3 o = d3(origin), d = d3(direction);
  // A ray from nowhere meets nothing.
  if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z) || !std::isfinite(d.x) || !std::isfinite(d.y) ||
      !std::isfinite(d.z))
    return std::nullopt;
  const std::array<double, 3> inverse{1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
  const RayBox ray{{o.x, o.y, o.z}, inverse, {std::isinf(inverse[0]), std::isinf(inverse[1]), std::isinf(inverse[2])}};
  double nearest = std::numeric_limits<double>::infinity();
  bool hit = false;
  struct Waiting {
    std::uint32_t node;
    double entry;
  };
  std::array<Waiting, MAX_DEPTH + 1> stack;  // only what was pushed is read
  std::size_t top = 0;
  if (const double entry = box_entry(search.nodes[0], ray, nearest); entry != MISSED) stack[top++] = {0, entry};
  while (top > 0) {
    const Waiting waiting = stack[--top];
    if (waiting.entry > nearest) continue;
    std::uint32_t index = waiting.node;
    while (true) {
      const BvhNode& node = search.nodes[index];
      if (node.count != 0) {
        const std::size_t end = std::min<std::size_t>(std::size_t{node.first} + node.count, search.triangles.size());
        for (std::size_t i = node.first; i < end; ++i) {
          const auto t = meets_triangle(search.triangles[i], o, d);
          if (t && *t < nearest) {
            nearest = *t;
            hit = true;
          }
        }
        break;
      }
      if (std::size_t{node.first} + 1 >= search.nodes.size()) break;
      const std::uint32_t left = node.first, right = node.first + 1;
      const double left_entry = box_entry(search.nodes[left], ray, nearest);
      const double right_entry = box_entry(search.nodes[right], ray, nearest);
      if (left_entry != MISSED && right_entry != MISSED) {
        const bool left_first = left_entry <= right_entry;
        if (top >= stack.size()) break;  // deeper than any tree the build makes
        stack[top++] = left_first ? Waiting{right, right_entry} : Waiting{left, left_entry};
        index = left_first ? left : right;
      } else if (left_entry != MISSED) {
        index = left;
      } else if (right_entry != MISSED) {
        index = right;
      } else {
        break;
      }
    }
  }
  if (!hit) return std::nullopt;
  return static_cast<float>(nearest);
}

namespace {

// The collision score of one camera, or none as soon as it can no longer come
// below `beat`. Every sample adds at least 0 to the sum and at most 1 to the
// count, so after some samples the score can end no lower than the sum over
// the count plus the samples left; rounding keeps that order, so a camera
// given up on would have scored at least `beat`.
std::optional<float> score_below(const CollisionSearch& search, const HistoryCamera& camera,
                                 std::span<const DepthSample> samples, float aspect, float beat) {
  constexpr std::size_t CHECK_EVERY = 32;
  const Matrix4& w = camera.world;
  const Vec3 x{w[0], w[1], w[2]}, y{w[4], w[5], w[6]}, z{w[8], w[9], w[10]}, position{w[12], w[13], w[14]};
  const float L = static_cast<float>(std::tan(camera.fov_degrees * DEGREES_TO_RADIANS * 0.5));
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (k % CHECK_EVERY == 0 && sum > 0.0 &&
        static_cast<float>(sum / static_cast<double>(counted + (samples.size() - k))) >= beat)
      return std::nullopt;
    const DepthSample& sample = samples[k];
    const float across = (2.0f * sample.u - 1.0f) * L * aspect;
    const float up = (1.0f - 2.0f * sample.v) * L;
    const Vec3 direction{x.x * across + y.x * up - z.x, x.y * across + y.y * up - z.y, x.z * across + y.z * up - z.z};
    const auto t = ray_cast(search, position, direction);
    if (!t) continue;
    if (!sample.valid) {
      sum += 1.0;
    } else if (sample.depth < 0.98f * *t) {
      continue;  // something in front of the collision, such as a character
    } else {
      sum += std::min(1.0f, std::abs(sample.depth - *t) / std::max(*t, 1.0f));
    }
    ++counted;
  }
  return counted == 0 ? 1.0f : static_cast<float>(sum / static_cast<double>(counted));
}

}  // namespace

float collision_score(const CollisionSearch& search, const HistoryCamera& camera, std::span<const DepthSample> samples,
                      float aspect) {
  return *score_below(search, camera, samples, aspect, std::numeric_limits<float>::infinity());
}

CameraMatch best_camera_by_collision(CollisionModel& model, std::span<const HistoryCamera> history,
                                     std::span<const DepthSample> samples, float aspect, float limit) {
  const CollisionSearch& search = model.search();
  // Newest first: the lag is short, so the best camera tends to come early
  // and cut the others short; an older camera must then score strictly
  // lower, as the newer one wins a tie.
  CameraMatch best;
  bool scored = false;
  for (auto camera = history.rbegin(); camera != history.rend(); ++camera) {
    const float beat = scored ? best.score : std::numeric_limits<float>::infinity();
    const auto score = score_below(search, *camera, samples, aspect, beat);
    if (!score || (scored && !(*score < best.score))) continue;
    best = CameraMatch{false, camera->camera_id, *score};
    scored = true;
  }
  best.found = scored && best.score <= limit;
  return best;
}

}  // namespace korvex_core::picture_lag
