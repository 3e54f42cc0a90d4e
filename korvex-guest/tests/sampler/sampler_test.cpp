// The collision sampler: column choice and order of rays, the height field of
// a finished column cut into chunks, withdrawing far columns, resets, and
// answers the sampler can't trust (heights far outside the ray).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvex/guest/sampler.hpp"

namespace korvex_guest {
namespace {

namespace kp = korvex_protocol;

// Answers every ray of the current column with height(x, z); gives the rays.
template <class Height>
std::vector<SamplerRay> sample_column(CollisionSampler& sampler, kp::Vec3 centre, Height height) {
  std::vector<SamplerRay> rays;
  for (int i = 0; i < CollisionSampler::SAMPLES; ++i) {
    auto ray = sampler.next_ray(centre);
    if (!ray) break;
    rays.push_back(*ray);
    const float h = height(ray->x, ray->z);
    sampler.record_sample(!std::isnan(h), h);
  }
  return rays;
}

TEST(Sampler, FirstColumnIsTheNearestAndItsRaysWalkRowByRow) {
  CollisionSampler sampler;
  const auto rays = sample_column(sampler, {8, 0, 8}, [](float, float) { return 3.5f; });
  ASSERT_EQ(rays.size(), 1089u);
  EXPECT_EQ(rays.front(), (SamplerRay{0, 0, 40, -40}));
  EXPECT_EQ(rays[1], (SamplerRay{0.5f, 0, 40, -40}));
  EXPECT_EQ(rays[33], (SamplerRay{0, 0.5f, 40, -40}));
  EXPECT_EQ(rays.back(), (SamplerRay{16, 16, 40, -40}));
  EXPECT_EQ(sampler.traces(), 1089u);
  EXPECT_EQ(sampler.columns_sampled(), 1u);
  EXPECT_EQ(sampler.columns_held(), 1u);
}

TEST(Sampler, TiesKeepTheFirstColumnScanned) {
  CollisionSampler sampler;
  const auto ray = sampler.next_ray({16, 0, 16});
  ASSERT_TRUE(ray);
  EXPECT_EQ(ray->x, 0);
  EXPECT_EQ(ray->z, 0);
}

TEST(Sampler, HeightFieldsBecomeChunkRecords) {
  struct Case {
    const char* what;
    float (*height)(float, float);
    std::vector<std::int32_t> chunk_ys;
  } cases[] = {
      {"floor at 3.5", [](float, float) { return 3.5f; }, {0}},
      {"floor at 16", [](float, float) { return 16.0f; }, {1}},
      {"slope 10 to 20", [](float x, float) { return 10.0f + 10.0f * x / 16.0f; }, {0, 1}},
      {"all misses", [](float, float) { return std::nanf(""); }, {}},
  };
  for (const auto& c : cases) {
    CollisionSampler sampler;
    sample_column(sampler, {8, 0, 8}, c.height);
    std::vector<std::int32_t> ys;
    for (const auto& record : sampler.queue()) {
      ys.push_back(record.chunk_y);
      EXPECT_FALSE(record.triangles.empty()) << c.what;
      EXPECT_EQ(record.chunk_x, 0) << c.what;
      EXPECT_EQ(record.chunk_z, 0) << c.what;
    }
    EXPECT_EQ(ys, c.chunk_ys) << c.what;
    EXPECT_EQ(sampler.columns_sampled(), 1u) << c.what;
  }
  CollisionSampler flat;
  sample_column(flat, {8, 0, 8}, [](float, float) { return 3.5f; });
  ASSERT_EQ(flat.queue().size(), 1u);
  EXPECT_EQ(flat.queue().front().triangles.size(), 2048u);
}

TEST(Sampler, FarColumnsAreWithdrawnBeforeTheNextOneStarts) {
  CollisionSampler sampler;
  sample_column(sampler, {8, 0, 8}, [](float, float) { return 3.5f; });
  sampler.queue().clear();
  const auto ray = sampler.next_ray({200, 0, 8});
  ASSERT_TRUE(ray);
  ASSERT_EQ(sampler.queue().size(), 1u);
  EXPECT_EQ(sampler.queue().front().chunk_x, 0);
  EXPECT_EQ(sampler.queue().front().chunk_y, 0);
  EXPECT_TRUE(sampler.queue().front().triangles.empty());
  EXPECT_EQ(sampler.columns_held(), 0u);
  EXPECT_GE(ray->x, 160.0f);
}

TEST(Sampler, ResetForgetsAPartialColumn) {
  CollisionSampler sampler;
  ASSERT_TRUE(sampler.next_ray({8, 0, 8}));
  sampler.record_sample(true, 1.0f);
  sampler.record_sample(true, 1.0f);
  sampler.reset();
  EXPECT_EQ(sampler.traces(), 0u);
  EXPECT_EQ(sampler.next_ray({8, 0, 8}), (SamplerRay{0, 0, 40, -40}));
}

// A hit reported far outside its ray (1e30) is held at the ray's end, so the
// column's chunks stay within the ray's span instead of spanning billions of
// chunk numbers; infinite heights are misses.
TEST(Sampler, HitsOutsideTheRayAreHeldInsideIt) {
  CollisionSampler sampler;
  sample_column(sampler, {8, 0, 8}, [](float x, float) { return x < 8 ? 1e30f : -1e30f; });
  for (const auto& record : sampler.queue()) {
    EXPECT_GE(record.chunk_y, -3);
    EXPECT_LE(record.chunk_y, 2);
    for (const auto& t : record.triangles)
      for (const auto& p : {t.a, t.b, t.c}) {
        EXPECT_LE(p.y, 40.0f);
        EXPECT_GE(p.y, -40.0f);
      }
  }
  CollisionSampler infinite;
  sample_column(infinite, {8, 0, 8}, [](float, float) { return std::numeric_limits<float>::infinity(); });
  EXPECT_TRUE(infinite.queue().empty());
  EXPECT_EQ(infinite.columns_sampled(), 1u);
}

TEST(Sampler, CentresAtTheEdgeOfTheRangeEndTheirScan) {
  CollisionSampler sampler;
  EXPECT_FALSE(sampler.next_ray({std::nanf(""), 0, 0}));
  const float far = 3.0e38f;
  const auto ray = sampler.next_ray({far, 0, -far});
  // Columns saturate at the 32-bit limits, far from the centre: no candidate.
  EXPECT_FALSE(ray);
}

}  // namespace
}  // namespace korvex_guest
