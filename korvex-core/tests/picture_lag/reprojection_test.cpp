// Re-projection: a picture fits its own camera with score 0, a turned or
// moved camera is found among a history, equal scores go to the newer camera,
// and pictures that can't be scored (uniform, or out of the reference's view)
// get no score.
#include <gtest/gtest.h>

#include <vector>

#include "korvex/core/picture_lag/reprojection.hpp"
#include "picture_lag/scenes.hpp"

namespace korvex_core::picture_lag {
namespace {

using testing::camera;
using testing::draw;

constexpr float ASPECT = 16.0f / 9.0f;
// 96 / 54 equals 16 / 9, so the grid has the same shape as the picture and its cells are square.
constexpr std::uint32_t M = 96, N = 54;

TEST(Reprojection, FrameAgainstItselfScoresZero) {
  // Without the wall the score is taken with an empty depth list, with it the drawn depths are
  // passed, so both ways of calling are covered.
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
  // Camera ids start at 1 and each turns 1.5 further than the last, so id 4 sits at index 3 with a
  // turn of 4.5.
  for (std::uint64_t k = 0; k < 8; ++k) history.push_back(camera(k + 1, 1.5f * static_cast<float>(k)));
  // The first, a middle and the last camera, so a search that skips either end of the history
  // fails.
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
  // These cameras differ only in position, 0.4 apart. How far a point shifts in the picture then
  // depends on its distance, which is why the depths are passed here. The expected camera 4 stands
  // at 1.2.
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
  // Cameras 7 and 8 have the same view and so tie. Camera 9 has the highest id but looks
  // elsewhere, so picking the newest camera regardless of score would fail.
  const std::vector<HistoryCamera> history = {camera(7, 3.0f), camera(8, 3.0f), camera(9, 40.0f)};
  const auto current = draw(history[0], M, N, ASPECT, false);
  const CameraMatch match = best_camera_by_reprojection(ref.grid, reference, history, current.grid, {}, ASPECT);
  ASSERT_TRUE(match.found);
  EXPECT_EQ(match.camera_id, 8u);
}

TEST(Reprojection, NoScore) {
  const HistoryCamera reference = camera(1, 0.0f);
  const auto ref = draw(reference, M, N, ASPECT, false);
  const LumaGrid uniform{std::vector<float>(M * N, 77.0f), M, N};
  // Claims 96 x 54 = 5184 cells but holds 10 values, so it has to be turned down before cells are
  // read by width and height.
  const LumaGrid wrong_size{std::vector<float>(10, 1.0f), M, N};
  struct Case {
    const char* name;
    // The grids are held by reference and must outlive the cases; the camera is a copy because
    // some are built in place.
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
  // With no camera that can be scored, the search reports nothing found instead of the least bad
  // candidate.
  const std::vector<HistoryCamera> away = {camera(3, 180.0f), camera(4, 170.0f)};
  EXPECT_FALSE(best_camera_by_reprojection(ref.grid, reference, away, ref.grid, {}, ASPECT).found);
}

}  // namespace
}  // namespace korvex_core::picture_lag
