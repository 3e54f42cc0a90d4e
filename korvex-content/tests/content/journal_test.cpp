// The files an install keeps beside its journal, read and written as
// settling reads and writes them: settling's note of what it took back
// (every index of a file of the journal, and nothing past them), rewritten
// by each settling with what the ones before noted, in the room the install
// kept for it.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "content/journal.hpp"
#include "install_fixture.hpp"
#include "korvex/platform/files/confined_folder.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::write_file;

TEST(UndoneNote, ANoteReadsOnlyIndicesOfTheJournalsFiles) {
  struct Case {
    const char* text;
    std::size_t files;
    std::optional<std::vector<bool>> noted;  // none: refused
  };
  const Case cases[] = {
      {"", 0, std::vector<bool>{}},
      {"", 2, std::vector<bool>{false, false}},
      {"0\n", 1, std::vector<bool>{true}},
      {"2\n0\n2\n", 3, std::vector<bool>{true, false, true}},
      // The last index of the journal's files, and the one past it.
      {"2\n", 3, std::vector<bool>{false, false, true}},
      {"3\n", 3, std::nullopt},
      {"0\n", 0, std::nullopt},
      {"65534\n", 65534, std::nullopt},
      {"18446744073709551615\n", 3, std::nullopt},
      {"18446744073709551616\n", 3, std::nullopt},
      {"-1\n", 3, std::nullopt},
      {"+1\n", 3, std::nullopt},
      {" 1\n", 3, std::nullopt},
      {"1 \n", 3, std::nullopt},
      {"\n", 3, std::nullopt},
      {"1\r\n", 3, std::nullopt},
      // A last line cut off is what was being written: no index yet.
      {"1\n2", 3, std::vector<bool>{false, true, false}},
      {"1\n9", 3, std::vector<bool>{false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" of " << c.files);
    const auto read = content::parse_undone(c.text, c.files);
    if (!c.noted) {
      EXPECT_TRUE(std::holds_alternative<std::string_view>(read));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<bool>>(read));
    EXPECT_EQ(std::get<std::vector<bool>>(read), *c.noted);
  }
}

// Each settling rewrites the note once with what the ones before noted, then
// adds to it: what a settling before noted is never lost, and the room the
// install kept is given back first.
TEST(UndoneNote, EachSettlingKeepsWhatTheOnesBeforeNoted) {
  const Pc pc("undone-note");
  const fs::path& record = pc.dirs.record;
  write_file(content::room_path(record), std::string(content::undone_room(4), '\0'));
  const auto read_back = [&] {
    auto folder = files::ConfinedFolder::open_root(record.parent_path());
    EXPECT_TRUE(folder);
    auto read = content::read_undone(*folder, record, 4);
    EXPECT_TRUE(read) << read.error();
    return std::get<std::vector<bool>>(*read);
  };
  {
    content::UndoneNote first(record, std::vector<bool>(4, false));
    const std::size_t taken[] = {1};
    ASSERT_TRUE(first.note(taken));
  }
  EXPECT_FALSE(fs::exists(content::room_path(record))) << "the room given back to the note";
  EXPECT_EQ(read_back(), (std::vector<bool>{false, true, false, false}));
  {
    // A settling after it, cut off the first time while it wrote a line.
    std::string cut = *read_file(content::undone_path(record));
    write_file(content::undone_path(record), cut + "3");
    content::UndoneNote second(record, read_back());
    const std::size_t taken[] = {2, 1};
    ASSERT_TRUE(second.note(taken));
    const std::size_t more[] = {0};
    ASSERT_TRUE(second.note(more));
  }
  EXPECT_EQ(read_back(), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(read_file(content::undone_path(record)), "1\n2\n0\n");
}

// The room kept for the note holds every note a journal's files can make,
// while a settling rewrites it (the note it replaces standing too).
TEST(UndoneNote, TheRoomHoldsTheWholeNoteTwice) {
  for (const std::size_t files_count :
       {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{11}, std::size_t{1501}, std::size_t{65534}}) {
    SCOPED_TRACE(files_count);
    std::size_t whole = 0;
    for (std::size_t index = 0; index < files_count; ++index) whole += std::to_string(index).size() + 1;
    EXPECT_GE(content::undone_room(files_count), 2 * whole + 21);
    EXPECT_LE(content::undone_room(files_count), 2 * whole + 21 + 2 * 4096);
  }
}

// A disk gives a file whole blocks: given back on a disk full to its last
// block, the room holds in its own bytes the note a settling rewrites (every
// index) beside the one it replaces (every index and a line cut off, as long
// as an index), each in whole blocks of 4096 bytes, whatever the count of
// files.
TEST(UndoneNote, TheRoomHoldsBothNotesInWholeBlocks) {
  constexpr std::uint64_t BLOCK = 4096;
  const auto in_blocks = [&](std::uint64_t bytes) { return (bytes + BLOCK - 1) / BLOCK * BLOCK; };
  for (const std::size_t files_count :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{10}, std::size_t{11}, std::size_t{100},
        std::size_t{1000}, std::size_t{1501}, std::size_t{9999}, std::size_t{65534}}) {
    SCOPED_TRACE(files_count);
    std::uint64_t whole = 0;
    for (std::size_t index = 0; index < files_count; ++index) whole += std::to_string(index).size() + 1;
    const std::uint64_t cut = files_count == 0 ? 0 : std::to_string(files_count - 1).size();
    EXPECT_GE(content::undone_room(files_count), in_blocks(whole + cut) + in_blocks(whole));
  }
}

}  // namespace
