// The SDK sample end to end: demo_world, a real process, connects through the
// standard discovery table (this test program has shared-memory names of its
// own) to a KorvexGuestView of this program, which shows its CPU pictures and
// takes its reports; it refuses the host's requests and leaves with the host.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <unistd.h>

#include "korvex/testing/child_process.hpp"
#include "host_camera.hpp"
#include "korvex/base/system.hpp"
#include "korvex/demo_world/sample.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/seqlock.hpp"
#include "korvex/protocol/shared_word.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/showcase/stage.hpp"

namespace korvex_showcase {
namespace {

namespace kp = korvex_protocol;
using korvex_testing::ChildProcess;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 30s;
constexpr std::string_view GAME = "demo-world";

// The camera the sample draws from, 320 x 180 pixels.
kp::Camera host_camera() { return korvex_demo_world::test_support::host_camera(320, 180); }

class DemoWorldInTheView : public ::testing::Test {
 protected:
  void SetUp() override {
    project = std::filesystem::temp_directory_path() /
              ("korvex_demo_world_view_" + std::to_string(korvex_base::system::current_process_id()));
    auto opened = Stage::open({KORVEX_GODOT_LIBRARY, std::string(GAME), project});
    ASSERT_TRUE(opened) << opened.error();
    stage = std::move(*opened);
    stage->frame();
    // The view sends no camera of its own yet; this test plays the engine's
    // camera in the view's channel, unless the view has written one.
    auto mapping = kp::SharedMemory::open(stage->channel_name());
    ASSERT_TRUE(mapping) << mapping.error().text();
    ASSERT_GE(mapping->size(), sizeof(kp::ChannelLayout));
    auto& layout = *reinterpret_cast<kp::ChannelLayout*>(mapping->data());
    if (kp::shared::load(layout.camera_sequence) == 0)
      kp::seqlock_write(layout.camera_sequence, layout.camera, host_camera());
    channel = std::move(*mapping);

    auto child = ChildProcess::start(DEMO_WORLD_PROGRAM, {"--game-id", std::string(GAME), "--fps", "60"});
    ASSERT_TRUE(child) << child.error();
    guest = std::move(*child);
    ASSERT_TRUE(stage->frames_until([&] { return stage->showing(); }, PATIENCE)) << stage->status();
  }
  void TearDown() override {
    stage.reset();
    std::filesystem::remove_all(project);
  }

  std::filesystem::path project;
  std::unique_ptr<Stage> stage;
  kp::SharedMemory channel;
  ChildProcess guest;
};

TEST_F(DemoWorldInTheView, ShowsItsPicturesFromTheHostCamera) {
  auto picture = stage->picture();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 320u);
  ASSERT_EQ(picture->height, 180u);
  ASSERT_EQ(picture->depth.size(), 320u * 180u);
  // The bottom row's middle sees the ground's top face 2.79 m ahead, lit at
  // 0.45 + 0.55 x 0.848 of its colour (92, 112, 84); the top row sees sky.
  const std::uint8_t* ground = picture->at(160, 179);
  EXPECT_EQ(ground[0], 84);
  EXPECT_EQ(ground[1], 102);
  EXPECT_EQ(ground[2], 76);
  EXPECT_EQ(ground[3], 255);
  const float bottom_ray_y = (1.0f - 2.0f * 179.5f / 180.0f) * std::tan(30.0f * 3.14159265f / 180.0f);
  EXPECT_NEAR(picture->metres(160, 179), 1.6f / -bottom_ray_y, 0.01f);
  for (std::uint32_t x : {0u, 160u, 319u}) {
    EXPECT_EQ(picture->at(x, 0)[3], 0) << x;
    EXPECT_EQ(picture->metres(x, 0), 0.0f) << x;
  }
  // New pictures keep coming.
  const std::int64_t before = stage->frames_shown();
  EXPECT_TRUE(stage->frames_until([&] { return stage->frames_shown() >= before + 5; }, PATIENCE));
  // Its collision and its walker reach the view.
  EXPECT_TRUE(stage->frames_until(
      [&] {
        return stage->stat("entity_lists_in") + stage->stat("entity_lists_ignored") > 0 &&
               stage->stat("collision_chunks_in") + stage->stat("collision_chunks_ignored") > 0;
      },
      PATIENCE));
}

TEST_F(DemoWorldInTheView, RefusesRequestsAndQuestions) {
  const std::int64_t query = stage->query("info");
  const std::int64_t action = stage->request_action(1, "jump", {1, 2, 3});
  ASSERT_NE(query, 0);
  ASSERT_NE(action, 0);
  std::optional<QueryReply> reply;
  ASSERT_TRUE(stage->frames_until(
      [&] { return (reply = reply ? reply : stage->query_reply(query)) && stage->request_result(action) != -1; },
      PATIENCE));
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, korvex_demo_world::NO_ANSWERS);
  EXPECT_EQ(stage->request_result(action), 0);
}

TEST_F(DemoWorldInTheView, EndsWhenTheHostExits) {
  EXPECT_EQ(stage->guest_pid(), std::int64_t(guest.pid()));
  stage->leave();
  auto code = guest.wait_for(PATIENCE);
  ASSERT_TRUE(code.has_value()) << "demo_world kept running after the host exited";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace korvex_showcase
