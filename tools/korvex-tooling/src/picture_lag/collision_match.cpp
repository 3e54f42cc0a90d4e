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
// the order changes how much is walked, never the hit found. Triangles are
// always tested in double precision.
//
// Two walks share these rules. The plain one takes the nodes as they are
// and works the box tests out in double precision. The packet walk takes the
// build's copy of the hierarchy (BvhWalk), in which every inner node holds
// both of its children's boxes, so that a step reads one 56-byte node and
// tests the two children together, in single precision, for up to 16 rays
// from one origin at once, as the collision score casts a camera's
// neighbouring rays: they share each step's node and are tested side by
// side, each ray keeping its own bound and its own set of boxes it meets. A
// single-precision plane distance is the exact one within 3 roundings, as
// long as nothing overflows: the copy moves a face farther out than 2^64 to
// infinity (or to 2^64 on the inner side), which only makes boxes larger, and
// the packet walk takes only rays whose origin lies within 2^64 and whose
// direction's parts all lie between 2^-60 and 2^60 in size, the others
// (rays level with an axis among them) going the plain way. Every box test
// then allows a margin far above those roundings (a relative 2^-18 and an
// absolute 1e-30), so the packet walk visits every box the plain one would,
// and maybe a few more, which changes no hit: the walks find the same
// distances.
#include "korvex/tooling/picture_lag/collision_match.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "lanes.hpp"

namespace korvex_tooling::picture_lag {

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

// Moeller-Trumbore, in two parts: what depends only on the triangle and the
// ray's origin, worked out once for rays from one origin, then the rest.
struct TriangleSeen {
  D3 e1, e2, s, q;
  double e2q;
};

TriangleSeen seen_from(const Triangle& triangle, D3 origin) {
  const D3 a = d3(triangle.a);
  TriangleSeen seen;
  seen.e1 = sub(d3(triangle.b), a);
  seen.e2 = sub(d3(triangle.c), a);
  seen.s = sub(origin, a);
  seen.q = cross(seen.s, seen.e1);
  seen.e2q = dot(seen.e2, seen.q);
  return seen;
}

// The distance along the ray to the triangle, if beyond 1e-4.
std::optional<double> meets_triangle(const TriangleSeen& seen, D3 direction) {
  const D3 p = cross(direction, seen.e2);
  const double det = dot(seen.e1, p);
  if (!(std::abs(det) >= 1e-12)) return std::nullopt;
  const double inv = 1.0 / det;
  const double u = dot(seen.s, p) * inv;
  if (!(u >= 0.0 && u <= 1.0)) return std::nullopt;
  const double v = dot(direction, seen.q) * inv;
  if (!(v >= 0.0 && u + v <= 1.0)) return std::nullopt;
  const double t = seen.e2q * inv;
  if (!(t > 1e-4)) return std::nullopt;
  return t;
}

std::optional<double> meets_triangle(const Triangle& triangle, D3 origin, D3 direction) {
  return meets_triangle(seen_from(triangle, origin), direction);
}

}  // namespace

// The build's copy of the hierarchy for the packet walk. A reference to a node
// is the index of an inner node in `nodes`, or LEAF with the leaf's first
// triangle shifted up by LEAF_SHIFT and its triangle count in the low bits.
struct BvhWalk {
  static constexpr std::uint32_t LEAF = 0x80000000u;
  static constexpr std::uint32_t LEAF_SHIFT = 3;
  static constexpr std::uint32_t LEAF_COUNT_MASK = (1u << LEAF_SHIFT) - 1;
  static constexpr std::size_t MAX_FIRST = (std::size_t{LEAF} >> LEAF_SHIFT) - 1;
  // face[axis][0][side] and face[axis][1][side]: the lower and upper faces
  // on that axis of the box of the child on that side (0 left, 1 right).
  // Not aligned to cache lines: an over-aligned allocation of this size costs
  // the build more (fresh pages every time) than the walk gains by it.
  struct Node {
    std::array<std::array<std::array<float, 2>, 2>, 3> face;
    std::array<std::uint32_t, 2> child;
  };
  std::vector<Node> nodes;
  std::uint32_t root = 0;
  std::array<float, 3> root_lo{}, root_hi{};
  // The sizes of the search it was made for.
  std::size_t node_count = 0, triangle_count = 0;
};

namespace {

constexpr float FACE_LIMIT = 18446744073709551616.0f;           // 2^64
constexpr float DIRECTION_SMALLEST = 8.67361737988403547e-19f;  // 2^-60
constexpr float DIRECTION_LARGEST = 1152921504606846976.0f;     // 2^60
constexpr float MARGIN_RELATIVE = 1.0f + 3.814697265625e-06f;   // 1 + 2^-18
constexpr float MARGIN_ABSOLUTE = 1e-30f;
constexpr float FLOAT_INF = std::numeric_limits<float>::infinity();

float lower_face(float v) {
  if (std::isinf(v) || std::isnan(v)) return v;
  return v < -FACE_LIMIT ? -FLOAT_INF : std::min(v, FACE_LIMIT);
}
float upper_face(float v) {
  if (std::isinf(v) || std::isnan(v)) return v;
  return v > FACE_LIMIT ? FLOAT_INF : std::max(v, -FACE_LIMIT);
}

// The packet walk's copy of `search`'s nodes, or none when the leaves'
// references cannot hold its triangle indices.
std::shared_ptr<const BvhWalk> make_walk(const CollisionSearch& search) {
  if (search.nodes.empty() || search.triangles.size() > BvhWalk::MAX_FIRST) return nullptr;
  auto walk = std::make_shared<BvhWalk>();
  walk->node_count = search.nodes.size();
  walk->triangle_count = search.triangles.size();
  std::vector<std::uint32_t> inner_index(search.nodes.size(), 0);
  std::uint32_t inner = 0;
  for (std::size_t i = 0; i < search.nodes.size(); ++i)
    if (search.nodes[i].count == 0) inner_index[i] = inner++;
  const auto reference = [&](std::size_t i) {
    const BvhNode& node = search.nodes[i];
    if (node.count == 0) return inner_index[i];
    return BvhWalk::LEAF | node.first << BvhWalk::LEAF_SHIFT | (node.count & BvhWalk::LEAF_COUNT_MASK);
  };
  walk->nodes.resize(inner);
  for (std::size_t i = 0; i < search.nodes.size(); ++i) {
    const BvhNode& node = search.nodes[i];
    if (node.count == 0) {
      BvhWalk::Node& copy = walk->nodes[inner_index[i]];
      for (std::size_t side = 0; side < 2; ++side) {
        const BvhNode& child = search.nodes[node.first + side];
        copy.face[0][0][side] = lower_face(child.bounds_min.x);
        copy.face[1][0][side] = lower_face(child.bounds_min.y);
        copy.face[2][0][side] = lower_face(child.bounds_min.z);
        copy.face[0][1][side] = upper_face(child.bounds_max.x);
        copy.face[1][1][side] = upper_face(child.bounds_max.y);
        copy.face[2][1][side] = upper_face(child.bounds_max.z);
        copy.child[side] = reference(node.first + side);
      }
    } else if (node.count > BvhWalk::LEAF_COUNT_MASK) {
      return nullptr;
    }
  }
  const BvhNode& root = search.nodes[0];
  walk->root = reference(0);
  walk->root_lo = {lower_face(root.bounds_min.x), lower_face(root.bounds_min.y), lower_face(root.bounds_min.z)};
  walk->root_hi = {upper_face(root.bounds_max.x), upper_face(root.bounds_max.y), upper_face(root.bounds_max.z)};
  return walk;
}

}  // namespace

namespace {

// The split keys of a triangle on each axis, in the total order of
// floating-point numbers, its bounds and its index: worked out once, and the
// build orders these small items rather than the triangles.
struct Item {
  std::array<std::uint32_t, 3> key;
  Vec3 lo, hi;
  std::uint32_t index;
};

// The bounds of the items' bounds (at least one item).
void gather_bounds(std::span<const Item> items, Vec3& lo, Vec3& hi) {
  float lx = items[0].lo.x, ly = items[0].lo.y, lz = items[0].lo.z;
  float hx = items[0].hi.x, hy = items[0].hi.y, hz = items[0].hi.z;
  for (const Item& item : items.subspan(1)) {
    // As std::min and std::max, by value so that all six stay in registers.
    lx = item.lo.x < lx ? item.lo.x : lx;
    ly = item.lo.y < ly ? item.lo.y : ly;
    lz = item.lo.z < lz ? item.lo.z : lz;
    hx = hx < item.hi.x ? item.hi.x : hx;
    hy = hy < item.hi.y ? item.hi.y : hy;
    hz = hz < item.hi.z ? item.hi.z : hz;
  }
  lo = {lx, ly, lz};
  hi = {hx, hy, hz};
}

}  // namespace

CollisionSearch build_collision_search(std::vector<Triangle> triangles) {
  CollisionSearch search;
  if (triangles.empty()) return search;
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
  // Leaves hold 2 to 4 triangles, so there are fewer nodes than triangles.
  search.nodes.reserve(triangles.size());
  search.nodes.push_back(BvhNode{});
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    BvhNode node;
    gather_bounds(std::span(items).subspan(pending.start, pending.end - pending.start), node.bounds_min,
                  node.bounds_max);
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
  search.walk = make_walk(search);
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

namespace {

// Whether the packet walk takes this ray (see the top of the file).
bool packet_takes(Vec3 origin, Vec3 direction) {
  for (const float o : {origin.x, origin.y, origin.z})
    if (!(std::abs(o) <= FACE_LIMIT)) return false;
  for (const float d : {direction.x, direction.y, direction.z})
    if (!(std::abs(d) >= DIRECTION_SMALLEST && std::abs(d) <= DIRECTION_LARGEST)) return false;
  return true;
}

// The far ends of four box tests' intervals with the margin.
inline lanes::F4 with_margin(lanes::F4 far) {
  return far * lanes::splat4(MARGIN_RELATIVE) + lanes::splat4(MARGIN_ABSOLUTE);
}

// A hit distance in single precision, rounded to the nearest as a
// conversion rounds; one that rounds beyond the largest float (a ray with a
// tiny direction) becomes infinity, where the conversion would be undefined.
inline float to_float(double distance) {
  constexpr double ROUNDS_TO_INFINITY = 0x1.ffffffp+127;  // the largest float and half its last step
  return distance >= ROUNDS_TO_INFINITY ? FLOAT_INF : static_cast<float>(distance);
}

// The nearest hit so far as a single-precision bound no smaller than it.
inline float bound_above(double nearest) {
  if (!(nearest <= static_cast<double>(std::numeric_limits<float>::max()))) return FLOAT_INF;
  const auto rounded = static_cast<float>(nearest);
  return static_cast<double>(rounded) >= nearest ? rounded : std::nextafter(rounded, FLOAT_INF);
}

// The nearest hit of a ray, if any.
struct Hit {
  double distance = std::numeric_limits<double>::infinity();
  bool found = false;
};

// Rays four at a time. No value given to min4 or max4 is ever not a number;
// where a zero meets one of the other sign the lane picked may be either,
// which nothing below tells apart (they are only compared).
using lanes::all4;
using lanes::at_most4;
using lanes::bits4;
using lanes::both4;
using lanes::F4;
using lanes::load4;
using lanes::M4;
using lanes::max4;
using lanes::min4;
using lanes::splat4;
using lanes::store4;

// Up to PACKET rays from one origin walked together: each step reads a node
// once and tests its children for all the rays side by side. Each ray keeps
// its own nearest hit, its own bound and its own set of nodes it meets: a
// node is entered when any ray meets it, and only the rays that meet it test
// its children or its triangles, so every ray visits at least the boxes it
// would visit alone. The rays must all be taken (packet_takes); of both
// faces' distances the nearer and the farther are picked per ray (an empty
// box leaves the interval open, and its triangles meet nothing). A single
// ray is cast as a packet of one.
constexpr std::size_t PACKET = 16;
constexpr std::size_t GROUPS = PACKET / 4;
static_assert(PACKET % 4 == 0);
using Lanes = std::array<float, PACKET>;

// The rays of a packet that meet a box: where each enters it, and which.
struct PacketEntry {
  alignas(16) Lanes near;
  std::array<M4, GROUPS> met;
  unsigned bits = 0;
};

void packet_walk(const CollisionSearch& search, const BvhWalk& walk, Vec3 origin,
                 const std::array<Vec3, PACKET>& directions, std::size_t count, std::array<Hit, PACKET>& hits) {
  const D3 o = d3(origin);
  const std::array<float, 3> from{origin.x, origin.y, origin.z};
  std::array<D3, PACKET> along{};
  std::array<std::array<F4, 3>, GROUPS> inverse{};
  // The bound of each ray; a lane beyond `count` is out of reach of every box.
  alignas(16) Lanes cap;
  {
    alignas(16) std::array<Lanes, 3> inverse_lanes{};
    for (std::size_t lane = 0; lane < PACKET; ++lane) {
      const Vec3 d = directions[lane < count ? lane : 0];
      along[lane] = d3(d);
      inverse_lanes[0][lane] = 1.0f / d.x;
      inverse_lanes[1][lane] = 1.0f / d.y;
      inverse_lanes[2][lane] = 1.0f / d.z;
      hits[lane] = {};
      cap[lane] = lane < count ? FLOAT_INF : -FLOAT_INF;
    }
    for (std::size_t group = 0; group < GROUPS; ++group)
      for (std::size_t axis = 0; axis < 3; ++axis) inverse[group][axis] = load4(&inverse_lanes[axis][4 * group]);
  }

  // Which of the `active` rays (`bits` telling which of their groups have
  // any) meet the box of faces lo and hi within [0, their bound], and where.
  const auto enter = [&](const std::array<float, 3>& lo, const std::array<float, 3>& hi,
                         const std::array<M4, GROUPS>& active, unsigned bits) {
    std::array<F4, 3> lo_from, hi_from;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      lo_from[axis] = splat4(lo[axis] - from[axis]);
      hi_from[axis] = splat4(hi[axis] - from[axis]);
    }
    PacketEntry entry;
    for (std::size_t group = 0; group < GROUPS; ++group) {
      if ((bits >> (4 * group) & 15u) == 0) {
        entry.met[group] = active[group];  // none
        store4(&entry.near[4 * group], splat4(0.0f));
        continue;
      }
      F4 near = splat4(0.0f), far = load4(&cap[4 * group]);
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const F4 t1 = lo_from[axis] * inverse[group][axis], t2 = hi_from[axis] * inverse[group][axis];
        near = max4(near, min4(t1, t2));
        far = min4(far, max4(t1, t2));
      }
      far = with_margin(far);
      store4(&entry.near[4 * group], near);
      entry.met[group] = both4(at_most4(near, far), active[group]);
      entry.bits |= bits4(entry.met[group]) << (4 * group);
    }
    return entry;
  };

  struct Waiting {
    std::uint32_t reference;
    PacketEntry entry;
  };
  std::array<Waiting, MAX_DEPTH + 1> stack;  // only what was pushed is read
  std::size_t top = 0;
  std::uint32_t reference = walk.root;
  std::array<M4, GROUPS> active;
  active.fill(all4());
  PacketEntry entry = enter(walk.root_lo, walk.root_hi, active, ~0u);
  while (true) {
    // `entry` tells which rays meet the node `reference`.
    if (entry.bits != 0 && (reference & BvhWalk::LEAF) != 0) {
      const std::size_t first = (reference & ~BvhWalk::LEAF) >> BvhWalk::LEAF_SHIFT;
      const std::size_t end =
          std::min<std::size_t>(first + (reference & BvhWalk::LEAF_COUNT_MASK), search.triangles.size());
      for (std::size_t i = first; i < end; ++i) {
        const TriangleSeen seen = seen_from(search.triangles[i], o);
        for (unsigned rays = entry.bits; rays != 0; rays &= rays - 1) {
          const auto lane = static_cast<std::size_t>(std::countr_zero(rays));
          const auto t = meets_triangle(seen, along[lane]);
          if (t && *t < hits[lane].distance) {
            hits[lane] = {*t, true};
            cap[lane] = bound_above(*t);
          }
        }
      }
    } else if (entry.bits != 0 && reference < walk.nodes.size()) {
      const BvhWalk::Node& node = walk.nodes[reference];
      const PacketEntry left =
          enter({node.face[0][0][0], node.face[1][0][0], node.face[2][0][0]},
                {node.face[0][1][0], node.face[1][1][0], node.face[2][1][0]}, entry.met, entry.bits);
      const PacketEntry right =
          enter({node.face[0][0][1], node.face[1][0][1], node.face[2][0][1]},
                {node.face[0][1][1], node.face[1][1][1], node.face[2][1][1]}, entry.met, entry.bits);
      if (left.bits != 0 && right.bits != 0) {
        // The child that a ray meeting both enters first is walked first.
        const unsigned both = left.bits & right.bits;
        const auto lane = static_cast<std::size_t>(std::countr_zero(both != 0 ? both : left.bits));
        const bool left_first = both == 0 || left.near[lane] <= right.near[lane];
        if (top >= stack.size()) break;  // deeper than any tree the build makes
        stack[top++] = left_first ? Waiting{node.child[1], right} : Waiting{node.child[0], left};
        reference = node.child[left_first ? 0 : 1];
        entry = left_first ? left : right;
        continue;
      }
      if (left.bits != 0 || right.bits != 0) {
        reference = node.child[left.bits != 0 ? 0 : 1];
        entry = left.bits != 0 ? left : right;
        continue;
      }
    }
    // The next waiting node that some ray's nearest hit has not put out of reach.
    entry.bits = 0;
    while (top > 0 && entry.bits == 0) {
      const Waiting& waiting = stack[--top];
      reference = waiting.reference;
      entry = waiting.entry;
      entry.bits = 0;
      for (std::size_t group = 0; group < GROUPS; ++group) {
        const F4 reach = with_margin(load4(&cap[4 * group]));
        entry.met[group] = both4(entry.met[group], at_most4(load4(&entry.near[4 * group]), reach));
        entry.bits |= bits4(entry.met[group]) << (4 * group);
      }
    }
    if (entry.bits == 0) break;
  }
}

// The plain walk over the nodes themselves.
Hit plain_walk(const CollisionSearch& search, Vec3 origin, Vec3 direction) {
  const D3 o = d3(origin), d = d3(direction);
  const std::array<double, 3> inverse{1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
  const RayBox ray{{o.x, o.y, o.z}, inverse, {std::isinf(inverse[0]), std::isinf(inverse[1]), std::isinf(inverse[2])}};
  Hit hit;
  struct Waiting {
    std::uint32_t node;
    double entry;
  };
  std::array<Waiting, MAX_DEPTH + 1> stack;  // only what was pushed is read
  std::size_t top = 0;
  if (const double entry = box_entry(search.nodes[0], ray, hit.distance); entry != MISSED) stack[top++] = {0, entry};
  while (top > 0) {
    const Waiting waiting = stack[--top];
    if (waiting.entry > hit.distance) continue;
    std::uint32_t index = waiting.node;
    while (true) {
      const BvhNode& node = search.nodes[index];
      if (node.count != 0) {
        const std::size_t end = std::min<std::size_t>(std::size_t{node.first} + node.count, search.triangles.size());
        for (std::size_t i = node.first; i < end; ++i) {
          const auto t = meets_triangle(search.triangles[i], o, d);
          if (t && *t < hit.distance) hit = {*t, true};
        }
        break;
      }
      if (std::size_t{node.first} + 1 >= search.nodes.size()) break;
      const std::uint32_t left = node.first, right = node.first + 1;
      const double left_entry = box_entry(search.nodes[left], ray, hit.distance);
      const double right_entry = box_entry(search.nodes[right], ray, hit.distance);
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
  return hit;
}

// Whether the search has the packet walk's copy of its hierarchy.
const BvhWalk* walk_of(const CollisionSearch& search) {
  const BvhWalk* walk = search.walk.get();
  if (walk == nullptr || walk->node_count != search.nodes.size() || walk->triangle_count != search.triangles.size())
    return nullptr;
  return walk;
}

// The nearest hit of the ray.
Hit cast(const CollisionSearch& search, Vec3 origin, Vec3 direction) {
  if (search.nodes.empty()) return {};
  // A ray from nowhere meets nothing.
  for (const float v : {origin.x, origin.y, origin.z, direction.x, direction.y, direction.z})
    if (!std::isfinite(v)) return {};
  const BvhWalk* walk = walk_of(search);
  if (walk == nullptr || !packet_takes(origin, direction)) return plain_walk(search, origin, direction);
  std::array<Vec3, PACKET> directions{};
  directions[0] = direction;
  std::array<Hit, PACKET> hits;
  packet_walk(search, *walk, origin, directions, 1, hits);
  return hits[0];
}

}  // namespace

std::optional<float> ray_cast(const CollisionSearch& search, Vec3 origin, Vec3 direction) {
  const Hit hit = cast(search, origin, direction);
  if (!hit.found) return std::nullopt;
  return to_float(hit.distance);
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
  // The rays are cast PACKET at a time, neighbouring samples together.
  const BvhWalk* walk = walk_of(search);
  std::array<Hit, PACKET> hits;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (k % CHECK_EVERY == 0 && sum > 0.0 &&
        static_cast<float>(sum / static_cast<double>(counted + (samples.size() - k))) >= beat)
      return std::nullopt;
    if (k % PACKET == 0) {
      const std::size_t count = std::min(PACKET, samples.size() - k);
      std::array<Vec3, PACKET> directions{};
      bool together = walk != nullptr;
      for (std::size_t lane = 0; lane < count; ++lane) {
        const DepthSample& sample = samples[k + lane];
        const float across = (2.0f * sample.u - 1.0f) * L * aspect;
        const float up = (1.0f - 2.0f * sample.v) * L;
        const Vec3 d{x.x * across + y.x * up - z.x, x.y * across + y.y * up - z.y, x.z * across + y.z * up - z.z};
        directions[lane] = d;
        together = together && packet_takes(position, d);
      }
      if (together) {
        packet_walk(search, *walk, position, directions, count, hits);
      } else {
        for (std::size_t lane = 0; lane < count; ++lane) hits[lane] = cast(search, position, directions[lane]);
      }
    }
    const DepthSample& sample = samples[k];
    const Hit& hit = hits[k % PACKET];
    if (!hit.found) continue;
    const float t = to_float(hit.distance);
    if (!sample.valid) {
      sum += 1.0;
    } else if (sample.depth < 0.98f * t) {
      continue;  // something in front of the collision, such as a character
    } else {
      sum += std::min(1.0f, std::abs(sample.depth - t) / std::max(t, 1.0f));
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

}  // namespace korvex_tooling::picture_lag
