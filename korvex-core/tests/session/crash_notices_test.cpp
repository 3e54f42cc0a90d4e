// Crash notices: the newest untold record that reads is told once, every
// untold record is marked, and a record that doesn't read never hides the
// crashes below it (nor does one that is a link, which is never followed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/core/session/crash_notices.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_core::session {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed before the next statement looks at
// the folder. Binary mode keeps the bytes exactly as given.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Entry {
  std::string name;
  std::string bytes;  // "<folder>" makes a folder
};

struct Case {
  const char* what;
  std::vector<Entry> entries;
  // Set or empty together with `text`, since the test reads both once a notice is there.
  std::optional<std::string> told;  // the record's name
  std::optional<std::string> text;  // its text
  // Listed in the order of `entries`, because the test collects them that way.
  std::vector<std::string> marked;  // markers afterwards, by record name
};

// Where a case has several records, the newer one stands later in the list. A marker is a file
// with the record's name and the extension .seen. Records that don't read are marked along with
// the one that is told, but if none reads they all stay unmarked.
const Case CASES[] = {
    {"an empty folder", {}, std::nullopt, std::nullopt, {}},
    {"two records: the newest is told, both are marked",
     {{"a.txt", "first crash"}, {"b.txt", "second crash"}},
     "b.txt",
     "second crash",
     {"a.txt", "b.txt"}},
    {"only lower-case txt counts",
     {{"a.txt", "real"}, {"z.TXT", "upper"}, {"zz.log", "log"}, {".txt", "no extension"}, {"zzz", "none"}},
     "a.txt",
     "real",
     {"a.txt"}},
    {"a marked record is never offered, even the newest",
     {{"a.txt", "old"}, {"b.txt", "told already"}, {"b.seen", ""}},
     "a.txt",
     "old",
     {"a.txt", "b.txt"}},
    {"everything marked: nothing", {{"a.txt", "x"}, {"a.seen", ""}}, std::nullopt, std::nullopt, {"a.txt"}},
    {"a newest record that isn't UTF-8 doesn't hide the one below it",
     {{"a.txt", "readable"}, {"b.txt", "caf\xE9"}},
     "a.txt",
     "readable",
     {"a.txt", "b.txt"}},
    {"a folder named like the newest record doesn't either",
     {{"2024-01-01.txt", "readable"}, {"2024-02-01.txt", "<folder>"}},
     "2024-01-01.txt",
     "readable",
     {"2024-01-01.txt", "2024-02-01.txt"}},
    {"when none reads: nothing, and nothing is marked",
     {{"a.txt", "\xFF"}, {"b.txt", "<folder>"}},
     std::nullopt,
     std::nullopt,
     {}},
};

TEST(CrashNotices, TheNewestUntoldRecordThatReads) {
  int n = 0;
  for (const Case& c : CASES) {
    // A folder of its own for each case, so that markers left by one can't hide records from the
    // next.
    const fs::path folder = korvex_testing::scratch_folder("crashes-" + std::to_string(n++));
    for (const Entry& e : c.entries) {
      if (e.bytes == "<folder>")
        fs::create_directories(folder / e.name);
      else
        write_file(folder / e.name, e.bytes);
    }
    auto notice = take_crash_notice(folder);
    // Must end the test on a mismatch: the lines below read `told` and `text` whenever there is a
    // notice.
    ASSERT_EQ(notice.has_value(), c.told.has_value()) << c.what;
    if (notice) {
      EXPECT_EQ(notice->path, folder / *c.told) << c.what;
      EXPECT_EQ(notice->text, *c.text) << c.what;
    }
    std::vector<std::string> marked;
    for (const Entry& e : c.entries) {
      // The comparison is case-sensitive, so z.TXT is passed over, and a file named just `.txt`
      // has no extension by the rules of std::filesystem.
      if (fs::path(e.name).extension() == ".txt" && !crash_record_unseen(folder / e.name)) marked.push_back(e.name);
    }
    EXPECT_EQ(marked, c.marked) << c.what;
    if (notice) {
      // The second call finds nothing because the first marked every untold record, not only the
      // one it told. Otherwise the older crash would come up now.
      EXPECT_FALSE(take_crash_notice(folder)) << c.what << ": told twice";
    }
  }
}

// The link would be the newest record and its target is readable text, so following it would show
// up as the wrong path and text.
TEST(CrashNotices, ALinkedRecordIsNeverFollowed) {
  // A record that is a link (to a text elsewhere) is no record: the one below
  // it is told, as for a record that doesn't read.
  const fs::path folder = korvex_testing::scratch_folder("crashes-linked");
  const fs::path elsewhere = korvex_testing::scratch_folder("crashes-linked-elsewhere") / "secret.txt";
  write_file(elsewhere, "not a crash record");
  write_file(folder / "a.txt", "readable");
  // The system may refuse to make a link; the test is then skipped, as there is nothing to check.
  if (auto made = korvex_testing::file_link(folder / "b.txt", elsewhere); !made) GTEST_SKIP() << made.error();
  auto notice = take_crash_notice(folder);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->path, folder / "a.txt");
  EXPECT_EQ(notice->text, "readable");
}

// Looking for crashes must not create the folder as a side effect, hence the second check.
TEST(CrashNotices, AMissingFolderGivesNothing) {
  const fs::path folder = korvex_testing::scratch_folder("crashes-missing") / "crashes";
  EXPECT_FALSE(take_crash_notice(folder));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(CrashNotices, ALaterCrashIsToldAtTheNextStart) {
  const fs::path folder = korvex_testing::scratch_folder("crashes-later");
  write_file(folder / "1.txt", "one");
  // This call also marks 1.txt, so only the record written after it is left to tell.
  ASSERT_TRUE(take_crash_notice(folder));
  write_file(folder / "2.txt", "two");
  auto notice = take_crash_notice(folder);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "two");
  // The marker replaces the extension instead of adding to it, giving 2.seen, and it is empty:
  // only its presence counts.
  EXPECT_TRUE(fs::is_regular_file(folder / "2.seen"));
  EXPECT_EQ(fs::file_size(folder / "2.seen"), 0u);
}

TEST(CrashNotices, TheFolderIsInTheUserDataFolder) {
  const fs::path folder = korvex_testing::scratch_folder("crashes-data");
  // Points the variable at the scratch folder, so the expected path doesn't depend on the user
  // running the test.
  korvex_testing::ScopedVariable local("LOCALAPPDATA", folder.string());
  EXPECT_EQ(crashes_dir(), folder / "Korvex" / "crashes");
}

}  // namespace
}  // namespace korvex_core::session
