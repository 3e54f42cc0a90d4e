// A host in this process and the echo guest in another meet through the
// discovery table and use every part of the channel.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <limits>

#include "korvex/testing/child_process.hpp"
#include "echo_guest.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/platform.hpp"
#include "test_names.hpp"

namespace korvex_protocol {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return v;
}

struct TwoProcesses : ::testing::Test {
  std::string discovery_name = testing::unique_name("disc");
  std::string game = "peer-game";
  std::optional<Discovery> discovery;
  std::optional<Channel> channel;
  korvex_testing::ChildProcess guest;
  std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> received;

  void SetUp() override {
    auto table = Discovery::create(discovery_name);
    ASSERT_TRUE(table) << table.error().text();
    discovery.emplace(std::move(*table));
    const std::string channel_name =
        "Local\\KvxT_" + std::to_string(korvex_base::system::current_process_id()) + "_" + std::to_string(std::rand());
    auto made = Channel::create(channel_name, game);
    ASSERT_TRUE(made) << made.error().text();
    channel.emplace(std::move(*made));
    channel->set_host_state(HostState::Ready);
    channel->beat();
    ASSERT_TRUE(discovery->register_entry(game, 0, channel_name));
    auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_protocol_peer"),
                                                     {"guest", discovery_name, game});
    ASSERT_TRUE(child) << child.error();
    guest = std::move(*child);
  }

  void TearDown() override {
    if (channel) channel->set_host_state(HostState::Exiting);
    guest.wait_for(20s);
  }

  // One host frame: heartbeats and the guest's messages.
  void frame() {
    channel->beat();
    discovery->beat();
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> bytes;
    while (channel->receive_bytes(kind, bytes) == ring::ReadStatus::Message) received.emplace_back(kind, bytes);
  }

  // Runs frames until `done` holds; false when 30 s passed or the guest ended.
  bool frames_until(const std::function<bool()>& done) {
    const auto deadline = Steady::now() + 30s;
    while (Steady::now() < deadline) {
      frame();
      if (done()) return true;
      if (guest.wait_for(0ms)) return false;
      yield_thread();
    }
    return false;
  }
};

TEST_F(TwoProcesses, HostAndGuestUseEveryPartOfTheChannel) {
  // The guest claims the offer and opens the channel.
  ASSERT_TRUE(frames_until([&] {
    return channel->guest_pid() == guest.pid() && channel->guest_state() == 1 &&
           channel->guest_alive() == Liveness::Alive;
  }));
  EXPECT_EQ(discovery->table().entries[0].state, 2u);
  EXPECT_EQ(discovery->table().entries[0].claimant_pid, guest.pid());

  // Messages both ways, fragmented ones included, up to the largest size; several in flight.
  const std::size_t sizes[] = {0, 1, 239, 240, 241, 4096, 65536, 100000, MAX_MESSAGE_BYTES};
  for (std::size_t round = 0; round < 2; ++round) {
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      sent.push_back(pattern(sizes[i], static_cast<std::uint8_t>(i + round)));
      // Wait for room: a whole-ring message needs the guest to have drained everything.
      ASSERT_TRUE(frames_until([&] {
        return channel->send_bytes(support::ECHO_REQUEST, sent.back()) == ring::PushResult::Sent;
      })) << sizes[i];
    }
    ASSERT_TRUE(frames_until([&] { return received.size() >= sent.size(); }));
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(received[i].first, support::ECHO_REPLY);
      EXPECT_EQ(received[i].second, sent[i]) << "size " << sizes[i];
    }
    received.clear();
  }
  EXPECT_EQ(ring::dropped(channel->guest_to_host()), 0u);

  // A query and its reply, as decoded messages.
  Query query;
  query.request_id = 9001;
  query.text = "which world?";
  ASSERT_EQ(channel->send(Message(query)), ring::PushResult::Sent);
  ASSERT_TRUE(frames_until([&] { return !received.empty(); }));
  auto reply = Message::decode(received[0].first, received[0].second);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->is<QueryReply>());
  EXPECT_EQ(reply->get_if<QueryReply>()->request_id, 9001u);
  EXPECT_EQ(reply->get_if<QueryReply>()->text, "which world?");
  received.clear();

  // Each sequence-locked block: the host's Camera and InputState come back
  // through the guest's View and Pose.
  Camera camera{};
  camera.camera_id = 42;
  camera.fov = 70;
  camera.width = 640;
  camera.height = 360;
  channel->write_camera(camera);
  ASSERT_TRUE(frames_until([&] {
    auto view = channel->read_view();
    return view && view->value.camera_mode == 42 && view->value.fov == 70.0f;
  }));
  InputState input{};
  input.input_id = 5;
  input.move_x = 1;
  input.move_y = -1;
  input.flags = 3;
  channel->write_input(input);
  ASSERT_TRUE(frames_until([&] {
    auto pose = channel->read_pose();
    return pose && pose->value.game_pose_id == 5 && pose->value.transform.position.z == -1.0f;
  }));
  auto set = channel->read_layer_set();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->value.layers[0].generation, support::DEMO_GENERATION);
  EXPECT_EQ(names::read_fixed(set->value.layers[0].name), "Local\\Korvex_DemoPixels");

  // Layer buffers handed back and forth: every picture taken is newer than the
  // last, and handing it back lets the guest use the buffer again.
  std::uint64_t shown = 0;
  int pictures = 0;
  ASSERT_TRUE(frames_until([&] {
    auto taken = layers::acquire_newest(channel->layer_buffers(), 0, set->value.layers[0].buffer_count,
                                        support::DEMO_GENERATION, shown, std::numeric_limits<std::uint64_t>::max());
    if (taken) {
      EXPECT_GT(taken->frame_id, shown);
      EXPECT_TRUE(taken->complete);
      shown = taken->frame_id;
      layers::set_release_mark(channel->layer_buffers(), 0, taken->index, shown);
      EXPECT_EQ(layers::release_buffer(channel->layer_buffers(), 0, taken->index), 3u);
      ++pictures;
    }
    return pictures >= 20;
  }));

  // Sleep and wake.
  ASSERT_EQ(channel->send(Message(Sleep{})), ring::PushResult::Sent);
  ASSERT_TRUE(frames_until([&] { return channel->guest_state() == 2; }));
  ASSERT_EQ(channel->send(Message(Wake{})), ring::PushResult::Sent);
  ASSERT_TRUE(frames_until([&] { return channel->guest_state() == 1; }));

  // The host leaves: the guest closes and ends.
  channel->set_host_state(HostState::Exiting);
  const auto code = guest.wait_for(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(channel->guest_state(), 4u);
}

}  // namespace
}  // namespace korvex_protocol
