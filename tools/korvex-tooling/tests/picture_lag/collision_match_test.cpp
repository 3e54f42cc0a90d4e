// The collision match: ray casts against known triangles and, over random
// triangles and rays, against a test of every triangle; the hierarchy's
// layout and its build over hostile geometry; the model's chunks and caps;
// the collision score's rules; and the camera found among a history.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "korvex/tooling/picture_lag/collision_match.hpp"
#include "picture_lag/scenes.hpp"

namespace korvex_tooling::picture_lag {
namespace {

using testing::camera;

constexpr float ASPECT = 16.0f / 9.0f;

// A square at z = `z` facing +Z, two triangles, `half` metres from its centre.
std::vector<Triangle> wall_at(float z, float half = 50.0f) {
  return {Triangle{{-half, -half, z}, {half, -half, z}, {half, half, z}},
          Triangle{{-half, -half, z}, {half, half, z}, {-half, half, z}}};
}

std::vector<Triangle> floor_at(float y, float half = 200.0f) {
  return {Triangle{{-half, y, -half}, {half, y, -half}, {half, y, half}},
          Triangle{{-half, y, -half}, {half, y, half}, {-half, y, half}}};
}

// Every triangle in one leaf: the ray cast tests them all.
CollisionSearch one_leaf(std::vector<Triangle> triangles) {
  CollisionSearch search = build_collision_search({});
  search.triangles = std::move(triangles);
  BvhNode root;
  root.bounds_min = {-1e30f, -1e30f, -1e30f};
  root.bounds_max = {1e30f, 1e30f, 1e30f};
  root.count = static_cast<std::uint32_t>(search.triangles.size());
  search.nodes = {root};
  return search;
}

// Random triangles around the origin, every hundredth ten times larger, and
// two whose corners aren't numbers, which must not hide the others.
std::vector<Triangle> random_triangles(std::mt19937& random, int count) {
  std::uniform_real_distribution<float> place(-20.0f, 20.0f), size(-3.0f, 3.0f);
  std::vector<Triangle> triangles;
  for (int i = 0; i < count; ++i) {
    const Vec3 a{place(random), place(random), place(random)};
    const float s = i % 100 == 0 ? 10.0f : 1.0f;
    triangles.push_back({a,
                         {a.x + s * size(random), a.y + s * size(random), a.z + s * size(random)},
                         {a.x + s * size(random), a.y + s * size(random), a.z + s * size(random)}});
  }
  triangles[5].b.x = std::numeric_limits<float>::quiet_NaN();
  triangles[6].c.y = std::numeric_limits<float>::infinity();
  return triangles;
}

TEST(RayCast, KnownTriangles) {
  const Triangle t{{0, 0, -5}, {2, 0, -5}, {0, 2, -5}};
  struct Case {
    const char* name;
    Vec3 origin, direction;
    std::optional<float> want;
  };
  const std::vector<Case> cases = {
      {"straight on", {0.5f, 0.5f, 0}, {0, 0, -1}, 5.0f},
      {"a longer direction", {0.5f, 0.5f, 0}, {0, 0, -2}, 2.5f},
      {"on its edge", {0, 1, 0}, {0, 0, -1}, 5.0f},
      {"beside it", {1.5f, 1.5f, 0}, {0, 0, -1}, std::nullopt},
      {"behind the origin", {0.5f, 0.5f, -10}, {0, 0, -1}, std::nullopt},
      {"parallel", {0.5f, 0.5f, 0}, {1, 0, 0}, std::nullopt},
      {"too near", {0.5f, 0.5f, -5.00001f}, {0, 0, 1}, std::nullopt},
      {"from behind", {0.5f, 0.5f, -9}, {0, 0, 1}, 4.0f},
      {"no direction", {0.5f, 0.5f, 0}, {0, 0, 0}, std::nullopt},
  };
  const CollisionSearch search = build_collision_search({t});
  for (const Case& c : cases) {
    const auto hit = ray_cast(search, c.origin, c.direction);
    ASSERT_EQ(hit.has_value(), c.want.has_value()) << c.name;
    if (hit) {
      EXPECT_NEAR(*hit, *c.want, 1e-5f) << c.name;
    }
  }
  EXPECT_FALSE(ray_cast(build_collision_search({}), {0, 0, 0}, {0, 0, -1}));
}

// Random triangles, some thin and some huge, and random rays, some along an
// axis: the walk finds exactly the nearest hit a test of every triangle finds.
TEST(RayCast, AgreesWithTestingEveryTriangle) {
  std::mt19937 random(20261214);
  std::uniform_real_distribution<float> place(-20.0f, 20.0f), unit(-1.0f, 1.0f);
  const std::vector<Triangle> triangles = random_triangles(random, 3000);
  const CollisionSearch all = one_leaf(triangles);
  const CollisionSearch tree = build_collision_search(triangles);
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const Vec3 origin{place(random) * 1.5f, place(random) * 1.5f, place(random) * 1.5f};
    Vec3 direction{unit(random), unit(random), unit(random)};
    if (i % 7 == 0) direction.x = 0;
    if (i % 11 == 0) direction = {0, 0, i % 2 == 0 ? 1.0f : -1.0f};
    const auto want = ray_cast(all, origin, direction);
    const auto got = ray_cast(tree, origin, direction);
    ASSERT_EQ(got.has_value(), want.has_value()) << i;
    if (got) {
      EXPECT_EQ(*got, *want) << i;
    }
    hits += got.has_value();
  }
  EXPECT_GT(hits, 500);  // the rays meet the triangles often enough to matter
}

TEST(CollisionSearch, Layout) {
  // 20 triangles spread along X: median splits down to leaves of 2 and 3.
  std::vector<Triangle> triangles;
  for (int i = 19; i >= 0; --i) {
    const auto x = static_cast<float>(i);
    triangles.push_back({{x, 0, 0}, {x + 0.5f, 0, 0}, {x, 0.5f, 0}});
  }
  const CollisionSearch search = build_collision_search(triangles);
  ASSERT_EQ(search.nodes.size(), 15u);
  // Children are appended when their parent is split, the left subtree built first.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {{1, 0},  {3, 0},  {9, 0},  {5, 0},  {7, 0},
                                                                     {0, 2},  {2, 3},  {5, 2},  {7, 3},  {11, 0},
                                                                     {13, 0}, {10, 2}, {12, 3}, {15, 2}, {17, 3}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(search.nodes[i].first, want[i].first) << i;
    EXPECT_EQ(search.nodes[i].count, want[i].second) << i;
  }
  // Ordered along X: the left leaf holds the smallest.
  EXPECT_EQ(search.nodes[5].bounds_min.x, 0.0f);
  EXPECT_EQ(search.nodes[14].bounds_max.x, 19.5f);
  EXPECT_EQ(search.nodes[0].bounds_min, (Vec3{0, 0, 0}));
  EXPECT_EQ(search.nodes[0].bounds_max, (Vec3{19.5f, 0.5f, 0}));
}

TEST(CollisionSearch, SplitAxisPrefersYThenZOnTies) {
  struct Case {
    const char* name;
    Vec3 step;
    bool (*left_is_low)(const BvhNode&, const BvhNode&);
  };
  const std::vector<Case> cases = {
      {"X and Y alike: Y",
       {1, 1, 0},
       [](const BvhNode& l, const BvhNode& r) { return l.bounds_max.y <= r.bounds_min.y; }},
      {"all alike: Z", {1, 1, 1}, [](const BvhNode& l, const BvhNode& r) { return l.bounds_max.z <= r.bounds_min.z; }},
  };
  for (const Case& c : cases) {
    // Eight points: X runs forwards, Y backwards and Z in a third order, each
    // over the extent of its step, so the axis chosen decides the halves.
    std::vector<Triangle> triangles;
    for (int i = 0; i < 8; ++i) {
      const Vec3 p{c.step.x * i, c.step.y * (7 - i), c.step.z * ((i * 3) % 8)};
      triangles.push_back({p, p, p});
    }
    const CollisionSearch search = build_collision_search(triangles);
    ASSERT_EQ(search.nodes.size(), 3u) << c.name;
    EXPECT_TRUE(c.left_is_low(search.nodes[1], search.nodes[2])) << c.name;
  }
}

// Hostile geometry: many identical triangles build a tree no deeper than its
// halvings, walked without recursion.
TEST(CollisionSearch, ManyIdenticalTriangles) {
  const std::vector<Triangle> same(200000, Triangle{{-1, -1, -3}, {1, -1, -3}, {0, 1, -3}});
  const CollisionSearch search = build_collision_search(same);
  EXPECT_EQ(search.triangles.size(), same.size());
  std::size_t leaves = 0;
  for (const BvhNode& node : search.nodes) {
    if (node.count == 0) continue;
    EXPECT_LE(node.count, BVH_LEAF_TRIANGLES);
    ++leaves;
  }
  EXPECT_EQ(search.nodes.size(), 2 * leaves - 1);
  const auto hit = ray_cast(search, {0, 0, 0}, {0, 0, -1});
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(*hit, 3.0f);
}

TEST(CollisionModel, ChunksReplaceAndRemove) {
  CollisionModel model;
  EXPECT_TRUE(model.put_chunk({0, 0, -1}, wall_at(-5)));
  EXPECT_TRUE(model.put_chunk({0, 0, -2}, wall_at(-20)));
  EXPECT_EQ(model.chunk_count(), 2u);
  EXPECT_FLOAT_EQ(*ray_cast(model.search(), {0, 0, 0}, {0, 0, -1}), 5.0f);
  // Sent again with other triangles: replaced, and the search is built anew.
  EXPECT_TRUE(model.put_chunk({0, 0, -1}, wall_at(-8)));
  EXPECT_FLOAT_EQ(*ray_cast(model.search(), {0, 0, 0}, {0, 0, -1}), 8.0f);
  // Sent again with none: gone from later casts.
  EXPECT_TRUE(model.put_chunk({0, 0, -1}, {}));
  EXPECT_EQ(model.chunk_count(), 1u);
  EXPECT_EQ(model.triangle_count(), 2u);
  EXPECT_FLOAT_EQ(*ray_cast(model.search(), {0, 0, 0}, {0, 0, -1}), 20.0f);
  EXPECT_TRUE(model.put_chunk({0, 0, -2}, {}));
  EXPECT_TRUE(model.put_chunk({9, 9, 9}, {}));  // removing what isn't there
  EXPECT_FALSE(ray_cast(model.search(), {0, 0, 0}, {0, 0, -1}));
}

TEST(CollisionModel, Caps) {
  CollisionModel model(korvex_core::collision::CollisionLimits{.chunks_per_source = 2, .triangles_per_source = 5});
  const Triangle t{{0, 0, -1}, {1, 0, -1}, {0, 1, -1}};
  EXPECT_TRUE(model.put_chunk({0, 0, 0}, std::vector<Triangle>(2, t)));
  EXPECT_TRUE(model.put_chunk({1, 0, 0}, std::vector<Triangle>(3, t)));
  EXPECT_FALSE(model.put_chunk({2, 0, 0}, std::vector<Triangle>(1, t))) << "a third chunk";
  EXPECT_FALSE(model.put_chunk({0, 0, 0}, std::vector<Triangle>(3, t))) << "six triangles";
  EXPECT_EQ(model.triangle_count(), 5u);
  EXPECT_TRUE(model.put_chunk({0, 0, 0}, std::vector<Triangle>(1, t)));  // fewer fit
  EXPECT_TRUE(model.put_chunk({1, 0, 0}, {}));
  EXPECT_TRUE(model.put_chunk({2, 0, 0}, std::vector<Triangle>(4, t)));
  EXPECT_EQ(model.chunk_count(), 2u);
  EXPECT_EQ(model.triangle_count(), 5u);
  EXPECT_EQ(model.search().triangles.size(), 5u);
}

TEST(CollisionScore, Rules) {
  // Looking along -Z at a wall 10 m away; the centre sample's ray hits at 10.
  const CollisionSearch wall = build_collision_search(wall_at(-10, 5));
  const HistoryCamera c = camera(1, 0.0f);
  auto at_centre = [](bool valid, float depth) { return DepthSample{valid, depth, 0.5f, 0.5f}; };
  const DepthSample sky{true, 30.0f, 0.0f, 0.0f};  // a corner ray that misses the small wall
  struct Case {
    const char* name;
    std::vector<DepthSample> samples;
    float want;
  };
  const std::vector<Case> cases = {
      {"agrees", {at_centre(true, 10)}, 0.0f},
      {"behind the wall", {at_centre(true, 12)}, 0.2f},
      {"far behind, capped", {at_centre(true, 35)}, 1.0f},
      {"just in front counts", {at_centre(true, 9.9f)}, 0.01f},
      {"far in front: not counted", {at_centre(true, 9.7f)}, 1.0f},
      {"no depth where the wall is", {at_centre(false, 0)}, 1.0f},
      {"a miss is not counted", {sky}, 1.0f},
      {"mixed", {at_centre(true, 12), at_centre(true, 5), sky, at_centre(false, 0)}, 0.6f},
      {"nothing", {}, 1.0f},
  };
  for (const Case& k : cases) EXPECT_NEAR(collision_score(wall, c, k.samples, ASPECT), k.want, 1e-5f) << k.name;
  // A hit nearer than 1 m is measured in metres.
  const CollisionSearch near = build_collision_search(wall_at(-0.5f, 5));
  EXPECT_NEAR(collision_score(near, c, std::vector{at_centre(true, 0.8f)}, ASPECT), 0.3f, 1e-5f);
}

// The score casts neighbouring rays together. Over random triangles (thin,
// huge, a few corners not numbers) and cameras among and around them, some
// with rays along an axis and one far away, and with depths near each hit so
// that every hit distance shows in the score, it comes out exactly as when
// every ray tests every triangle.
TEST(CollisionScore, AgreesWithTestingEveryTriangle) {
  std::mt19937 random(1214);
  std::uniform_real_distribution<float> place(-20.0f, 20.0f), unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> turn(-180.0f, 180.0f), tilt(-80.0f, 80.0f), stretch(0.97f, 1.6f);
  const std::vector<Triangle> triangles = random_triangles(random, 1500);
  const CollisionSearch all = one_leaf(triangles);
  const CollisionSearch tree = build_collision_search(triangles);
  int telling = 0;
  for (int i = 0; i < 48; ++i) {
    const Vec3 at{place(random) * 1.5f, place(random) * 1.5f, place(random) * 1.5f};
    // Yaw and pitch 0 give rays with parts exactly 0 through the middle.
    HistoryCamera c = i % 4 == 0 ? camera(1, 0.0f, at) : camera(1, turn(random), at, tilt(random));
    if (i == 1) c = camera(1, 30.0f, {3e19f, 0, 0}, 10.0f);
    std::vector<DepthSample> samples;
    const int count = 150 + i % 19;  // not always whole packets
    for (int k = 0; k < count; ++k) {
      const float u = k % 9 == 0 ? 0.5f : unit(random), v = k % 13 == 0 ? 0.5f : unit(random);
      const auto t = ray_cast(all, {c.world[12], c.world[13], c.world[14]}, testing::ray_of(c, u, v, ASPECT));
      const bool valid = k % 10 != 0;
      samples.push_back(DepthSample{valid, valid && t ? *t * stretch(random) : 5.0f, u, v});
    }
    const float want = collision_score(all, c, samples, ASPECT);
    EXPECT_EQ(collision_score(tree, c, samples, ASPECT), want) << i;
    telling += want > 0.0f && want < 1.0f;
  }
  EXPECT_GT(telling, 24);  // most cameras see enough triangles for the scores to tell
}

TEST(CollisionMatch, FindsTheCameraAmongTheHistory) {
  CollisionModel model;
  const auto floor = floor_at(0.0f);
  ASSERT_TRUE(model.put_chunk({0, 0, 0}, floor));
  // Cameras looking 30 degrees down from heights 1.0 to 2.4; the samples are
  // the floor's depths as the camera at 1.8 m sees it.
  std::vector<HistoryCamera> history;
  for (std::uint64_t k = 0; k < 8; ++k)
    history.push_back(camera(k + 1, 0.0f, {0, 1.0f + 0.2f * static_cast<float>(k), 0}, -30.0f));
  const HistoryCamera& truth = history[4];
  std::vector<DepthSample> samples;
  for (const SamplePoint& p : sample_points(640, 360)) {
    const Vec3 d = testing::ray_of(truth, p.u, p.v, ASPECT);
    const float t = d.y < 0 ? -truth.world[13] / d.y : 0.0f;
    samples.push_back(DepthSample{t > 0 && t<FAR_DEPTH, t> 0 && t < FAR_DEPTH ? t : 0.0f, p.u, p.v});
  }
  const CameraMatch match = best_camera_by_collision(model, history, samples, ASPECT, 1.0f);
  ASSERT_TRUE(match.found);
  EXPECT_EQ(match.camera_id, 5u);
  EXPECT_LT(match.score, 1e-3f);
  EXPECT_FALSE(best_camera_by_collision(model, history, samples, ASPECT, -0.5f).found);

  // Two cameras alike: the newer one.
  const std::vector<HistoryCamera> twins = {camera(7, 0, {0, 1.8f, 0}, -30), camera(8, 0, {0, 1.8f, 0}, -30)};
  EXPECT_EQ(best_camera_by_collision(model, twins, samples, ASPECT, 1.0f).camera_id, 8u);

  // An empty model: every ray misses, every camera scores 1.
  CollisionModel empty;
  const CameraMatch none = best_camera_by_collision(empty, history, samples, ASPECT, 1.0f);
  EXPECT_EQ(none.score, 1.0f);
  EXPECT_EQ(none.camera_id, 8u);
  EXPECT_FALSE(best_camera_by_collision(empty, history, samples, ASPECT, 0.99f).found);
  EXPECT_FALSE(best_camera_by_collision(model, {}, samples, ASPECT, 1.0f).found);
}

// Cameras given up on once they can't win must not change the winner: over
// histories with the drawing camera oldest, in the middle, newest, twice, or
// absent, and with pictures that fit no camera well, the match is the one
// that scoring every camera in full and taking the smallest, the newer on a
// tie, gives.
TEST(CollisionMatch, AgreesWithScoringEveryCamera) {
  CollisionModel model;
  std::vector<Triangle> scene = floor_at(0.0f);
  for (int k = 0; k < 6; ++k) {
    const auto wall = wall_at(-6.0f - 3.0f * static_cast<float>(k), 0.5f + 0.3f * static_cast<float>(k));
    for (Triangle t : wall) {
      for (Vec3* corner : {&t.a, &t.b, &t.c}) corner->x += 1.5f * static_cast<float>(k) - 4.0f, corner->y += 1.0f;
      scene.push_back(t);
    }
  }
  ASSERT_TRUE(model.put_chunk({0, 0, 0}, scene));
  auto cam = [](std::uint64_t id, float step) {
    return camera(id, 2.0f * step, {0.15f * step, 1.6f + 0.05f * step, 0}, -12.0f);
  };
  auto seen_from = [&](const HistoryCamera& c, float stretch) {
    std::vector<DepthSample> samples;
    for (const SamplePoint& p : sample_points(320, 180)) {
      const auto t =
          ray_cast(model.search(), {c.world[12], c.world[13], c.world[14]}, testing::ray_of(c, p.u, p.v, ASPECT));
      samples.push_back(DepthSample{t.has_value(), t ? *t * stretch : 0.0f, p.u, p.v});
    }
    return samples;
  };
  struct Case {
    const char* name;
    std::vector<float> steps;  // the history's cameras, oldest first
    float drawn_at;
    float stretch;  // of the picture's depths
  };
  const std::vector<Case> cases = {
      {"oldest", {0, 1, 2, 3, 4, 5, 6, 7}, 0, 1.0f},
      {"middle", {0, 1, 2, 3, 4, 5, 6, 7}, 4, 1.0f},
      {"newest", {0, 1, 2, 3, 4, 5, 6, 7}, 7, 1.0f},
      {"twice: the newer", {0, 1, 3, 2, 3, 5}, 3, 1.0f},
      {"between two cameras", {0, 1, 2, 3, 4}, 2.5f, 1.0f},
      {"depths that fit none", {0, 1, 2, 3, 4}, 2, 1.3f},
      {"one camera", {6}, 2, 1.0f},
  };
  auto best_of_all = [&](CollisionModel& of, const std::vector<HistoryCamera>& history,
                         const std::vector<DepthSample>& samples, const char* name) {
    CameraMatch want;
    for (const HistoryCamera& h : history) {
      const float score = collision_score(of.search(), h, samples, ASPECT);
      if (h.camera_id == history.front().camera_id || score <= want.score)
        want = CameraMatch{false, h.camera_id, score};
    }
    for (float limit : {1.0f, want.score, std::nextafter(want.score, 0.0f)}) {
      want.found = want.score <= limit;
      EXPECT_EQ(best_camera_by_collision(of, history, samples, ASPECT, limit), want) << name << " " << limit;
    }
    return want;
  };
  for (const Case& c : cases) {
    std::vector<HistoryCamera> history;
    for (std::size_t k = 0; k < c.steps.size(); ++k) history.push_back(cam(k + 1, c.steps[k]));
    best_of_all(model, history, seen_from(cam(99, c.drawn_at), c.stretch), c.name);
  }

  // Over a floor, a picture whose top half is half as far again as the
  // camera at 1.8 m sees it: that camera scores 0.25, all of it from the
  // samples that come first, and still beats the newer camera at 1.75 m
  // (about 0.29), which leaves it behind early on.
  CollisionModel floor;
  ASSERT_TRUE(floor.put_chunk({0, 0, 0}, floor_at(0.0f)));
  const std::vector<HistoryCamera> heights = {camera(1, 0, {0, 1.8f, 0}, -50), camera(2, 0, {0, 1.75f, 0}, -50)};
  std::vector<DepthSample> stretched;
  for (const SamplePoint& p : sample_points(320, 180)) {
    const Vec3 d = testing::ray_of(heights[0], p.u, p.v, ASPECT);
    const float t = -1.8f / d.y;
    stretched.push_back(DepthSample{true, p.v < 0.5f ? 1.5f * t : t, p.u, p.v});
  }
  const CameraMatch early = best_of_all(floor, heights, stretched, "early mistakes");
  EXPECT_EQ(early.camera_id, 1u);
  EXPECT_NEAR(early.score, 0.25f, 1e-3f);
}

}  // namespace
}  // namespace korvex_tooling::picture_lag
