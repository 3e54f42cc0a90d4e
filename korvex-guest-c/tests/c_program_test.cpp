// A C program linked only against korvex_guest_c meets a host in this process:
// it connects, reports its world, publishes CPU pictures and answers every kind
// of host command; the host reads everything back through the protocol.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <thread>

#include "korvex/testing/child_process.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"

namespace {

using namespace korvex_protocol;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Plays the host against a separate C program and checks both directions of the session through
// the protocol. The Session fixture creates the discovery table and the channel, starts the
// program and only then registers the offer. The long test pumps host frames until an expected
// message or state appears, then inspects the collected messages, the shared picture memory and
// the replies to its commands. Further tests run the program in other modes, judged by its exit
// code, and compare the library's exported symbols with a fixed list.
std::string unique_game(std::string_view what) {
  return std::string(what) + "-" + std::to_string(korvex_base::system::current_process_id()) + "-" +
         std::to_string(Steady::now().time_since_epoch().count() % 1000000007);
}

korvex_testing::ChildProcess start_program(const std::vector<std::string>& args) {
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_guest_c_program"), args);
  // An EXPECT is used because the ASSERT macros need a function returning void. After a failed
  // start the caller goes on with an empty process object.
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : korvex_testing::ChildProcess{};
}

TEST(CProgram, EveryExportAcceptsANullHandle) {
  auto program = start_program({"nulls"});
  // The checks themselves run inside the program, and exit code 0 reports that they passed.
  EXPECT_EQ(program.wait_for(60s), std::optional<int>(0));
}

TEST(CProgram, OneAttemptWithoutAnOfferGivesNull) {
  // The fresh name makes sure that no other test offers this game.
  auto program = start_program({"absent", unique_game("absent")});
  EXPECT_EQ(program.wait_for(60s), std::optional<int>(0));
}

// The host's side of the session: the real discovery table (other tests may
// hold it for a while: taken when free, with a deadline), a channel, an offer.
struct Session : ::testing::Test {
  // Also goes into the channel and mapping names, which keeps parallel runs apart.
  std::string game = unique_game("cgame");
  std::optional<Discovery> discovery;
  std::optional<Channel> channel;
  korvex_testing::ChildProcess program;
  std::deque<Message> received;

  void SetUp() override {
    const auto deadline = Steady::now() + 120s;
    for (;;) {
      auto table = Discovery::create(names::DISCOVERY_NAME);
      if (table) {
        discovery.emplace(std::move(*table));
        break;
      }
      // Only a table that already exists is worth waiting for; another error fails the setup at
      // once.
      ASSERT_TRUE(table.error().is<protocol_error::AlreadyExists>()) << table.error().text();
      ASSERT_LT(Steady::now(), deadline) << "the discovery table stayed taken";
      std::this_thread::sleep_for(20ms);
    }
    auto made = Channel::create("Local\\KvxC_" + game, game);
    ASSERT_TRUE(made) << made.error().text();
    channel.emplace(std::move(*made));
    channel->set_host_state(HostState::Ready);
    channel->beat();
    Camera camera{};
    // These camera and input values return later as text: query 15 expects "77 1600 900", and
    // query 16 expects "1 21 1 1 1", where 21 is 0b10101 and the last two ones come from flags 3.
    camera.camera_id = 77;
    camera.width = 1600;
    camera.height = 900;
    channel->write_camera(camera);
    InputState input{};
    input.input_id = 1;
    input.buttons = 0b10101;
    input.move_y = 1.0f;
    input.flags = 3;
    channel->write_input(input);
    // The program starts before the offer exists: its connect has to wait and retry.
    program = start_program({"run", game});
    // Gives the program time to look for the offer and find none. Registering earlier would leave
    // the retry untested.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(discovery->register_entry(game, 0, channel->name()));
  }

  void TearDown() override {
    // Runs after a failed test as well, so the program learns that the host is leaving. The
    // channel is empty when the setup stopped before creating it.
    if (channel) channel->set_host_state(HostState::Exiting);
    program.wait_for(30s);
  }

  // Host frames until `done` holds; false when the deadline passes first.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = Steady::now() + limit;
    while (Steady::now() < deadline) {
      // The host has to keep signalling that it is alive while the test waits.
      channel->beat();
      for (;;) {
        auto read = channel->receive();
        // A read has three outcomes: an error is skipped and the next message tried, an empty
        // result means the queue is drained, and a message is stored.
        if (!read) continue;
        if (!*read) break;
        received.push_back(std::move(**read));
      }
      // Tested after draining, so the condition sees the messages that have arrived so far.
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  template <class T>
  std::vector<T> all() const {
    // Messages keep their order of arrival. received is never emptied, so counts add up over the
    // test: one Spawned after the reports, two after the spawn command.
    std::vector<T> out;
    for (const auto& m : received) {
      if (auto* v = m.get_if<T>()) out.push_back(*v);
    }
    return out;
  }

  std::vector<std::pair<std::string, std::string>> customs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : all<Custom>()) out.emplace_back(names::read_fixed(c.name), names::read_fixed(c.data));
    return out;
  }

  bool has_custom(std::string_view name, std::string_view data) const {
    for (const auto& [n, d] : customs()) {
      // Matches at any position, so this says nothing about the order of the messages.
      if (n == name && d == data) return true;
    }
    return false;
  }

  std::optional<std::string> reply_text(std::uint64_t request_id) const {
    for (const auto& r : all<QueryReply>()) {
      // An empty reply gives an empty string, while a missing one gives nullopt, so the pump can
      // wait for has_value().
      if (r.request_id == request_id) return r.text;
    }
    return std::nullopt;
  }
};

TEST_F(Session, ConnectsReportsPublishesAndAnswersEveryCommand) {
  // The guest connected and said so.
  ASSERT_TRUE(pump_until([&] { return channel->guest_state() == 1; }));
  EXPECT_EQ(channel->guest_pid(), program.pid());

  // Its reports, in the order it made them.
  ASSERT_TRUE(pump_until([&] { return all<CollisionChunk>().size() >= 3; }));
  auto pose = channel->read_pose();
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->value.game_pose_id, 42u);
  EXPECT_FLOAT_EQ(pose->value.transform.position.y, 2.5f);
  // A rotation about the y axis stores the sine of half the angle, so 0.25 stands for a yaw of
  // 0.5.
  EXPECT_NEAR(pose->value.transform.rotation.y, std::sin(0.25f), 1e-6);
  auto view = channel->read_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->value.camera_mode, 1u);
  EXPECT_EQ(view->value.flags, 3u);
  EXPECT_EQ(view->value.view_id, pose->value.pose_id + 1);

  ASSERT_EQ(all<Spawned>().size(), 1u);
  EXPECT_EQ(names::read_fixed(all<Spawned>()[0].kind), "chicken");
  EXPECT_EQ(all<Died>().at(0), (Died{5, 6}));
  EXPECT_EQ(all<Damage>().at(0), (Damage{6, 5, 12.5f, 0}));
  EXPECT_TRUE(has_custom("hello", "from C"));

  auto lists = all<EntityList>();
  // 130 entities split into parts of 64, 64 and 2. Number 129 is therefore in the third part at
  // index 129 - 128 = 1.
  ASSERT_EQ(lists.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lists[i].part, i);
    EXPECT_EQ(lists[i].part_count, 3u);
    EXPECT_EQ(lists[i].list_id, 1u);
  }
  EXPECT_EQ(lists[0].entities.size(), 64u);
  EXPECT_EQ(lists[2].entities.size(), 2u);
  const EntityInfo& npc = lists[2].entities[1];
  EXPECT_EQ(npc.entity, 1129u);
  EXPECT_EQ(names::read_fixed(npc.name), "npc 129");
  EXPECT_EQ(names::read_fixed(npc.kind), "wolf");
  EXPECT_EQ(names::read_fixed(lists[0].entities[0].kind), "");
  // The box is centred in x and z and rises from 0 in y, so a size of 2 by 3 by 4 spans -1 to 1, 0
  // to 3 and -2 to 2.
  EXPECT_EQ(npc.bounds_min, (Vec3{-1.0f, 0.0f, -2.0f}));
  EXPECT_EQ(npc.bounds_max, (Vec3{1.0f, 3.0f, 2.0f}));

  auto chunks = all<CollisionChunk>();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].version, 1u);  // the box
  EXPECT_EQ(chunks[0].triangles.size(), 12u);
  EXPECT_EQ(chunks[1].chunk_x, 0);
  // Versions count per chunk: the chunk at x 0 is at 2 because the box already used 1, while the
  // one at x 1 starts at 1.
  EXPECT_EQ(chunks[1].version, 2u);
  EXPECT_EQ(chunks[2].chunk_x, 1);
  EXPECT_EQ(chunks[2].version, 1u);
  EXPECT_EQ(chunks[1].triangles.size(), 3u);  // the small one and the quad below x = 16

  // The CPU picture: the layer, then three published frames read back equal.
  ASSERT_TRUE(pump_until([&] {
    return layers::state_of(channel->layer_buffers(), 0, 0) == BufferState::Published ||
           layers::state_of(channel->layer_buffers(), 0, 1) == BufferState::Published;
  }));
  auto set = channel->read_layer_set();
  ASSERT_TRUE(set);
  const LayerDesc& layer = set->value.layers[0];
  EXPECT_EQ(layer.kind, 1u);
  EXPECT_EQ((std::array{layer.width, layer.height, layer.color_format, layer.depth_format, layer.flags}),
            (std::array{64u, 32u, 28u, 41u, 1u}));
  EXPECT_EQ(layer.generation, 1u);
  const std::string mapping_name = names::read_fixed(layer.name);
  EXPECT_EQ(mapping_name, "Local\\Korvex_Guest_" + game + "_" + std::to_string(program.pid()) + "_g1");
  auto mapping = SharedMemory::open(mapping_name);
  ASSERT_TRUE(mapping) << mapping.error().text();
  // Eight bytes per pixel, four for colour and four for depth, which makes 16384 per buffer.
  const std::uint64_t buffer_bytes = 64 * 32 * 8;
  ASSERT_GE(mapping->size(), 3 * buffer_bytes);

  std::set<std::uint64_t> frames_seen;
  std::uint64_t last_frame = 0;
  ASSERT_TRUE(pump_until([&] {
    // Taking the newest frame may skip older ones when the program publishes faster than this loop
    // reads. That is why only frame 3 is required in the end.
    auto taken = layers::acquire_newest(channel->layer_buffers(), 0, 3, 1, last_frame, ~0ull);
    if (!taken) return false;
    last_frame = taken->frame_id;
    const std::uint8_t* buffer = mapping->data() + taken->index * buffer_bytes;
    EXPECT_EQ(taken->camera_id, 1000 + taken->frame_id);
    // A CPU picture is complete when published, so there is no fence value to wait for.
    EXPECT_EQ(taken->ready_value, 0u);
    for (std::uint32_t y = 0; y < 32; y += 7) {
      for (std::uint32_t x = 0; x < 64; x += 9) {
        const std::uint8_t* px = buffer + 4 * (y * 64 + x);
        // Each pixel encodes its position and frame: at x 9, y 7 in frame 2 the bytes are 9, 7, 2,
        // 255 and the depth is 16. A wrong offset or a mixed-up frame would show.
        EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}),
                  (std::array<int, 4>{int(x), int(y), int(taken->frame_id), 255}));
        float depth;
        // The depth plane begins after the 8192 bytes of colour.
        std::memcpy(&depth, buffer + 64 * 32 * 4 + 4 * (y * 64 + x), 4);
        EXPECT_EQ(depth, float(x + y));
      }
    }
    frames_seen.insert(taken->frame_id);
    // Without the release the program would run out of buffers to acquire.
    layers::release_buffer(channel->layer_buffers(), 0, taken->index);
    return last_frame == 3;
  })) <<
      [&] {
        // Evaluated only when the assertion fails; lists state, generation and frame of the three
        // buffers.
        std::string states;
        for (std::uint32_t i = 0; i < 3; ++i) {
          const auto& b = channel->layer_buffers().buffers[0][i];
          states +=
              std::to_string(b.state) + "/" + std::to_string(b.generation) + "/" + std::to_string(b.frame_id) + " ";
        }
        return states;
      }();
  EXPECT_TRUE(frames_seen.count(3));

  // Every command kind.
  Action action{};
  action.request_id = 11;
  action.entity = 99;
  names::write_fixed(action.action, "jump");
  action.args[0] = 0;
  std::memset(action.args.data(), 0, sizeof action.args);
  // The arguments travel as raw bytes. The program reads the first one back, which gives the 7 in
  // "jump 99 7".
  reinterpret_cast<std::uint8_t*>(action.args.data())[0] = 7;
  ASSERT_EQ(channel->send(action), ring::PushResult::Sent);
  Spawn spawn{};
  spawn.request_id = 12;
  spawn.transform.position = {4, 5, 6};
  // Sine and cosine of 0.5 describe a yaw of 1 radian. The program gets the yaw and reports it
  // back, so the quaternion must survive the round trip.
  spawn.transform.rotation = {0, std::sin(0.5f), 0, std::cos(0.5f)};
  names::write_fixed(spawn.kind, "cow");
  ASSERT_EQ(channel->send(spawn), ring::PushResult::Sent);
  Teleport teleport{};
  teleport.request_id = 13;
  teleport.transform.position = {7, 8, 9};
  teleport.transform.rotation = {0, 0, 0, 1};
  ASSERT_EQ(channel->send(teleport), ring::PushResult::Sent);
  Query query;
  query.request_id = 14;
  // The explicit length keeps the embedded NUL, which the C side must remove: the reply is
  // "echo:ab".
  query.text = std::string("a\0b", 3);
  ASSERT_EQ(channel->send(query), ring::PushResult::Sent);
  query.request_id = 15;
  query.text = "camera";
  ASSERT_EQ(channel->send(query), ring::PushResult::Sent);
  query.request_id = 16;
  query.text = "input";
  ASSERT_EQ(channel->send(query), ring::PushResult::Sent);
  query.request_id = 17;
  query.text = "size";
  ASSERT_EQ(channel->send(query), ring::PushResult::Sent);
  CollisionChunk chunk;
  chunk.chunk_x = -2;
  chunk.chunk_y = 3;
  chunk.chunk_z = 4;
  // The last value, 33, stands out so that the reply "-2 3 4 2 33" proves the final float of the
  // second triangle arrived.
  chunk.triangles = {Triangle{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, Triangle{{1, 1, 1}, {2, 2, 2}, {3, 3, 33}}};
  chunk.triangle_count = 2;
  ASSERT_EQ(channel->send(chunk), ring::PushResult::Sent);
  // Has no event kind of its own and must arrive as "other".
  ASSERT_EQ(channel->send(RawInput{}), ring::PushResult::Sent);
  ASSERT_EQ(channel->send(Sleep{}), ring::PushResult::Sent);
  // Waits before sending Wake, since the sleeping state could otherwise be over before the next
  // line reads it.
  ASSERT_TRUE(pump_until([&] { return has_custom("sleep", ""); }));
  EXPECT_EQ(channel->guest_state(), 2u);
  ASSERT_EQ(channel->send(Wake{}), ring::PushResult::Sent);
  ASSERT_EQ(channel->send(SetResolutionScale{0.5f}), ring::PushResult::Sent);
  // Sent after the scale, so the same question now yields half of 1600 by 900.
  query.request_id = 18;
  query.text = "size";
  ASSERT_EQ(channel->send(query), ring::PushResult::Sent);

  // Query 18 is the last command sent, so its reply shows that the program has worked through the
  // earlier ones.
  ASSERT_TRUE(pump_until([&] { return reply_text(18).has_value() && has_custom("wake", ""); }));
  EXPECT_EQ(channel->guest_state(), 1u);
  EXPECT_TRUE(has_custom("action", "jump 99 7"));
  auto results = all<ActionResult>();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ((std::array{results[0].request_id, std::uint64_t{results[0].ok}}), (std::array<std::uint64_t, 2>{11, 1}));
  // The program refuses the teleport, which checks that a zero ok reaches the host too.
  EXPECT_EQ((std::array{results[2].request_id, std::uint64_t{results[2].ok}}), (std::array<std::uint64_t, 2>{13, 0}));
  auto spawned = all<Spawned>();
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(names::read_fixed(spawned[1].kind), "cow");
  EXPECT_EQ(spawned[1].transform.position, (Vec3{4, 5, 6}));
  EXPECT_NEAR(spawned[1].transform.rotation.y, std::sin(0.5f), 1e-5);
  EXPECT_TRUE(has_custom("teleport", "7 8 9 0.000"));
  EXPECT_EQ(reply_text(14), std::optional<std::string>("echo:ab"));
  EXPECT_EQ(reply_text(15), std::optional<std::string>("77 1600 900"));
  EXPECT_EQ(reply_text(16), std::optional<std::string>("1 21 1 1 1"));
  EXPECT_EQ(reply_text(17), std::optional<std::string>("1600 900"));
  EXPECT_EQ(reply_text(18), std::optional<std::string>("800 450"));
  EXPECT_TRUE(has_custom("collision", "-2 3 4 2 33"));
  EXPECT_TRUE(has_custom("other", ""));

  // The host leaves: the guest sees it, closes and says it is gone.
  channel->set_host_state(HostState::Exiting);
  EXPECT_EQ(program.wait_for(30s), std::optional<int>(0));
  EXPECT_EQ(channel->guest_state(), 4u);
}

#if !defined(_WIN32)
// The library exports exactly the SDK's functions.
TEST(Exports, NmListsExactlyTheSdkFunctions) {
  const std::string nm = KORVEX_NM;
  // A missing nm skips the test, because that says nothing about the library.
  if (nm.empty() || std::system((nm + " --version > /dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "nm is not installed, so the export list cannot be read";
  }
  // Lists the dynamic symbols the library defines itself and leaves out those it imports.
  const std::string command = nm + " -D --defined-only " + KORVEX_GUEST_C_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto space = text.rfind(' ');
    // A line such as "0000000000001130 T korvex_guest_close" has its type letter just before the
    // last space and the name after it.
    const std::string type = text.size() > 2 && space != std::string::npos ? text.substr(space - 1, 1) : "";
    const std::string name = text.substr(space + 1);
    if (type == "T" || type == "W" || type == "D" || type == "B" || type == "R") exported.insert(name);
  }
  pclose(pipe);
  const std::set<std::string> expected = {
      "korvex_guest_connect",       "korvex_guest_try_connect",    "korvex_guest_close",
      "korvex_guest_error",         "korvex_guest_update",         "korvex_guest_event",
      "korvex_guest_ended",         "korvex_guest_sleeping",       "korvex_guest_camera",
      "korvex_guest_input",         "korvex_guest_render_size",    "korvex_guest_picture",
      "korvex_guest_frame",         "korvex_guest_publish",        "korvex_guest_pace",
      "korvex_guest_set_pose",      "korvex_guest_set_view",       "korvex_guest_spawned",
      "korvex_guest_died",          "korvex_guest_damage",         "korvex_guest_reply",
      "korvex_guest_answer",        "korvex_guest_custom",         "korvex_guest_send_entities",
      "korvex_guest_send_boxes",    "korvex_guest_send_triangles", "korvex_guest_collision",
      "korvex_guest_d3d11_publish", "korvex_guest_d3d11_queue",    "korvex_guest_d3d11_render_event"};
  // A set drops duplicates silently, so the count catches a name entered twice in the list above.
  EXPECT_EQ(expected.size(), 30u);
  EXPECT_EQ(exported, expected);
}
#endif

}  // namespace
