// `host-test`: the tool plays the host's side of the shared-memory protocol
// for one guest, without the engine. It creates a discovery table and owns a
// guest link (korvex-host's GuestLink) that offers one channel for a game id
// and publishes its adapter's LUID, a fixed test camera and its heartbeats;
// it optionally starts the guest program, prints every message the link
// takes, follows layer 0 (CPU or GPU pictures),
// counts frames and their camera lag, can freeze and thaw the guest, and at
// the end saves the newest frame as color.png and depth.png in the --out
// folder, which it doesn't make: one that isn't there fails the save.
//
// The closing steps (the guest resumed if frozen, host state 4, a started
// guest given 3 s to end, then ended and waited for) run on every path once
// the guest was started, whatever error ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/result.hpp"

namespace korvex_cli {

using Vec3 = std::array<float, 3>;
using Matrix4 = std::array<float, 16>;  // column by column

struct HostTestArgs {
  std::string game_id = "fake.cube";
  std::string discovery = "Local\\Korvex_Discovery";
  std::filesystem::path out = ".";
  std::optional<std::string> spawn;
  std::vector<std::string> spawn_args;  // the words after --: the guest's own, before --game-id and --discovery
  float seconds = 5.0f;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  Vec3 eye{0.0f, 1.6f, 2.0f};
  Vec3 look{0.0f, 1.0f, -4.0f};
  float depth_scale = 1.0f;
  float depth_fade = 12.0f;
  bool suspend_test = false;
};

korvex::Result<HostTestArgs, std::string> parse_host_test_args(Words words);

// "X,Y,Z": three numbers, each trimmed of white space; else "expected X,Y,Z, got {}".
korvex::Result<Vec3, std::string> parse_xyz(std::string_view text);

// The right-handed look-at view matrix (world to camera, +Y up).
Matrix4 look_at_view(const Vec3& eye, const Vec3& look);
// Its rigid inverse: camera to world, the camera at `eye`.
Matrix4 look_at_camera(const Vec3& eye, const Vec3& look);

CommandResult run_host_test(const HostTestArgs& args, std::ostream& out);
// The dispatcher's entry: the words after `host-test`.
CommandResult run_host_test_command(Words words, std::ostream& out);

// ---- frame images ----

// A CPU picture layer as the guest describes it; the mapping is the guest's.
struct CpuLayer {
  korvex_protocol::SharedMemory mapping;
  std::uint32_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_depth = false;
  bool rows_flipped = false;
};

struct FramePixels {
  std::vector<std::uint8_t> colour;  // RGBA, top row first
  std::vector<std::uint8_t> depth;   // little-endian f32 a pixel, top row first
};

// The bytes of one buffer i of a CPU layer: buffer i starts at i x B, B = w x h
// x 4 (x 8 with depth). None when the mapping is smaller than B x (i + 1), when
// that size doesn't fit 64 bits, or when the guest cut the mapping short
// while it was read.
std::optional<FramePixels> read_cpu_frame(const CpuLayer& layer, std::uint32_t index);

// The two images of a frame and the line of figures; writes color.png, then
// depth.png, into `out_folder` as it stands (no folder is made). A file that
// can't be written is "{path}: {the system's error}".
CommandResult save_frame_images(const std::filesystem::path& out_folder, std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& colour, const std::vector<std::uint8_t>& depth,
                                float depth_scale, float depth_fade, std::ostream& out);

// The pixels of the two images (RGB over a grey of 40; grey by depth).
struct FrameImages {
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> grey;
  std::uint64_t covered = 0;
  std::uint64_t measured = 0;  // covered pixels whose depth is a number: the range is theirs
  float nearest = 0;
  float farthest = 0;
  float centre = 0;  // 0 when the depth doesn't reach the centre pixel
};
FrameImages frame_images(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& colour,
                         const std::vector<std::uint8_t>& depth, float depth_scale, float depth_fade);

// Texts of the command.
inline constexpr std::string_view NO_FRAMES = "no frames received from the guest";
inline constexpr std::string_view CPU_LAYER_TOO_SMALL = "the CPU layer is too small";
inline constexpr std::string_view DID_NOT_RECOVER = "guest did not freeze and recover as expected";

}  // namespace korvex_cli
