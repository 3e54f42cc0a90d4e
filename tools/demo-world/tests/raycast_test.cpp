/*
 * Checks the demo's drawing and its settings in plain memory, without a host, a guest or a GPU.
 * The ray caster tests hand a few boxes and a small camera to render_boxes and then read single
 * pixels of the buffers it filled: alpha and depth tell a hit from a miss, and the colour tells
 * which box won. The remaining tests cover the command line, the limit on the picture size and the
 * history that serves older cameras. The tests share no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <vector>
#include "korvex/demo_world/raycast.hpp"
#include "korvex/demo_world/sample.hpp"

namespace korvex_demo_world {
namespace {

// A camera at `position` looking along -z (identity axes).
RayCamera camera_at(Vec3 position, std::uint32_t w, std::uint32_t h) {
  // The sixteen numbers are three axes and then the position, four numbers for each.
  return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, position.x, position.y, position.z, 1}, 0.5f, w, h};
}

TEST(Raycast, GroundTopFaceIsLitFromAbove) {
  auto boxes = world_boxes(0);
  // Just the ground is drawn, so no other box of the yard can cover the pixels under test.
  std::vector<YardBox> ground{boxes[0]};
  RayCamera camera = camera_at({0, 1.6f, 5}, 16, 16);
  std::vector<std::uint8_t> colour(16 * 16 * 4);
  std::vector<float> depth(16 * 16);
  render_boxes(ground, camera, colour, std::span<float>(depth));
  // The bottom rows look down at the ground; the top rows see nothing.
  const std::uint8_t* bottom = &colour[(15 * 16 + 8) * 4];
  // The share of light on an upward face comes to about 0.9164. The cast cuts the fraction off, so
  // 92 becomes 84 (from 84.3) and 112 becomes 102 (from 102.6); rounding would give 103 and fail.
  float light = 0.45f + 0.55f * 0.84799826f;
  EXPECT_EQ(bottom[0], static_cast<std::uint8_t>(92 * light));
  EXPECT_EQ(bottom[1], static_cast<std::uint8_t>(112 * light));
  EXPECT_EQ(bottom[3], 255);
  EXPECT_GT(depth[15 * 16 + 8], 0.0f);
  EXPECT_EQ(colour[(0 * 16 + 8) * 4 + 3], 0);
  EXPECT_EQ(depth[0 * 16 + 8], 0.0f);
}

TEST(Raycast, CameraInsideABoxSeesBeyondIt) {
  // The camera stands in the middle of the red box, which must not show. The blue box is centred
  // at z = -10 and reaches 1 to each side, so its near face is at -9, which gives the depth of 9.
  // Depth is measured along the view direction and not along the slanted ray, hence the same value
  // in the corners.
  std::vector<YardBox> boxes{{{0, 0, 0}, {1, 1, 1}, {255, 0, 0}}, {{0, 0, -10}, {5, 5, 1}, {0, 0, 255}}};
  std::vector<std::uint8_t> colour(4 * 4 * 4);
  std::vector<float> depth(16);
  render_boxes(boxes, camera_at({0, 0, 0}, 4, 4), colour, std::span<float>(depth));
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ(colour[p * 4 + 0], 0);
    EXPECT_GT(colour[p * 4 + 2], 0);
    EXPECT_NEAR(depth[p], 9.0f, 1e-4f);  // a flat wall: the same depth in every pixel
  }
}

TEST(Raycast, EqualDistancesKeepTheEarlierBox) {
  // Both boxes fill the same space and differ in colour alone, so each ray meets them at equal
  // distances. Red without green shows that a later box has to be strictly nearer to win.
  std::vector<YardBox> boxes{{{0, 0, -5}, {3, 3, 1}, {10, 0, 0}}, {{0, 0, -5}, {3, 3, 1}, {0, 10, 0}}};
  std::vector<std::uint8_t> colour(4 * 4 * 4);
  render_boxes(boxes, camera_at({0, 0, 0}, 4, 4), colour, std::nullopt);
  EXPECT_GT(colour[0], 0);
  EXPECT_EQ(colour[1], 0);
}

TEST(Raycast, EmptyListAndEmptyPicture) {
  // The buffers start out filled with 7, so the zeros prove that render_boxes clears them even
  // when there is nothing to draw.
  std::vector<std::uint8_t> colour(4 * 4 * 4, 7);
  std::vector<float> depth(16, 7);
  render_boxes({}, camera_at({0, 0, 0}, 4, 4), colour, std::span<float>(depth));
  for (auto b : colour) EXPECT_EQ(b, 0);
  for (auto d : depth) EXPECT_EQ(d, 0.0f);
  std::vector<std::uint8_t> untouched(4, 9);
  // A width of 0 leaves no pixel to write, so the buffer keeps its 9.
  render_boxes({}, camera_at({0, 0, 0}, 0, 4), untouched, std::nullopt);
  EXPECT_EQ(untouched[0], 9);
}

TEST(Sample, OptionsAndTheirErrors) {
  std::vector<std::string> none;
  auto defaults = parse_sample_options(none);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->game_id, "demo-world");
  EXPECT_EQ(defaults->discovery, "Local\\Korvex_Discovery");
  EXPECT_EQ(defaults->fps, 30.0f);
  EXPECT_EQ(defaults->max_width, 640u);
  EXPECT_TRUE(defaults->depth);
  EXPECT_FALSE(defaults->d3d11);
  // Takes in two edge cases: a frame rate of 0 is accepted, and a number may carry a plus sign, so
  // "+320" is read as 320.
  std::vector<std::string> all{"--game-id",  "x",      "--discovery", "Local\\Mine", "--fps",          "0",
                               "--seconds",  "2.5",    "--max-width", "+320",        "--stale-camera", "2",
                               "--no-depth", "--d3d11"};
  auto parsed = parse_sample_options(all);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->game_id, "x");
  EXPECT_EQ(parsed->discovery, "Local\\Mine");
  EXPECT_EQ(parsed->seconds, 2.5f);
  EXPECT_EQ(parsed->max_width, 320u);
  EXPECT_EQ(parsed->stale_camera, 2u);
  EXPECT_FALSE(parsed->depth);
  std::vector<std::string> last{"--fps"};
  EXPECT_EQ(parse_sample_options(last).error(), "--fps needs a value");
  std::vector<std::string> unknown{"--window"};
  EXPECT_EQ(parse_sample_options(unknown).error(), "unknown argument --window");
  std::vector<std::string> bad{"--max-width", "-1"};
  // rfind from position 0 finds the text only at the very start, so this checks that the message
  // begins with the option's name and leaves its wording open.
  EXPECT_EQ(parse_sample_options(bad).error().rfind("--max-width", 0), 0u);
}

TEST(Sample, PictureSizeAndStaleCameras) {
  // Width is limited and height follows in proportion: 1280 to 640 halves 720 to 360. A picture
  // below the limit isn't enlarged, and 10000 x 1 keeps a height of 1 where the scaled 0.064 would
  // leave no rows.
  EXPECT_EQ(picture_size(1280, 720, 640), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));
  EXPECT_EQ(picture_size(320, 200, 640), (std::pair<std::uint32_t, std::uint32_t>{320, 200}));
  EXPECT_EQ(picture_size(10000, 1, 640), (std::pair<std::uint32_t, std::uint32_t>{640, 1}));
  // A history of 2 keeps the newest camera and the two before it: after ids 1 to 5 it holds 3, 4
  // and 5, so the oldest is two cameras behind.
  CameraHistory history(2);
  for (std::uint64_t id = 1; id <= 5; ++id) {
    korvex_protocol::Camera camera{};
    camera.camera_id = id;
    history.push(camera);
  }
  EXPECT_EQ(history.oldest().camera_id, 3u);
  EXPECT_EQ(history.newest().camera_id, 5u);
}

}  // namespace
}  // namespace korvex_demo_world
