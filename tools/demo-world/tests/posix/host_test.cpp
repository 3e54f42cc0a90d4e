// Two processes: this test plays the host, demo_world connects, draws CPU
// pictures from the test's camera, refuses questions and leaves with the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include "korvex/testing/child_process.hpp"
#include "host_camera.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/demo_world/sample.hpp"

namespace korvex_demo_world {
namespace {

namespace kp = korvex_protocol;
using Clock = std::chrono::steady_clock;

// Plays the host's side while the test waits. Each round beats on the channel and the table, takes
// in the waiting messages and then asks `done`, so the condition sees replies that came in the
// same round. It gives up with false after 30 seconds.
template <class Done>
bool pass_until(kp::Channel& channel, kp::Discovery& discovery, std::vector<kp::QueryReply>& replies, Done done) {
  auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    channel.beat();
    discovery.beat();
    // Empties the queue, stopping when there is no message or receiving fails. Messages that
    // aren't query replies are dropped.
    while (true) {
      auto message = channel.receive();
      if (!message || !*message) break;
      if (auto* reply = (*message)->get_if<kp::QueryReply>()) replies.push_back(*reply);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(DemoWorldHost, CpuPicturesFromTheHostCamera) {
  // The sample always looks in the standard discovery table. This program has
  // names of its own where the system allows it; elsewhere another host
  // holding the table (a parallel test) is waited for, and one that keeps it
  // leaves this test nothing to do.
  auto discovery = kp::Discovery::create();
  for (auto until = Clock::now() + std::chrono::seconds(30); !discovery && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    discovery = kp::Discovery::create();
  }
  if (!discovery) GTEST_SKIP() << discovery.error().text();
  std::string game = "demo-world.test." + std::to_string(korvex_base::system::current_process_id());
  auto channel = kp::Channel::create(kp::names::channel_name(game, korvex_base::system::current_process_id()), game);
  ASSERT_TRUE(channel) << channel.error().text();
  channel->set_host_state(kp::HostState::Ready);
  // The camera and the ready state are written before the entry is registered, so the child finds
  // both as soon as it can find the channel.
  channel->write_camera(korvex_demo_world::test_support::host_camera(320, 180));
  ASSERT_TRUE(discovery->register_entry(game, 0, channel->name()));

  auto child = korvex_testing::ChildProcess::start(DEMO_WORLD_PROGRAM, {"--game-id", game});
  ASSERT_TRUE(child) << child.error();
  std::vector<kp::QueryReply> replies;

  std::vector<std::uint8_t> colour;
  std::vector<float> depth;
  std::uint32_t width = 0, height = 0;
  // Tries once to copy the newest picture out, as the condition for pass_until. It returns false
  // as long as something is lacking, and the next round tries again; width, height, colour and
  // depth are set only when a picture was really read.
  auto picture = [&] {
    auto set = channel->read_layer_set();
    if (!set || set->value.layers[0].kind != 1) return false;
    const kp::LayerDesc& desc = set->value.layers[0];
    if ((desc.flags & kp::LayerFlags::CPU) == 0) return false;
    auto got = kp::layers::acquire_newest(channel->layer_buffers(), 0, desc.buffer_count, desc.generation, 0,
                                          std::numeric_limits<std::uint64_t>::max());
    if (!got) return false;
    auto mapping = kp::SharedMemory::open(kp::names::read_fixed(desc.name));
    bool read = false;
    std::uint64_t pixels = std::uint64_t{desc.width} * desc.height;
    // A buffer holds the colour at 4 bytes a pixel and, with depth format 41, 4 more bytes a pixel
    // of depth behind it. At 320 x 180 that is 57600 * 8 = 460800 bytes, so buffer 2 starts at
    // byte 921600 and its depth 230400 bytes later.
    std::uint64_t buffer = pixels * (desc.depth_format == 41 ? 8 : 4);
    // The mapping has to hold three whole buffers before an offset into it is used.
    if (mapping && mapping->size() >= buffer * 3) {
      width = desc.width;
      height = desc.height;
      const std::uint8_t* base = mapping->data() + got->index * buffer;
      colour.assign(base, base + pixels * 4);
      depth.resize(pixels);
      std::memcpy(depth.data(), base + pixels * 4, pixels * 4);
      EXPECT_EQ(got->camera_id, 77u);
      read = true;
    }
    // The buffer is given back even when the mapping couldn't be read; otherwise repeated rounds
    // would keep buffers from the program that draws into them.
    kp::layers::release_buffer(channel->layer_buffers(), 0, got->index);
    return read;
  };
  ASSERT_TRUE(pass_until(*channel, *discovery, replies, picture)) << "no picture from demo_world";
  // The size is asserted, not just expected, because the pixel positions below are computed from
  // it.
  ASSERT_EQ(width, 320u);
  ASSERT_EQ(height, 180u);
  // Looking along -z from (0, 1.6, 5): the ground fills the bottom, the sky is empty.
  std::size_t bottom = (std::size_t{height} - 1) * width + width / 2;
  EXPECT_EQ(colour[bottom * 4 + 3], 255);
  EXPECT_GT(depth[bottom], 0.0f);
  // The middle of the top row. Alpha 0 together with depth 0 marks a pixel whose ray hit nothing.
  EXPECT_EQ(colour[(width / 2) * 4 + 3], 0);
  EXPECT_EQ(depth[width / 2], 0.0f);

  kp::Query query;
  query.request_id = 5;
  query.text = "info";
  // Sent means no more than that the query is in the ring; the answer is collected by the
  // pass_until that follows.
  ASSERT_EQ(channel->send(query), kp::ring::PushResult::Sent);
  ASSERT_TRUE(pass_until(*channel, *discovery, replies, [&] { return !replies.empty(); }));
  EXPECT_EQ(replies[0].request_id, 5u);
  EXPECT_EQ(replies[0].ok, 0u);
  EXPECT_EQ(replies[0].text, NO_ANSWERS);

  // The beats go on while the test waits for the exit, so the child leaves because of this state
  // and not because the host fell silent.
  channel->set_host_state(kp::HostState::Exiting);
  std::optional<int> code;
  // The wait on the child is cut to a millisecond a round so that the beats aren't held up. The
  // exit code is kept as soon as there is one.
  ASSERT_TRUE(pass_until(*channel, *discovery, replies,
                         [&] { return (code = child->wait_for(std::chrono::milliseconds(1))).has_value(); }));
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace korvex_demo_world
