// The conversions between the host frame and the game frame, with the worked
// examples of the anchor, camera, input, rotation and entity cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "coords.hpp"
#include "guard.hpp"
#include "korvex/testing/scratch.hpp"
#include "log.hpp"

namespace korvex_unreal {
namespace {

// Absolute tolerance for rounding: the cosine of 90 degrees, for one, doesn't come out as exactly
// 0 in doubles.
constexpr double EPS = 1e-6;

// The label tells the table's cases apart, since they all fail at the same lines.
void expect_point(coords::Point got, coords::Point want, const char* what) {
  EXPECT_NEAR(got.x, want.x, EPS) << what;
  EXPECT_NEAR(got.y, want.y, EPS) << what;
  EXPECT_NEAR(got.z, want.z, EPS) << what;
}

// Game x is minus host z, game y is host x and game z is host y, times 100, then turned by the
// anchor's yaw and moved to the anchor. At yaw 90, host (0, 0.5, -1) is 100 forward, which turns
// into +y: (100, 200) becomes (100, 300), with z 50.
TEST(KitCoords, PointsBothWays) {
  struct Case {
    const char* what;
    KitAnchor anchor;
    coords::Point host, game;
  } cases[] = {
      {"anchor at rest", {0, 0, 0, 0}, {1, 2, 3}, {-300, 100, 200}},
      {"entity, yaw 0", {100, 200, 0, 0}, {1.0, 0.5, 0.0}, {100, 300, 50}},
      {"entity, yaw 90", {100, 200, 0, 90}, {0.0, 0.5, -1.0}, {100, 300, 50}},
  };
  for (const auto& c : cases) {
    expect_point(coords::host_to_game(c.anchor, c.host), c.game, c.what);
    expect_point(coords::game_to_host(c.anchor, c.game), c.host, c.what);
  }
}

TEST(KitCoords, IdentitySpawnFacesTheAnchorYaw) {
  EXPECT_NEAR(coords::yaw_of_host_rotation({0, 0, 0, 90}, {0, 0, 0, 1}), 90.0, EPS);
  EXPECT_NEAR(coords::yaw_of_host_rotation({0, 0, 0, 0}, {0, 0, 0, 1}), 0.0, EPS);
}

TEST(KitCoords, BodyYawOfTheAnchorIsTheIdentity) {
  // The body has the anchor's own yaw, 35, so nothing is left to turn. The sign is checked too: w
  // = -1 would be the same rotation but fails here.
  const auto q = coords::game_rotation_to_host({0, 0, 0, 35}, 0, 35, 0);
  EXPECT_NEAR(q.x, 0, EPS);
  EXPECT_NEAR(q.y, 0, EPS);
  EXPECT_NEAR(q.z, 0, EPS);
  EXPECT_NEAR(q.w, 1, EPS);
}

TEST(KitCoords, CameraFromTheHostBlock) {
  korvex_protocol::Camera camera{};
  camera.camera_id = 5;
  camera.camera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // With an aspect of 1 the horizontal and vertical angles are equal, so 90 stays 90.
  camera.fov = 90;
  camera.aspect = 1;
  camera.width = 640;
  camera.height = 480;
  const auto out = coords::camera_out({0, 0, 0, 0}, camera);
  ASSERT_TRUE(out);
  const double want[10] = {5, 0, 0, 0, 0, 0, 0, 90, 640, 480};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR((*out)[i], want[i], 1e-4) << i;
  // A camera without a width gives no result instead of a set of numbers.
  camera.width = 0;
  EXPECT_FALSE(coords::camera_out({0, 0, 0, 0}, camera));
}

TEST(KitCoords, InputLooksAlongTheAnchorYaw) {
  korvex_protocol::InputState input{};
  input.flags = korvex_protocol::InputFlags::POSSESSED;
  input.buttons = 42;
  input.move_x = 0.5f;
  const auto out = coords::input_out({0, 0, 0, 30}, input);
  ASSERT_TRUE(out);
  EXPECT_NEAR((*out)[0], 0.5, EPS);
  EXPECT_NEAR((*out)[2], 0.0, EPS);
  // No look angles were set, so the yaw that comes out is the anchor's 30 alone.
  EXPECT_NEAR((*out)[3], 30.0, EPS);
  EXPECT_EQ((*out)[4], 42.0);
  // Without the POSSESSED flag there is no input at all, even though buttons and move_x are still
  // set.
  input.flags = 0;
  EXPECT_FALSE(coords::input_out({0, 0, 0, 30}, input));
}

TEST(KitLog, LinesCarryTheSecondsInANineCharacterField) {
  EXPECT_EQ(log_line_text(12.5, "stopping"), "[   12.500] stopping\n");
  EXPECT_EQ(log_line_text(0.0004, "x"), "[    0.000] x\n");
  // Nine characters is the least width, not a limit: this time needs ten and is written whole.
  EXPECT_EQ(log_line_text(123456.7891, "x"), "[123456.789] x\n");
}

TEST(KitLog, APanicIsLoggedAndGivesTheFallback) {
  const auto folder = korvex_testing::scratch_folder("kit_panic");
  set_kit_folder_for_tests(folder);
  open_log();
  EXPECT_EQ(guarded("next_action", std::int64_t(-1), []() -> std::int64_t { throw std::runtime_error("boom"); }), -1);
  // What is thrown here isn't a std::exception and has no text, so the log shows a question mark;
  // the fallback is returned all the same.
  EXPECT_EQ(guarded("stats", std::uint64_t(7), []() -> std::uint64_t { throw 42; }), 7u);
  std::ifstream file(folder / "korvex_kit.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("] PANIC in next_action: boom\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("] PANIC in stats: ?\n"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace korvex_unreal
