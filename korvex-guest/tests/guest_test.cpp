// The guest library against a host made in the test: the host's side is the
// protocol's own (discovery table, channel), under names of this test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host_fixture.hpp"
#include "korvex/base/system.hpp"
#include "korvex/guest/texts.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/testing/shrink.hpp"

namespace korvex_guest {
namespace {

using namespace korvex_protocol;
using namespace std::chrono_literals;

// Drives a guest and plays the host by hand through the same channel. Most tests send host
// messages or write host blocks, call update so the guest takes them in, then check the guest's
// state or the commands it returned. Others make reports and read them back on the host's side
// with drained. Tests of time pass their own clock values to update_at, so they don't wait.
TEST(Connect, NoHostGivesTheNotFoundText) {
  GuestConfig config = GuestConfig::make("nobody");
  EXPECT_EQ(config.discovery_name, "Local\\Korvex_Discovery");
  // A fresh name, so that a host running on the same machine isn't found.
  config.discovery_name = unique("none");
  auto guest = Guest::try_connect(config);
  ASSERT_FALSE(guest);
  EXPECT_EQ(guest.error(), "shared memory `" + config.discovery_name + "` was not found (is Korvex running?)");
}

TEST(Connect, WaitLimitGivesUpWithTheLastError) {
  GuestConfig config = GuestConfig::make("nobody");
  config.discovery_name = unique("none");
  // Bounds the wait in connect. The final text is the gave_up prefix followed by the error a
  // single try gives.
  config.wait_limit = 300ms;
  auto guest = Guest::connect(config);
  ASSERT_FALSE(guest);
  EXPECT_EQ(guest.error(), "Korvex didn't ask for `nobody`: shared memory `" + config.discovery_name +
                               "` was not found (is Korvex running?)");
}

TEST_F(HostFixture, ConnectingSaysConnectedAndReadsTheGameId) {
  // Guest states are plain numbers in these tests: 1 is connected, 2 asleep and 4 gone.
  EXPECT_EQ(channel->guest_state(), 1u);
  EXPECT_EQ(channel->guest_pid(), korvex_base::system::current_process_id());
  EXPECT_EQ(guest->channel_game_id(), game);
  // The offer is taken: a second guest is not expected.
  auto second = Guest::try_connect(config);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Korvex isn't expecting game `gtest-game` right now");
}

TEST_F(HostFixture, SleepCapAndWakeInOneUpdate) {
  channel->send(korvex_protocol::Sleep{});
  // A cap of 0 means no cap, so frame_cap is empty afterwards.
  channel->send(SetFrameCap{0.0f});
  channel->send(korvex_protocol::Wake{});
  auto commands = guest->update();
  // Three messages give two commands: the cap is kept in the guest and not handed out, while sleep
  // and wake change its state and are handed out too.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<command::Sleep>(commands[0]));
  EXPECT_TRUE(std::holds_alternative<command::Wake>(commands[1]));
  EXPECT_FALSE(guest->asleep());
  EXPECT_FALSE(guest->frame_cap());
  channel->send(SetFrameCap{30.0f});
  // Without a wake after it the sleep stays in force, and the channel shows it to the host.
  channel->send(korvex_protocol::Sleep{});
  guest->update();
  EXPECT_EQ(guest->frame_cap(), std::optional<float>(30.0f));
  EXPECT_TRUE(guest->asleep());
  EXPECT_EQ(channel->guest_state(), 2u);
}

TEST_F(HostFixture, ResolutionScaleIsClamped) {
  struct Case {
    // The range kept is 0.1 to 2; a value inside it passes unchanged.
    float sent, kept;
  } cases[] = {{0.05f, 0.1f}, {3.0f, 2.0f}, {0.75f, 0.75f}};
  for (const auto& c : cases) {
    channel->send(SetResolutionScale{c.sent});
    guest->update();
    EXPECT_EQ(guest->resolution_scale(), c.kept);
  }
}

TEST_F(HostFixture, CommandsCarryTheirPayloads) {
  korvex_protocol::Query q;
  q.request_id = 9;
  // The byte ff can't occur in UTF-8, so the guest hands out the replacement character, three
  // bytes, in its place.
  q.text = "where\xff";
  channel->send(q);
  CollisionChunk chunk;
  chunk.chunk_x = -1;
  chunk.triangles = {Triangle{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  channel->send(chunk);
  // Input has no command type of its own here, yet it keeps its place in the list as Other.
  channel->send(RawInput{});
  auto commands = guest->update();
  ASSERT_EQ(commands.size(), 3u);
  auto* query = std::get_if<command::Query>(&commands[0]);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->text, "where\xef\xbf\xbd");
  auto* collision = std::get_if<command::Collision>(&commands[1]);
  ASSERT_NE(collision, nullptr);
  EXPECT_EQ(collision->chunk, (ChunkKey{-1, 0, 0}));
  EXPECT_EQ(collision->triangles.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::Other>(commands[2]));
}

TEST_F(HostFixture, HostExitingEndsTheConnection) {
  channel->set_host_state(HostState::Exiting);
  channel->beat();
  guest->update();
  EXPECT_EQ(guest->end_reason(), std::optional<std::string>("Korvex is exiting"));
}

// A channel cut short under the guest (anyone who can open it can): the guest
// carries on without a fault and ends the connection with the mapping's error.
TEST_F(HostFixture, AChannelCutShortEndsTheConnectionWithItsError) {
  // Gives the guest buffers, so that acquire_buffer below has something to refuse.
  ASSERT_TRUE(guest->define_picture(4, 4, false));
  channel->beat();
  auto shrunk = korvex_testing::shrink_shared_memory(names::posix_object_name(channel->name()), 0);
  // Where the system can't shrink shared memory there is nothing to test.
  if (!shrunk) GTEST_SKIP() << shrunk.error();
  guest->died(7, 0);
  guest->update();
  EXPECT_EQ(guest->end_reason(),
            std::optional<std::string>("shared memory `" + channel->name() + "` shrank while it was in use"));
  // The death report met a broken channel and was counted as dropped at once; it wasn't queued, so
  // update didn't count it again.
  EXPECT_EQ(guest->dropped(), 1u);
  EXPECT_FALSE(guest->acquire_buffer());
  // A pose has no result to check; the call just has to return.
  guest->set_pose(1, Vec3{1, 2, 3}, 0.5f);
  // With no camera to read, the size passed in comes back.
  EXPECT_EQ(guest->render_size(640, 480), std::make_pair(640u, 480u));
}

TEST_F(HostFixture, AStoppedHeartbeatEndsTheConnectionAfterTenSeconds) {
  const auto t0 = Clock::now();
  channel->beat();  // one value, then never again
  guest->update_at(t0);
  guest->update_at(t0 + 400ms);
  guest->update_at(t0 + 600ms);  // first stalled update
  // This is exactly 10 s after the stall was noticed at 600 ms, and the limit has to be passed,
  // not just reached. Counted from t0, the connection would already be over here.
  guest->update_at(t0 + 10600ms);
  EXPECT_FALSE(guest->end_reason());
  guest->update_at(t0 + 10601ms);
  EXPECT_EQ(guest->end_reason(), std::optional<std::string>("Korvex stopped answering for 10 s"));
}

TEST_F(HostFixture, AHeartbeatThatStaysZeroNeverEnds) {
  const auto t0 = Clock::now();
  // The last update is 120 s after the first. A heartbeat that has never moved isn't taken for one
  // that stopped.
  for (int i = 0; i < 5; ++i) guest->update_at(t0 + std::chrono::seconds(30 * i));
  EXPECT_FALSE(guest->end_reason());
}

// A report made while older ones wait in the queue must not overtake them.
TEST_F(HostFixture, ReportsKeepTheirOrderWhenTheRingIsFull) {
  // The entity ids double as sequence numbers, so the order of arrival can be read from them.
  std::uint64_t sent = 0;
  while (guest->queued() == 0) guest->died(++sent, 0);  // fills the ring, one waits
  const std::uint64_t queued_first = sent;
  // Free exactly one slot: the host reads one message.
  auto first = channel->receive();
  ASSERT_TRUE(first && *first);
  guest->died(++sent, 0);  // fits the ring now, but must wait behind the queued one
  guest->died(++sent, 0);
  // The message read to free the slot is number 1 and has to head the list.
  std::vector<std::uint64_t> order{(*first)->get_if<Died>()->entity};
  while (order.size() < sent) {
    // Each round moves waiting messages into the ring and then empties it, until the whole
    // sequence has arrived.
    guest->update();
    for (auto& d : drained<Died>()) order.push_back(d.entity);
  }
  for (std::uint64_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i + 1) << "after " << queued_first;
  EXPECT_EQ(guest->queued(), 0u);
}

TEST_F(HostFixture, TrianglesGoToChunksWithVersions) {
  const Triangle inside{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}};
  EXPECT_EQ(guest->send_triangles({inside}), 1u);
  auto first = drained<CollisionChunk>();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].version, 1u);
  EXPECT_EQ(first[0].size, 16.0f);
  EXPECT_EQ(first[0].triangles, std::vector<Triangle>{inside});
  // The same triangles again still make a new version; reports aren't compared with the one
  // before.
  EXPECT_EQ(guest->send_triangles({inside}), 1u);
  EXPECT_EQ(drained<CollisionChunk>().at(0).version, 2u);
  // Boxes replace the triangles: the box centred at the origin fills eight chunks.
  EXPECT_EQ(guest->send_boxes({Box{{0, 0, 0}, {1, 1, 1}}}), 8u);
  auto boxes = drained<CollisionChunk>();
  ASSERT_EQ(boxes.size(), 8u);
  // Chunks leave in key order, which puts (-1, -1, -1) first and (0, 0, 0) last.
  EXPECT_EQ((std::array{boxes[0].chunk_x, boxes[0].chunk_y, boxes[0].chunk_z}), (std::array{-1, -1, -1}));
  EXPECT_EQ(boxes[7].version, 3u);  // chunk (0, 0, 0) went on counting
  // An empty report clears every filled chunk once.
  EXPECT_EQ(guest->send_triangles({}), 8u);
  for (const auto& c : drained<CollisionChunk>()) EXPECT_TRUE(c.triangles.empty());
  // The cleared chunks are forgotten, so a second empty report has nothing to send.
  EXPECT_EQ(guest->send_triangles({}), 0u);
}

TEST_F(HostFixture, AFullChunkKeepsTheFirst6826Triangles) {
  // Identical triangles all land in one chunk: 7000 less the 6826 kept leaves the 174 refused.
  std::vector<Triangle> many(7000, Triangle{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}});
  EXPECT_EQ(guest->send_triangles(many), 1u);
  guest->update();
  auto chunks = drained<CollisionChunk>();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].triangles.size(), 6826u);
  EXPECT_EQ(guest->refused(), 174u);
}

// Huge coordinates cannot make one report walk billions of chunks.
TEST_F(HostFixture, HugeTrianglesAreRefusedNotWalked) {
  // Spans 2e9 / 16 = 125 million chunks in x and as many in z.
  const Triangle huge{{-1e9f, 0, -1e9f}, {1e9f, 0, -1e9f}, {0, 0, 1e9f}};
  const Triangle fine{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}};
  // The refusal covers the huge triangle alone and counts once; the other one in the same report
  // still gets its chunk.
  EXPECT_EQ(guest->send_triangles({huge, fine}), 1u);
  EXPECT_EQ(guest->refused(), 1u);
  // A wide floor inside the limit still reaches every chunk it covers.
  const Triangle floor{{0, 0, 0}, {500, 0, 0}, {0, 0, 500}};
  const std::uint64_t chunks = guest->send_triangles({floor});
  // 500 / 16 is 31.25, so chunk numbers run from 0 to 31 on both axes. Lowest corners with x + z
  // up to 31 lie on the triangle, which makes 32 * 33 / 2 = 528 chunks.
  EXPECT_GE(chunks, 32u * 33u / 2u);  // every chunk whose lowest corner lies on the triangle
  EXPECT_LE(chunks, 32u * 32u);       // and none outside its bounding box
}

TEST_F(HostFixture, EntityListsAreCutIntoParts) {
  std::vector<EntityReport> entities(130);
  for (std::size_t i = 0; i < entities.size(); ++i) entities[i].id = i;
  guest->send_entities(entities);
  auto lists = drained<EntityList>();
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ((std::array{lists[0].entities.size(), lists[1].entities.size(), lists[2].entities.size()}),
            (std::array<std::size_t, 3>{64, 64, 2}));
  // An empty list still has to arrive, as a single part without entities.
  guest->send_entities({});
  lists = drained<EntityList>();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ((std::array{lists[0].part, lists[0].part_count}), (std::array{0u, 1u}));
  // The id counts lists and not parts, so it is 2 although three parts went before.
  EXPECT_EQ(lists[0].list_id, 2u);
}

TEST_F(HostFixture, AnswersAreCutAtACharacterBoundary) {
  guest->answer(1, true, std::string(70000, 'a'));
  // The last character takes two bytes and would straddle the limit of 60000, so it is left out
  // whole and 59999 bytes remain.
  std::string text = std::string(59999, 'a') + "\xc3\xa9";
  guest->answer(2, false, text);
  auto replies = drained<QueryReply>();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].text.size(), 60000u);
  EXPECT_EQ(replies[1].text.size(), 59999u);
  EXPECT_EQ(replies[1].ok, 0u);
}

TEST_F(HostFixture, ViewCameraModeFollowsTheDistance) {
  struct Case {
    float distance;
    std::uint32_t mode;
  } cases[] = {{0.0f, 0}, {3.5f, 1}, {NAN, 0}};
  for (const auto& c : cases) {
    guest->set_view({1, 2, 3}, 70, c.distance, 5);
    auto view = channel->read_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->value.camera_mode, c.mode);
    EXPECT_EQ(view->value.flags, 5u);
  }
}

TEST_F(HostFixture, PicturesGetGenerationsAndMappings) {
  ASSERT_TRUE(guest->define_picture(1920, 1080, true));
  EXPECT_EQ(guest->picture_generation(), 1u);
  // Three buffers of 1920 x 1080 pixels at 8 bytes each, 49766400 bytes in all.
  EXPECT_EQ(guest->picture()->mapping->size(), 3ull * 1920 * 1080 * 8);
  // Defining the same picture again keeps the mapping's generation; only a change of size or
  // format moves it on.
  ASSERT_TRUE(guest->define_picture(1920, 1080, true));
  EXPECT_EQ(guest->picture_generation(), 1u);
  ASSERT_TRUE(guest->define_picture(1280, 720, false));
  EXPECT_EQ(guest->picture_generation(), 2u);
  auto set = channel->read_layer_set();
  ASSERT_TRUE(set);
  // The generation is part of the mapping's name, so a new picture never reuses the name of the
  // old one.
  EXPECT_EQ(names::read_fixed(set->value.layers[0].name),
            "Local\\Korvex_Guest_gtest-game_" + std::to_string(korvex_base::system::current_process_id()) + "_g2");
  // One size below the range and one above it. A refused definition leaves the current picture and
  // its generation as they were.
  for (auto [w, h] : {std::pair{0u, 10u}, std::pair{8193u, 10u}}) {
    auto refused = guest->define_picture(w, h, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), texts::bad_picture_size(w, h));
  }
  EXPECT_EQ(guest->picture_generation(), 2u);
}

TEST_F(HostFixture, AcquiringTakesBackTheOldestUnshownPicture) {
  ASSERT_TRUE(guest->define_picture(4, 4, false));
  // Fills the three buffers without the host showing any of them, so no free one is left for the
  // next acquire.
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto index = guest->acquire_buffer();
    ASSERT_EQ(index, std::optional<std::uint32_t>(i));
    guest->publish_buffer(*index, 0);
  }
  EXPECT_EQ(guest->acquire_buffer(), std::optional<std::uint32_t>(0));  // frame 1, the oldest
  guest->abandon_buffer(0);
  // Abandoning a buffer publishes nothing, so the count stays at the three frames published.
  EXPECT_EQ(guest->frame_counter(), 3u);
}

TEST_F(HostFixture, RenderSizeUsesTheHostCameraAndTheScale) {
  channel->send(SetResolutionScale{0.1f});
  guest->update();
  // 5 * 0.1 is half a pixel, and each side is kept at 1 or more. No camera has been written yet,
  // so the size passed in is the base.
  EXPECT_EQ(guest->render_size(5, 5), (std::pair{1u, 1u}));
  Camera camera{};
  camera.camera_id = 1;
  camera.width = 1600;
  camera.height = 900;
  channel->write_camera(camera);
  channel->send(SetResolutionScale{0.5f});
  guest->update();
  // Now the host's camera is the base and the 5 x 5 passed in is ignored: 1600 x 900 at 0.5.
  EXPECT_EQ(guest->render_size(5, 5), (std::pair{800u, 450u}));
}

TEST_F(HostFixture, PacingHoldsThePeriod) {
  const auto now = Clock::now();
  // The period at 60 is 16.667 ms and 5 ms of it are gone, which leaves 11.667 ms.
  const auto delay = guest->pace_delay(now - 5ms, 60.0f, now);
  const double ms = std::chrono::duration<double, std::milli>(delay).count();
  EXPECT_NEAR(ms, 11.667, 0.01);
  // A frame that is already late gets no delay, not a negative one.
  EXPECT_EQ(guest->pace_delay(now - 20ms, 60.0f, now), Clock::duration::zero());
  EXPECT_EQ(guest->pace_delay(now, 0.0f, now), Clock::duration::zero());
  EXPECT_EQ(guest->pace_delay(now, NAN, now), Clock::duration::zero());
  // The period would be 1e30 seconds, far too long to wait, so it counts as no pacing, like 0 and
  // NaN.
  EXPECT_EQ(guest->pace_delay(now, 1e-30f, now), Clock::duration::zero());
  channel->send(SetFrameCap{30.0f});
  guest->update();
  // The host's cap of 30 is lower than the 60 asked for and wins, so the whole period is 33.333
  // ms.
  const double capped = std::chrono::duration<double, std::milli>(guest->pace_delay(now, 60.0f, now)).count();
  EXPECT_NEAR(capped, 33.333, 0.01);
}

TEST_F(HostFixture, AHostThatStopsReadingCostsTheGuestBoundedMemory) {
  std::uint64_t sent = 0;
  while (guest->queued() == 0) guest->died(++sent, 0);  // the ring is full
  // The last report sent is the one that didn't fit.
  const std::uint64_t in_ring = sent - 1;
  for (std::size_t i = 0; i < MAX_QUEUED_MESSAGES + 10; ++i) guest->died(++sent, 0);
  EXPECT_EQ(guest->queued(), MAX_QUEUED_MESSAGES);
  // One report was waiting already and MAX_QUEUED_MESSAGES + 10 joined it, so the 11 oldest of the
  // queue had to go.
  EXPECT_EQ(guest->dropped(), 11u);
  // The ring's messages come first, then the newest queued ones in order.
  std::vector<std::uint64_t> order;
  while (order.size() < in_ring + MAX_QUEUED_MESSAGES) {
    guest->update();
    for (auto& d : drained<Died>()) order.push_back(d.entity);
  }
  ASSERT_EQ(order.size(), in_ring + MAX_QUEUED_MESSAGES);
  EXPECT_EQ(order[in_ring - 1], in_ring);
  // Numbers in_ring + 1 to in_ring + 11 were dropped from the queue, so the sequence jumps here.
  EXPECT_EQ(order[in_ring], in_ring + 12);
  EXPECT_EQ(order.back(), sent);
}

TEST(OwnChannel, RunsWithoutAHostAndNeverEnds) {
  const std::string name = unique("own");
  auto made = Guest::on_own_channel(name, "own.game");
  ASSERT_TRUE(made) << made.error();
  Guest& guest = *made;
  EXPECT_EQ(guest.channel_game_id(), "own.game");
  // The channel reads as having a running host although none exists, since the guest made it
  // itself.
  EXPECT_EQ(guest.channel().host_state(), 1u);
  EXPECT_EQ(guest.channel().adapter_luid_low(), 0u);
  // Nobody beats for the host: the connection never ends, however long.
  for (int i = 0; i < 3; ++i) guest.update_at(Clock::now() + std::chrono::seconds(60 * i));
  EXPECT_FALSE(guest.end_reason().has_value());
  // A second channel of the same name can't be made while this one lives.
  auto second = Guest::on_own_channel(name, "own.game");
  EXPECT_FALSE(second);
}

TEST_F(HostFixture, APoseCarriesTheWholeTransform) {
  Transform t{};
  t.position = {1, 2, 3};
  t.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
  t.scale = {2, 2, 2};
  guest->set_pose(7, t);
  // The second write replaces the first in the block, so the reader finds just the latest pose,
  // with id 2.
  guest->set_pose(7, t);
  auto pose = channel->read_pose();
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->value.pose_id, 2u);
  EXPECT_EQ(pose->value.game_pose_id, 7u);
  EXPECT_EQ(pose->value.transform.rotation.x, 0.5f);
  // The scale comes through as given; the overload that takes a yaw would have set it to 1.
  EXPECT_EQ(pose->value.transform.scale.z, 2.0f);
  EXPECT_EQ(pose->value.transform.position.y, 2.0f);
}

TEST_F(HostFixture, DroppingTheGuestSaysGone) {
  // Destroying the guest writes its last state, which the test's own handle on the channel can
  // still read.
  guest.reset();
  EXPECT_EQ(channel->guest_state(), 4u);
}

}  // namespace
}  // namespace korvex_guest
