// The zip reader against hand-built hostile archives (each a small archive with
// one lie in it) and the writer's fixed options. Debian's minizip and unzip
// check both from the outside in zip_reference_test.cpp.
#include "korvex/content/archive/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <string>

#include "raw_deflate.hpp"
#include "zip_sample.hpp"

namespace {

namespace archive = korvex_content::archive;

// Zip fields are little-endian, so the low byte goes first: 0x031E is written as 1E 03. Bits above
// the sixteenth are dropped without notice, and put32 likewise keeps only the low 32.
void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16 & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

using korvex_content::testing::raw_deflate;
using korvex_content::testing::SAMPLE;
using korvex_content::testing::written;

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// One member of a hand-built archive; each field may be made to lie.
struct Raw {
  // With the defaults a member is honest: a 5-byte name and 23 bytes of content, the figures the
  // cases below are worked out from.
  std::string name = "a.txt";
  std::string content = "hello hello hello hello";
  // Decides how the data is really packed, while `method` is only what the headers say. An honest
  // stored member must therefore set both, false and 0; changing one alone is a lie.
  bool deflate = true;
  std::uint16_t flags = 0;
  std::uint16_t method = 8;
  std::optional<std::uint32_t> crc;       // default: the content's
  std::optional<std::uint64_t> size;      // default: the content's
  std::optional<std::uint64_t> packed;    // default: the data's
  std::optional<std::string> local_name;  // default: name
  // default: method
  std::optional<std::uint16_t> local_method;
  // default: where the local header begins. Only the directory repeats it, so a lie here leaves
  // the local header in its real place.
  std::optional<std::uint64_t> local_offset;
  bool zip64 = false;  // sizes and offset through the ZIP64 extra field
};

// A default Shape is an honest archive of one member. Each optional left empty is filled by build
// with the true value, so a case sets only what it lies about.
struct Shape {
  std::vector<Raw> members{Raw{}};
  std::optional<std::uint64_t> count;
  std::optional<std::uint64_t> directory_size;
  std::size_t cut_directory = 0;  // bytes dropped from its end
  // The directory's place told by a ZIP64 end record and its locator (the
  // classic end record then holding only its "see ZIP64" values).
  bool zip64_end = false;
  // Without zip64_end this and the next field have no effect.
  std::optional<std::uint64_t> directory_offset;  // in the ZIP64 end record
  std::optional<std::uint64_t> end64_offset;      // in the locator
};

// Local headers and data go straight into `out` while the directory grows beside it and is
// appended at the end. Lies change only the declared fields; the data is packed from the real
// content.
std::string build(const Shape& shape) {
  std::string out, directory;
  for (const Raw& raw : shape.members) {
    const std::string data = raw.deflate ? raw_deflate(raw.content) : raw.content;
    const std::uint32_t crc = raw.crc.value_or(crc_of(raw.content));
    const std::uint64_t size = raw.size.value_or(raw.content.size());
    const std::uint64_t packed = raw.packed.value_or(data.size());
    // Taken before the local header is written, while the size of `out` is still the place where
    // that header will start.
    const std::uint64_t offset = raw.local_offset.value_or(out.size());
    const std::string local_name = raw.local_name.value_or(raw.name);
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, raw.flags);
    put16(out, raw.local_method.value_or(raw.method));
    put32(out, 0x00210000);
    put32(out, crc);
    // All ones in a 32-bit field sends the reader to the ZIP64 extra field for the real value.
    // Here that field is written in the directory entry alone; the local header declares an extra
    // length of 0.
    put32(out, raw.zip64 ? 0xFFFFFFFF : packed);
    put32(out, raw.zip64 ? 0xFFFFFFFF : size);
    put16(out, local_name.size());
    put16(out, 0);
    out += local_name;
    out += data;

    std::string extra;
    if (raw.zip64) {
      put16(extra, 1);
      // The length of what follows: three values of 8 bytes.
      put16(extra, 24);
      // The extra field holds the full size before the packed one, the reverse of the two 32-bit
      // fields in the headers.
      put64(extra, size);
      put64(extra, packed);
      put64(extra, offset);
    }
    put32(directory, 0x02014b50);
    put16(directory, 0x031E);
    put16(directory, 20);
    put16(directory, raw.flags);
    put16(directory, raw.method);
    put32(directory, 0x00210000);
    put32(directory, crc);
    put32(directory, raw.zip64 ? 0xFFFFFFFF : packed);
    put32(directory, raw.zip64 ? 0xFFFFFFFF : size);
    put16(directory, raw.name.size());
    put16(directory, extra.size());
    put32(directory, 0);
    put16(directory, 0);
    put32(directory, 0100644u << 16);
    put32(directory, raw.zip64 ? 0xFFFFFFFF : offset);
    directory += raw.name;
    directory += extra;
  }
  // The cut comes before the directory's size is taken below, so the end record agrees with the
  // shortened directory and only its last entry is broken. Cutting 3 bytes from the single 51-byte
  // entry leaves its 5-byte name with 2. The cut must not be larger than the directory.
  directory.resize(directory.size() - shape.cut_directory);
  const std::uint64_t at = out.size();
  out += directory;
  if (shape.zip64_end) {
    const std::uint64_t end64_at = out.size();
    const std::uint64_t count = shape.count.value_or(shape.members.size());
    put32(out, 0x06064b50);
    // Counts the bytes of this record after this field: 2 + 2 + 4 + 4 and four values of 8 make
    // 44. The whole record is 12 bytes longer, 56.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    // Written twice, as entries on this disk and entries in total, so a false count is the same in
    // both places.
    put64(out, count);
    put64(out, count);
    put64(out, shape.directory_size.value_or(directory.size()));
    put64(out, shape.directory_offset.value_or(at));
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, shape.end64_offset.value_or(end64_at));
    put32(out, 1);
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, 0xFFFF);
    put16(out, 0xFFFF);
    put32(out, 0xFFFFFFFF);
    put32(out, 0xFFFFFFFF);
    put16(out, 0);
    return out;
  }
  put32(out, 0x06054b50);
  put32(out, 0);
  // The classic fields are narrower: the count is cut to 16 bits and the directory's size and
  // offset to 32, so larger lies need the ZIP64 end record.
  put16(out, shape.count.value_or(shape.members.size()));
  put16(out, shape.count.value_or(shape.members.size()));
  put32(out, shape.directory_size.value_or(directory.size()));
  put32(out, at);
  put16(out, 0);
  return out;
}

// Opens and reads every member; the first error, or the contents joined.
std::string outcome(const std::string& bytes, std::uint64_t limit = 1 << 20) {
  // Errors and contents come back through the same string, so one search for an expected part
  // serves honest and lying archives alike. An error in a later member discards the contents
  // already joined.
  archive::MemorySource source(bytes);
  auto zip = archive::ZipReader::open(source);
  if (!zip) return zip.error();
  std::string all;
  for (const auto& entry : zip->entries()) {
    auto member = zip->read(entry, limit);
    if (!member) return member.error();
    all += *member;
  }
  return all;
}

struct Case {
  const char* what;
  std::function<void(Shape&)> lie;
  const char* expected;  // a part of the outcome
};

TEST(Zip, HostileArchivesAreRefusedWithTheirReason) {
  // Ten times the 23 bytes the case declares. The CRC is still taken from the real 230 bytes,
  // which leaves the size as the only lie.
  const std::string ten_times(230, 'z');
  // The numbers are chosen around the honest member's 23 bytes: 24 is one too many to inflate to,
  // and a stored 5 can't equal 23. Flags 0x41 include bit 0, so they fall under the same refusal
  // as plain encryption. The offset 0xFFFFFFF0 stays just below the all-ones marker and is thus an
  // ordinary, far too large offset.
  const std::vector<Case> cases = {
      {"an honest archive", [](Shape&) {}, "hello hello hello hello"},
      {"stored", [](Shape& s) { s.members[0].deflate = false, s.members[0].method = 0; }, "hello hello"},
      {"encrypted (flag bit 0)", [](Shape& s) { s.members[0].flags = 1; }, "Password required to decrypt file"},
      {"strong encryption", [](Shape& s) { s.members[0].flags = 0x41; }, "Password required to decrypt file"},
      {"AES method", [](Shape& s) { s.members[0].method = 99; }, "Password required to decrypt file"},
      {"bzip2", [](Shape& s) { s.members[0].method = 12; }, "compression method 12 isn't supported"},
      {"a wrong CRC-32", [](Shape& s) { s.members[0].crc = 1234; }, "Invalid checksum"},
      {"inflates to ten times its declared size",
       [&](Shape& s) { s.members[0].content = ten_times, s.members[0].size = 23; }, "inflates past its declared size"},
      {"inflates short", [](Shape& s) { s.members[0].size = 24; }, "short of its declared size"},
      {"stored sizes differ",
       [](Shape& s) { s.members[0].deflate = false, s.members[0].method = 0, s.members[0].packed = 5; },
       "stored member whose sizes differ"},
      {"compressed size cut", [](Shape& s) { s.members[0].packed = 3; }, "ends before the stream does"},
      {"a local header naming another member", [](Shape& s) { s.members[0].local_name = "b.txt"; },
       "names another member"},
      {"a local header naming another method", [](Shape& s) { s.members[0].local_method = 0; }, "another method"},
      {"an offset past the directory", [](Shape& s) { s.members[0].local_offset = 1000; }, "outside the file"},
      {"an offset near 2^32", [](Shape& s) { s.members[0].local_offset = 0xFFFFFFF0; }, "outside the file"},
      {"a cut central directory", [](Shape& s) { s.cut_directory = 3; }, "central directory"},
      {"more entries than the directory holds", [](Shape& s) { s.count = 2; }, "more entries"},
      {"a directory size beyond the file", [](Shape& s) { s.directory_size = 5000; }, "outside the file"},
      {"ZIP64 sizes read", [](Shape& s) { s.members[0].zip64 = true; }, "hello hello"},
      {"ZIP64 size near 2^64", [](Shape& s) { s.members[0].zip64 = true, s.members[0].size = ~std::uint64_t{0}; },
       "bigger than allowed"},
      {"ZIP64 offset near 2^64",
       [](Shape& s) { s.members[0].zip64 = true, s.members[0].local_offset = ~std::uint64_t{0} - 5; },
       "outside the file"},
  };
  // Each case starts from a new Shape, so a lie never carries over into the next one.
  for (const Case& c : cases) {
    Shape shape;
    c.lie(shape);
    EXPECT_NE(outcome(build(shape)).find(c.expected), std::string::npos) << c.what << ": " << outcome(build(shape));
  }
}

// Offsets and sizes whose sum passes 2^64 and comes round to a small number
// that would lie within the file: each is refused for what it is, never read.
TEST(Zip, SumsThatPass2To64AreRefusedNotRead) {
  constexpr std::uint64_t TOP = ~std::uint64_t{0};
  // The honest member's data starts after its 30-byte header and its name.
  constexpr std::uint64_t DATA_AT = 30 + 5;
  // Traced with wrapping sums: a packed size of 2^64 - 27 added to the data's place, 35, gives 8;
  // an offset of 2^64 - 8 plus the 51-byte directory gives 43; an end record at 2^64 - 20 plus its
  // 56 bytes gives 36; a member offset of 2^64 - 10 plus the 30-byte header gives 20. A check that
  // added first would find each of them inside the file.
  const std::vector<Case> cases = {
      {"an honest ZIP64 end record", [](Shape& s) { s.zip64_end = true; }, "hello hello hello hello"},
      {"a ZIP64 directory size that comes round past its offset",
       [](Shape& s) { s.zip64_end = true, s.directory_size = TOP - 15; },
       "not a zip archive: the central directory lies outside the file"},
      {"a ZIP64 directory offset that comes round past its size",
       [](Shape& s) { s.zip64_end = true, s.directory_offset = TOP - 7; },
       "not a zip archive: the central directory lies outside the file"},
      {"a ZIP64 end record said to lie just below 2^64",
       [](Shape& s) { s.zip64_end = true, s.end64_offset = TOP - 19; }, "not a zip archive: a broken ZIP64 locator"},
      {"a ZIP64 member offset just below 2^64",
       [](Shape& s) { s.members[0].zip64 = true, s.members[0].local_offset = TOP - 9; },
       "not a zip archive: a member's header lies outside the file"},
      {"a ZIP64 compressed size that comes round past its data's offset",
       [](Shape& s) { s.members[0].zip64 = true, s.members[0].packed = TOP - DATA_AT + 9; },
       "`a.txt`: its data lies outside the file"},
  };
  for (const Case& c : cases) {
    Shape shape;
    c.lie(shape);
    EXPECT_NE(outcome(build(shape)).find(c.expected), std::string::npos) << c.what << ": " << outcome(build(shape));
  }
}

TEST(Zip, BytesThatAreNoZipAreRefused) {
  // Nothing at all, one byte less than the 22-byte end record, a bare signature with no record
  // behind it, and enough bytes but no signature.
  for (const std::string& bytes :
       {std::string(), std::string(21, '\0'), std::string("PK\5\6"), std::string(100, 'x')}) {
    EXPECT_NE(outcome(bytes).find("not a zip archive"), std::string::npos) << bytes.size();
  }
  std::string cut = build(Shape{});
  // The end record loses half of its last field, the comment length, so 21 bytes are left where 22
  // are needed.
  cut.resize(cut.size() - 1);
  EXPECT_NE(outcome(cut).find("no end record"), std::string::npos);
}

TEST(Zip, AMemberIsReadOnlyWithinTheLimit) {
  const std::string bytes = build(Shape{});
  // The limit is inclusive: the member's 23 bytes pass at 23 and are refused at 22.
  EXPECT_EQ(outcome(bytes, 23), "hello hello hello hello");
  EXPECT_NE(outcome(bytes, 22).find("bigger than allowed"), std::string::npos);
}

TEST(Zip, WhatIsWrittenReadsBackAndIsTheSameEveryTime) {
  const std::string bytes = written(SAMPLE);
  // Two writes of the same members must match byte for byte, so nothing that varies between calls,
  // such as the current time, may enter the archive.
  EXPECT_EQ(bytes, written(SAMPLE));
  archive::MemorySource source(bytes);
  auto zip = archive::ZipReader::open(source);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->entries().size(), SAMPLE.size());
  for (std::size_t i = 0; i < SAMPLE.size(); ++i) {
    EXPECT_EQ(zip->entries()[i].name, SAMPLE[i].first);
    // Deflate is expected for every sample member, the empty one included; the writer doesn't
    // switch to storing it.
    EXPECT_EQ(zip->entries()[i].method, 8);
    EXPECT_EQ(*zip->read(zip->entries()[i], 1 << 20), SAMPLE[i].second);
  }
}

}  // namespace
