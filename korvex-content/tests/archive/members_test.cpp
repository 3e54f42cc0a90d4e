// Member names in directory order and one member read under a limit, with the
// messages a list file read from disk gives too.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvex/content/archive/members.hpp"
#include "korvex/content/archive/zip.hpp"
#include "zip_sample.hpp"

namespace {

namespace archive = korvex_content::archive;
using korvex_content::testing::written;

TEST(PackageZipMembers, NamesComeInDirectoryOrderWithFolders) {
  const std::string zip = written({{"textures/", ""}, {"b.json", "{}"}, {"textures/a.png", "png"}, {"a.txt", ""}});
  archive::MemorySource source(zip);
  auto reader = archive::ZipReader::open(source);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(archive::collect_archive_member_names(*reader),
            (std::vector<std::string>{"textures/", "b.json", "textures/a.png", "a.txt"}));
}

TEST(PackageZipMembers, ReadCappedAtTheLimitUnderTheGivenName) {
  constexpr std::uint64_t MIB = 1 << 20;
  const std::string at_limit(MIB, 'a');
  std::string zip = written({{"at.json", at_limit}, {"over.json", at_limit + "a"}, {"crc.json", "{\"a\": 1}"}});
  // The last member's CRC-32, in its local header and its directory entry, no
  // longer fits its bytes.
  const std::size_t local = zip.rfind("PK\x03\x04", zip.find("PK\x01\x02"));
  const std::size_t central = zip.rfind("PK\x01\x02");
  zip[local + 14] ^= 1;
  zip[central + 16] ^= 1;
  archive::MemorySource source(zip);
  auto reader = archive::ZipReader::open(source);
  ASSERT_TRUE(reader) << reader.error();
  const auto& entries = reader->entries();
  struct Case {
    std::size_t entry;
    std::uint64_t limit;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {0, MIB, std::nullopt},
      {1, MIB, "inside.json is bigger than 1 MB"},
      {0, MIB - 1, "inside.json is bigger than 0 MB"},
      {2, MIB, "inside.json: " + std::string(archive::INVALID_CHECKSUM)},
  };
  for (const Case& c : cases) {
    auto bytes = archive::read_zip_member_capped(*reader, entries[c.entry], c.limit, "inside.json");
    if (!c.error) {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(*bytes, at_limit);
    } else {
      ASSERT_FALSE(bytes) << entries[c.entry].name;
      EXPECT_EQ(bytes.error(), *c.error);
    }
  }
}

}  // namespace
