// The Direct3D 11 capture's bookkeeping on the fake GPU: arming with and
// without depth, the target check of created textures, the copy at Present
// and its publishing, statistics, and generations.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "captured_lines.hpp"
#include "fake_gpu.hpp"

namespace korvex_unreal::capture11 {
namespace {

using capture::testing::CaptureFixture;
using Lines = std::vector<std::string>;

// Plays the game's part against the fake GPU: a test arms the capture with expect_targets, reports
// textures through create, calls on_present, and then compares the log lines, the fake's call log
// and the buffers in the link. The ints color, depth and other lend only their addresses, which
// stand for textures.
struct Capture11 : CaptureFixture {
  korvex_unreal::testing::CapturedLines lines;
  int color = 0, depth = 0, other = 0;
  std::uint32_t pid = korvex_base::system::current_process_id();

  // Leaves only the Direct3D 11 side present, so the shared expect_targets arms that side alone.
  Capture11() {
    gpu.d3d12 = false;
    gpu.d3d11 = true;
  }
  std::string base(std::uint32_t generation) { return fmt::format("Local\\Korvex_{}_W11_g{}", pid, generation); }
  // The defaults describe a texture the capture accepts: one mip level and bind flag 0x20,
  // D3D11_BIND_RENDER_TARGET. The size is also stored in the fake, where a test can change it
  // later without a new creation.
  void create(void* texture, std::uint32_t format, std::uint32_t width = 1280, std::uint32_t height = 720,
              std::uint32_t mips = 1, std::uint32_t bind = 0x20) {
    gpu.g11.textures[texture] = {width, height};
    on_texture_created({texture, width, height, mips, 1, format, 1, bind});
  }
  void host_frees_buffers() {
    for (std::uint32_t i = 0; i < 3; ++i) link.buffer(i).state = 0;
  }
};

TEST_F(Capture11, ArmedWithoutDepthTheColourTargetIsEnough) {
  capture::expect_targets(1280, 720, false);
  create(&color, 87);
  EXPECT_EQ(lines.take(), (Lines{"capture (D3D11): expecting 1280x720 color (no depth) render targets",
                                 "capture (D3D11): found the color target (DXGI_FORMAT(87))",
                                 "capture (D3D11): the targets are found"}));
  // State 2 means that everything asked for was found; without depth the colour target alone
  // reaches it.
  EXPECT_EQ(targets_state(), 2u);
  EXPECT_EQ(capture::targets_state(), 2u);
  on_present();
  EXPECT_EQ(gpu.g11.log.take(), (Lines{"create " + base(1) + " 1280x720", "sources color", "copy_in buffer 0"}));
  EXPECT_EQ(link.layer0().color_format, 28u) << "B8G8R8A8 is published as R8G8B8A8_UNORM";
  EXPECT_EQ(link.layer0().depth_format, 0u);
  EXPECT_EQ(link.buffer(0).state, 2u);
  EXPECT_EQ(link.buffer(0).ready_value, 1u);
  EXPECT_EQ(frames_handed(), 1u);
  // A second Present, to show that the first-frame line is logged once and not per copy.
  on_present();
  const Lines seen = lines.take();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "capture (D3D11): first frame handed to Korvex (copied at Present)"),
            1);
  EXPECT_EQ(gpu.g11.references[&gpu.g11.device], 0) << "the device and context references are given back";
  EXPECT_EQ(gpu.g11.references[&gpu.g11.context], 0);
  EXPECT_EQ(gpu.g11.references[&color], 1) << "one reference kept for the target";
}

TEST_F(Capture11, WithDepthTheTargetCheckAndTheSecondColourIsNotOurs) {
  capture::expect_targets(1280, 720, true);
  lines.take();
  create(&other, 28, 1280, 720, 2);     // two mip levels: ignored
  create(&other, 28, 1280, 720, 1, 0);  // no render-target flag: ignored
  create(&color, 28);
  // Same size and format as the target already held, yet it is turned away: here the first colour
  // target stays, whereas on Direct3D 12 a second one replaces the first.
  create(&other, 28);
  create(&depth, 41);
  EXPECT_EQ(lines.take(), (Lines{"capture (D3D11): found the color target (DXGI_FORMAT(28))",
                                 "capture (D3D11): a 1280x720 render target with format DXGI_FORMAT(28) (not ours)",
                                 "capture (D3D11): found the depth target (DXGI_FORMAT(41))",
                                 "capture (D3D11): the targets are found"}));
  on_present();
  EXPECT_EQ(link.layer0().depth_format, 41u);
  EXPECT_EQ(stats_text(),
            "capture (D3D11): expect Some((1280, 720)); color found; depth found; copies 1; skipped: Korvex busy 0, "
            "no Korvex 0; presents 1");
  EXPECT_EQ(capture::stats_text(), stats_text()) << "the side that found its targets answers the statistics";
}

// Four Presents give the counts checked below: the first finds the link closed (no Korvex 1), the
// second copies, the third finds all buffers held (busy 1), and the fourth copies again, so copies
// is 2.
TEST_F(Capture11, SkippedFramesCameraIdsAndGenerations) {
  EXPECT_EQ(stats_text(), "capture (D3D11): not started");
  capture::expect_targets(1280, 720, false);
  create(&color, 28);
  link.open = false;
  on_present();
  link.open = true;
  on_present();  // the first copy announces the layer, which frees its buffers
  host_frees_buffers();
  for (std::uint32_t i = 0; i < 3; ++i) link.buffer(i).state = 3;
  on_present();
  host_frees_buffers();
  // More ids than frames are reported before one Present; the frame carries the newest, 5.
  for (std::uint64_t id = 1; id <= 5; ++id) capture::frame_captured(id);
  on_present();
  EXPECT_EQ(link.buffer(0).camera_id, 5u);
  EXPECT_EQ(stats_text(),
            "capture (D3D11): expect Some((1280, 720)); color found; depth missing; copies 2; skipped: Korvex busy 1, "
            "no Korvex 1; presents 4");
  gpu.g11.log.take();
  // A new size: generation 2; generation 1 stays until its fence passed its last value (2).
  gpu.g11.textures[&color] = {1920, 1080};
  host_frees_buffers();
  // Generation 1 made two copies, so its last fence value is 2. The fence isn't there yet, and the
  // log therefore shows no release.
  on_present();
  EXPECT_EQ(gpu.g11.log.take(), (Lines{"create " + base(2) + " 1920x1080", "sources color", "copy_in buffer 0"}));
  // Now the fence has reached that value, and the next Present releases generation 1 before it
  // copies.
  gpu.g11.completed = 2;
  host_frees_buffers();
  on_present();
  EXPECT_EQ(gpu.g11.log.take(), (Lines{"release " + base(1), "copy_in buffer 0"}));
  EXPECT_EQ(link.layer0().generation, 2u);
  // A size of 0 by 0 releases the targets, which also gives back the reference kept on the colour
  // texture.
  capture::expect_targets(0, 0, false);
  EXPECT_EQ(lines.take().back(), "capture (D3D11): targets released");
  EXPECT_EQ(gpu.g11.references[&color], 0);
}

TEST_F(Capture11, AFailedInstallIsLoggedOnceAndLaterArmingsGoOn) {
  gpu.install11_error = "CreateWindowExW: Access is denied. (0x00000005)";
  capture::expect_targets(1280, 720, true);
  EXPECT_EQ(lines.take(), Lines{"capture (D3D11): can't hook D3D11 (CreateWindowExW: Access is denied. (0x00000005)); "
                                "the game's picture won't reach Korvex"});
  // The second arming logs its normal line although the hooks aren't in place, and the install
  // isn't tried again: installs11 stays at 1.
  capture::expect_targets(1280, 720, true);
  EXPECT_EQ(lines.take(), Lines{"capture (D3D11): expecting 1280x720 color + depth render targets"});
  EXPECT_EQ(gpu.installs11, 1);
}

}  // namespace
}  // namespace korvex_unreal::capture11
