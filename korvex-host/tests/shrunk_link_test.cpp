// A guest that cuts a mapping short under its link: the channel (the guest is
// dropped, the link closes), the bulk stream (the stream goes, the guest
// stays) and the host's discovery table (reported once, made afresh, offers
// renewed). Each time the host goes on, says once which guest broke what, and
// another link on the same host keeps its guest. The guest's side plays in
// this process; the truncation is the system's own (ftruncate), as another
// process would do it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bulk_writer.hpp"
#include "korvex/host/texts.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/testing/shrink.hpp"
#include "link_fixture.hpp"

namespace korvex_host::testing {
namespace {

size_t count_of(const std::vector<std::string>& texts, const std::string& text) {
  return size_t(std::count(texts.begin(), texts.end(), text));
}

// Cuts the mapping `name` down to nothing; false (the test skips) where
// mappings cannot shrink.
bool shrink(const std::string& name) {
  return bool(korvex_testing::shrink_shared_memory(kp::names::posix_object_name(name), 0));
}

kp::Custom custom(const std::string& name) {
  kp::Custom c;
  kp::names::write_fixed(c.name, name);
  return c;
}

// A second link on the same host, with its own guest, that must not notice.
class Neighbour {
 public:
  static constexpr const char* GAME = "host.neighbour";
  Neighbour() {
    link.set_game_id(GAME);
    EXPECT_EQ(link.open(7, 0), std::nullopt);
    link.wait_for_guest();
    guest = TestGuest::connect(GAME);
    EXPECT_TRUE(guest.has_value());
    frame();
  }
  ~Neighbour() { link.close(); }
  void frame() {
    if (guest) guest->beat();
    link.frame(std::nullopt, true);
  }
  // The neighbour still talks: a message goes through and the link is connected.
  void still_talks(const std::string& name) {
    guest->send(custom(name));
    frame();
    EXPECT_EQ(link.state(), LinkState::connected);
    EXPECT_EQ(link.custom_events().count(name), 1u);
  }

  FakeOwner owner;
  FakeProcesses processes;
  ManualClock clock;
  GuestLink link{owner, clock, processes};
  std::optional<TestGuest> guest;
};

TEST_F(LinkTest, AChannelCutShortDropsItsGuestAndTheHostGoesOn) {
  connect();
  Neighbour neighbour;
  const std::string channel = link.channel_name();
  if (!shrink(channel)) GTEST_SKIP() << "mappings cannot shrink on this system";
  const std::string said = texts::shrank_memory(GAME, channel);

  for (int i = 0; i < 5; ++i) {
    frame();
    neighbour.frame();
  }
  EXPECT_FALSE(link.is_open());
  EXPECT_EQ(link.state(), LinkState::closed);
  EXPECT_EQ(link.status(), said);
  EXPECT_EQ(count_of(owner.statuses, said), 1u);
  EXPECT_EQ(owner.lines_of(LineKind::print).back(), texts::game_line(GAME, said));
  EXPECT_NE(std::find(owner.calls.begin(), owner.calls.end(), "guest_stopped"), owner.calls.end());
  // Nothing of the guest is read any more.
  EXPECT_EQ(link.guest_pid(), 0u);
  EXPECT_FALSE(link.read_pose());
  EXPECT_FALSE(link.with_layer_buffers([](kp::LayerBufferTable&) { ADD_FAILURE() << "read a dropped channel"; }));
  EXPECT_FALSE(link.send(kp::Wake{}));
  neighbour.still_talks("after");
}

TEST_F(LinkTest, AReadOutsideTheFrameFindsTheBreakAndTheNextFrameDropsTheGuest) {
  connect();
  const std::string channel = link.channel_name();
  if (!shrink(channel)) GTEST_SKIP() << "mappings cannot shrink on this system";
  // The owner's own reads between frames answer nothing...
  EXPECT_FALSE(link.read_view());
  EXPECT_EQ(link.layer_set_sequence(), 0u);
  EXPECT_TRUE(link.is_open());
  // ...and the link lets go at its next frame, or at the next table access.
  EXPECT_FALSE(link.with_layer_buffers([](kp::LayerBufferTable&) {}));
  EXPECT_FALSE(link.is_open());
  frame();
  EXPECT_EQ(count_of(owner.statuses, texts::shrank_memory(GAME, channel)), 1u);
}

TEST_F(LinkTest, ABulkStreamCutShortIsDroppedAndTheGuestStays) {
  connect();
  Neighbour neighbour;
  const std::string name = "Local\\KorvexHostTest_Bulk_" + std::to_string(korvex_base::system::current_process_id());
  auto memory = kp::SharedMemory::create(name, kp::BULK_HEADER_SIZE + 4096);
  ASSERT_TRUE(memory) << memory.error().text();
  kp::testing::init_bulk(memory->data(), 4096);
  kp::testing::BulkWriter writer(memory->data(), 4096);
  kp::BulkStream stream;
  stream.size = 4096;
  kp::names::write_fixed(stream.name, name);
  guest->send(stream);
  ASSERT_TRUE(writer.write(kp::testing::bulk_sample(1)));
  guest->beat();
  frame();
  ASSERT_EQ(link.stats().bulk_messages_in, 1u);

  if (!shrink(name)) GTEST_SKIP() << "mappings cannot shrink on this system";
  const std::string said = texts::shrank_memory(GAME, name);
  for (int i = 0; i < 5; ++i) {
    guest->beat();
    frame();
    neighbour.frame();
  }
  EXPECT_EQ(count_of(owner.statuses, said), 1u);
  EXPECT_EQ(link.stats().bulk_messages_in, 1u);
  EXPECT_EQ(link.stats().bulk_dropped, 0u);
  // The guest itself stays: its channel still carries its messages.
  EXPECT_TRUE(link.is_open());
  guest->send(custom("still here"));
  guest->beat();
  frame();
  EXPECT_EQ(link.custom_events().count("still here"), 1u);
  neighbour.still_talks("after");
}

TEST_F(LinkTest, ADiscoveryTableCutShortIsReportedOnceAndOffersAreRenewed) {
  connect();
  Neighbour neighbour;
  // A third link waits for its guest: its offer must survive the break.
  FakeOwner waiting_owner;
  FakeProcesses waiting_processes;
  ManualClock waiting_clock;
  GuestLink waiting{waiting_owner, waiting_clock, waiting_processes};
  waiting.set_game_id("host.waiting");
  ASSERT_EQ(waiting.open(7, 0), std::nullopt);
  waiting.wait_for_guest();

  if (!shrink(discovery_name())) GTEST_SKIP() << "mappings cannot shrink on this system";
  for (int i = 0; i < 3; ++i) {
    guest->beat();
    frame();
    neighbour.frame();
    waiting.frame(std::nullopt, true);
  }
  const std::string said = texts::line("shared memory `" + discovery_name() + "` shrank while it was in use");
  size_t reported = 0;
  for (const FakeOwner* o : {&owner, &neighbour.owner, &waiting_owner})
    reported += count_of(o->lines_of(LineKind::error), said);
  EXPECT_EQ(reported, 1u);
  // Connected guests never noticed; the waiting link can still be found.
  EXPECT_EQ(link.state(), LinkState::connected);
  neighbour.still_talks("after");
  auto late = TestGuest::connect("host.waiting");
  ASSERT_TRUE(late.has_value()) << "the waiting link was not offered in the new table";
  late->beat();
  waiting.frame(std::nullopt, true);
  EXPECT_EQ(waiting.state(), LinkState::connected);
  waiting.close();
}

}  // namespace
}  // namespace korvex_host::testing
