// Re-projection: a picture fits its own camera with score 0, a turned or
// moved camera is found among a history, equal scores go to the newer camera,
// and pictures that can't be scored (uniform, or out of the reference's view)
// get no score.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <limits>
#include <optional>
#include <vector>

#include "korvex/tooling/picture_lag/reprojection.hpp"
#include "picture_lag/scenes.hpp"

namespace korvex_tooling::picture_lag {
namespace {

using korvex_core::Vec3;
using testing::camera;
using testing::draw;

constexpr float ASPECT = 16.0f / 9.0f;
constexpr std::uint32_t M = 96, N = 54;

TEST(Reprojection, FrameAgainstItselfScoresZero) {
  for (bool with_wall : {false, true}) {
    const HistoryCamera c = camera(1, 10.0f, {1, 2, 3}, -5.0f);
    const auto drawn = draw(c, M, N, ASPECT, with_wall);
    const std::vector<float> none;
    const auto score = reprojection_score(drawn.grid, c, drawn.grid, with_wall ? drawn.depths : none, c, ASPECT);
    ASSERT_TRUE(score) << with_wall;
    EXPECT_NEAR(*score, 0.0f, 1e-4f) << with_wall;
  }
}

TEST(Reprojection, FindsTheTurnedCamera) {
  const HistoryCamera reference = camera(100, 0.0f);
  const auto ref = draw(reference, M, N, ASPECT, false);
  std::vector<HistoryCamera> history;
  for (std::uint64_t k = 0; k < 8; ++k) history.push_back(camera(k + 1, 1.5f * static_cast<float>(k)));
  for (std::uint64_t drawn_with : {1u, 4u, 8u}) {
    const auto current = draw(history[drawn_with - 1], M, N, ASPECT, false);
    const CameraMatch match = best_camera_by_reprojection(ref.grid, reference, history, current.grid, {}, ASPECT);
    ASSERT_TRUE(match.found);
    EXPECT_EQ(match.camera_id, drawn_with);
    EXPECT_LT(match.score, 0.01f);
  }
}

TEST(Reprojection, FindsTheMovedCameraWithDepth) {
  const HistoryCamera reference = camera(100, 0.0f);
  const auto ref = draw(reference, M, N, ASPECT, true);
  std::vector<HistoryCamera> history;
  for (std::uint64_t k = 0; k < 6; ++k) history.push_back(camera(k + 1, 0.0f, {0.4f * static_cast<float>(k), 0, 0}));
  const auto current = draw(history[3], M, N, ASPECT, true);
  const CameraMatch match =
      best_camera_by_reprojection(ref.grid, reference, history, current.grid, current.depths, ASPECT);
  ASSERT_TRUE(match.found);
  EXPECT_EQ(match.camera_id, 4u);
  EXPECT_LT(match.score, 0.01f);
}

TEST(Reprojection, EqualScoresGoToTheNewerCamera) {
  const HistoryCamera reference = camera(1, 0.0f);
  const auto ref = draw(reference, M, N, ASPECT, false);
  const std::vector<HistoryCamera> history = {camera(7, 3.0f), camera(8, 3.0f), camera(9, 40.0f)};
  const auto current = draw(history[0], M, N, ASPECT, false);
  const CameraMatch match = best_camera_by_reprojection(ref.grid, reference, history, current.grid, {}, ASPECT);
  ASSERT_TRUE(match.found);
  EXPECT_EQ(match.camera_id, 8u);
}

// The score worked out step by step, cell by cell, as the measurement is
// defined: the ray, the point, its place in the reference and the bilinear
// sample, and the correlation's sums.
std::optional<float> score_cell_by_cell(const LumaGrid& ref, const HistoryCamera& f, const LumaGrid& cur,
                                        const std::vector<float>& depths, const HistoryCamera& c, float a) {
  const auto& wc = c.world;
  const auto& wf = f.world;
  auto axis = [](const Matrix4& w, int k) { return Vec3{w[k * 4], w[k * 4 + 1], w[k * 4 + 2]}; };
  auto dot = [](Vec3 p, Vec3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
  const Vec3 xc = axis(wc, 0), yc = axis(wc, 1), zc = axis(wc, 2), pc = axis(wc, 3);
  const Vec3 xf = axis(wf, 0), yf = axis(wf, 1), zf = axis(wf, 2), pf = axis(wf, 3);
  const float L = std::tan(c.fov_degrees * 0.017453292f * 0.5f), R = std::tan(f.fov_degrees * 0.017453292f * 0.5f);
  const std::uint32_t m = cur.columns, n = cur.rows, mr = ref.columns, nr = ref.rows;
  double count = 0, sc = 0, sr = 0, scc = 0, srr = 0, scr = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < m; ++j) {
      const float y = 1.0f - 2.0f * (i + 0.5f) / n, x = (2.0f * (j + 0.5f) / m - 1.0f) * L * a;
      Vec3 p{xc.x * x + yc.x * L * y - zc.x, xc.y * x + yc.y * L * y - zc.y, xc.z * x + yc.z * L * y - zc.z};
      const std::size_t index = std::size_t{i} * m + j;
      if (index < depths.size() && depths[index] > 0 && depths[index] < 900) {
        const float z = depths[index];
        p = {p.x * z + pc.x - pf.x, p.y * z + pc.y - pf.y, p.z * z + pc.z - pf.z};
      }
      const float q = dot(zf, p);
      if (!(q < -1e-6f)) continue;
      const float U = (1 - dot(xf, p) / q / (a * R)) * 0.5f * mr - 0.5f;
      const float V = (1 - dot(yf, p) / -q / R) * 0.5f * nr - 0.5f;
      if (!(U >= 0 && U <= mr - 1.0f && V >= 0 && V <= nr - 1.0f)) continue;
      const auto u0 = static_cast<std::uint32_t>(U), v0 = static_cast<std::uint32_t>(V);
      const std::uint32_t u1 = std::min(u0 + 1, mr - 1), v1 = std::min(v0 + 1, nr - 1);
      const float fu = U - u0, fv = V - v0;
      auto at = [&](std::uint32_t u, std::uint32_t v) { return ref.values[std::size_t{v} * mr + u]; };
      const double r =
          (at(u0, v0) * (1 - fu) + at(u1, v0) * fu) * (1 - fv) + (at(u0, v1) * (1 - fu) + at(u1, v1) * fu) * fv;
      const double value = cur.values[index];
      count += 1, sc += value, sr += r, scc += value * value, srr += r * r, scr += value * r;
    }
  }
  if (count < std::max(16.0, static_cast<double>(std::size_t{m} * n / 4))) return std::nullopt;
  const double vc = scc / count - (sc / count) * (sc / count), vr = srr / count - (sr / count) * (sr / count);
  if (!(vc >= 4.0 && vr >= 4.0)) return std::nullopt;
  return static_cast<float>(1.0 - (scr / count - (sc / count) * (sr / count)) / std::sqrt(vc * vr));
}

// Grids of widths that are no whole number of the compiler's vector widths,
// references of another size, depth grids that end inside a row and depths
// at and beyond the limits: the score is the one worked out cell by cell.
TEST(Reprojection, AgreesWithScoringCellByCell) {
  const HistoryCamera reference = camera(100, 0.0f);
  struct Case {
    const char* name;
    std::uint32_t m, n, mr, nr;
    HistoryCamera candidate;
    bool with_depth;
    std::size_t depth_cells;  // of the current grid's depths, the first ones given
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  const std::vector<Case> cases = {
      {"turned, 7 x 5", 7, 5, 96, 54, camera(1, 4.0f), false, 0},
      {"turned, 13 x 9 into 33 x 17", 13, 9, 33, 17, camera(1, -6.0f, {}, 3.0f), false, 0},
      {"moved with depth, 37 x 21", 37, 21, 96, 54, camera(1, 0.0f, {0.7f, 0.2f, 0}), true, all},
      {"moved, depth ends mid-row", 37, 21, 41, 23, camera(1, 2.0f, {0.5f, 0, 0}), true, 37 * 10 + 5},
      {"one column", 1, 40, 96, 54, camera(1, 1.0f), false, 0},
      {"wider than the reference", 99, 55, 31, 17, camera(1, 1.0f, {0.2f, 0, 0}), true, all},
  };
  for (const Case& c : cases) {
    const auto ref = draw(reference, c.mr, c.nr, ASPECT, c.with_depth);
    const auto current = draw(c.candidate, c.m, c.n, ASPECT, c.with_depth);
    std::vector<float> depths = current.depths;
    if (c.depth_cells < depths.size()) depths.resize(c.depth_cells);
    if (depths.size() > 20) {
      // Depths that don't count: none, the far limit, not a number, behind.
      depths[3] = 0.0f, depths[4] = 900.0f, depths[5] = std::numeric_limits<float>::quiet_NaN(), depths[6] = -2.0f;
      depths[7] = std::numeric_limits<float>::infinity(), depths[8] = 899.9f;
    }
    const HistoryCamera candidate = camera(1, 0.0f);  // drawn with c.candidate, scored as drawn with this one
    for (const HistoryCamera& scored_as : {c.candidate, candidate}) {
      const auto want = score_cell_by_cell(ref.grid, reference, current.grid, depths, scored_as, ASPECT);
      const auto got = reprojection_score(ref.grid, reference, current.grid, depths, scored_as, ASPECT);
      ASSERT_EQ(got.has_value(), want.has_value()) << c.name;
      if (got) {
        EXPECT_NEAR(*got, *want, 2e-4f) << c.name;
      }
    }
  }
}

// Every camera of the history scored to the end, in the history's order,
// the newer camera taking equal scores.
CameraMatch every_camera_scored(const LumaGrid& ref, const HistoryCamera& f, std::span<const HistoryCamera> history,
                                const LumaGrid& cur, std::span<const float> depths, float a) {
  CameraMatch best;
  for (const HistoryCamera& c : history) {
    const auto score = reprojection_score(ref, f, cur, depths, c, a);
    if (score && (!best.found || *score <= best.score)) best = CameraMatch{true, c.camera_id, *score};
  }
  return best;
}

// Choosing among a history gives up on cameras that can't win before they
// are scored to the end: the winner and its score, to the last bit, are
// those of scoring every camera, over random scenes and histories of each
// kind.
TEST(Reprojection, ChoosingAgreesWithScoringEveryCamera) {
  enum class Levels { Grey, Rounded, BeyondGrey, OneNotANumber };
  struct Case {
    const char* name;
    bool with_depth;
    std::size_t history_size;
    Levels levels;
    bool repeated;                  // one camera of the history twice, under two ids
    float spread;                   // how far the cameras turn and move apart
    bool top_from_another = false;  // the top rows drawn with another camera, so that the one fitting best
                                    // at first is not the winner
  };
  const std::vector<Case> cases = {
      {"sky, turned cameras", false, 24, Levels::Grey, false, 6.0f},
      {"wall, moved cameras", true, 24, Levels::Grey, false, 3.0f},
      {"a camera repeated", false, 12, Levels::Grey, true, 4.0f},
      {"a camera repeated, with depth", true, 12, Levels::Grey, true, 2.0f},
      {"whole grey levels", true, 16, Levels::Rounded, false, 3.0f},
      {"levels beyond grey", false, 16, Levels::BeyondGrey, true, 4.0f},
      {"a level not a number", false, 8, Levels::OneNotANumber, false, 4.0f},
      {"one camera", true, 1, Levels::Grey, false, 3.0f},
      {"cameras far apart", false, 24, Levels::Grey, false, 60.0f},
      {"cameras close together", true, 24, Levels::Grey, false, 0.3f},
      {"the top from another camera", false, 24, Levels::Grey, false, 3.0f, true},
      {"the top from another camera, with depth", true, 24, Levels::Grey, false, 1.5f, true},
  };
  std::mt19937 random(36);
  for (const Case& c : cases) {
    std::uniform_real_distribution<float> turn(-c.spread, c.spread), step(-0.1f * c.spread, 0.1f * c.spread);
    for (int scene = 0; scene < 6; ++scene) {
      const HistoryCamera reference = camera(100, turn(random), {step(random), step(random), 0}, turn(random) * 0.5f);
      std::vector<HistoryCamera> history;
      for (std::uint64_t k = 0; k < c.history_size; ++k)
        history.push_back(camera(k + 1, turn(random), {step(random), step(random), 0}, turn(random) * 0.5f));
      if (c.repeated) {
        history[c.history_size / 3] = history[c.history_size / 2];
        history[c.history_size / 3].camera_id = 1000;
      }
      const auto ref = draw(reference, 70, 39, ASPECT, c.with_depth);
      const std::size_t drawn_with = static_cast<std::size_t>(random() % c.history_size);
      auto current = draw(history[drawn_with], 64, 36, ASPECT, c.with_depth);
      if (c.top_from_another) {
        const auto top = draw(history[(drawn_with + 1 + random() % (c.history_size - 1)) % c.history_size], 64, 36,
                              ASPECT, c.with_depth);
        const std::size_t cells = 64 * 8;
        std::copy_n(top.grid.values.begin(), cells, current.grid.values.begin());
        if (c.with_depth) std::copy_n(top.depths.begin(), cells, current.depths.begin());
      }
      for (float& value : current.grid.values) {
        if (c.levels == Levels::Rounded) value = std::round(value);
        if (c.levels == Levels::BeyondGrey) value *= 3.0f;
      }
      if (c.levels == Levels::OneNotANumber) current.grid.values[100] = std::numeric_limits<float>::quiet_NaN();
      const auto want = every_camera_scored(ref.grid, reference, history, current.grid, current.depths, ASPECT);
      const auto got = best_camera_by_reprojection(ref.grid, reference, history, current.grid, current.depths, ASPECT);
      ASSERT_EQ(got.found, want.found) << c.name << ", scene " << scene;
      if (!want.found) continue;
      EXPECT_EQ(got.camera_id, want.camera_id) << c.name << ", scene " << scene;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.score), std::bit_cast<std::uint32_t>(want.score))
          << c.name << ", scene " << scene << ": " << got.score << " against " << want.score;
    }
  }
}

TEST(Reprojection, NoScore) {
  const HistoryCamera reference = camera(1, 0.0f);
  const auto ref = draw(reference, M, N, ASPECT, false);
  const LumaGrid uniform{std::vector<float>(M * N, 77.0f), M, N};
  const LumaGrid wrong_size{std::vector<float>(10, 1.0f), M, N};
  struct Case {
    const char* name;
    const LumaGrid& reference_grid;
    const LumaGrid& current;
    HistoryCamera candidate;
  };
  const std::vector<Case> cases = {
      {"uniform current", ref.grid, uniform, reference},
      {"uniform reference", uniform, ref.grid, reference},
      {"looking away", ref.grid, ref.grid, camera(1, 180.0f)},
      {"too little overlap", ref.grid, ref.grid, camera(1, 100.0f)},
      {"grid of the wrong size", ref.grid, wrong_size, reference},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(reprojection_score(c.reference_grid, reference, c.current, {}, c.candidate, ASPECT)) << c.name;
  }
  const std::vector<HistoryCamera> away = {camera(3, 180.0f), camera(4, 170.0f)};
  EXPECT_FALSE(best_camera_by_reprojection(ref.grid, reference, away, ref.grid, {}, ASPECT).found);
}

}  // namespace
}  // namespace korvex_tooling::picture_lag
