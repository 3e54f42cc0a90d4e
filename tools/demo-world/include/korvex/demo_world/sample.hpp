// The SDK sample: a yard of boxes with one walker, connected to the host
// through the guest library, drawing CPU pictures from the host's camera.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include "korvex/demo_world/raycast.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/result.hpp"

namespace korvex_demo_world {

inline constexpr std::string_view LINE_PREFIX = "[demo-world] ";
inline constexpr std::string_view NO_ANSWERS = "demo-world answers no questions yet";

struct SampleOptions {
  std::string game_id = "demo-world";
  // The discovery table the sample looks for the host in (host-test and
  // Korvex's game commands name their own with --discovery).
  std::string discovery = std::string(korvex_protocol::names::DISCOVERY_NAME);
  float fps = 30.0f;
  std::optional<float> seconds;
  std::uint32_t max_width = 640;
  std::uint64_t stale_camera = 0;
  bool depth = true;
  bool d3d11 = false;
};

korvex::Result<SampleOptions, std::string> parse_sample_options(std::span<const std::string> args);

// The seven boxes at t seconds: the yard (0 to 5), then the walker's body.
std::vector<YardBox> world_boxes(float t);

// The host cameras of the latest frames, oldest first, at most stale + 1.
class CameraHistory {
 public:
  explicit CameraHistory(std::uint64_t stale) : stale_(stale) {}
  void push(const korvex_protocol::Camera& camera);
  const korvex_protocol::Camera& oldest() const { return cameras_.front(); }
  const korvex_protocol::Camera& newest() const { return cameras_.back(); }

 private:
  std::uint64_t stale_;
  std::deque<korvex_protocol::Camera> cameras_;
};

// The picture size for a host size (w, h) and the widest picture allowed.
std::pair<std::uint32_t, std::uint32_t> picture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_width);

// Runs the sample with the arguments after the program path; answers the exit code.
int run_sample(std::span<const std::string> args);

}  // namespace korvex_demo_world
