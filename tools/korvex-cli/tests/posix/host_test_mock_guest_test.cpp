// `host-test --spawn mock_guest` on Linux, where mock_guest publishes its
// pictures through the platform layer's stand-in GPU textures and fence: the
// command takes the GPU path (layer opened by name, fence values, readback)
// and saves the cube in the middle of color.png and depth.png; the suspend
// test freezes and thaws it. Linux only: under wine mock_guest can't share
// its textures (see the README).
#include <gtest/gtest.h>

#include <cstdlib>

#include "korvex/base/system.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "host_test_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using test_support::run;

using test_support::read_png;
using test_support::unique;

TEST(HostTestMockGuest, GpuLayerReadBackWithTheCubeInTheMiddle) {
  fs::path folder = korvex_testing::scratch_folder("host-test mock");
  const std::string game = unique("cli.mock");
  auto ran = run({"host-test", "--spawn", KORVEX_MOCK_GUEST, "--game-id", game, "--discovery",
                  "Local\\Korvex_Discovery_" + unique("cli"), "--seconds", "3", "--out", folder.string()});
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("host-test: expecting `" + game +
                         "` on Korvex stand-in adapter (software renderer) (LUID "
                         "00000000:00004b56)\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("host-test: guest is Alive (pid "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: opened layer 0, generation "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: 1280x720, "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: took "), std::string::npos) << ran.out;

  auto rgb = read_png(folder / "color.png", PNG_FORMAT_RGB);
  ASSERT_TRUE(rgb);
  ASSERT_EQ(rgb->width, 1280u);
  ASSERT_EQ(rgb->height, 720u);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &rgb->pixels[(std::size_t{y} * 1280 + x) * 3]; };
  // The cube in the middle is drawn; the far left edge is background grey.
  const std::uint8_t* middle = at(640, 360);
  EXPECT_FALSE(middle[0] == 40 && middle[1] == 40 && middle[2] == 40);
  const std::uint8_t* edge = at(2, 360);
  EXPECT_EQ(edge[0], 40);
  EXPECT_EQ(edge[1], 40);
  EXPECT_EQ(edge[2], 40);
  auto grey = read_png(folder / "depth.png", PNG_FORMAT_GRAY);
  ASSERT_TRUE(grey);
  ASSERT_EQ(grey->pixels.size(), std::size_t{1280} * 720);
  EXPECT_GT(grey->pixels[360 * 1280 + 640], 0);  // about 6 m away: a mid grey
  EXPECT_EQ(grey->pixels[360 * 1280 + 2], 0);

  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line("pngcheck not found", "the PNG check needs pngcheck"));
  }
  for (const char* name : {"color.png", "depth.png"}) {
    const std::string command = "pngcheck -q '" + (folder / name).string() + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
  }
}

TEST(HostTestMockGuest, SuspendTestFreezesAndThawsTheGuest) {
  fs::path folder = korvex_testing::scratch_folder("host-test suspend");
  auto ran =
      run({"host-test", "--spawn", KORVEX_MOCK_GUEST, "--game-id", unique("cli.mock"), "--discovery",
           "Local\\Korvex_Discovery_" + unique("cli"), "--seconds", "7", "--suspend-test", "--out", folder.string()});
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("host-test: suspended guest (pid "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: resumed guest at 4."), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: guest is Lost (pid "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: suspend test: "), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace korvex_cli
