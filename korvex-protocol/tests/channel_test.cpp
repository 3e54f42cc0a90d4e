/*
 * Tests the channel, the shared mapping through which a host and a guest exchange state, blocks
 * and messages. Channel::create makes the named mapping and GuestChannel::open joins it, both in
 * this process, and what one end writes is then read at the other. Refusals are tested on headers
 * filled in by hand. The liveness tests pass in their own time points, so they need no sleeping
 * and can hit a limit to the millisecond.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "heap_mapping.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/names.hpp"
#include "test_names.hpp"

namespace korvex_protocol {
namespace {

using namespace std::chrono_literals;
using testing::HeapMapping;
using testing::unique_name;

TEST(Channel, CreateWritesTheHeaderAndGuestOpenJoinsIt) {
  const auto name = unique_name("ch");
  auto host = Channel::create(name, "skyrim");
  ASSERT_TRUE(host) << host.error().text();
  const auto& h = host->layout().header;
  EXPECT_EQ(std::memcmp(&h.common.magic, "KRVX", 4), 0);
  EXPECT_EQ(h.common.version, 1u);
  EXPECT_EQ(h.common.layout_tag, LAYOUT_TAG);
  EXPECT_EQ(h.size, 528288u);
  EXPECT_EQ(h.host_pid, korvex_base::system::current_process_id());
  EXPECT_EQ(h.host_state, 0u);
  EXPECT_EQ(host->layout().host_to_guest.header.capacity, 1024u);
  EXPECT_EQ(host->layout().guest_to_host.header.capacity, 1024u);
  // Zero means that no guest has joined. Opening the channel writes the guest's pid, which below
  // equals the host's, as both ends live in this process.
  EXPECT_EQ(host->guest_pid(), 0u);

  // Set before the guest opens, so the checks below also show that joining leaves the host's
  // fields alone. The negative high half makes sure that its sign survives.
  host->set_adapter_luid(0xABCD, -2);
  host->set_host_state(HostState::Ready);
  auto guest = GuestChannel::open(name);
  ASSERT_TRUE(guest) << guest.error().text();
  EXPECT_EQ(host->guest_pid(), korvex_base::system::current_process_id());
  EXPECT_EQ(guest->game_id(), "skyrim");
  EXPECT_EQ(guest->host_state(), 1u);
  EXPECT_EQ(guest->adapter_luid_low(), 0xABCDu);
  EXPECT_EQ(guest->adapter_luid_high(), -2);
  guest->set_guest_state(GuestState::Asleep);
  EXPECT_EQ(host->guest_state(), 2u);
}

TEST(Channel, TheGameIdIsCutInTheHeaderButWholeInTheName) {
  const std::string id = std::string(68, 'a') + "\xC3\xA9";  // 70 bytes
  const auto name = unique_name("c");
  auto host = Channel::create(name, id);
  ASSERT_TRUE(host);
  // The field keeps the first 64 of the 70 bytes: an id that is too long is shortened here, not
  // refused.
  EXPECT_EQ(names::read_fixed(host->layout().header.game_id), std::string(64, 'a'));
}

TEST(Channel, ANameThatCannotBeOfferedIsRefusedBeforeAnythingIsMade) {
  // The long id sits in the mapping name, while create() gets the short game id `g`. It is
  // therefore the length of the name that is refused.
  const std::string name = names::channel_name(std::string(48, 'g'), 1234);
  auto refused = Channel::create(name, "g");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "the mapping name `" + name + "` is longer than 64 bytes (is the game id too long?)");
  // The open must fail, which shows that the length is checked before a mapping is created.
  EXPECT_FALSE(SharedMemory::open(name));
}

// Each row passes the checks before the one it fails, which fixes their order: room for a header,
// magic, version, full size. The version 2 row is also too small at 4096 bytes but must report the
// mismatch, since a size complaint would hide that one side needs an update.
TEST(GuestChannelCheck, RefusesMappingsInCheckOrder) {
  const std::string name = "Local\\Korvex_Ch_g_1";
  struct Case {
    std::uint64_t size;
    const char* magic;
    std::uint32_t version;
    const char* text;
  };
  const Case cases[] = {
      {0, "KRVX", 1, "`Local\\Korvex_Ch_g_1` is 0 bytes, expected at least 128"},
      {127, "KRVX", 1, "`Local\\Korvex_Ch_g_1` is 127 bytes, expected at least 128"},
      {4096, "KDSC", 1, "`Local\\Korvex_Ch_g_1` is not a Korvex mapping, or it isn't initialized yet"},
      {4096, "\0\0\0\0", 1, "`Local\\Korvex_Ch_g_1` is not a Korvex mapping, or it isn't initialized yet"},
      {4096, "KRVX", 2,
       "protocol mismatch on `Local\\Korvex_Ch_g_1`: this side is v1 (layout 0x61b599311399b61e), the other side is "
       "v2 (layout 0x61b599311399b61e). Update the older one."},
      {4096, "KRVX", 1, "`Local\\Korvex_Ch_g_1` is 4096 bytes, expected at least 528288"},
      {528287, "KRVX", 1, "`Local\\Korvex_Ch_g_1` is 528287 bytes, expected at least 528288"},
  };
  for (const auto& c : cases) {
    // The buffer holds at least 128 bytes even where the case claims fewer, because the header
    // fields are written through it below.
    HeapMapping memory(c.size < 128 ? 128 : c.size);
    auto& header = memory.as<ChannelHeader>();
    std::memcpy(&header.common.magic, c.magic, 4);
    header.common.version = c.version;
    header.common.layout_tag = LAYOUT_TAG;
    // A size of 0 comes with a null pointer, so the size has to be judged before the header is
    // read.
    auto checked = GuestChannel::check(c.size == 0 ? nullptr : memory.data(), c.size, name);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error().text(), c.text);
  }
  // A mapping of exactly CHANNEL_SIZE with the right magic, version and layout passes, which is
  // the other side of the 528287-byte case.
  HeapMapping whole(CHANNEL_SIZE);
  std::memcpy(&whole.as<ChannelHeader>().common.magic, "KRVX", 4);
  whole.as<ChannelHeader>().common.version = 1;
  whole.as<ChannelHeader>().common.layout_tag = LAYOUT_TAG;
  EXPECT_TRUE(GuestChannel::check(whole.data(), whole.size(), name));
}

TEST(GuestChannelCheck, ASmallMappingOpensAtItsPageSize) {
  const auto name = unique_name("small");
  // Asks for 1000 bytes, but a mapping is made of whole pages, so the guest sees 4096. That is
  // enough for the header checks to run, and the full size is what fails.
  auto small = SharedMemory::create(name, 1000);
  ASSERT_TRUE(small);
  auto& header = *reinterpret_cast<ChannelHeader*>(small->data());
  header.common.version = 1;
  header.common.layout_tag = LAYOUT_TAG;
  std::memcpy(&header.common.magic, "KRVX", 4);
  auto opened = GuestChannel::open(name);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "`" + name + "` is 4096 bytes, expected at least 528288");
  EXPECT_EQ(header.guest_pid, 0u);  // nothing written into a mapping that failed its checks
}

TEST(Channel, GuestAliveFollowsTheGuestHeartbeat) {
  auto host = Channel::create(unique_name("alive"), "g");
  ASSERT_TRUE(host);
  // Refers to the field in the mapping itself, so plain assignments below stand in for the guest's
  // beats.
  auto& beat = host->layout().header.guest_heartbeat;
  const auto t0 = Clock::time_point{} + 100s;
  EXPECT_EQ(host->guest_alive_at(t0), Liveness::Unseen);
  // Without a first beat the guest stays Unseen however long it takes; a slow start is not a
  // stall.
  EXPECT_EQ(host->guest_alive_at(t0 + 10s), Liveness::Unseen);
  beat = 1;
  // The 500 ms run from the call that notices the new value, not from the moment it was written.
  // The result therefore depends on the host asking regularly.
  EXPECT_EQ(host->guest_alive_at(t0 + 11s), Liveness::Alive);
  EXPECT_EQ(host->guest_alive_at(t0 + 11s + 500ms), Liveness::Alive);  // exactly the limit: still alive
  EXPECT_EQ(host->guest_alive_at(t0 + 11s + 501ms), Liveness::Stalled);
  beat = 2;
  EXPECT_EQ(host->guest_alive_at(t0 + 20s), Liveness::Alive);
}

// A host that woke its guest counts the guest's stall from the wake: a
// heartbeat that stood still while the guest was stopped is no stall.
TEST(Channel, GuestAliveCanRestartFromAWake) {
  auto host = Channel::create(unique_name("restart"), "g");
  ASSERT_TRUE(host);
  auto& beat = host->layout().header.guest_heartbeat;
  const auto t0 = Clock::time_point{} + 100s;
  beat = 1;
  EXPECT_EQ(host->guest_alive_at(t0), Liveness::Alive);
  EXPECT_EQ(host->guest_alive_at(t0 + 3s), Liveness::Stalled);
  // The beat still has its old value 1, but the stall now counts from t0 + 3 s. The guest is Alive
  // up to and including 500 ms after that and Stalled at 501 ms.
  host->restart_guest_beat(t0 + 3s);
  EXPECT_EQ(host->guest_alive_at(t0 + 3s + 500ms), Liveness::Alive);
  EXPECT_EQ(host->guest_alive_at(t0 + 3s + 501ms), Liveness::Stalled);
  beat = 2;
  EXPECT_EQ(host->guest_alive_at(t0 + 4s), Liveness::Alive);
}

TEST(GuestChannel, HostAliveCanForgetTheLastChange) {
  const auto name = unique_name("host-alive");
  auto host = Channel::create(name, "g");
  ASSERT_TRUE(host);
  auto guest = GuestChannel::open(name);
  ASSERT_TRUE(guest);
  const auto t0 = Clock::time_point{} + 100s;
  EXPECT_EQ(guest->host_alive_at(t0), Liveness::Unseen);
  host->beat();
  EXPECT_EQ(guest->host_alive_at(t0), Liveness::Alive);
  EXPECT_EQ(guest->host_alive_at(t0 + 1s), Liveness::Stalled);
  // Forgetting goes back to Unseen rather than restarting the limit. The old beat value is not
  // taken for a new one, so at t0 + 5 s the host is still Unseen until it really beats again.
  guest->forget_host_beat();
  EXPECT_EQ(guest->host_alive_at(t0 + 5s), Liveness::Unseen);
  host->beat();
  EXPECT_EQ(guest->host_alive_at(t0 + 6s), Liveness::Alive);
}

TEST(Channel, BlocksAndMessagesCrossInBothDirections) {
  const auto name = unique_name("blocks");
  auto host = Channel::create(name, "g");
  auto guest = GuestChannel::open(name);
  ASSERT_TRUE(host && guest);

  // Blocks that have not been written read as none, so a reader cannot mistake the zeroed mapping
  // for a camera, pose or view.
  EXPECT_FALSE(guest->read_camera());
  EXPECT_EQ(host->layer_set_sequence(), 0u);
  EXPECT_FALSE(host->read_layer_set());
  EXPECT_FALSE(host->read_pose());
  EXPECT_FALSE(host->read_view());

  Camera camera{};
  camera.camera_id = 9;
  camera.width = 1280;
  host->write_camera(camera);
  // Reading a block does not use it up, so the second read finds the same camera. Messages differ:
  // further down, Sleep is received once and then the ring is empty.
  ASSERT_TRUE(guest->read_camera());
  EXPECT_EQ(guest->read_camera()->width, 1280u);

  LayerSet set{};
  set.layers[2].kind = 1;
  set.layers[2].generation = 5;
  guest->write_layer_set(set);
  // One complete write moves the sequence by two, from 0 to 2.
  EXPECT_EQ(host->layer_set_sequence(), 2u);
  EXPECT_EQ(host->read_layer_set()->value.layers[2].generation, 5u);

  Pose pose{};
  pose.pose_id = 1;
  pose.transform.position = {1, 2, 3};
  guest->write_pose(pose);
  EXPECT_EQ(host->read_pose()->value.transform.position.y, 2.0f);

  ASSERT_EQ(host->send(Message(Sleep{})), ring::PushResult::Sent);
  auto got = guest->receive();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_TRUE((*got)->is<Sleep>());
  // An empty ring is a success that holds no message, so callers have to test both the result and
  // the optional inside it.
  EXPECT_FALSE(guest->receive()->has_value());

  ASSERT_EQ(guest->send(Message(Died{.entity = 7, .killer = 3})), ring::PushResult::Sent);
  auto died = host->receive();
  ASSERT_TRUE(died && died->has_value());
  EXPECT_EQ((*died)->get_if<Died>()->killer, 3u);

  // A payload that does not fit its kind is an error, and only it is skipped.
  const std::uint8_t short_damage[23] = {};
  // 0x101 is Damage, whose payload is 24 bytes. The ring carries the 23 bytes without looking at
  // them, so sending succeeds and the error comes from decoding at the receiver.
  ASSERT_EQ(guest->send_bytes(0x101, short_damage), ring::PushResult::Sent);
  ASSERT_EQ(guest->send(Message(Died{})), ring::PushResult::Sent);
  auto wrong = host->receive();
  ASSERT_FALSE(wrong);
  ASSERT_NE(wrong.error().wrong_size(), nullptr);
  EXPECT_EQ(wrong.error().wrong_size()->got, 23u);
  auto next = host->receive();
  ASSERT_TRUE(next && next->has_value());
  EXPECT_TRUE((*next)->is<Died>());
}

}  // namespace
}  // namespace korvex_protocol

namespace korvex_protocol {
namespace {

using namespace std::chrono_literals;

// The ten seconds count from the first check that finds the host stalled, not from its last beat,
// and must be exceeded. The second beat is seen at 11.001 s after t0 and the stall at 12 s, so 22
// s is still within the limit and 22.001 s ends the watch.
TEST(HostWatch, EndsOnExitingOrTenSecondsOfStall) {
  const auto name = testing::unique_name("watch");
  auto host = Channel::create(name, "g");
  auto guest = GuestChannel::open(name);
  ASSERT_TRUE(host && guest);
  HostWatch watch;
  const auto t0 = Clock::time_point{} + 100s;
  host->beat();
  EXPECT_FALSE(watch.check(*guest, t0));        // alive
  EXPECT_FALSE(watch.check(*guest, t0 + 1s));   // stalled since t0 + 1 s
  EXPECT_FALSE(watch.check(*guest, t0 + 11s));  // exactly 10 s in a row
  host->beat();
  EXPECT_FALSE(watch.check(*guest, t0 + 11s + 1ms));  // a beat: the count starts again
  EXPECT_FALSE(watch.check(*guest, t0 + 12s));
  EXPECT_FALSE(watch.check(*guest, t0 + 22s));
  EXPECT_EQ(watch.check(*guest, t0 + 22s + 1ms), "Korvex stopped answering for 10 s");
  // The stall has also lasted over 10 s by now, yet the exiting state is the reason given.
  // run_echo_guest relies on that difference, returning 0 for an exiting host and 3 otherwise.
  host->set_host_state(HostState::Exiting);
  EXPECT_EQ(watch.check(*guest, t0 + 23s), "Korvex is exiting");
}

}  // namespace
}  // namespace korvex_protocol
