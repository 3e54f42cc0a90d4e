// What a game hands the picture-lag measurement: picture sizes with their
// bytes and depths, and collision chunks. Operations:
//   0  a picture: u16 width, u16 height (each cut to 12 bits), a flags byte (bit 0 bottom up), the
//      cells across byte, then its bytes (read as RGBA and as f32 depths)
//   1  a chunk: three i8 keys, then whole triangles of 9 f32
//   2  a ray from the model: origin and direction, 6 f32; then a camera at
//      that origin, its three axes (9 f32) and field of view (1 f32) after
//      them, scored by its collision for 8 x 5 samples whose depths are the
//      payload's values in turn
// Grids must match their layout and never read outside what was given,
// sample points must lie inside the picture, ray casts must end with a
// distance beyond 1e-4 or none, a collision score lies in [0, 1], and
// choosing a camera by re-projecting the picture (with its bytes as depths)
// must pick what scoring every camera to the end picks, with a score from 0
// to 2.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvex/testing/fuzz_input.hpp"
#include "korvex/tooling/picture_lag/collision_match.hpp"
#include "korvex/tooling/picture_lag/grids.hpp"
#include "korvex/tooling/picture_lag/reprojection.hpp"

using namespace korvex_core;
namespace fuzzing = korvex_testing::fuzzing;
using namespace korvex_tooling::picture_lag;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// A camera turned by `yaw` degrees about Y, standing at (x, 0, 0).
HistoryCamera camera(std::uint64_t id, float yaw, float x) {
  const float a = yaw * 0.017453292f, c = std::cos(a), s = std::sin(a);
  return HistoryCamera{{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, 0, 0, 1}, id, 70.0f};
}

// The picture re-projected into itself: the choice among a few cameras (one
// of them twice) against every camera scored in turn.
void reproject(const LumaGrid& grid, std::span<const float> depths, float aspect) {
  const HistoryCamera reference = camera(100, 0.0f, 0.0f);
  const HistoryCamera history[] = {camera(1, 2.0f, 0.0f), camera(2, 0.0f, 0.3f), reference, camera(4, 2.0f, 0.0f)};
  CameraMatch want;
  for (const HistoryCamera& c : history) {
    const auto score = reprojection_score(grid, reference, grid, depths, c, aspect);
    if (score && (!want.found || *score <= want.score)) want = CameraMatch{true, c.camera_id, *score};
  }
  const CameraMatch got = best_camera_by_reprojection(grid, reference, history, grid, depths, aspect);
  check(got.found == want.found);
  if (!got.found) return;
  check(got.camera_id == want.camera_id);
  check(std::bit_cast<std::uint32_t>(got.score) == std::bit_cast<std::uint32_t>(want.score));
  check(got.score >= -1e-3f && got.score <= 2.001f);
}

void picture(std::span<const std::uint8_t> payload) {
  if (payload.size() < 6) return;
  // Sizes up to 4095: the sample points of a picture one pixel wide and 65535
  // tall would slow every run without reaching anything new.
  const std::uint32_t width = u16_at(payload, 0) & 0xFFFu, height = u16_at(payload, 2) & 0xFFFu;
  const bool bottom_up = (payload[4] & 1) != 0;
  const std::uint32_t across = payload[5];
  // Copies of exactly the bytes given, so a read past them is caught.
  const std::vector<std::uint8_t> rgba(payload.begin() + 6, payload.end());
  std::vector<float> depths(rgba.size() / 4);
  if (!depths.empty()) std::memcpy(depths.data(), rgba.data(), depths.size() * 4);

  if (const auto grid = luma_grid(width, height, rgba, bottom_up, across)) {
    check(grid->columns > 0 && grid->rows > 0);
    check(grid->values.size() == std::size_t{grid->columns} * grid->rows);
    check(std::uint64_t{grid->columns} <= width && std::uint64_t{grid->rows} <= height);
    for (float v : grid->values) check(v >= 0.0f && v <= 255.5f);
    const auto depth = depth_grid(width, height, depths, 0.5f, bottom_up, across);
    if (depth) check(depth->size() == grid->values.size());
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    reproject(*grid, depth ? std::span<const float>(*depth) : std::span<const float>(), aspect);
  }
  const auto points = sample_points(width, height);
  check(points.size() <= std::uint64_t{32} * std::max<std::uint32_t>(height, 1));
  for (const SamplePoint& p : points) {
    check(p.u >= 0.0f && p.u <= 1.0f);
    if (width > 0 && height > 0) check(p.index < std::uint64_t{width} * height);
  }
  for (const DepthSample& s : depth_samples(points, depths, 1.0f)) {
    if (s.valid) check(s.depth > 0.0f && s.depth < FAR_DEPTH);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Caps low enough for the fuzzer's memory limit.
  CollisionModel model(collision::CollisionLimits{.chunks_per_source = 64, .triangles_per_source = 4096});
  korvex_testing::fuzzing::OperationReader reader(data, size);
  korvex_testing::fuzzing::Operation op;
  while (reader.next(op)) {
    switch (op.code % 3) {
      case 0: picture(op.payload); break;
      case 1: {
        if (op.payload.size() < 3) break;
        const ChunkKey key{static_cast<std::int8_t>(op.payload[0]), static_cast<std::int8_t>(op.payload[1]),
                           static_cast<std::int8_t>(op.payload[2])};
        std::vector<Triangle> triangles((op.payload.size() - 3) / sizeof(Triangle));
        if (!triangles.empty())
          std::memcpy(triangles.data(), op.payload.data() + 3, triangles.size() * sizeof(Triangle));
        const std::size_t before = model.triangle_count();
        if (!model.put_chunk(key, triangles)) check(model.triangle_count() == before);
        check(model.triangle_count() <= 4096 && model.chunk_count() <= 64);
        break;
      }
      default: {
        const CollisionSearch& search = model.search();
        check(search.triangles.size() == model.triangle_count());
        const Vec3 origin{fuzzing::float_at(op.payload, 0), fuzzing::float_at(op.payload, 1),
                          fuzzing::float_at(op.payload, 2)};
        const Vec3 direction{fuzzing::float_at(op.payload, 3), fuzzing::float_at(op.payload, 4),
                             fuzzing::float_at(op.payload, 5)};
        if (const auto hit = ray_cast(search, origin, direction)) check(*hit > 0.0f && !std::isnan(*hit));
        // The score casts a camera's neighbouring rays together.
        HistoryCamera camera;
        for (std::size_t k = 0; k < 9; ++k) camera.world[k + k / 3] = fuzzing::float_at(op.payload, 6 + k);
        camera.world[12] = origin.x;
        camera.world[13] = origin.y;
        camera.world[14] = origin.z;
        camera.world[15] = 1.0f;
        camera.fov_degrees = fuzzing::float_at(op.payload, 15);
        std::vector<DepthSample> samples;
        for (std::size_t k = 0; k < 40; ++k) {
          const float depth = fuzzing::float_at(op.payload, k % 16);
          samples.push_back(
              DepthSample{k % 7 != 0, depth, static_cast<float>(k % 8) / 7.0f, static_cast<float>(k / 8) / 4.0f});
        }
        const float score = collision_score(search, camera, samples, 16.0f / 9.0f);
        check(score >= 0.0f && score <= 1.0f);
        break;
      }
    }
  }
  return 0;
}
