// Two processes: this test plays the host (discovery table, channel, an offer),
// mock_guest connects to it, announces its layer and publishes pictures that
// the test reads back from the shared textures, answers a query and ends when
// the host says it is exiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include "korvex/testing/child_process.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"
#include "posix/png_file.hpp"
#include "posix/run_program.hpp"

namespace korvex_mock_guest {
namespace {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;
namespace standin = korvex_platform::gpu_standin;
using Clock = std::chrono::steady_clock;

// The limit for each pass_until call, not for the whole test.
constexpr auto DEADLINE = std::chrono::seconds(30);

// A copy in ordinary memory, so it stays valid after the shared buffer has been released. Rows are
// packed without padding, and a depth of 0 marks a pixel where nothing was drawn.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> colour;  // RGBA rows, width * 4 bytes each
  std::vector<float> depth;
  std::uint64_t camera_id = 0;

  // Points at the four bytes of one pixel inside colour. Neither accessor checks its range: x must
  // be below width and y below height.
  const std::uint8_t* rgba(std::uint32_t x, std::uint32_t y) const { return &colour[(std::size_t{y} * width + x) * 4]; }
  float metres(std::uint32_t x, std::uint32_t y) const { return depth[std::size_t{y} * width + x]; }
};

class Host {
 public:
  // The process id in both names keeps test runs at the same time apart. The entry is registered
  // last, so a guest that finds it in the table meets a channel that already has its adapter, its
  // Ready state and a first heartbeat.
  Host() {
    std::string pid = std::to_string(korvex_base::system::current_process_id());
    discovery_name = "Local\\Korvex_Discovery_mgtest_" + pid;
    game_id = "test.cube." + pid;
    auto table = kp::Discovery::create(discovery_name);
    EXPECT_TRUE(table) << table.error().text();
    discovery.emplace(std::move(*table));
    auto made =
        kp::Channel::create(kp::names::channel_name(game_id, korvex_base::system::current_process_id()), game_id);
    EXPECT_TRUE(made) << made.error().text();
    channel.emplace(std::move(*made));
    channel->set_adapter_luid(standin::ADAPTER.low, standin::ADAPTER.high);
    channel->set_host_state(kp::HostState::Ready);
    channel->beat();
    auto entry = discovery->register_entry(game_id, 0, channel->name());
    EXPECT_TRUE(entry);
  }

  // One host pass: heartbeats, and every message from the guest.
  void pass() {
    channel->beat();
    discovery->beat();
    while (true) {
      auto message = channel->receive();
      // An empty queue and a receive error both end the pass; the next pass tries again.
      if (!message || !*message) break;
      // Messages of other kinds are taken off the queue and dropped, which keeps it from filling
      // up.
      if (auto* reply = (*message)->get_if<kp::QueryReply>()) replies.push_back(*reply);
    }
  }

  // The newest complete picture of layer 0, copied out of the shared textures.
  std::optional<Picture> take_picture() {
    // An empty result means "not yet" and is expected while the guest is still starting: no layer
    // announced, no fence to open or no new frame. The caller simply asks again.
    auto set = channel->read_layer_set();
    if (!set || set->value.layers[0].kind != 1) return std::nullopt;
    const kp::LayerDesc& desc = set->value.layers[0];
    std::string base = kp::names::read_fixed(desc.name);
    auto fence = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
    if (!fence) return std::nullopt;
    // last_frame names the picture already taken and the fence value tells how far the GPU work
    // has come. After a successful acquire the buffer is held, so every path from here on must
    // reach release_buffer; the returns above hold nothing yet.
    auto got = kp::layers::acquire_newest(channel->layer_buffers(), 0, desc.buffer_count, desc.generation, last_frame,
                                          d3d12::fence_completed_value(fence->get()));
    if (!got) return std::nullopt;
    std::optional<Picture> picture;
    if (got->complete) {
      auto colour = d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, got->index));
      auto depth = d3d12::open_shared_resource(device.get(), d3d12::layer_depth_name(base, got->index));
      if (colour && depth) {
        const standin::Texture* c = standin::texture_of(*colour);
        const standin::Texture* d = standin::texture_of(*depth);
        EXPECT_EQ(c->format(), 28u);
        EXPECT_EQ(d->format(), 41u);
        Picture p;
        p.width = c->width();
        p.height = c->height();
        p.camera_id = got->camera_id;
        p.colour.resize(std::size_t{p.width} * p.height * 4);
        p.depth.resize(std::size_t{p.width} * p.height);
        // Texture rows can be longer than their pixels, as row_pitch sets their distance, so each
        // row is copied on its own. At a width of 1280 that is 5120 bytes per row for colour and
        // the same for depth, whose floats also take 4 bytes.
        for (std::uint32_t y = 0; y < p.height; ++y) {
          std::memcpy(&p.colour[std::size_t{y} * p.width * 4], c->pixels().data() + std::size_t{y} * c->row_pitch(),
                      std::size_t{p.width} * 4);
          std::memcpy(&p.depth[std::size_t{y} * p.width], d->pixels().data() + std::size_t{y} * d->row_pitch(),
                      std::size_t{p.width} * 4);
        }
        picture = std::move(p);
        // Moved on only after a full copy, so a frame whose textures could not be opened does not
        // count as taken.
        last_frame = got->frame_id;
      }
    }
    // Comes after the copy, because the guest may draw into the buffer again once it is released.
    // It also runs when the picture was incomplete or could not be opened.
    kp::layers::release_buffer(channel->layer_buffers(), 0, got->index);
    return picture;
  }

  std::string discovery_name;
  std::string game_id;
  // Optional because the constructor first has to create the table and the channel and look at the
  // results.
  std::optional<kp::Discovery> discovery;
  std::optional<kp::Channel> channel;
  d3d12::Interface device = standin::make_device();
  std::vector<kp::QueryReply> replies;
  std::uint64_t last_frame = 0;
};

// Runs host passes about every 5 ms until done() holds, and returns false at the deadline. done()
// is called right after a pass, so it sees the replies just received, and heartbeats continue
// throughout the wait.
template <class Done>
bool pass_until(Host& host, Done done) {
  auto until = Clock::now() + DEADLINE;
  while (Clock::now() < until) {
    host.pass();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(HostAndGuest, PicturesQueriesAndTheHostsExit) {
  Host host;
  auto child = korvex_testing::ChildProcess::start(
      MOCK_GUEST_PROGRAM,
      {"--game-id", host.game_id, "--discovery", host.discovery_name, "--no-window", "--fps", "30"});
  ASSERT_TRUE(child) << child.error();

  std::optional<Picture> picture;
  // The lambda stores each attempt in picture, so the picture that ends the wait is the one
  // examined below.
  ASSERT_TRUE(pass_until(host, [&] { return (picture = host.take_picture()).has_value(); }))
      << "no picture from the guest";
  ASSERT_EQ(picture->width, 1280u);
  ASSERT_EQ(picture->height, 720u);
  EXPECT_EQ(picture->camera_id, 0u);
  testing::write_png(testing::temp_path("mock_guest_picture.png"), picture->width, picture->height, picture->width * 4,
                     picture->colour);

  // The camera looks from (0, 1.6, 2) at the cube at (0, 1, -4): the cube fills
  // the middle of the picture, about 6 m away; left and right of it, nothing.
  const std::uint8_t* centre = picture->rgba(640, 360);
  EXPECT_EQ(centre[3], 255);
  EXPECT_GT(centre[0] + centre[1] + centre[2], 60);
  // The camera is about 6.03 m from the cube's centre. A cube with sides of 1 m reaches at most
  // 0.87 m from its centre, so its surface is no nearer than about 5.16 m however it is turned.
  EXPECT_GT(picture->metres(640, 360), 5.0f);
  EXPECT_LT(picture->metres(640, 360), 6.1f);
  // Two points lie near opposite corners and two lie 260 pixels left and right of the centre,
  // which bounds the width of the cube. Empty pixels must have both alpha 0 and depth 0.
  for (auto [x, y] : {std::pair{10u, 10u}, std::pair{900u, 360u}, std::pair{380u, 360u}, std::pair{1270u, 710u}}) {
    EXPECT_EQ(picture->rgba(x, y)[3], 0) << x << "," << y;
    EXPECT_EQ(picture->metres(x, y), 0.0f) << x << "," << y;
  }

  // Both queries are sent before any reply is read, so the checks below also require the replies
  // to come back in the order of sending, with their request ids.
  kp::Query info;
  info.request_id = 41;
  info.text = "info";
  ASSERT_EQ(host.channel->send(info), kp::ring::PushResult::Sent);
  kp::Query inspect;
  inspect.request_id = 42;
  inspect.text = "inspect /Fake/Cube";
  ASSERT_EQ(host.channel->send(inspect), kp::ring::PushResult::Sent);
  ASSERT_TRUE(pass_until(host, [&] { return host.replies.size() >= 2; }));
  EXPECT_EQ(host.replies[0].request_id, 41u);
  EXPECT_EQ(host.replies[0].ok, 1u);
  EXPECT_EQ(host.replies[0].text, "{\"kit\":\"mock-guest\",\"game\":\"" + host.game_id +
                                      "\",\"map\":\"\",\"player\":\"FakeCube\",\"player_path\":\"/Fake/Cube\","
                                      "\"commands\":[\"info\",\"classes\",\"objects\",\"inspect\",\"find\"]}");
  EXPECT_EQ(host.replies[1].request_id, 42u);
  // No --cube was passed, so the position reported is the default one.
  EXPECT_NE(host.replies[1].text.find("\"at\":[0,1,-4]"), std::string::npos) << host.replies[1].text;

  // From here the guest has to end by itself. Each wait lasts only 1 ms, so the host's heartbeats
  // go on while the guest shuts down.
  host.channel->set_host_state(kp::HostState::Exiting);
  std::optional<int> code;
  ASSERT_TRUE(pass_until(host, [&] { return (code = child->wait_for(std::chrono::milliseconds(1))).has_value(); }));
  EXPECT_EQ(*code, 0);
  // The host still holds the channel after the child has gone, so this reads the last state the
  // guest left there.
  EXPECT_EQ(host.channel->guest_state(), static_cast<std::uint32_t>(kp::GuestState::Closed));
}

}  // namespace
}  // namespace korvex_mock_guest
