// `host-test`: its options, the test camera, the frame images (colour over
// grey, depth as grey levels, the figures line, the PNG files), a CPU layer
// read from a mapping (flipped rows, sizes that don't fit), and two processes:
// the helper as a CPU-picture guest the command starts and stops (its frame
// saved into the --out folder as it stands, or the save's error), a guest
// that ends at its start, and a guest that never connects.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "korvex/base/system.hpp"
#include "korvex/cli/host_test.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "host_test_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using test_support::run;

using test_support::read_png;
using test_support::unique;

TEST(HostTestOptions, DefaultsAndEveryOption) {
  auto none = parse_host_test_args({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->game_id, "fake.cube");
  EXPECT_EQ(none->discovery, "Local\\Korvex_Discovery");
  EXPECT_EQ(none->out, fs::path("."));
  EXPECT_FALSE(none->spawn);
  EXPECT_EQ(none->seconds, 5.0f);
  EXPECT_EQ(none->width, 1280u);
  EXPECT_EQ(none->height, 720u);
  EXPECT_EQ(none->eye, (Vec3{0.0f, 1.6f, 2.0f}));
  EXPECT_EQ(none->look, (Vec3{0.0f, 1.0f, -4.0f}));
  EXPECT_FALSE(none->suspend_test);

  const std::vector<std::string> words = {
      "--spawn",       "g.exe",  "--game-id",    "x.y",   "--discovery",    "D",         "--seconds",
      "2.5",           "--size", "+1920x1080",   "--eye", " 1 , 2 ,3",      "--look",    "4,5,6",
      "--depth-scale", "0.01",   "--depth-fade", "20",    "--suspend-test", "--game-id", "later"};
  auto all = parse_host_test_args(words);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->spawn, "g.exe");
  EXPECT_EQ(all->game_id, "later");
  EXPECT_EQ(all->discovery, "D");
  EXPECT_EQ(all->seconds, 2.5f);
  EXPECT_EQ(all->width, 1920u);
  EXPECT_EQ(all->height, 1080u);
  EXPECT_EQ(all->eye, (Vec3{1, 2, 3}));
  EXPECT_EQ(all->look, (Vec3{4, 5, 6}));
  EXPECT_EQ(all->depth_scale, 0.01f);
  EXPECT_EQ(all->depth_fade, 20.0f);
  EXPECT_TRUE(all->suspend_test);
}

TEST(HostTestOptions, Errors) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"--seconds"}, "--seconds needs a value"},
      {{"--spawn"}, "--spawn needs a value"},
      {{"--seconds", "soon"}, "--seconds"},
      {{"--seconds", "nan"}, "--seconds"},
      {{"--seconds", "+-1"}, "--seconds"},
      {{"--depth-scale", ""}, "--depth-scale"},
      {{"--depth-fade", "1m"}, "--depth-fade"},
      {{"--size", "1920"}, "--size WxH"},
      {{"--size", "x1080"}, "--size WxH"},
      {{"--size", "1920x"}, "--size WxH"},
      {{"--size", "+x1"}, "--size WxH"},
      {{"--size", "4294967296x1"}, "--size WxH"},
      {{"--size", "1x-1"}, "--size WxH"},
      {{"--eye", "1,2"}, "expected X,Y,Z, got 1,2"},
      {{"--look", "1,2,3,4"}, "expected X,Y,Z, got 1,2,3,4"},
      {{"--look", "1,,3"}, "expected X,Y,Z, got 1,,3"},
      {{"--verbose"}, "unknown argument --verbose"},
      {{"-seconds", "1"}, "unknown argument -seconds"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_host_test_args(c.words);
    ASSERT_FALSE(parsed) << ::testing::PrintToString(c.words);
    EXPECT_EQ(parsed.error(), c.error) << ::testing::PrintToString(c.words);
  }
}

TEST(HostTestCamera, TheCameraMatrixIsTheViewsRigidInverse) {
  const Vec3 eye{0.0f, 1.6f, 2.0f};
  const Vec3 look{0.0f, 1.0f, -4.0f};
  Matrix4 view = look_at_view(eye, look);
  Matrix4 camera = look_at_camera(eye, look);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += view[k * 4 + row] * camera[column * 4 + k];
      EXPECT_NEAR(sum, row == column ? 1.0f : 0.0f, 1e-5f) << row << "," << column;
    }
  }
  EXPECT_EQ(camera[12], 0.0f);
  EXPECT_EQ(camera[13], 1.6f);
  EXPECT_EQ(camera[14], 2.0f);
  // The eye maps to the origin; the point looked at lies straight ahead (-z).
  float ahead_z = view[2] * look[0] + view[6] * look[1] + view[10] * look[2] + view[14];
  EXPECT_LT(ahead_z, 0.0f);
}

std::vector<std::uint8_t> depth_bytes(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::size_t i = 0;
  for (float v : values) std::memcpy(bytes.data() + 4 * i++, &v, 4);
  return bytes;
}

TEST(FrameImages, ColourOverGreyAndDepthAsGrey) {
  struct Case {
    std::array<std::uint8_t, 4> rgba;
    float depth;
    float scale;
    std::array<std::uint8_t, 3> rgb;
    std::uint8_t grey;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{10, 200, 30, 255}, 6.0f, 1.0f, {10, 200, 30}, 127},     // opaque keeps its colour; half the fade
      {{10, 200, 30, 0}, 1.0f, 1.0f, {40, 40, 40}, 0},          // transparent: background, not covered
      {{255, 255, 255, 128}, 12.0f, 1.0f, {147, 147, 147}, 0},  // at the fade distance: black
      {{0, 0, 0, 255}, 0.0f, 1.0f, {0, 0, 0}, 255},             // at 0 m: white
      {{0, 0, 0, 255}, -2.0f, 1.0f, {0, 0, 0}, 255},            // negative: white
      {{0, 0, 0, 255}, 600.0f, 0.01f, {0, 0, 0}, 127},          // centimetres: 6 m
      {{0, 0, 0, 255}, nan, 1.0f, {0, 0, 0}, 0},                // not a number
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> colour(c.rgba.begin(), c.rgba.end());
    FrameImages images = frame_images(1, 1, colour, depth_bytes({c.depth}), c.scale, 12.0f);
    EXPECT_EQ(images.rgb, std::vector<std::uint8_t>(c.rgb.begin(), c.rgb.end())) << c.depth;
    EXPECT_EQ(images.grey[0], c.grey) << c.depth;
  }
}

TEST(FrameImages, RangeCountsOnlyCoveredNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::uint8_t> colour = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255};
  FrameImages images = frame_images(2, 2, colour, depth_bytes({2.0f, 5.0f, 0.5f, nan}), 1.0f, 12.0f);
  EXPECT_EQ(images.covered, 3u);
  EXPECT_EQ(images.nearest, 2.0f);
  EXPECT_EQ(images.farthest, 5.0f);
  EXPECT_TRUE(std::isnan(images.centre));  // (2/2) x 2 + 2/2 = index 3

  FrameImages empty = frame_images(2, 1, {0, 0, 0, 0, 0, 0, 0, 0}, depth_bytes({1, 1}), 1.0f, 12.0f);
  EXPECT_EQ(empty.covered, 0u);
  EXPECT_EQ(empty.nearest, std::numeric_limits<float>::max());
  EXPECT_EQ(empty.farthest, 0.0f);
  // Depth that doesn't reach the centre: no centre depth (0).
  FrameImages short_depth = frame_images(2, 2, colour, depth_bytes({1}), 1.0f, 12.0f);
  EXPECT_EQ(short_depth.centre, 0.0f);
  EXPECT_EQ(short_depth.covered, 1u);
}

TEST(FrameImages, SavesBothFilesAndPrintsTheFigures) {
  fs::path folder = korvex_testing::scratch_folder("frame images");
  std::vector<std::uint8_t> colour = {255, 0, 0, 255, 0, 0, 0, 0};
  std::ostringstream out;
  ASSERT_TRUE(save_frame_images(folder, 2, 1, colour, depth_bytes({6.0f, 0.0f}), 1.0f, 12.0f, out));
  EXPECT_EQ(out.str(),
            "host-test: 2x1, 1 covered pixels (50.0%), depth 6.000..6.000 m, center 0.000 m\n"
            "host-test: wrote " +
                korvex_platform::files::path_text(folder / "color.png") + "\n");
  auto rgb = read_png(folder / "color.png", PNG_FORMAT_RGB);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->pixels, (std::vector<std::uint8_t>{255, 0, 0, 40, 40, 40}));
  auto grey = read_png(folder / "depth.png", PNG_FORMAT_GRAY);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels, (std::vector<std::uint8_t>{127, 0}));
}

TEST(FrameImages, AMissingFolderFailsBeforeTheDepthImage) {
  fs::path folder = korvex_testing::scratch_folder("frame images missing") / "not there";
  std::ostringstream out;
  auto saved = save_frame_images(folder, 1, 1, {1, 2, 3, 255}, depth_bytes({1.0f}), 1.0f, 12.0f, out);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(korvex_platform::files::path_text(folder / "color.png") + ": "))
      << saved.error();
  EXPECT_FALSE(fs::exists(folder / "depth.png"));
  EXPECT_FALSE(fs::exists(folder));  // the save makes no folder
}

// A frame with no covered pixel whose depth is a number has no depth range:
// the line says so rather than showing the range's starting values.
TEST(FrameImages, NoCoveredDepthPrintsNoRange) {
  struct Case {
    std::vector<std::uint8_t> colour;
    std::vector<std::uint8_t> depth;
    std::string line;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, depth_bytes({1.0f, 2.0f}), "2x1, 0 covered pixels (0.0%), no depth, center 2.000 m"},
      {{9, 9, 9, 255, 0, 0, 0, 0}, depth_bytes({nan, 2.0f}), "2x1, 1 covered pixels (50.0%), no depth, center 2.000 m"},
      {{9, 9, 9, 255, 0, 0, 0, 0},
       depth_bytes({0.0f, 2.0f}),
       "2x1, 1 covered pixels (50.0%), depth 0.000..0.000 m, center 2.000 m"},
  };
  for (const Case& c : cases) {
    fs::path folder = korvex_testing::scratch_folder("frame images no depth");
    std::ostringstream out;
    ASSERT_TRUE(save_frame_images(folder, 2, 1, c.colour, c.depth, 1.0f, 12.0f, out));
    EXPECT_TRUE(out.str().starts_with("host-test: " + c.line + "\n")) << out.str();
  }
}

CpuLayer make_layer(std::uint64_t size, std::uint32_t width, std::uint32_t height, bool depth, bool flipped) {
  auto mapping =
      korvex_protocol::SharedMemory::create("Local\\Korvex_CliTest_" + unique("layer"), static_cast<std::size_t>(size));
  EXPECT_TRUE(mapping) << mapping.error().text();
  return CpuLayer{std::move(*mapping), 1, width, height, depth, flipped};
}

TEST(CpuFrame, FlippedRowsReadTheSameAsTopFirst) {
  // Two rows of one pixel with depth, in buffer 1 of a mapping holding two buffers.
  CpuLayer top = make_layer(32, 1, 2, true, false);
  CpuLayer bottom = make_layer(32, 1, 2, true, true);
  const std::uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40};
  const std::uint8_t flipped[16] = {5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0x80, 0x40, 0, 0, 0x40, 0x40};
  std::memcpy(top.mapping.data() + 16, rows, 16);
  std::memcpy(bottom.mapping.data() + 16, flipped, 16);
  auto a = read_cpu_frame(top, 1);
  auto b = read_cpu_frame(bottom, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->colour, b->colour);
  EXPECT_EQ(a->depth, b->depth);
  EXPECT_EQ(a->colour, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CpuFrame, SizesTheMappingDoesNotHold) {
  struct Case {
    std::uint32_t width, height;
    bool depth;
    std::uint32_t index;
    bool reads;
  };
  // The mapping is one page: 4096 bytes.
  const Case cases[] = {
      {32, 32, false, 0, true},                    // 4096 bytes exactly
      {32, 16, true, 0, true},                     // 2048 + 2048
      {32, 16, true, 1, false},                    // buffer 1 ends at 8192
      {32, 32, true, 0, false},                    // 8192
      {0x80000000u, 0x80000000u, true, 0, false},  // w x h x 8 is 2^65: leaves 64 bits
      {0xFFFFFFFFu, 0xFFFFFFFFu, false, 2, false},
      {0, 5, true, 2, true},  // width 0: two empty arrays
  };
  for (const Case& c : cases) {
    CpuLayer layer = make_layer(4096, c.width, c.height, c.depth, false);
    auto frame = read_cpu_frame(layer, c.index);
    EXPECT_EQ(frame.has_value(), c.reads) << c.width << "x" << c.height << " #" << c.index;
    if (frame && c.width != 0) {
      EXPECT_EQ(frame->colour.size(), std::size_t{c.width} * c.height * 4);
      EXPECT_EQ(frame->depth.size(), frame->colour.size());
    }
    if (frame && c.width == 0) {
      EXPECT_TRUE(frame->colour.empty() && frame->depth.empty());
    }
  }
}

TEST(CpuFrame, NoDepthReadsAsZeroDepth) {
  CpuLayer layer = make_layer(4096, 2, 2, false, false);
  std::memset(layer.mapping.data(), 0xAB, 4096);
  auto frame = read_cpu_frame(layer, 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->depth, std::vector<std::uint8_t>(16, 0));
}

// ---- two processes ----

TEST(HostTestRun, PlaysTheHostForACpuGuestItStartsAndSavesItsFrame) {
  fs::path folder = korvex_testing::scratch_folder("host-test cpu");
  const std::string discovery = "Local\\Korvex_Discovery_" + unique("cli");
  const std::string game = unique("cli.cpu");
  test_support::Ran ran;
  const test_support::Streams streams = test_support::process_streams([&] {
    ran = run({"host-test", "--spawn", korvex_testing::sibling_program("korvex_cli_child"), "--game-id", game,
               "--discovery", discovery, "--seconds", "1.5", "--out", folder.string()});
  });
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  // The guest's own line goes to standard error, never into the command's output.
  EXPECT_EQ(streams.out, "");
  EXPECT_NE(streams.err.find("cpu guest: connected as `" + game + "`\n"), std::string::npos) << streams.err;
  EXPECT_NE(ran.out.find("host-test: expecting `" + game + "` on "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: guest is Alive (pid "), std::string::npos) << ran.out;
  // Its message as text, not as lists of bytes.
  EXPECT_NE(ran.out.find("host-test: message Ok(Custom(Custom { name: \"cpu.hello\", data: \"hi\" }))\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("host-test: opened CPU layer 0, generation 1, 64x48 with depth\n"), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("host-test: 64x48, 768 covered pixels (25.0%), depth 3.000..3.000 m, center 3.000 m\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("host-test: took "), std::string::npos) << ran.out;
  auto rgb = read_png(folder / "color.png", PNG_FORMAT_RGB);
  ASSERT_TRUE(rgb);
  ASSERT_EQ(rgb->width, 64u);
  ASSERT_EQ(rgb->height, 48u);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &rgb->pixels[(std::size_t{y} * 64 + x) * 3];
    return std::vector<std::uint8_t>(p, p + 3);
  };
  // Rows stored bottom first come out top first: the blue corner is the square's top left.
  EXPECT_EQ(at(16, 12), (std::vector<std::uint8_t>{0, 0, 255}));
  EXPECT_EQ(at(32, 24), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(at(0, 0), (std::vector<std::uint8_t>{40, 40, 40}));
  auto grey = read_png(folder / "depth.png", PNG_FORMAT_GRAY);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels[24 * 64 + 32], 191);  // 3 m of 12: (1 - 0.25) x 255
  EXPECT_EQ(grey->pixels[0], 0);
}

// Where --out points in the cases below, each in a fresh scratch folder that
// holds a folder "there" and a file "a file".
enum class Out { There, NotThere, BelowAFile };

fs::path out_folder(const fs::path& scratch, Out out) {
  switch (out) {
    case Out::There: return scratch / "there";
    case Out::NotThere: return scratch / "not yet" / "shots";
    case Out::BelowAFile: return scratch / "a file" / "shots";
  }
  return scratch;
}

fs::path scratch_with_a_folder_and_a_file(const std::string& name) {
  const fs::path scratch = korvex_testing::scratch_folder(name);
  fs::create_directory(scratch / "there");
  EXPECT_TRUE(korvex_platform::files::write_whole(scratch / "a file", "x"));
  return scratch;
}

// Nothing was made in the scratch folder, and the file is as it was.
void expect_scratch_untouched(const fs::path& scratch) {
  EXPECT_FALSE(fs::exists(scratch / "not yet"));
  EXPECT_FALSE(fs::exists(scratch / "there" / "color.png"));
  EXPECT_EQ(korvex_platform::files::read_whole(scratch / "a file").value_or(""), "x");
}

// The system's words for a file made in a folder that isn't there, or below a
// file: what the save says after the file's path.
std::string save_reason(Out out) {
#ifdef _WIN32
  (void)out;
  return korvex_platform::files::os_error_text(3);  // ERROR_PATH_NOT_FOUND
#else
  return korvex_platform::files::os_error_text(out == Out::NotThere ? ENOENT : ENOTDIR);
#endif
}

// The frame goes into the --out folder as it stands: the run makes none. One
// that isn't there, or lies below a file, fails the save after the run with
// the colour image's path and the system's words, and nothing is made. The
// guest publishes one picture and ends once the run holds it, so the run
// ends with one frame whenever the guest connects: no case waits on a time.
TEST(HostTestRun, TheFrameIsSavedIntoTheOutFolderAsItStands) {
  for (Out where : {Out::There, Out::NotThere, Out::BelowAFile}) {
    const fs::path scratch = scratch_with_a_folder_and_a_file("host-test out folder");
    const fs::path out = out_folder(scratch, where);
    const std::string out_text = korvex_platform::files::path_text(out);
    SCOPED_TRACE(out_text);
    const std::string colour_text = korvex_platform::files::path_text(out / "color.png");
    test_support::Ran ran;
    (void)test_support::process_streams([&] {
      ran = run({"host-test", "--spawn", korvex_testing::sibling_program("korvex_cli_child"), "--game-id",
                 unique("cli.one"), "--discovery", "Local\\Korvex_Discovery_" + unique("cli"), "--seconds", "60",
                 "--out", out_text, "--", "one-frame"});
    });
    // One frame taken, then the guest's end ended the run.
    EXPECT_NE(ran.out.find("host-test: the guest exited with code 0 at "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("host-test: 64x48, 768 covered pixels (25.0%), depth 3.000..3.000 m, center 3.000 m\n"),
              std::string::npos)
        << ran.out;
    if (where == Out::There) {
      EXPECT_EQ(ran.code, 0) << ran.err;
      EXPECT_NE(ran.out.find("host-test: wrote " + colour_text + "\n"), std::string::npos) << ran.out;
      EXPECT_TRUE(read_png(out / "color.png", PNG_FORMAT_RGB));
      EXPECT_TRUE(read_png(out / "depth.png", PNG_FORMAT_GRAY));
    } else {
      EXPECT_EQ(ran.code, 1);
      EXPECT_EQ(ran.err, "error: " + colour_text + ": " + save_reason(where) + "\n");
      EXPECT_EQ(ran.out.find("host-test: wrote "), std::string::npos) << ran.out;
      EXPECT_EQ(ran.out.find("host-test: took "), std::string::npos) << ran.out;
      expect_scratch_untouched(scratch);
    }
  }
}

// A run that ends before it has a frame to save leaves nothing behind, and
// what ended it is what it says, whatever --out names: another host holding
// the discovery table (the run's first step), or a guest that ends at its
// start (no frames).
TEST(HostTestRun, ARunEndingWithoutAFrameMakesNoFolder) {
  for (bool beside_a_host : {true, false}) {
    for (Out where : {Out::There, Out::NotThere, Out::BelowAFile}) {
      const fs::path scratch = scratch_with_a_folder_and_a_file("host-test out none");
      const std::string out_text = korvex_platform::files::path_text(out_folder(scratch, where));
      SCOPED_TRACE(out_text + (beside_a_host ? " beside a host" : " with a guest that ends"));
      const std::string discovery = "Local\\Korvex_Discovery_" + unique("cli");
      std::optional<korvex_protocol::Discovery> host;
      if (beside_a_host) {
        auto made = korvex_protocol::Discovery::create(discovery);
        ASSERT_TRUE(made) << made.error().text();
        host.emplace(std::move(*made));
      }
      test_support::Ran ran;
      const test_support::Streams streams = test_support::process_streams([&] {
        ran = run({"host-test", "--spawn", korvex_testing::sibling_program("korvex_cli_child"), "--discovery",
                   discovery, "--seconds", "60", "--out", out_text, "--", "say", "started"});
      });
      EXPECT_EQ(ran.code, 1);
      if (beside_a_host) {
        EXPECT_NE(ran.err.find("already exists (is another Korvex still running?)"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(streams.err, "");  // the guest never started
      } else {
        EXPECT_EQ(ran.err, "error: no frames received from the guest: it exited with code 0 before it connected\n");
        EXPECT_EQ(streams.err, "started\n");
      }
      expect_scratch_untouched(scratch);
    }
  }
}

TEST(HostTestRun, AGuestThatNeverConnectsIsStoppedAfterNoFrames) {
  fs::path folder = korvex_testing::scratch_folder("host-test none");
  const std::string discovery = "Local\\Korvex_Discovery_" + unique("cli");
  // A "silent." game id makes the helper a guest that never connects and
  // doesn't end by itself for a minute.
  const auto started = std::chrono::steady_clock::now();
  const std::string game = unique("silent.guest");
  auto ran = run({"host-test", "--spawn", korvex_testing::sibling_program("korvex_cli_child"), "--game-id", game,
                  "--discovery", discovery, "--seconds", "0.3", "--out", folder.string()});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err,
            "error: no frames received from the guest: no guest took the channel offered for `" + game +
                "` (a guest connects only under the game id it asks for: give host-test that id with --game-id)\n");
  EXPECT_FALSE(fs::exists(folder / "color.png"));
  // It was given 3 s to end by itself, then ended: well before the minute it
  // waits, however slowly a busy machine starts and stops it.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::seconds(30));
}

// A guest that ends before it connects ends the run at once, and the error
// says so; the words after -- reach it first.
TEST(HostTestRun, AGuestThatEndsAtItsStart) {
  struct Case {
    std::vector<std::string> words;  // after --
    std::uint32_t code;
    std::string said;  // on the guest's standard output, which is the command's standard error
  };
  const Case cases[] = {{{"exit", "3"}, 3, ""}, {{"say", "hello there"}, 0, "hello there\n"}};
  for (const Case& c : cases) {
    const std::string discovery = "Local\\Korvex_Discovery_" + unique("cli");
    std::vector<std::string> args = {"host-test",   "--spawn", korvex_testing::sibling_program("korvex_cli_child"),
                                     "--discovery", discovery, "--seconds",
                                     "60",          "--"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    test_support::Ran ran;
    const auto started = std::chrono::steady_clock::now();
    const test_support::Streams streams = test_support::process_streams([&] { ran = run(args); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << ran.out;
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, "error: no frames received from the guest: it exited with code " + std::to_string(c.code) +
                           " before it connected\n");
    EXPECT_NE(ran.out.find("host-test: the guest exited with code " + std::to_string(c.code) + " at "),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(streams.err, c.said);
  }
}

TEST(HostTestOptions, TheGuestsOwnWords) {
  auto parsed = parse_host_test_args(
      std::vector<std::string>{"--spawn", "g.exe", "--seconds", "1", "--", "-x", "--game-id", "--help", "--"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->spawn_args, (std::vector<std::string>{"-x", "--game-id", "--help", "--"}));
  EXPECT_EQ(parsed->game_id, "fake.cube");
  auto none = parse_host_test_args(std::vector<std::string>{"--spawn", "g.exe", "--"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->spawn_args.empty());
  auto without = parse_host_test_args(std::vector<std::string>{"--seconds", "1", "--", "x"});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "the words after -- are the arguments of the guest --spawn starts");
}

TEST(HostTestRun, RefusesToRunBesideAHost) {
  const std::string discovery = "Local\\Korvex_Discovery_" + unique("cli");
  auto host = korvex_protocol::Discovery::create(discovery);
  ASSERT_TRUE(host);
  auto ran = run({"host-test", "--discovery", discovery, "--seconds", "0"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("already exists (is another Korvex still running?)"), std::string::npos) << ran.err;
}

TEST(HostTestRun, AProgramThatWontStart) {
  const std::string discovery = "Local\\Korvex_Discovery_" + unique("cli");
  fs::path missing = korvex_testing::scratch_folder("host-test missing") / "no-such-guest.exe";
  auto ran = run({"host-test", "--spawn", missing.string(), "--discovery", discovery, "--seconds", "0"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_TRUE(ran.err.starts_with("error: starting " + missing.string() + ": ")) << ran.err;
#ifndef _WIN32
  // The system's words alone: a Windows code means nothing here.
  EXPECT_EQ(ran.err, "error: starting " + missing.string() + ": " + korvex_base::system::errno_text(ENOENT) + "\n");
#endif
}

}  // namespace
}  // namespace korvex_cli
