/*
 * Tests the reading side of the bulk area, a ring of records that a guest writes and the host
 * reads. Most tests lay out positions and record heads by hand in ordinary memory, call
 * bulk::next, and check both the result and where read_position ends up. Positions keep counting
 * up instead of returning to zero; the place in the area is the position modulo the capacity, so
 * position 64 in a 64-byte area is offset 0. The last tests go through named mappings, one of them
 * filled by another process.
 */
#include "korvex/protocol/bulk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "bulk_writer.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/protocol/platform.hpp"
#include "test_names.hpp"

namespace korvex_protocol {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
constexpr std::uint64_t MAX_VALUE = std::numeric_limits<std::uint64_t>::max();

// A bulk mapping in ordinary memory: header and data area, 8-byte aligned.
struct Area {
  // Rounds the byte count up to whole 64-bit words, which also gives the header its alignment. The
  // words start as zero, so both positions are equal and a new area reads as empty.
  explicit Area(std::uint64_t capacity, std::uint64_t extra = 0)
      : words((BULK_HEADER_SIZE + capacity + extra + 7) / 8, 0), capacity(capacity) {}
  std::uint8_t* base() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  BulkHeader& header() { return *reinterpret_cast<BulkHeader*>(base()); }
  std::uint8_t* data() { return base() + BULK_HEADER_SIZE; }
  // Writes a record head: four bytes of kind, then four of length, with the payload to follow at
  // offset + 8. The record stays unseen until the test moves write_position past it.
  void head_at(std::uint64_t offset, std::uint32_t kind, std::uint32_t length) {
    std::memcpy(data() + offset, &kind, 4);
    std::memcpy(data() + offset + 4, &length, 4);
  }
  auto next() { return bulk::next(base(), capacity); }
  std::vector<std::uint64_t> words;
  std::uint64_t capacity;
};

// The size needed is the 64-byte header plus the capacity: 4096 + 64 = 4160 is too much for 4096
// bytes, while 4032 + 64 just fits. MAX_VALUE - 7 plus 64 would wrap to a small number and pass,
// so the sum stops at the largest 64-bit value. MAX_VALUE - 71 plus 64 does not wrap and appears
// as it is.
TEST(BulkCheck, RefusesMappingsThatAreNotWholeBulkAreas) {
  struct Case {
    const char* what;
    std::uint64_t size;  // as the mapping reports it
    bool magic;
    std::uint64_t capacity;
    std::string error;  // empty: accepted
  } cases[] = {
      {"size unknown", 0, true, 64, "`bulk` is 0 bytes, expected at least 128"},
      {"127 bytes", 127, true, 56, "`bulk` is 127 bytes, expected at least 128"},
      {"no magic", 4096, false, 64, "`bulk` is not a Korvex mapping, or it isn't initialized yet"},
      {"capacity of the whole mapping", 4096, true, 4096, "`bulk` is 4096 bytes, expected at least 4160"},
      {"capacity not a multiple of 8", 1 << 20, true, 4092, "`bulk` is 1048576 bytes, expected at least 4156"},
      {"capacity that would wrap past the check", 4096, true, MAX_VALUE - 7,
       "`bulk` is 4096 bytes, expected at least 18446744073709551615"},
      {"capacity just below wrapping", 4096, true, MAX_VALUE - 71,
       "`bulk` is 4096 bytes, expected at least 18446744073709551608"},
      {"exactly fits", 4096, true, 4032, ""},
      {"empty area", 128, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The real memory is the same in every case. Size and capacity are just claims, some far
    // larger than the buffer, so the check has to go by the numbers.
    Area area(0, 4096);
    // Without the magic the capacity is still filled in, so the missing magic is what gets the
    // mapping refused.
    if (c.magic)
      testing::init_bulk(area.base(), c.capacity);
    else
      area.header().capacity = c.capacity;
    auto checked = bulk::check(area.base(), c.size, "bulk");
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error().text();
      EXPECT_EQ(*checked, c.capacity);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.error);
    }
  }
}

// A record takes its 8-byte head plus the payload rounded up to a multiple of 8: length 5 gives 8
// + 8 = 16, length 9 gives 8 + 16 = 24, and an empty payload just the 8 of the head.
TEST(BulkNext, RecordsAdvanceByTheirRoundedLength) {
  struct Case {
    std::uint32_t length;
    std::uint64_t advance;
  } cases[] = {{5, 16}, {8, 16}, {0, 8}, {9, 24}};
  for (const auto& c : cases) {
    Area area(128);
    // Kind 0x400 decodes as Unknown, which takes a payload of any length, so the length can vary
    // without a size error.
    area.head_at(0, 0x400, c.length);
    area.header().write_position = bulk_record_span(c.length);
    auto got = area.next();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->get_if<Unknown>()->bytes.size(), c.length);
    EXPECT_EQ(area.header().read_position, c.advance);
    auto after = area.next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
  }
}

TEST(BulkNext, RecordRunningPastTheEndSkipsEverything) {
  Area area(64);
  area.header().read_position = 56;
  area.header().write_position = 56 + 16;
  // The head fills the last 8 bytes of the area, leaving no room for its 4-byte payload. A record
  // may not continue at the start, so the reader reports corruption and jumps to the write
  // position, 56 + 16 = 72.
  area.head_at(56, Died::KIND, 4);
  auto got = area.next();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_corrupt());
  EXPECT_EQ(area.header().read_position, 72u);
  auto after = area.next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

TEST(BulkNext, PaddingLeadsToTheStartInTheSameCall) {
  Area area(64);
  area.header().read_position = 48;
  // Kind 0 with length 0 is padding: the rest of the area is unused and reading goes on at
  // position 64, which is offset 0. The Died record there takes 24 bytes, so one call moves the
  // reader from 48 to 88.
  area.head_at(48, 0, 0);
  const Message died = Died{7, 3};
  const auto payload = died.encode();
  area.head_at(0, Died::KIND, static_cast<std::uint32_t>(payload.size()));
  std::memcpy(area.data() + 8, payload.data(), payload.size());
  area.header().write_position = 64 + 24;
  auto got = area.next();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, died);
  EXPECT_EQ(area.header().read_position, 88u);
}

TEST(BulkNext, PaddingAloneIsConsumed) {
  Area area(64);
  // The head at 48 is still zero from the start, which reads as padding. With no record behind it
  // the reader still moves on to 64, or it would meet the same padding again.
  area.header().read_position = 48;
  area.header().write_position = 64;
  auto got = area.next();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(area.header().read_position, 64u);
}

TEST(BulkNext, OverrunSkipsToTheWritePositionOnce) {
  Area area(128);
  // 200 unread bytes cannot fit in 128, so the writer has gone over records not yet read. All of
  // them are given up with one error, and the next call finds the area empty.
  area.header().write_position = 200;
  auto got = area.next();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_corrupt());
  EXPECT_EQ(area.header().read_position, 200u);
  auto after = area.next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

TEST(BulkNext, WrongSizeSkipsOnlyThatRecord) {
  Area area(128);
  // Damage needs 24 bytes and this head says 20. The record is still whole, as 20 rounds up to 24,
  // so the next head is found at 8 + 24 = 32 and can be read normally.
  area.head_at(0, Damage::KIND, 20);
  area.head_at(32, 0x400, 1);
  area.header().write_position = 48;
  auto bad = area.next();
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().wrong_size(), nullptr);
  EXPECT_EQ(*bad.error().wrong_size(), (WrongSize{0x101, 24, 20}));
  EXPECT_EQ(area.header().read_position, 32u);
  auto good = area.next();
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->has_value());
  EXPECT_EQ((*good)->kind_code(), 0x400u);
}

// Positions are the guest's to scribble on: none of these may read outside the
// area, loop for long, or wrap a position around.
TEST(BulkNext, ScribbledPositionsNeverReadOutsideTheArea) {
  struct Case {
    const char* what;
    std::uint64_t read, write;
  } cases[] = {
      {"head would straddle the end", 60, 64},
      {"unaligned near the end", 61, 70},
      {"positions near the top of the range", MAX_VALUE - 100, MAX_VALUE - 50},
      {"padding that would wrap the position", MAX_VALUE - 7, MAX_VALUE},
      {"write behind read", 500, 100},
      {"everything unread", 0, MAX_VALUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Area area(64);  // the area is exactly 64 bytes: ASan sees any read past it
    area.words.resize((BULK_HEADER_SIZE + 64) / 8);
    area.words.shrink_to_fit();
    area.header().read_position = c.read;
    area.header().write_position = c.write;
    // These calls may return an error or skip ahead. By the fourth the reader must have settled:
    // no error and no record.
    for (int i = 0; i < 3; ++i) (void)area.next();
    auto last = area.next();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->has_value());
  }
}

// A writer and the reader in one process, through many wraps of a small area.
TEST(BulkNext, StreamsThroughManyWraps) {
  Area area(2048);
  testing::init_bulk(area.base(), area.capacity);
  testing::BulkWriter writer(area.base(), area.capacity);
  std::uint32_t written = 0, read = 0;
  for (int pass = 0; read < 600; ++pass) {
    // Writes until the area is full, then reads one record, so the area stays nearly full and the
    // writer often has to wait for room at the wrap.
    ASSERT_LT(pass, 100000) << "the stream stalled at record " << read;
    while (written < 600 && writer.write(testing::bulk_sample(written))) ++written;
    auto got = area.next();
    ASSERT_TRUE(got) << to_text(got.error());
    // No record does not mean the stream is over, since a call may have consumed padding alone.
    if (!got->has_value()) continue;
    ASSERT_EQ(**got, testing::bulk_sample(read)) << "record " << read;
    ++read;
  }
  // Positions never go back to zero, so a value above 10 * 2048 = 20480 proves more than ten trips
  // round the area.
  EXPECT_GT(area.header().read_position, 10 * area.capacity);
}

TEST(BulkReader, OpenErrorsNameTheMapping) {
  const auto missing = testing::unique_name("bulk_missing");
  auto none = BulkReader::open(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "shared memory `" + missing + "` was not found (is Korvex running?)");

  const auto unready = testing::unique_name("bulk_unready");
  auto memory = SharedMemory::create(unready, 4096);
  ASSERT_TRUE(memory);
  auto refused = BulkReader::open(unready);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "`" + unready + "` is not a Korvex mapping, or it isn't initialized yet");
}

// The guest makes and fills the mapping in another process; the host reads it.
TEST(BulkReader, ReadsAStreamThatAnotherProcessWrites) {
  const auto name = testing::unique_name("bulk");
  constexpr std::uint32_t COUNT = 3000;
  // The arguments return in the checks below: 65536 as the capacity, COUNT as the number of
  // records and 7 as the dropped count.
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_protocol_bulk_guest"),
                                                   {name, "65536", std::to_string(COUNT), "7"});
  ASSERT_TRUE(child) << child.error();
  const auto deadline = Steady::now() + 30s;

  std::optional<BulkReader> reader;
  // The child may not have made the mapping yet, or not have finished its header. Both show up as
  // a failed open, so it is tried again until the deadline.
  while (!reader && Steady::now() < deadline) {
    if (auto opened = BulkReader::open(name))
      reader.emplace(std::move(*opened));
    else
      yield_thread();
  }
  ASSERT_TRUE(reader) << "the guest never made its mapping";
  EXPECT_EQ(reader->capacity(), 65536u);

  std::uint32_t read = 0;
  while (read < COUNT && Steady::now() < deadline) {
    auto got = reader->next();
    ASSERT_TRUE(got) << to_text(got.error());
    if (!got->has_value()) {
      yield_thread();
      continue;
    }
    ASSERT_EQ(**got, testing::bulk_sample(read)) << "record " << read;
    ++read;
  }
  EXPECT_EQ(read, COUNT);
  EXPECT_EQ(reader->dropped(), 7u);
  // The guest may still be running when its last record has been read, so its end gets a wait of
  // its own.
  EXPECT_EQ(child->wait_for(30s), std::optional<int>(0));
}

}  // namespace
}  // namespace korvex_protocol
