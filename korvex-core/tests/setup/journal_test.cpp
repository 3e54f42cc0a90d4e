// journal.toml: each reading message with the path in front, the order of
// records, what a written journal reads back as, and the debug form undo
// names changes with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "korvex/core/setup/journal.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;

// The message a reading error ends with (its last line).
std::string last_line(const std::string& text) {
  // Reading errors can span several lines and end in a newline, so the trailing ones go first;
  // otherwise the last line would be empty.
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  // Without a newline rfind gives npos, and npos + 1 wraps to 0, so a one-line text comes back
  // whole.
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(SetupJournal, ReadingGivesEachMessageBehindThePath) {
  const fs::path folder = korvex_testing::scratch_folder("journal-read");
  struct Case {
    const char* what;
    const char* text;
    const char* message;  // empty: it reads
  };
  // The last case puts `kind` after the other keys and gives a created_dir a `line` that is a
  // number. It still has to read, so a change's fields can't be judged before its kind is known,
  // and keys the kind doesn't use are ignored whatever their type.
  const Case cases[] = {
      {"only router", "router = \"alpha\"\n", ""},
      {"an empty file", "", "missing field `router`"},
      {"router not a string", "router = 5\n", "invalid type: integer `5`, expected a string"},
      {"change not an array", "router = \"a\"\nchange = 5\n", "invalid type: integer `5`, expected a sequence"},
      {"a change that is a string", "router = \"a\"\nchange = [\"x\"]\n",
       "invalid type: string \"x\", expected internally tagged enum Change"},
      {"no kind", "router = \"a\"\n[[change]]\npath = \"p\"\n", "missing field `kind`"},
      {"kind not a string", "router = \"a\"\n[[change]]\nkind = 1\npath = \"p\"\n",
       "invalid type: integer `1`, expected variant identifier"},
      {"an unknown kind", "router = \"a\"\n[[change]]\nkind = \"deleted_file\"\npath = \"p\"\n",
       "unknown variant `deleted_file`, expected one of `created_dir`, `created_file`, `replaced_file`, "
       "`added_line`"},
      {"a kind in another case", "router = \"a\"\n[[change]]\nkind = \"Created_Dir\"\npath = \"p\"\n",
       "unknown variant `Created_Dir`, expected one of `created_dir`, `created_file`, `replaced_file`, "
       "`added_line`"},
      {"replaced_file without backup", "router = \"a\"\n[[change]]\nkind = \"replaced_file\"\npath = \"p\"\n",
       "missing field `backup`"},
      {"added_line without line", "router = \"a\"\n[[change]]\nkind = \"added_line\"\npath = \"p\"\n",
       "missing field `line`"},
      {"created_file without path", "router = \"a\"\n[[change]]\nkind = \"created_file\"\n", "missing field `path`"},
      {"path not a string", "router = \"a\"\n[[change]]\nkind = \"created_dir\"\npath = 3\n",
       "invalid type: integer `3`, expected path string"},
      {"line not a string", "router = \"a\"\n[[change]]\nkind = \"added_line\"\npath = \"p\"\nline = true\n",
       "invalid type: boolean `true`, expected a string"},
      {"a key given twice", "router = \"a\"\nrouter = \"b\"\n", "duplicate key"},
      {"extra keys anywhere",
       "router = \"a\"\nnote = {x = [1]}\n[[change]]\nline = 1\npath = \"p\"\nkind = \"created_dir\"\n", ""},
  };
  for (const Case& c : cases) {
    const fs::path path = folder / "journal.toml";
    ASSERT_TRUE(korvex_platform::files::write_whole(path, c.text));
    auto journal = read_journal(path);
    // A case that reads stops here, because the checks below need an error to look at.
    if (*c.message == '\0') {
      EXPECT_TRUE(journal) << c.what << ": " << journal.error();
      continue;
    }
    ASSERT_FALSE(journal) << c.what;
    EXPECT_TRUE(journal.error().starts_with(korvex_platform::files::path_text(path) + ": ")) << journal.error();
    // The search is kept to the last line, so a match in the quoted source lines above it wouldn't
    // count.
    EXPECT_NE(last_line(journal.error()).find(c.message), std::string::npos) << c.what << "\n" << journal.error();
  }
}

TEST(SetupJournal, AFileThatIsMissingOrNotUtf8IsAReadingError) {
  const fs::path folder = korvex_testing::scratch_folder("journal-unreadable");
  // What follows the path here is left unchecked, as the reason for a missing file may be worded
  // differently by each system.
  auto missing = read_journal(folder / "journal.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(korvex_platform::files::path_text(folder / "journal.toml") + ": "));
  // 0xE9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is invalid. The
  // error is compared whole: path and reason, with no TOML position in it.
  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "bad.toml", "router = \"\xE9\"\n"));
  auto bad = read_journal(folder / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), korvex_platform::files::path_text(folder / "bad.toml") + ": " +
                             std::string(korvex_platform::files::NOT_UTF8));
}

TEST(SetupJournal, OnlyAPlainFileOfAJournalsSizeIsRead) {
  const fs::path folder = korvex_testing::scratch_folder("journal-plain");
  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "elsewhere.toml", "router = \"alpha\"\n"));
  struct Case {
    const char* what;
    // Makes the thing to be read at the given path, or returns an error where the system can't,
    // which leaves the case out instead of failing it.
    std::function<korvex::Result<void, std::string>(const fs::path&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"a link to a journal",
       [&](const fs::path& at) { return korvex_testing::file_link(at, folder / "elsewhere.toml"); },
       "it is a link or a junction, which Korvex never follows"},
      {"a link to the zero device", [](const fs::path& at) { return korvex_testing::file_link(at, "/dev/zero"); },
       "it is a link or a junction, which Korvex never follows"},
      {"a pipe", [](const fs::path& at) { return korvex_testing::make_pipe(at); }, "it isn't a plain file"},
      {"a file bigger than 16 MB",
       [](const fs::path& at) -> korvex::Result<void, std::string> {
         // The file starts as a valid journal and is then stretched to 16 * 1,048,576 + 1 =
         // 16,777,217 bytes, one over the limit. The 64-bit operand keeps the shift in the width
         // file sizes use.
         std::ofstream(at) << "router = \"alpha\"\n";
         std::error_code error;
         fs::resize_file(at, (std::uint64_t{16} << 20) + 1, error);
         if (error) return korvex::Err{error.message()};
         return korvex::ok();
       },
       "bigger than 16 MB"},
  };
  for (const Case& c : cases) {
    // Each case gets a file name of its own, so a link or pipe left by one is never in the way of
    // the next.
    const fs::path path = folder / (std::string(c.what) + ".toml");
    if (auto made = c.make(path); !made) {
      std::cout << "[ left out ] " << c.what << ": " << made.error() << "\n";
      continue;
    }
    // The refusal has to come before any content is read: a pipe with no writer could block the
    // test, and the zero device never ends.
    auto journal = read_journal(path);
    ASSERT_FALSE(journal) << c.what;
    EXPECT_TRUE(journal.error().starts_with(korvex_platform::files::path_text(path) + ": ")) << journal.error();
    EXPECT_NE(journal.error().find(c.why), std::string::npos) << c.what << ": " << journal.error();
  }
}

TEST(SetupJournal, RecordsReadBackInTheOrderTheyWereRecorded) {
  const fs::path folder = korvex_testing::scratch_folder("journal-order");
  const fs::path path = folder / "not" / "yet" / "journal.toml";  // its folder is made first
  // Holds a non-ASCII letter, backslashes, a blank and quotes, which the TOML text must escape and
  // give back. On POSIX the backslashes are plain characters of one name, so parent_path() is
  // empty and the first record also tries an empty path.
  const fs::path odd = korvex_platform::files::path_from_utf8("C:\\Spi\xC3\xABle\\My Game\\\"x\".dll");
  Journal journal{"alpha", {}};
  ASSERT_TRUE(record_change(path, journal, CreatedDir{odd.parent_path()}));
  ASSERT_TRUE(record_change(path, journal, ReplacedFile{odd, "b\\3-x.dll"}));
  // The blanks at both ends, both kinds of quotes and the "{game}" must come back untouched: a
  // recorded line is neither trimmed nor expanded.
  ASSERT_TRUE(record_change(path, journal, AddedLine{"t.ini", "  {game} = 'x' \"y\"  "}));
  // Two changes go in with one call, after three recorded singly, which makes the five counted
  // below; both ways append to the same journal.
  const Change more[] = {CreatedFile{"a"}, CreatedFile{"b"}};
  ASSERT_TRUE(record_changes(path, journal, more));
  auto again = read_journal(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, journal);
  ASSERT_EQ(again->change.size(), 5u);
  // std::get throws if the second change came back as another kind, so this checks the kind along
  // with the path.
  EXPECT_EQ(std::get<ReplacedFile>(again->change[1]).path, odd);
  auto text = korvex_platform::files::read_whole(path);
  // The two searches agree when the first [[change]] header is directly followed by its kind; a
  // different first key or a different first change would move the longer match or lose it.
  EXPECT_EQ(text->find("[[change]]\nkind = \"created_dir\""), text->find("[[change]]"));
}

TEST(SetupJournal, AJournalThatCantBeWrittenSaysWhy) {
  const fs::path folder = korvex_testing::scratch_folder("journal-unwritable");
  // A plain file stands where the journal's folder would have to be, so that folder can't be made
  // and the write fails.
  std::ofstream(folder / "file") << "x";
  Journal journal{"alpha", {}};
  auto under_file = record_change(folder / "file" / "journal.toml", journal, CreatedDir{"d"});
  EXPECT_FALSE(under_file);
  // The change joins the journal in memory before the file is written, and a failed write doesn't
  // take it out again. A caller that goes on with this object still holds the change though the
  // disk doesn't.
  EXPECT_EQ(journal.change.size(), 1u) << "the change stays in memory";
  // Here a folder occupies the journal's own path, so its parent is fine and the failure comes
  // from putting the file in place.
  fs::create_directories(folder / "taken" / "journal.toml");
  auto taken = write_journal(folder / "taken" / "journal.toml", journal);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with(korvex_platform::files::path_text(folder / "taken" / "journal.toml") + ": "))
      << taken.error();
}

TEST(SetupJournal, TheDebugFormOfEachKind) {
  struct Case {
    Change change;
    const char* text;
  };
  // Backslashes and double quotes are escaped in paths, backups and lines alike: the path G\a
  // "b".dll is shown as G\\a \"b\".dll between its quotes. Forward slashes stay as they are, so
  // the expected texts hold on either system.
  const Case cases[] = {
      {CreatedDir{"G/Mods"}, "CreatedDir { path: \"G/Mods\" }"},
      {CreatedFile{"G/kit.dll"}, "CreatedFile { path: \"G/kit.dll\" }"},
      {ReplacedFile{"G\\a \"b\".dll", "S\\3-a.dll"},
       "ReplacedFile { path: \"G\\\\a \\\"b\\\".dll\", backup: \"S\\\\3-a.dll\" }"},
      {AddedLine{"G/t.ini", "k = \"v\""}, "AddedLine { path: \"G/t.ini\", line: \"k = \\\"v\\\"\" }"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(c.change), c.text);
}

}  // namespace
}  // namespace korvex_core::setup
