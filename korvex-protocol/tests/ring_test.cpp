/*
 * Tests a ring of fixed slots that carries messages from a writer to a reader, by pushing and
 * reading in one thread and looking straight at slots and counters. A push splits a message into
 * fragments of up to 240 bytes, one per slot, and moves the write counter on; a read joins them
 * again and moves the read counter. The distance between the two counters is the number of slots
 * in use. Some tests set counters or slot headers by hand to reach states that pushing alone would
 * reach slowly or not at all.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "korvex/protocol/ring.hpp"

namespace korvex_protocol {
namespace {

using ring::PushResult;
using ring::ReadStatus;

struct RingFixture : ::testing::Test {
  // On the heap, because 1024 slots of 240 payload bytes are a lot for a stack. It must be
  // declared before r, which is bound to it.
  std::unique_ptr<Ring> owned = std::make_unique<Ring>();
  Ring& r = *owned;
  // Also called inside test loops, to start a case with an empty ring.
  void SetUp() override {
    std::memset(&r, 0, sizeof r);
    ring::init(r);
  }
  static std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The pattern repeats after 256 bytes, not 240, so swapped fragments show: byte 0 is 3, byte
    // 240 is 147.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
  }
  // The mask equals a remainder because RING_SLOTS is a power of two: counter 1024 lands in slot
  // 0.
  Slot& slot(std::uint32_t counter) { return r.slots[counter & (RING_SLOTS - 1)]; }
};

TEST_F(RingFixture, MessagesTakeTheSlotsTheirLengthNeeds) {
  struct Case {
    std::size_t length;
    std::vector<std::uint32_t> flags, fragments;
  };
  // Flag 1 marks the first fragment, 2 the last, 3 both and 0 a middle one. An empty message still
  // takes a slot.
  const Case cases[] = {
      {0, {3}, {0}},
      {1, {3}, {1}},
      {240, {3}, {240}},
      {241, {1, 2}, {240, 1}},
      {480, {1, 2}, {240, 240}},
      {481, {1, 0, 2}, {240, 240, 1}},
  };
  for (const auto& c : cases) {
    SetUp();
    const auto message = bytes(c.length);
    ASSERT_EQ(ring::push_bytes(r, 0x101, message), PushResult::Sent);
    ASSERT_EQ(r.header.write_counter, c.flags.size()) << c.length;
    for (std::size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_EQ(slot(i).header.kind, 0x101u);
      EXPECT_EQ(slot(i).header.flags, c.flags[i]) << c.length << " slot " << i;
      EXPECT_EQ(slot(i).header.total_length, c.length);
      EXPECT_EQ(slot(i).header.fragment_length, c.fragments[i]);
    }
    auto read = ring::read_message(r);
    ASSERT_EQ(read.status, ReadStatus::Message);
    EXPECT_EQ(read.kind, 0x101u);
    EXPECT_EQ(read.bytes, message);
    EXPECT_EQ(ring::read_message(r).status, ReadStatus::Empty);
  }
}

TEST_F(RingFixture, TheLargestMessageFitsOnlyAnEmptyRing) {
  const auto largest = bytes(MAX_MESSAGE_BYTES);
  // A message too large even for an empty ring doesn't count as dropped; one that finds too little
  // room, as below, does.
  EXPECT_EQ(ring::push_bytes(r, 7, bytes(MAX_MESSAGE_BYTES + 1)), PushResult::TooLarge);
  EXPECT_EQ(r.header.dropped, 0u);
  EXPECT_EQ(r.header.write_counter, 0u);
  ASSERT_EQ(ring::push_bytes(r, 7, bytes(1)), PushResult::Sent);
  EXPECT_EQ(ring::push_bytes(r, 7, largest), PushResult::Full);
  EXPECT_EQ(r.header.dropped, 1u);
  ASSERT_EQ(ring::read_message(r).status, ReadStatus::Message);
  ASSERT_EQ(ring::push_bytes(r, 7, largest), PushResult::Sent);
  EXPECT_EQ(ring::pending(r), RING_SLOTS);
  auto read = ring::read_message(r);
  ASSERT_EQ(read.status, ReadStatus::Message);
  EXPECT_EQ(read.bytes, largest);
}

TEST_F(RingFixture, AFullRingRefusesWholeMessagesAndCountsThem) {
  r.header.write_counter = 1000;  // 1000 slots pending
  // 25 fragments against 24 free slots: the counter stays put, so no part of the message is
  // published.
  EXPECT_EQ(ring::push_bytes(r, 1, bytes(25 * 240)), PushResult::Full);
  EXPECT_EQ(r.header.dropped, 1u);
  EXPECT_EQ(r.header.write_counter, 1000u);
  EXPECT_EQ(ring::push_bytes(r, 1, bytes(24 * 240)), PushResult::Sent);
  EXPECT_EQ(r.header.write_counter, 1024u);
}

TEST_F(RingFixture, CountersWrapAround) {
  // The first three slots take the counters from 0xFFFFFFFE over zero to 1, and nine slots end at
  // 7. Slot numbers stay continuous because 1024 divides 2^32.
  r.header.write_counter = r.header.read_counter = 0xFFFFFFFFu - 1;
  for (int round = 0; round < 3; ++round) {
    const auto message = bytes(600);  // three slots, across the wrap
    ASSERT_EQ(ring::push_bytes(r, 9, message), PushResult::Sent);
    auto read = ring::read_message(r);
    ASSERT_EQ(read.status, ReadStatus::Message);
    EXPECT_EQ(read.bytes, message);
  }
  EXPECT_EQ(r.header.read_counter, 0xFFFFFFFFu - 1 + 9);
}

TEST_F(RingFixture, ACorruptBacklogIsSkippedWholeAndReportedOnce) {
  struct Case {
    const char* what;
    void (*spoil)(Ring&);
  };
  // Slots 0 to 2 hold 240, 240 and 20 bytes. A total of 481 also needs three slots, so the slot
  // count alone wouldn't reveal it. 240 * 900 is below the largest message but needs 900 slots
  // where 4 are written.
  const Case cases[] = {
      {"first slot without the first flag", [](Ring& g) { g.slots[0].header.flags = 0; }},
      {"middle fragment of another kind", [](Ring& g) { g.slots[1].header.kind = 0x999; }},
      {"total above the largest message", [](Ring& g) { g.slots[0].header.total_length = MAX_MESSAGE_BYTES + 1; }},
      {"fragment length too long", [](Ring& g) { g.slots[0].header.fragment_length = 241; }},
      {"last fragment too short", [](Ring& g) { g.slots[2].header.fragment_length = 1; }},
      {"last flag missing", [](Ring& g) { g.slots[2].header.flags = 0; }},
      {"first flag on a later fragment", [](Ring& g) { g.slots[1].header.flags = 1; }},
      {"different total later", [](Ring& g) { g.slots[2].header.total_length = 481; }},
      {"more slots than written", [](Ring& g) { g.slots[0].header.total_length = 240 * 900; }},
      {"writer claims more than a ring", [](Ring& g) { g.header.write_counter = RING_SLOTS + 1; }},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(ring::push_bytes(r, 5, bytes(500)), PushResult::Sent);  // slots 0..2
    ASSERT_EQ(ring::push_bytes(r, 5, bytes(10)), PushResult::Sent);   // slot 3
    c.spoil(r);
    // Read after spoiling, because the last case changes the write counter itself.
    const std::uint32_t written = r.header.write_counter;
    EXPECT_EQ(ring::read_message(r).status, ReadStatus::Corrupt) << c.what;
    // The intact message in slot 3 is skipped too: once a header is wrong, the start of the next
    // message can't be relied on.
    EXPECT_EQ(r.header.read_counter, written) << c.what;
    EXPECT_EQ(ring::read_message(r).status, ReadStatus::Empty) << c.what;
    if (written <= RING_SLOTS) {
      // The next message starts clean.
      ASSERT_EQ(ring::push_bytes(r, 6, bytes(3)), PushResult::Sent);
      auto read = ring::read_message(r);
      EXPECT_EQ(read.status, ReadStatus::Message) << c.what;
      EXPECT_EQ(read.kind, 6u);
    }
  }
}

// A message is taken only once its last fragment is published. With the
// write counter one slot short of it (which no writer publishes: it stores
// the counter once, after every slot), the reader takes nothing of it, finds
// the ring corrupt and leaves its counter at the writer's, never past it.
TEST_F(RingFixture, AMessageOneSlotShortOfItsLastFragmentIsNotTaken) {
  for (const std::size_t length : {std::size_t{241}, std::size_t{500}, std::size_t{MAX_MESSAGE_BYTES - 240}}) {
    SetUp();
    // Moves both counters to 1 first, so a reader that fell back to zero would be noticed.
    ASSERT_EQ(ring::push_bytes(r, 6, bytes(3)), PushResult::Sent);
    ASSERT_EQ(ring::read_message(r).status, ReadStatus::Message);
    ASSERT_EQ(ring::push_bytes(r, 5, bytes(length)), PushResult::Sent);
    const std::uint32_t published = r.header.write_counter - 1;
    r.header.write_counter = published;
    const auto read = ring::read_message(r);
    EXPECT_EQ(read.status, ReadStatus::Corrupt) << length;
    EXPECT_TRUE(read.bytes.empty()) << length;
    EXPECT_EQ(r.header.read_counter, published) << length;
    EXPECT_EQ(ring::read_message(r).status, ReadStatus::Empty) << length;
  }
}

TEST_F(RingFixture, AReaderCounterPastTheWriterMakesTheWriterSeeAFullRing) {
  // With the writer at 0, the unsigned distance 0 - 5 is 4294967291, far above 1024 slots.
  r.header.read_counter = 5;  // a broken reader: ahead of the writer
  EXPECT_EQ(ring::push_bytes(r, 1, bytes(1)), PushResult::Full);
  EXPECT_EQ(r.header.dropped, 1u);
}

}  // namespace
}  // namespace korvex_protocol
