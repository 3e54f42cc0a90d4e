// Which sent camera a picture was drawn with, by re-projection: each cell of
// the picture's grid is carried into a reference picture, taken while the
// camera held still, as if the picture had been drawn with the candidate
// camera; the candidate whose cells best match the reference (one minus their
// correlation) is the one. With the picture's depth every cell is a point in
// the world; without it the cell is a direction, which undoes a turn only.
//
//   CameraMatch match = best_camera_by_reprojection(reference, reference_camera, history, grid, depths, aspect);
#pragma once

#include <optional>
#include <span>

#include "korvex/tooling/picture_lag/camera_math.hpp"
#include "korvex/tooling/picture_lag/grids.hpp"

namespace korvex_tooling::picture_lag {

// How badly `current` (drawn, supposedly, with `candidate`) fits `reference`
// (drawn with `reference_camera`): 0 for a perfect fit, up to 2. `depths` is
// the current picture's depth grid; an empty one is no depth. None when fewer
// than max(16, a quarter of the cells) land inside the reference, or when
// either side's grey levels hardly vary (variance below 4).
std::optional<float> reprojection_score(const LumaGrid& reference, const HistoryCamera& reference_camera,
                                        const LumaGrid& current, std::span<const float> depths,
                                        const HistoryCamera& candidate, float aspect);

// Every camera of the history scored as the candidate; the smallest score
// wins, the newer camera on equal scores. Not found when none could be scored.
// A camera is given up as soon as it provably scores worse than another, so a
// picture that some camera fits closely is matched fastest.
CameraMatch best_camera_by_reprojection(const LumaGrid& reference, const HistoryCamera& reference_camera,
                                        std::span<const HistoryCamera> history, const LumaGrid& current,
                                        std::span<const float> depths, float aspect);

}  // namespace korvex_tooling::picture_lag
