// The picture-lag checks of `router conform`: layer 0 opened as a picture
// source (the guest's CPU mapping, or its shared GPU textures read back), the
// frames of the running check analysed against the cameras the host sent
// (re-projection into a reference taken while the camera held still, or the
// picture's depth against the game's own collision), and the verdict line.
// Everything the game wrote is untrusted: sizes are 64-bit and checked, a
// buffer outside its mapping gives no frame, and a frame that can't be read
// is skipped.
//
//   auto source = open_picture_source(host.link());        // none: "no layer"
//   host.install_picture_check(reprojection_check(std::move(**source), true, 0.01f));
//   ... tick ...
//   auto verdict = lag_verdict_line(what, *host.take_picture_check(), "mismatch", fit, hint);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/conform/conformance_host.hpp"
#include "korvex/cli/host_test.hpp"
#include "korvex/tooling/conformance/check_lines.hpp"
#include "korvex/tooling/picture_lag/camera_math.hpp"
#include "korvex/tooling/picture_lag/collision_match.hpp"
#include "korvex/tooling/picture_lag/grids.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/world.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/cli/readback.hpp"

namespace korvex_cli::conform {

namespace lag = korvex_tooling::picture_lag;

// Layer 0 as opened for one generation.
struct PictureSource {
  std::optional<CpuLayer> cpu;
  // A GPU layer: the device it is read on, its textures and fence, the copy
  // machinery and an event for fence waits.
  korvex_platform::d3d12::Interface device;
  std::optional<korvex_cli::readback::GpuLayer> gpu;
  std::optional<korvex_cli::readback::ReadbackContext> context;
  std::optional<korvex_cli::readback::FenceEvent> event;
  std::uint32_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_depth = false;
};

// The source of the layer, none when there is no layer, or an error text
// ("opening {}: {}" for a CPU layer's mapping, the platform's text for a GPU layer).
korvex::Result<std::optional<PictureSource>, std::string> open_picture_source(korvex_host::GuestLink& link);

struct LumaPicture {
  lag::LumaGrid grid;
  float aspect = 1;
};
struct DepthPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> depths;  // one a pixel, top row first
};
std::optional<LumaPicture> read_luma(PictureSource& source, std::uint32_t index, std::uint64_t ready);
std::optional<DepthPicture> read_depth(PictureSource& source, std::uint32_t index, std::uint64_t ready);
// The fence's completed value for a GPU source; the largest u64 for a CPU source.
std::uint64_t completed_value(const PictureSource& source);

struct LagSample {
  std::uint64_t stamp_lag = 0;
  bool placed = false;
  std::uint64_t matched_lag = 0;
  float score = 0;
};

enum class CheckKind { Collision, Reprojection };

struct PictureCheck {
  CheckKind kind = CheckKind::Reprojection;
  std::vector<LagSample> samples;
  PictureSource source;
  bool has_depth = false;
  float depth_scale = 1;
  std::optional<lag::LumaGrid> reference;
  std::optional<lag::HistoryCamera> reference_camera;
  std::uint32_t period = 2;
  std::uint64_t counter = 0;
  float best_score = 1;
};

// A check over the source: every 2nd frame of a CPU layer, every 3rd of a GPU layer.
std::unique_ptr<PictureCheck> reprojection_check(PictureSource source, bool has_depth, float depth_scale);
std::unique_ptr<PictureCheck> collision_check(PictureSource source, float depth_scale);

// One frame taken from layer 0 while the check runs (the host calls it).
// `history` is the host's cameras, oldest first; `collision` the game's collision so far.
void analyse_frame(PictureCheck& check, lag::CollisionModel& collision, const std::vector<lag::HistoryCamera>& history,
                   std::uint64_t tick_count, const korvex_protocol::layers::Acquired& frame, const CameraMode& mode,
                   Clock::time_point now);

// The population standard deviation of a grid's cells.
float grid_spread(const lag::LumaGrid& grid);

struct LagVerdict {
  korvex_tooling::conformance::CheckLine line;
  std::optional<float> lag;  // frames, when measured
};
LagVerdict lag_verdict_line(std::string_view what, const PictureCheck& check, std::string_view mismatch,
                            std::string_view fit, std::string_view hint);

// "picture lag, from its collision": 8 s of a fast orbit with a collision check.
korvex_tooling::conformance::CheckLine run_collision_lag_check(ConformanceHost& host, float depth_scale,
                                                               std::optional<float> own_lag,
                                                               Clock::duration length = std::chrono::seconds(8));

// The collision chunk as the model keeps it.
void put_collision_chunk(lag::CollisionModel& model, const korvex_protocol::CollisionChunk& chunk);

}  // namespace korvex_cli::conform
