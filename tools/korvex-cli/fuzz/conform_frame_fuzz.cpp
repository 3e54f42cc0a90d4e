// A frame that `router conform` analyses from a guest's CPU layer: the
// layer's description (width, height, depth, rows flipped, buffer index) and
// the bytes of its mapping are the guest's. Reading the frame must stay inside
// the mapping and its sizes, and the picture-lag analysis of whatever was read
// (a reference while the camera holds still, then a re-projection and a
// collision score) must take any picture.
#include <cstddef>
#include <cstdint>

#include "cpu_layer_input.hpp"
#include "korvex/cli/conform/picture_check.hpp"

namespace conform = korvex_cli::conform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = korvex_cli_fuzz::layer_input(data, size, "Korvex_FuzzConform");
  if (!input) return 0;
  const std::uint32_t width = input->layer.width, height = input->layer.height, index = input->index;
  const bool depth = input->layer.has_depth;

  conform::PictureSource source;
  source.cpu = std::move(input->layer);
  source.generation = 1;
  source.width = width;
  source.height = height;
  source.has_depth = depth;
  auto check = conform::reprojection_check(std::move(source), depth, 0.01f);
  check->period = 1;

  const auto start = conform::Clock::now();
  std::vector<korvex_tooling::picture_lag::HistoryCamera> history;
  for (std::uint64_t id = 1; id <= conform::CAMERA_HISTORY; ++id) {
    const conform::CameraPose pose = conform::camera_pose({}, static_cast<float>(id) * 0.016f, start);
    history.push_back({pose.world, id, conform::CAMERA_FOV});
  }
  korvex_cli::conform::lag::CollisionModel collision;
  const korvex_protocol::layers::Acquired frame{index, 1, 0, 20, 1, true};
  const conform::CameraMode turning{conform::CameraPath::Turning, start, 0, true};
  // Taken as the reference while the camera holds still, then analysed against it.
  conform::analyse_frame(*check, collision, history, 24, frame, turning, start + std::chrono::milliseconds(900));
  conform::analyse_frame(*check, collision, history, 24, frame, turning, start + std::chrono::seconds(3));
  check->kind = conform::CheckKind::Collision;
  conform::analyse_frame(*check, collision, history, 24, frame, {}, start);
  if (check->samples.size() > 2) __builtin_trap();
  if (check->reference) (void)conform::grid_spread(*check->reference);
  (void)conform::lag_verdict_line("lag", *check, "mismatch", "fit", "hint");
  return 0;
}
