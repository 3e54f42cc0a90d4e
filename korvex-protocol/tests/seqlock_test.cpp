/*
 * Checks the sequence lock behind the shared blocks: a word beside each block counts writes, even
 * when the block is whole and odd while a write is under way. The first tests set that word by
 * hand and run on one thread, so the exact word and retry counts can be asserted. The last one
 * races a real writer thread against the reader and looks for copies mixed from two writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/seqlock.hpp"

namespace korvex_protocol {
namespace {

TEST(Seqlock, ABlockNeverWrittenReadsAsNoneAtOnce) {
  alignas(8) std::uint64_t sequence = 0;
  View block{};
  SeqlockReadStats stats;
  EXPECT_FALSE(seqlock_read(sequence, block, &stats));
  EXPECT_EQ(stats.tries, 1u);
  EXPECT_EQ(stats.yields, 0u);
}

TEST(Seqlock, WritesLeaveEvenWordsTwoApart) {
  alignas(8) std::uint64_t sequence = 0;
  View block{};
  View value{};
  value.view_id = 7;
  value.fov = 70.0f;
  seqlock_write(sequence, block, value);
  EXPECT_EQ(sequence, 2u);
  auto read = seqlock_read(sequence, block);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sequence, 2u);
  EXPECT_EQ(read->value.view_id, 7u);
  EXPECT_EQ(read->value.fov, 70.0f);
  // From an odd word the next write lands on the next even one, 5 to 6, where a write from 0 ends
  // at 2.
  sequence = 5;  // a writer that died mid-write, then wrote again
  seqlock_write(sequence, block, value);
  EXPECT_EQ(sequence, 6u);
}

TEST(Seqlock, AWordThatStaysOddGivesUpAfterItsTries) {
  alignas(8) std::uint64_t sequence = 3;  // a writer stopped in the middle of a write
  Pose block{};
  SeqlockReadStats stats;
  EXPECT_FALSE(seqlock_read(sequence, block, &stats));
  // Both counts are exact, so changing the reader's retry limit or how often it yields means
  // changing these numbers too.
  EXPECT_EQ(stats.tries, 20000u);
  EXPECT_EQ(stats.yields, 312u);
}

// A reader never returns a torn copy while a writer keeps writing.
TEST(Seqlock, ReadersSeeOnlyWholeWrites) {
  alignas(8) std::uint64_t sequence = 0;
  Pose block{};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Pose value{};
    for (std::uint64_t i = 1; !stop.load(std::memory_order_relaxed); ++i) {
      value.pose_id = i;
      value.game_pose_id = i;
      // Each write carries its number in both ids and, cut to its low byte, in all entry bytes:
      // write 258 fills them with 2. Any mix of two neighbouring writes then disagrees with
      // itself.
      for (auto& e : value.entries) e.fill(static_cast<std::uint8_t>(i));
      seqlock_write(sequence, block, value);
      std::this_thread::yield();  // leave readers a window now and then
    }
  });
  while (std::atomic_ref<std::uint64_t>(sequence).load() == 0) std::this_thread::yield();
  int whole = 0;
  for (int i = 0; i < 20000; ++i) {
    auto read = seqlock_read(sequence, block);
    // A read may run out of tries while the writer is busy. That is allowed here, so it is
    // skipped, and the final count makes sure that some reads did succeed.
    if (!read) continue;
    const auto& p = read->value;
    ASSERT_EQ(p.pose_id, p.game_pose_id);
    ASSERT_EQ(p.entries[0][0], p.entries[63][39]);
    ASSERT_EQ(p.entries[0][0], static_cast<std::uint8_t>(p.pose_id));
    ++whole;
  }
  stop = true;
  writer.join();
  EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace korvex_protocol
