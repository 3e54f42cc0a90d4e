// Speed of the picture-lag measurement per analysed frame, each figure beside
// a memcpy of the same frame's bytes measured in the same run:
//   - luma_grid, depth_grid and best_camera_by_reprojection over a history of
//     24 cameras, for 640 x 360 and for 1920 x 1080, with depth, for a
//     picture that a camera of the history fits and for one that none fits
//     closely;
//   - the hierarchy built over 100 000 triangles of game-like collision
//     (hilly ground and boxes standing on it);
//   - best_camera_by_collision of 32 x 18 samples over 24 cameras on it, for
//     a picture drawn with a camera of the history and for one that fits none.
// An analysed frame must stay well inside the test's 16 ms tick.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "korvex/tooling/picture_lag/collision_match.hpp"
#include "korvex/tooling/picture_lag/reprojection.hpp"
#include "korvex/testing/timing.hpp"

using namespace korvex_core;
using namespace korvex_tooling::picture_lag;

namespace {

constexpr int RUNS = 15;
constexpr float ASPECT = 16.0f / 9.0f;
volatile float g_sink = 0;

// A camera turned by `yaw` about Y and tilted down by `pitch`, both in degrees.
HistoryCamera turned(std::uint64_t id, float yaw_degrees, Vec3 at, float pitch_degrees = 0.0f) {
  const float a = yaw_degrees * 0.017453292f, b = -pitch_degrees * 0.017453292f;
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  return HistoryCamera{
      {ca, 0, -sa, 0, sa * sb, cb, ca * sb, 0, sa * cb, -sb, ca * cb, 0, at.x, at.y, at.z, 1}, id, 70.0f};
}

// A walk with the camera turning, eye height 1.7 m, looking 15 degrees down.
std::vector<HistoryCamera> history_of_24() {
  std::vector<HistoryCamera> history;
  for (std::uint64_t k = 0; k < 24; ++k) {
    const auto f = static_cast<float>(k);
    history.push_back(turned(k + 1, 0.5f * f, {0.05f * f, 1.7f, 0}, 15.0f));
  }
  return history;
}

// A picture with a pattern, and depths of a few metres.
struct Frame {
  std::vector<std::uint8_t> rgba;
  std::vector<float> depths;
};

Frame frame(std::uint32_t width, std::uint32_t height) {
  Frame f;
  f.rgba.resize(std::size_t{width} * height * 4);
  f.depths.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t{y} * width + x;
      const auto level = static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.05) + 50 * std::cos(y * 0.07));
      f.rgba[i * 4] = level;
      f.rgba[i * 4 + 1] = static_cast<std::uint8_t>(level / 2);
      f.rgba[i * 4 + 2] = static_cast<std::uint8_t>(255 - level);
      f.rgba[i * 4 + 3] = 255;
      f.depths[i] = 2.0f + 8.0f * static_cast<float>(y) / static_cast<float>(height);
    }
  }
  return f;
}

// The same picture moved sideways by `shift` pixels (the columns at the edge
// repeated).
Frame shifted(const Frame& f, std::uint32_t width, std::uint32_t height, std::uint32_t shift) {
  Frame out = f;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t from = std::min(x + shift, width - 1);
      std::memcpy(&out.rgba[(std::size_t{y} * width + x) * 4], &f.rgba[(std::size_t{y} * width + from) * 4], 4);
    }
  }
  return out;
}

// A picture drawn like the reference, which the reference camera fits best,
// and the same picture moved sideways by a fortieth of its width, which no
// camera of the history fits closely, so that every camera is scored nearly
// to the end.
void bench_reprojection(std::uint32_t width, std::uint32_t height) {
  const Frame reference = frame(width, height);
  const Frame current = frame(width, height);
  const Frame moved = shifted(current, width, height, width / 40);
  const auto reference_grid = luma_grid(width, height, reference.rgba, false);
  const std::vector<HistoryCamera> history = history_of_24();
  const HistoryCamera reference_camera = history.front();
  std::vector<std::uint8_t> copy(current.rgba.size());
  const auto analyse = [&](const Frame& picture) {
    const auto grid = luma_grid(width, height, picture.rgba, false);
    const auto depths = depth_grid(width, height, picture.depths, 1.0f, false);
    const CameraMatch match =
        best_camera_by_reprojection(*reference_grid, reference_camera, history, *grid, *depths, ASPECT);
    g_sink = g_sink + match.score;
  };
  const auto [bare, ours, fitting_none] = korvex_testing::best_seconds_in_turns(
      RUNS, [&] { std::memcpy(copy.data(), current.rgba.data(), copy.size()); }, [&] { analyse(current); },
      [&] { analyse(moved); });
  g_sink = g_sink + copy[7];
  std::printf(
      "%4u x %-4u  luma_grid + depth_grid + best_camera_by_reprojection over 24 cameras: %7.3f ms (a picture the "
      "reference camera fits), %7.3f ms (one moved sideways, that fits none closely)   (memcpy of the frame: %6.3f "
      "ms)\n",
      width, height, ours * 1e3, fitting_none * 1e3, bare * 1e3);
}

// Game-like collision of `count` triangles: hilly ground of a square grid
// 200 m across, with a few hundred boxes (walls, crates) standing on it.
std::vector<Triangle> scene(std::size_t count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> place(-90.0f, 90.0f), size(0.5f, 4.0f);
  auto ground = [](float x, float z) { return 1.5f * std::sin(x * 0.11f) * std::cos(z * 0.07f); };
  constexpr std::size_t BOXES = 400;  // 12 triangles each
  const auto cells = static_cast<std::size_t>(std::sqrt(static_cast<double>(count - BOXES * 12) / 2.0));
  const float step = 200.0f / static_cast<float>(cells);
  std::vector<Triangle> triangles;
  for (std::size_t i = 0; i < cells; ++i) {
    for (std::size_t j = 0; j < cells; ++j) {
      const float x0 = -100.0f + step * static_cast<float>(i), z0 = -100.0f + step * static_cast<float>(j);
      const float x1 = x0 + step, z1 = z0 + step;
      const Vec3 a{x0, ground(x0, z0), z0}, b{x1, ground(x1, z0), z0}, c{x1, ground(x1, z1), z1},
          d{x0, ground(x0, z1), z1};
      triangles.push_back({a, b, c});
      triangles.push_back({a, c, d});
    }
  }
  while (triangles.size() + 12 <= count) {
    const float x = place(random), z = place(random), w = size(random), h = size(random), y = ground(x, z);
    const Vec3 p[8] = {{x, y, z},     {x + w, y, z},     {x + w, y, z + w},     {x, y, z + w},
                       {x, y + h, z}, {x + w, y + h, z}, {x + w, y + h, z + w}, {x, y + h, z + w}};
    const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& f : faces) {
      triangles.push_back({p[f[0]], p[f[1]], p[f[2]]});
      triangles.push_back({p[f[0]], p[f[2]], p[f[3]]});
    }
  }
  while (triangles.size() < count) triangles.push_back(triangles.back());
  return triangles;
}

// The depths of the sample points as `camera` sees the collision, times
// `stretch`; where its ray meets nothing there is sky.
std::vector<DepthSample> seen_from(CollisionModel& model, const HistoryCamera& camera, float stretch) {
  std::vector<DepthSample> samples;
  const Matrix4& w = camera.world;
  const float L = std::tan(camera.fov_degrees * 0.017453292f * 0.5f);
  for (const SamplePoint& point : sample_points(640, 360)) {
    const float across = (2.0f * point.u - 1.0f) * L * ASPECT, up = (1.0f - 2.0f * point.v) * L;
    const Vec3 direction{w[0] * across + w[4] * up - w[8], w[1] * across + w[5] * up - w[9],
                         w[2] * across + w[6] * up - w[10]};
    const auto hit = ray_cast(model.search(), {w[12], w[13], w[14]}, direction);
    const float depth = hit ? *hit * stretch : 0.0f;
    samples.push_back(DepthSample{hit && depth < FAR_DEPTH, depth < FAR_DEPTH ? depth : 0.0f, point.u, point.v});
  }
  return samples;
}

void bench_collision() {
  constexpr std::size_t TRIANGLES = 100000;
  const std::vector<Triangle> triangles = scene(TRIANGLES);
  const Frame current = frame(640, 360);
  std::vector<std::uint8_t> frame_copy(current.rgba.size());
  const auto copy_frame = [&] { std::memcpy(frame_copy.data(), current.rgba.data(), frame_copy.size()); };
  std::vector<Triangle> copy(triangles.size());
  const auto [bare_triangles, bare_frame, build] = korvex_testing::best_seconds_in_turns(
      5, [&] { std::memcpy(copy.data(), triangles.data(), triangles.size() * sizeof(Triangle)); }, copy_frame,
      [&] { g_sink = g_sink + static_cast<float>(build_collision_search(triangles).nodes.size()); });
  std::printf(
      "BVH build of %zu triangles: %7.3f ms   (memcpy of the triangles: %6.3f ms, of a 640 x 360 frame: %6.3f ms)\n",
      TRIANGLES, build * 1e3, bare_triangles * 1e3, bare_frame * 1e3);

  CollisionModel model;
  model.put_chunk({0, 0, 0}, triangles);
  const std::vector<HistoryCamera> history = history_of_24();
  // A picture drawn with the camera three frames before the newest, and one
  // whose depths are a third too far for every camera, so that no camera is
  // cut short.
  const std::vector<DepthSample> lagging = seen_from(model, history[history.size() - 4], 1.0f);
  const std::vector<DepthSample> fitting_none = seen_from(model, history[history.size() - 4], 1.33f);
  const auto [bare, drawn, none] = korvex_testing::best_seconds_in_turns(
      RUNS, copy_frame,
      [&] { g_sink = g_sink + best_camera_by_collision(model, history, lagging, ASPECT, 1.0f).score; },
      [&] { g_sink = g_sink + best_camera_by_collision(model, history, fitting_none, ASPECT, 1.0f).score; });
  g_sink = g_sink + frame_copy[3];
  std::printf(
      "best_camera_by_collision, 32 x %zu samples x 24 cameras: %7.3f ms (a picture from the history), %7.3f ms (one "
      "that fits none)   (memcpy of a 640 x 360 frame: %6.3f ms)\n",
      lagging.size() / 32, drawn * 1e3, none * 1e3, bare * 1e3);
}

}  // namespace

int main() {
  bench_reprojection(640, 360);
  bench_reprojection(1920, 1080);
  bench_collision();
  return 0;
}
