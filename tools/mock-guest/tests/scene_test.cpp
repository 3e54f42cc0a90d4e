/*
 * Drives a Scene by hand, with no window or GPU, and checks its state after each step, then checks
 * the software rasteriser on tiny pictures. Actions only set what a walker should do;
 * move_walkers, given a clock and a step in seconds, carries it out, so the tests act first and
 * move after. The frame a scene builds is a list of model matrices, the same form the raster tests
 * fill in themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include "korvex/mock_guest/raster.hpp"
#include "korvex/mock_guest/scene.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_mock_guest {
namespace {

namespace kp = korvex_protocol;

Scene walkers_scene(std::uint64_t count) {
  MockGuestOptions options;
  options.npcs = Vec3{0, 0, 4};
  options.npc_count = count;
  return Scene(options);
}

// The target takes the first three of the eight arguments. Request id 9 is an arbitrary mark that
// the reply must carry back.
kp::Action action(std::uint64_t entity, const char* name, Vec3 to = {}) {
  kp::Action a;
  a.request_id = 9;
  a.entity = entity;
  kp::names::write_fixed(a.action, name);
  a.args = {to.x, to.y, to.z, 0, 0, 0, 0, 0};
  return a;
}

// Entity ids are 101 plus the walker's index, so three walkers answer to 101 to 103 and the ids on
// either side are refused. A refused action must also leave the walker unsteered.
TEST(Scene, ActionsAddressWalkersFrom101) {
  Scene scene = walkers_scene(3);
  EXPECT_FALSE(scene.action(action(100, "stop")).ok);
  EXPECT_FALSE(scene.action(action(104, "stop")).ok);
  EXPECT_FALSE(scene.action(action(101, "jump")).ok);
  EXPECT_FALSE(scene.walkers()[0].steered);
  Reply stop = scene.action(action(101, "stop"));
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.request_id, 9u);
  EXPECT_TRUE(scene.walkers()[0].steered);
}

TEST(Scene, MoveToOwnSpotArrivesAtOnceAndTakesTheHeight) {
  Scene scene = walkers_scene(3);
  Vec3 at = scene.walkers()[1].position;
  // Only the height differs from where the walker stands, so there is no ground to cover: one
  // short step arrives, takes y = 2 and clears the target.
  ASSERT_TRUE(scene.action(action(102, "move_to", {at.x, 2.0f, at.z})).ok);
  scene.move_walkers(0.0f, 0.016f);
  EXPECT_EQ(scene.walkers()[1].position, (Vec3{at.x, 2.0f, at.z}));
  EXPECT_FALSE(scene.walkers()[1].target);
}

TEST(Scene, StopBeforeArrivalStandsAndKeepsTheHeading) {
  Scene scene = walkers_scene(1);
  Vec3 start = scene.walkers()[0].position;
  ASSERT_TRUE(scene.action(action(101, "move_to", {start.x + 10, start.y, start.z})).ok);
  scene.move_walkers(0.0f, 1.0f);  // one second of walking: 1.5 m
  Vec3 moved = scene.walkers()[0].position;
  EXPECT_NEAR(moved.x - start.x, 1.5f, 1e-4f);
  float yaw = scene.walkers()[0].yaw;
  // Yaw 0 faces -z, so walking towards +x gives a yaw of -π/2.
  EXPECT_NEAR(yaw, std::atan2(-1.0f, 0.0f), 1e-5f);
  ASSERT_TRUE(scene.action(action(101, "stop")).ok);
  // The clock jumps to 5 s, which would move a circling walker. A stopped one stays steered and
  // does not return to its circle.
  scene.move_walkers(5.0f, 0.1f);
  EXPECT_EQ(scene.walkers()[0].position, moved);
  EXPECT_EQ(scene.walkers()[0].yaw, yaw);
}

// Circling depends on the clock, not on the step. At 1 s the first walker is 0.6 rad round a
// circle of radius 1.5 about (0, 4), so x is about 1.238 and z about 4.847.
TEST(Scene, CirclingWalkersFollowTheClock) {
  Scene scene = walkers_scene(3);
  scene.move_walkers(1.0f, 0.1f);
  const WalkerState& w = scene.walkers()[0];
  EXPECT_NEAR(w.position.x, 1.5f * std::cos(0.6f), 1e-5f);
  EXPECT_NEAR(w.position.z, 4 + 1.5f * std::sin(0.6f), 1e-5f);
}

TEST(Scene, WalkerEntities) {
  Scene scene = walkers_scene(4);
  auto list = scene.walker_entities();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].entity, 101u);
  EXPECT_EQ(kp::names::read_fixed(list[2].name), "Walker 3");
  EXPECT_EQ(kp::names::read_fixed(list[2].kind), "fake.npc");
  // Health drops by 7 from one walker to the next and starts again at 20 after three, which is why
  // the scene has four.
  EXPECT_EQ(list[0].health, 20.0f);
  EXPECT_EQ(list[1].health, 13.0f);
  EXPECT_EQ(list[2].health, 6.0f);
  EXPECT_EQ(list[3].health, 20.0f);
  EXPECT_EQ(list[3].max_health, 20.0f);
  EXPECT_EQ(list[0].bounds_max, (Vec3{0.3f, 1.8f, 0.3f}));
}

// The walkers' kind is "fake.npc" unless --npc-kind names another, which
// the entity list and the guest library's reports both carry.
TEST(Scene, WalkersTakeTheKindTheCommandLineNames) {
  MockGuestOptions options;
  options.npcs = Vec3{0, 0, 4};
  options.npc_count = 2;
  options.npc_kind = "walker";
  const Scene scene(options);
  for (const auto& entity : scene.walker_entities()) EXPECT_EQ(kp::names::read_fixed(entity.kind), "walker");
  for (const auto& report : scene.walker_reports()) EXPECT_EQ(report.kind, "walker");
  EXPECT_EQ(walkers_scene(1).walker_reports()[0].kind, "fake.npc");
}

TEST(Scene, PossessionMovesTheCube) {
  MockGuestOptions options;
  Scene scene(options);
  kp::InputState input{};
  // The same push must move the cube with flags 3 and do nothing with flags 0. A full push for 0.1
  // s moves it 0.3 m, that is 3 m/s.
  input.flags = 3;
  scene.possess(input, 0.1f);
  EXPECT_EQ(scene.cube(), (Vec3{0, 1, -4}));
  input.move_x = 1;
  scene.possess(input, 0.1f);
  EXPECT_NEAR(scene.cube().x, 0.3f, 1e-6f);
  EXPECT_EQ(scene.cube().y, 1.0f);
  input.flags = 0;
  scene.possess(input, 0.1f);
  EXPECT_NEAR(scene.cube().x, 0.3f, 1e-6f);
}

TEST(Scene, DrawListHoldsCubeRampAndWalkers) {
  MockGuestOptions options;
  options.ramp = Vec3{1, 0, 2};
  options.npcs = Vec3{0, 0, 4};
  Scene scene(options);
  SceneFrame frame = scene.frame(0.0f, std::nullopt, 1280, 720);
  // The order is cube, ramp, then walkers; the count of 5 relies on three walkers being the
  // default.
  ASSERT_EQ(frame.models.size(), 5u);
  EXPECT_EQ(frame.models[0], translation({0, 1, -4}));
  EXPECT_NEAR(frame.models[1][0], 4.890738f, 1e-4f);
  // Element 12 is the x of the translation, as the matrices are stored by column, and equals the
  // ramp's x.
  EXPECT_EQ(frame.models[1][12], 1.0f);
  EXPECT_NEAR(frame.aspect, 1280.0f / 720.0f, 1e-6f);
}

TEST(Scene, PoseQuaternion) {
  MockGuestOptions options;
  Scene scene(options);
  kp::Transform pose = scene.pose(2.0f);
  // The expected values use half angles: 0.6 here stands for a turn of 1.2 rad about x, combined
  // with one of 1.8 rad about another axis.
  EXPECT_NEAR(pose.rotation.x, std::cos(0.9f) * std::sin(0.6f), 1e-6f);
  EXPECT_NEAR(pose.rotation.w, std::cos(0.9f) * std::cos(0.6f), 1e-6f);
  EXPECT_EQ(pose.scale, (Vec3{1, 1, 1}));
}

// Four vertices for each of six faces let every face have its own normal. For each triangle the
// cross product of two edges must point the same way as that normal; swapping two indices would
// turn the sign negative.
TEST(Raster, CubeMeshFacesWindTheSameWay) {
  CubeMesh mesh = build_cube_mesh();
  ASSERT_EQ(mesh.vertices.size(), 24u);
  ASSERT_EQ(mesh.indices.size(), 36u);
  for (std::size_t t = 0; t < 36; t += 3) {
    Vec3 a = mesh.vertices[mesh.indices[t]].position, b = mesh.vertices[mesh.indices[t + 1]].position,
         c = mesh.vertices[mesh.indices[t + 2]].position;
    Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    Vec3 face = mesh.vertices[mesh.indices[t]].normal;
    EXPECT_GT(n.x * face.x + n.y * face.y + n.z * face.z, 0.0f);
  }
}

TEST(Raster, EmptyFrameClearsBothTargets) {
  SoftwareRaster raster;
  // Both buffers start as 0xAB, so a byte that draw fails to clear shows up. Eight pixels of four
  // bytes make the row pitch of 32.
  std::vector<std::uint8_t> colour(8 * 4 * 4, 0xAB), depth(8 * 4 * 4, 0xAB);
  SceneFrame frame;
  frame.view = mat4_identity();
  raster.draw(frame, 8, 4, colour, 32, depth, 32);
  for (std::uint8_t b : colour) EXPECT_EQ(b, 0);
  for (std::uint8_t b : depth) EXPECT_EQ(b, 0);
}

TEST(Raster, ACubeBehindTheCameraDrawsNothingAndOneInFrontHasItsDistance) {
  SoftwareRaster raster;
  constexpr std::uint32_t W = 64, H = 64;
  std::vector<std::uint8_t> colour(W * H * 4), depth(W * H * 4);
  SceneFrame frame;
  frame.view = mat4_identity();
  frame.aspect = 1.0f;
  // With an identity view the camera sits at the origin looking along -z, so z = 3 is behind it
  // and must leave alpha 0 everywhere.
  frame.models = {translation({0, 0, 3})};
  raster.draw(frame, W, H, colour, W * 4, depth, W * 4);
  for (std::uint32_t i = 0; i < W * H; ++i) ASSERT_EQ(colour[i * 4 + 3], 0);
  frame.models = {translation({0, 0, -3})};
  raster.draw(frame, W, H, colour, W * 4, depth, W * 4);
  // Colour and depth both use four bytes a pixel, so one byte offset serves both: (32 * 64 + 32) *
  // 4 = 8320.
  std::size_t centre = (H / 2 * W + W / 2) * 4;
  EXPECT_EQ(colour[centre + 3], 255);
  float metres = 0;
  std::memcpy(&metres, &depth[centre], 4);
  EXPECT_NEAR(metres, 2.5f, 0.01f);  // the near face of a unit cube 3 m away
  // The +z face is light grey, lit by n·l = 0.6/|l| : sRGB bytes, alpha 1.
  float light = 0.6f / std::sqrt(0.4f * 0.4f + 0.7f * 0.7f + 0.6f * 0.6f) * 0.75f + 0.25f;
  // The light comes to about 0.698, which times 0.85 is 0.593, or roughly 202 of 255 after the
  // sRGB curve. The tolerance of 1 allows for rounding to a byte.
  EXPECT_NEAR(colour[centre], to_srgb(0.85f * light) * 255.0f, 1.0f);
}

}  // namespace
}  // namespace korvex_mock_guest
