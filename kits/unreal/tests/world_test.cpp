// The world side in two processes: the loader stand-in runs the kit with a
// script that reports entities and answers rays from a floor of its own; this
// test, as the host, receives the entity lists and the collision chunks.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "kit_test_support.hpp"

namespace korvex_unreal {
namespace {

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

// Places the host's camera, lets the kit report entities and floor from a child process, and
// checks what arrives on the channel. The camera is written before the child starts; the first
// collision chunk then makes the host move it far away and tell the script so. Messages are
// gathered by kind until the child exits, drained once more, and only then compared. The order of
// arrival matters, since the checks go by index.
kp::Camera camera_at(float x, float y, float z) {
  kp::Camera camera{};
  camera.camera_id = 1;
  // Three unit axes, then the position in the last row: the camera is moved but not turned.
  camera.camera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  camera.fov = 60;
  camera.aspect = 1;
  camera.width = 64;
  camera.height = 64;
  return camera;
}

TEST(KitWorld, EntitiesAndSampledFloorReachTheHost) {
  testing::ModFolder mod("kit_world");
  testing::Host host("kit.world");
  ASSERT_TRUE(host.discovery);
  ASSERT_TRUE(host.offer(1));
  host.channel->write_camera(camera_at(8, 2, 8));
  auto kit = testing::run_kit(mod, "world.lua", host.game_id);
  ASSERT_TRUE(kit) << kit.error();

  std::vector<kp::EntityList> lists;
  std::vector<kp::CollisionChunk> chunks;
  std::optional<kp::QueryReply> stats;
  bool moved = false;
  std::optional<int> code;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Returns on an empty channel and on an error alike, so it can also run after the child has
  // gone.
  auto drain = [&] {
    for (;;) {
      auto got = host.channel->receive();
      if (!got || !*got) return;
      if (auto* l = (*got)->get_if<kp::EntityList>()) lists.push_back(*l);
      if (auto* c = (*got)->get_if<kp::CollisionChunk>()) chunks.push_back(*c);
      if (auto* q = (*got)->get_if<kp::QueryReply>()) stats = *q;
    }
  };
  while (!code) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << mod.log();
    host.channel->beat();
    drain();
    // Waiting for a chunk makes sure the first place was sampled before the camera leaves it. The
    // camera is written before the question, so the new place is there when the script hears of
    // the move.
    if (!moved && !chunks.empty()) {
      host.channel->write_camera(camera_at(200, 2, 8));
      kp::Query query;
      query.request_id = 1;
      query.text = "moved";
      ASSERT_EQ(host.channel->send(kp::Message(query)), kp::ring::PushResult::Sent);
      moved = true;
    }
    code = kit->wait_for(5ms);
  }
  // Picks up what was sent between the loop's last drain and the exit.
  drain();
  ASSERT_EQ(*code, 0) << mod.log();

  // Four messages but two lists: list 1 is a single empty part, and list 2 comes in three parts of
  // 64, 64 and 2, making 130 entities.
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0].list_id, 1u);
  EXPECT_EQ(lists[0].part_count, 1u);
  EXPECT_TRUE(lists[0].entities.empty());
  for (std::uint32_t part = 0; part < 3; ++part) {
    const auto& list = lists[1 + part];
    EXPECT_EQ(list.list_id, 2u);
    EXPECT_EQ(list.part, part);
    EXPECT_EQ(list.part_count, 3u);
    EXPECT_EQ(list.entities.size(), part < 2 ? 64u : 2u);
  }
  const kp::EntityInfo& first = lists[1].entities[0];
  EXPECT_EQ(first.entity, 1u);
  // Positions are allowed a small rounding error, while the bounds, health and team below must
  // match exactly.
  EXPECT_NEAR(first.transform.position.x, 1.0f, 1e-5);
  EXPECT_NEAR(first.transform.position.y, 0.5f, 1e-5);
  EXPECT_NEAR(first.transform.position.z, 0.0f, 1e-5);
  EXPECT_EQ(first.bounds_min, (kp::Vec3{-0.2f, 0.0f, -0.3f}));
  EXPECT_EQ(first.bounds_max, (kp::Vec3{0.2f, 1.8f, 0.1f}));
  EXPECT_EQ(first.health, 50.0f);
  EXPECT_EQ(first.team, 2u);

  // Both messages are for chunk (0, 0, 0). Version 1 brings the floor; after the camera has moved
  // away, version 2 comes with no triangles.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(std::tie(chunks[0].chunk_x, chunks[0].chunk_y, chunks[0].chunk_z), std::make_tuple(0, 0, 0));
  EXPECT_EQ(chunks[0].triangles.size(), 2048u);
  EXPECT_EQ(chunks[0].version, 1u);
  for (const auto& t : chunks[0].triangles) EXPECT_EQ(t.a.y, 3.5f);
  EXPECT_EQ(std::tie(chunks[1].chunk_x, chunks[1].chunk_y, chunks[1].chunk_z), std::make_tuple(0, 0, 0));
  EXPECT_TRUE(chunks[1].triangles.empty());
  EXPECT_EQ(chunks[1].version, 2u);
  ASSERT_TRUE(stats);
  // The whole text is compared, so a single extra trace fails the test. Its two entity lists count
  // list ids, not the four messages received.
  EXPECT_EQ(stats->text,
            "capture: not started; world: 1090 traces, 1 columns sampled (0 held), 2 chunk messages "
            "sent, 2 entity lists sent");
}

}  // namespace
}  // namespace korvex_unreal
