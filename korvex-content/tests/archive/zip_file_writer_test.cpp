// The streaming zip writer: members given in pieces read back whole by our
// reader; more members than the classic end record counts, which takes the
// ZIP64 end records; a file that can't be made.
#include <gtest/gtest.h>

#include <filesystem>

#include "korvex/content/archive/zip.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;
namespace archive = korvex_content::archive;

namespace {

// A file that can't be read gives an empty string, so the caller's next assertion fails instead of
// the helper.
std::string read(const fs::path& p) { return korvex_platform::files::read_whole(p).value_or(""); }

TEST(ZipFileWriter, MembersInPiecesReadBackWhole) {
  const fs::path zip = korvex_testing::scratch_folder("zip-file-writer") / "a.zip";
  archive::ZipFileWriter writer;
  ASSERT_TRUE(writer.create(zip));
  // Split below into 100000 bytes, an empty piece and the remaining 200000, so an empty write in
  // the middle of a member must change nothing.
  const std::string big(300000, 'z');
  struct Member {
    std::string name;
    std::vector<std::string> pieces;
  };
  const Member members[] = {
      {"empty.txt", {}},
      {"pieces/b.bin", {big.substr(0, 100000), "", big.substr(100000)}},
      {"naïve.txt", {"é"}},
  };
  // The writer is driven in a fixed order: begin, any number of writes (none for the empty
  // member), end, and a single finish after the last member.
  for (const Member& m : members) {
    ASSERT_TRUE(writer.begin(m.name));
    for (const std::string& piece : m.pieces) ASSERT_TRUE(writer.write(piece));
    ASSERT_TRUE(writer.end());
  }
  ASSERT_TRUE(writer.finish());
  const std::string bytes = read(zip);
  archive::MemorySource source(bytes);
  auto reader = archive::ZipReader::open(source);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    std::string whole;
    for (const std::string& piece : members[i].pieces) whole += piece;
    EXPECT_EQ(reader->entries()[i].name, members[i].name);
    // The limit of 1048576 bytes lies well above the largest member, 300000, so it plays no part
    // here.
    auto got = reader->read(reader->entries()[i], 1 << 20);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, whole);
  }
}

TEST(ZipFileWriter, ManyMembersTakeTheZip64EndRecords) {
  const fs::path zip = korvex_testing::scratch_folder("zip-file-writer-many") / "many.zip";
  archive::ZipFileWriter writer;
  ASSERT_TRUE(writer.create(zip));
  // 65536 members, one more than the 65535 that a 16-bit count can hold.
  constexpr std::size_t COUNT = 0x10000;
  for (std::size_t i = 0; i < COUNT; ++i) {
    // Each name is the member's index in decimal, so the last entry read back must be "65535"; a
    // count cut to 16 bits would come out as 0.
    ASSERT_TRUE(writer.begin(std::to_string(i)));
    ASSERT_TRUE(writer.end());
  }
  ASSERT_TRUE(writer.finish());
  const std::string bytes = read(zip);
  // The classic end record holds 0xFFFF for its counts; the ZIP64 one the truth.
  ASSERT_GT(bytes.size(), 22u);
  // With no archive comment the classic end record is the file's last 22 bytes. Its signature
  // comes first, and the first of its two entry counts lies 8 bytes in.
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 2), std::string("\xff\xff", 2));
  archive::MemorySource source(bytes);
  auto reader = archive::ZipReader::open(source);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), COUNT);
  EXPECT_EQ(reader->entries().back().name, std::to_string(COUNT - 1));
}

TEST(ZipFileWriter, AFileThatCantBeMade) {
  archive::ZipFileWriter writer;
  // The test makes neither "no" nor "such", so create has no folder to put the file in and must
  // report that instead of making the folders itself.
  auto made = writer.create(korvex_testing::scratch_folder("zip-file-writer-none") / "no" / "such" / "a.zip");
  ASSERT_FALSE(made);
  // The error is the only thing a caller can show, so it must hold some text; its wording may
  // differ between systems and isn't compared.
  EXPECT_FALSE(made.error().empty());
}

}  // namespace
