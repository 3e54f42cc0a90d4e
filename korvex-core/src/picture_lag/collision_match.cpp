// The collision model, its bounding volume hierarchy and the collision score.
//
// Building: a stack of (node, range) entries stands for the recursion. A node
// that is split appends its two children at the end of the node list and has
// its right child pushed before its left, so the left subtree is built first
// and the nodes lie exactly where a recursive build would put them. Splits at
// the median halve every range, so the tree is at most 64 levels deep.
//
// Walking: the nearest hit so far bounds every box test, and a node is left
// when the ray's interval in its box is empty. Distances are worked out in
// double precision, so the walk never prunes a triangle that a test of every
// triangle would find nearer.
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

// The ray's interval in the box, cut to [0, far]; false when it is empty.
bool meets_box(const BvhNode& node, D3 origin, D3 inverse, double far) {
  double near = 0.0;
  const double lo[3] = {node.bounds_min.x, node.bounds_min.y, node.bounds_min.z};
  const double hi[3] = {node.bounds_max.x, node.bounds_max.y, node.bounds_max.z};
  const double o[3] = {origin.x, origin.y, origin.z};
  const double inv[3] = {inverse.x, inverse.y, inverse.z};
  for (int axis = 0; axis < 3; ++axis) {
    const double t1 = (lo[axis] - o[axis]) * inv[axis];
    const double t2 = (hi[axis] - o[axis]) * inv[axis];
    if (std::isnan(t1) || std::isnan(t2)) {
      // Along the box's face with no direction on this axis.
      if (!(lo[axis] <= o[axis] && o[axis] <= hi[axis])) return false;
      continue;
    }
    near = std::max(near, std::min(t1, t2));
    far = std::min(far, std::max(t1, t2));
    if (near > far) return false;
  }
  return true;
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
  search.triangles = std::move(triangles);
  if (search.triangles.empty()) return search;
  struct Pending {
    std::uint32_t node;
    std::size_t start, end;
  };
  std::vector<Pending> stack{{0, 0, search.triangles.size()}};
  search.nodes.push_back(BvhNode{});
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    const std::span<Triangle> range(search.triangles.data() + pending.start, pending.end - pending.start);
    BvhNode node;
    bound(range, node.bounds_min, node.bounds_max);
    if (range.size() <= BVH_LEAF_TRIANGLES) {
      node.first = static_cast<std::uint32_t>(pending.start);
      node.count = static_cast<std::uint32_t>(range.size());
      search.nodes[pending.node] = node;
      continue;
    }
    const int axis = split_axis(node.bounds_min, node.bounds_max);
    const std::size_t middle = (pending.start + pending.end) / 2;
    std::nth_element(search.triangles.begin() + static_cast<std::ptrdiff_t>(pending.start),
                     search.triangles.begin() + static_cast<std::ptrdiff_t>(middle),
                     search.triangles.begin() + static_cast<std::ptrdiff_t>(pending.end),
                     [axis](const Triangle& a, const Triangle& b) {
                       return total_order_key(split_key(a, axis)) < total_order_key(split_key(b, axis));
                     });
    const auto left = static_cast<std::uint32_t>(search.nodes.size());
    search.nodes.push_back(BvhNode{});
    search.nodes.push_back(BvhNode{});
    node.first = left;
    node.count = 0;
    search.nodes[pending.node] = node;
    stack.push_back({left + 1, middle, pending.end});
    stack.push_back({left, pending.start, middle});
  }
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
  const D3 inverse{1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
  double nearest = std::numeric_limits<double>::infinity();
  bool hit = false;
  std::array<std::uint32_t, MAX_DEPTH + 1> stack{};
  std::size_t top = 0;
  stack[top++] = 0;
  while (top > 0) {
    std::uint32_t index = stack[--top];
    while (true) {
      const BvhNode& node = search.nodes[index];
      if (!meets_box(node, o, inverse, nearest)) break;
      if (node.count == 0) {
        // The right child waits; the walk goes on with the left one.
        if (std::size_t{node.first} + 1 >= search.nodes.size() || top >= stack.size()) break;
        stack[top++] = node.first + 1;
        index = node.first;
        continue;
      }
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
  }
  if (!hit) return std::nullopt;
  return static_cast<float>(nearest);
}

float collision_score(const CollisionSearch& search, const HistoryCamera& camera, std::span<const DepthSample> samples,
                      float aspect) {
  const Matrix4& w = camera.world;
  const Vec3 x{w[0], w[1], w[2]}, y{w[4], w[5], w[6]}, z{w[8], w[9], w[10]}, position{w[12], w[13], w[14]};
  const float L = static_cast<float>(std::tan(camera.fov_degrees * DEGREES_TO_RADIANS * 0.5));
  double sum = 0.0;
  std::size_t counted = 0;
  for (const DepthSample& sample : samples) {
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

CameraMatch best_camera_by_collision(CollisionModel& model, std::span<const HistoryCamera> history,
                                     std::span<const DepthSample> samples, float aspect, float limit) {
  const CollisionSearch& search = model.search();
  CameraMatch best;
  bool scored = false;
  for (const HistoryCamera& camera : history) {
    const float score = collision_score(search, camera, samples, aspect);
    if (!scored || score <= best.score) best = CameraMatch{false, camera.camera_id, score};
    scored = true;
  }
  best.found = scored && best.score <= limit;
  return best;
}

}  // namespace korvex_core::picture_lag
