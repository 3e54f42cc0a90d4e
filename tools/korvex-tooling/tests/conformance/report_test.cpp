// conformance.toml: the fingerprint against a digest worked out by hand, the
// text written (read back by toml++ too), reading and judging a table of
// report texts, a router folder judged as its files change, a package's
// entries, link cycles, and a write that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <toml++/toml.h>

#include "korvex/tooling/conformance/report.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_tooling::conformance {
namespace {

namespace fs = std::filesystem;

// Worked out with an independent script: SHA-256 over, per file in path order,
// the path, a zero byte, the LF-only length as 8 little-endian bytes and the
// LF-only bytes.
constexpr std::string_view EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Digest of BASE once its paths and line ends are normalised. For example, router.toml is 23 bytes
// with CR LF but goes into the hash as 21 LF-only bytes, and its length is written as 21.
constexpr std::string_view TWO_FILES = "bcf36f87a10a2f7ca0b718514179d927cae846586cac01cf5d46b9c331746e30";
// The same two files plus notes.md holding "hello", hashed with Markdown kept. In path order
// notes.md comes first, before router.toml and scripts/main.lua.
constexpr std::string_view TWO_FILES_AND_NOTES = "d6773285192933a717e38381db2efd749c9fd374b7f85d0fd541d6c05be6844e";

// Both entries need normalising: CR LF in the first, a lone CR and a backslash path in the second.
// Each test built on BASE therefore exercises those steps too.
const std::vector<RouterFile> BASE = {
    {"router.toml", "[router]\r\nid = \"cave\"\r\n"},
    {"scripts\\main.lua", "a\rb\n"},
};

// The list is taken by value, so BASE itself stays unchanged. Extra files go at the end, which for
// names such as notes.md is not path order, so the fingerprint has to sort them itself.
std::vector<RouterFile> with(std::vector<RouterFile> files, const std::vector<RouterFile>& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

TEST(ConformanceFingerprint, Table) {
  struct Case {
    const char* name;
    std::vector<RouterFile> files;
    bool leave_out_markdown;
    std::string_view want;
  };
  // A lone conformance.toml hashes like no files at all, because the report is left out of its own
  // fingerprint. If it counted, writing the report would change the very value stored in it. That
  // holds for both settings of leave_out_markdown, while the .md rows depend on the setting.
  const std::vector<Case> cases = {
      {"no files", {}, true, EMPTY_DIGEST},
      {"only the report", {{"conformance.toml", "pass = true"}}, true, EMPTY_DIGEST},
      {"CR LF and lone CR, backslash", BASE, true, TWO_FILES},
      {"already LF and slashes",
       {{"router.toml", "[router]\nid = \"cave\"\n"}, {"scripts/main.lua", "a\nb\n"}},
       true,
       TWO_FILES},
      {"another listing order", {BASE[1], BASE[0]}, true, TWO_FILES},
      {"notes left out", with(BASE, {{"notes.md", "hello"}}), true, TWO_FILES},
      {"any letter case of .md", with(BASE, {{"MODLOG.MD", "x"}, {"docs/a.Md", "y"}, {"b.mD", "z"}}), true, TWO_FILES},
      {"notes kept", with(BASE, {{"notes.md", "hello"}}), false, TWO_FILES_AND_NOTES},
      {"the report is left out either way", with(BASE, {{"conformance.toml", "x"}}), false, TWO_FILES},
  };
  for (const Case& c : cases) EXPECT_EQ(router_files_fingerprint(c.files, c.leave_out_markdown), c.want) << c.name;
}

// The counterpart of the table above: each entry is one small change to BASE that must give a
// different fingerprint. A new exclusion or a wider normalisation that swallows one of these would
// let an edited router keep an old pass.
TEST(ConformanceFingerprint, WhatChangesIt) {
  const std::string base = router_files_fingerprint(BASE, true);
  // Two of these rest on details of the hash. "a\r\rb\n" becomes "a\n\nb\n", five bytes instead of
  // four, so a run of CRs must not collapse into one line end. An added empty file still
  // contributes its path, a zero byte and a zero length.
  const std::vector<std::vector<RouterFile>> changed = {
      with(BASE, {{"sub/conformance.toml", "pass = true"}}),  // only the top one is the report
      {BASE[0], {"other/main.lua", "a\rb\n"}},                // moved to another folder
      {BASE[0], {"scripts/main.lua", "a\r\rb\n"}},            // two line ends are not one
      {BASE[0]},                                              // removed
      with(BASE, {{"empty.txt", ""}}),                        // added, even empty
      with(BASE, {{"notes.md.txt", "x"}}),                    // not Markdown
      {BASE[0], {"scripts/main.lua", "a\rb\n "}},             // edited
  };
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(router_files_fingerprint(changed[i], true), base) << i;
}

// Sorting by path alone would leave two entries with the same path in listing order, and the
// digest would depend on it. The bytes settle the tie.
TEST(ConformanceFingerprint, EqualPathsAreOrderedByBytes) {
  const std::vector<RouterFile> a = {{"x", "1"}, {"x", "2"}};
  const std::vector<RouterFile> b = {{"x", "2"}, {"x", "1"}};
  EXPECT_EQ(router_files_fingerprint(a, true), router_files_fingerprint(b, true));
}

TEST(ConformanceReportText, HeaderThenRecordInOrder) {
  Report report{.pass = false, .files = std::string(TWO_FILES), .date = "2026-12-14", .korvex = "0.1.0"};
  report.line.push_back(conformance_line_of(passed_check_line("connects", "pid 7")));
  // The detail holds quotes, which must be escaped in the file and come back intact, and the fix
  // is given so that the test can check that no key for it is written.
  report.line.push_back(conformance_line_of(check_line_with_fix("units", "cm \"odd\"", "set units.length")));
  report.line.push_back(conformance_line_of(note_check_line("picture lag", "")));
  auto text = conformance_report_text(report);
  ASSERT_TRUE(text) << text.error();
  // The header length is pinned, so any change to its wording has to be made here as well.
  EXPECT_EQ(REPORT_HEADER.size(), 147u);
  ASSERT_TRUE(text->starts_with(REPORT_HEADER));
  const std::string body = text->substr(REPORT_HEADER.size());
  // The keys are checked by their offsets. A key that is not found gives npos, the largest value,
  // so the comparison with the next key fails. [[line]] has no next key; the parsed array further
  // down proves it is there.
  const std::size_t pass = body.find("pass = false"), files = body.find("files = "),
                    date = body.find("date = \"2026-12-14\""), korvex = body.find("korvex = \"0.1.0\""),
                    line = body.find("[[line]]");
  // Offset 0 means the record starts right after the header, with nothing between them.
  EXPECT_EQ(pass, 0u) << body;
  EXPECT_LT(pass, files);
  EXPECT_LT(files, date);
  EXPECT_LT(date, korvex);
  EXPECT_LT(korvex, line);
  EXPECT_EQ(body.find("hint"), std::string::npos) << "a fix is never stored";

  // An independent reader finds the same values.
  ::toml::table doc = ::toml::parse(*text);
  EXPECT_EQ(doc["pass"].value<bool>(), false);
  EXPECT_EQ(doc["files"].value<std::string>(), std::string(TWO_FILES));
  // as_array gives null when the value is not an array, so the pointer and the size are asserted
  // before the loop reads entries by index.
  const ::toml::array* lines = doc["line"].as_array();
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->size(), 3u);
  // The statuses appear as their stored words, so pass is "ok" here rather than "PASS". An empty
  // detail is still written out as an empty string.
  const std::vector<std::array<std::string, 3>> want = {
      {"ok", "connects", "pid 7"}, {"FAIL", "units", "cm \"odd\""}, {"note", "picture lag", ""}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const ::toml::table& t = *lines->get(i)->as_table();
    EXPECT_EQ(t["status"].value<std::string>(), want[i][0]);
    EXPECT_EQ(t["what"].value<std::string>(), want[i][1]);
    EXPECT_EQ(t["detail"].value<std::string>(), want[i][2]);
  }
  // The project's own reader must give back an equal Report, so the escaped quotes, the empty
  // detail and the order of the lines all survive the round trip.
  EXPECT_EQ(read_conformance_report(*text), report);
}

TEST(ConformanceReportText, NoLinesIsAnEmptyArray) {
  auto text = conformance_report_text(Report{.pass = true, .files = "f", .date = "d"});
  ASSERT_TRUE(text) << text.error();
  // An empty list is written out as `line = []` rather than left out. The line ends around it in
  // the search text require it to stand on a line of its own.
  EXPECT_NE(text->find("\nline = []\n"), std::string::npos) << *text;
  ::toml::table doc = ::toml::parse(*text);
  ASSERT_NE(doc["line"].as_array(), nullptr);
  EXPECT_TRUE(doc["line"].as_array()->empty());
}

TEST(ConformanceJudgement, Table) {
  // These are the two fingerprints the files would have, without and with Markdown. A report whose
  // files value equals either one is current; "cccc" or an empty value matches neither and is
  // judged Changed.
  const std::string without = "aaaa", with_md = "bbbb";
  const std::string good =
      "pass = true\nfiles = \"aaaa\"\ndate = \"2026-01-02\"\nkorvex = \"0.1.0\"\n"
      "[[line]]\nstatus = \"ok\"\nwhat = \"connects\"\ndetail = \"\"\n";
  using S = ConformanceStatus;
  struct Case {
    const char* name;
    std::optional<std::string> text;
    ConformanceStatus want;
  };
  // The checks have an order. Text that cannot be read as a report gives the default status, and
  // no date is passed on even if the text has one. Then the fingerprint is compared, and only a
  // current report is judged by its pass value, so "changed and failed" comes out as Changed.
  // Unknown keys are tolerated, but a known key of the wrong type spoils the whole report, even
  // the optional korvex.
  const std::vector<Case> cases = {
      {"passed", good, {S::Passed, "2026-01-02"}},
      {"header comments", std::string(REPORT_HEADER) + good, {S::Passed, "2026-01-02"}},
      {"failed", "pass = false\nfiles = \"aaaa\"\ndate = \"d\"", {S::Failed, "d"}},
      {"made with Markdown", "pass = true\nfiles = \"bbbb\"\ndate = \"d\"", {S::Passed, "d"}},
      {"changed", "pass = true\nfiles = \"cccc\"\ndate = \"d\"", {S::Changed, "d"}},
      {"changed and failed", "pass = false\nfiles = \"\"\ndate = \"d\"", {S::Changed, "d"}},
      {"no korvex, no line", "pass = true\nfiles = \"aaaa\"\ndate = \"d\"", {S::Passed, "d"}},
      {"a key of its own",
       "pass = true\nfiles = \"aaaa\"\ndate = \"d\"\nby = \"hand\"\n[[line]]\nstatus = \"ok\"\n"
       "what = \"w\"\nmine = 1",
       {S::Passed, "d"}},
      {"line without detail",
       "pass = true\nfiles = \"aaaa\"\ndate = \"d\"\n[[line]]\nstatus = \"ok\"\nwhat = \"w\"",
       {S::Passed, "d"}},
      {"no report", std::nullopt, {}},
      {"empty text", "", {}},
      {"no date", "pass = true\nfiles = \"aaaa\"", {}},
      {"no files", "pass = true\ndate = \"d\"", {}},
      {"no pass", "files = \"aaaa\"\ndate = \"d\"", {}},
      {"pass as text", "pass = \"true\"\nfiles = \"aaaa\"\ndate = \"d\"", {}},
      {"date as a date", "pass = true\nfiles = \"aaaa\"\ndate = 2026-01-02", {}},
      {"korvex as a number", "pass = true\nfiles = \"aaaa\"\ndate = \"d\"\nkorvex = 1", {}},
      {"line as a table", "pass = true\nfiles = \"aaaa\"\ndate = \"d\"\n[line]\nstatus = \"ok\"\nwhat = \"w\"", {}},
      {"line without what", "pass = true\nfiles = \"aaaa\"\ndate = \"d\"\n[[line]]\nstatus = \"ok\"", {}},
      {"line with a number", "pass = true\nfiles = \"aaaa\"\ndate = \"d\"\nline = [{status = \"ok\", what = 3}]", {}},
      {"repeated key", "pass = true\npass = true\nfiles = \"aaaa\"\ndate = \"d\"", {}},
      {"not TOML", "pass = true\nfiles = \"aaaa\"\ndate = \"d", {}},
      {"not UTF-8", "pass = true\nfiles = \"aaaa\"\ndate = \"\xff\"", {}},
      {"not UTF-8 in a comment", "# \xc3\npass = true\nfiles = \"aaaa\"\ndate = \"d\"", {}},
  };
  for (const Case& c : cases) {
    // An absent report stays an empty optional, which is a different input from a report with
    // empty text, though both are judged alike. The view points into the case's own string, which
    // outlives the call.
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    EXPECT_EQ(judge_conformance_report(text, without, with_md), c.want) << c.name;
  }
}

TEST(ConformanceProblemText, EachStatus) {
  // This tail is shared by the three problem messages. With no folder given, the advice names
  // routers/ followed by the router's id.
  const std::string advice =
      "run `korvex-cli router conform routers/cave` with the game running (Korvex closed), then package it again";
  using S = ConformanceStatus;
  // A passed report gives no text at all rather than an empty string, so the result itself tells
  // whether there is a problem.
  EXPECT_EQ(conformance_problem_text("cave", {S::Passed, "2026-01-02"}), std::nullopt);
  EXPECT_EQ(conformance_problem_text("cave", {S::Failed, "2026-01-02"}),
            "router `cave` failed its conformance tests (2026-01-02): fix what they said, then " + advice);
  EXPECT_EQ(conformance_problem_text("cave", {S::Changed, "2026-01-02"}),
            "router `cave` changed since its conformance tests ran (2026-01-02): " + advice);
  // Without a report there is no date, so this message has no brackets, unlike the failed and
  // changed ones.
  EXPECT_EQ(conformance_problem_text("cave", {S::Missing, ""}), "router `cave` has no conformance report: " + advice);
  // A folder given is the one the advice names.
  EXPECT_EQ(conformance_problem_text("cave", {S::Missing, ""}, "work/cave copy"),
            "router `cave` has no conformance report: run `korvex-cli router conform work/cave copy` with the game "
            "running (Korvex closed), then package it again");
}

// Creates the parent folders first, so a case can write straight into a sub-folder that does not
// exist yet, and replaces whatever the file held.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the bytes as given. In text mode Windows would write each LF as CR LF, and
  // the line-end cases would no longer test what they name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be read comes back as an empty string, which then fails the caller's check of
// the header.
std::string text_of(const fs::path& path) {
  auto bytes = korvex_platform::files::read_whole(path);
  return bytes ? *bytes : std::string();
}

// A router folder with a passing report written over its files.
fs::path tested_router(const std::string& name, bool pass = true) {
  const fs::path folder = korvex_testing::scratch_folder(name);
  put(folder / "router.toml", "[router]\r\nid = \"cave\"\r\n");
  put(folder / "router.lua", "return {}\n");
  put(folder / "notes.md", "notes\n");
  put(folder / "docs" / "world.md", "docs\n");
  // "stale" is there to be replaced: the writer works out the fingerprint from the folder and
  // ignores the one passed in.
  auto written = write_conformance_report(folder, Report{.pass = pass, .files = "stale", .date = "2026-12-14"});
  // EXPECT is needed here because the ASSERT macros return without a value and so cannot be used
  // in a function that returns a path.
  EXPECT_TRUE(written) << written.error();
  return folder;
}

TEST(ConformanceFolder, WrittenReportIsCurrent) {
  const fs::path folder = tested_router("conformance_written");
  const std::string text = text_of(folder / "conformance.toml");
  ASSERT_TRUE(text.starts_with(REPORT_HEADER)) << text;
  auto report = read_conformance_report(text);
  ASSERT_TRUE(report);
  // The stored fingerprint is the one without Markdown. It is worked out again here with the
  // report already in the folder, which only agrees because the top conformance.toml is left out.
  EXPECT_EQ(report->files, router_files_fingerprint(list_router_files(folder), true));
  EXPECT_NE(report->files, "stale");
  EXPECT_EQ(conformance_status_of_folder(folder), (ConformanceStatus{ConformanceStatus::Passed, "2026-12-14"}));
  // Written again over the earlier one, still whole.
  ASSERT_TRUE(write_conformance_report(folder, Report{.pass = false, .date = "2026-12-15"}));
  EXPECT_EQ(conformance_status_of_folder(folder), (ConformanceStatus{ConformanceStatus::Failed, "2026-12-15"}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The five are router.toml, router.lua, notes.md, docs and conformance.toml. The iterator does
  // not go into docs, so world.md is not counted.
  EXPECT_EQ(names.size(), 5u) << "no temporary file is left behind";
}

TEST(ConformanceFolder, EditsAndTheirJudgement) {
  using S = ConformanceStatus;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the edits capture nothing; each gets the folder
    // as its argument.
    void (*edit)(const fs::path&);
    ConformanceStatus::Kind want;
  };
  // Markdown edits and a CR LF to LF change leave the stored fingerprint valid. Moving router.lua
  // with the same bytes does not, since the path is hashed too, and a conformance.toml below the
  // top folder counts as an ordinary router file.
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, S::Passed},
      {"notes.md edited", [](const fs::path& f) { put(f / "notes.md", "more notes\n"); }, S::Passed},
      {"a Markdown file added", [](const fs::path& f) { put(f / "MODLOG.MD", "1.0\n"); }, S::Passed},
      {"docs Markdown removed", [](const fs::path& f) { fs::remove(f / "docs" / "world.md"); }, S::Passed},
      {"line ends made LF", [](const fs::path& f) { put(f / "router.toml", "[router]\nid = \"cave\"\n"); }, S::Passed},
      {"router.lua edited", [](const fs::path& f) { put(f / "router.lua", "return {1}\n"); }, S::Changed},
      {"a file added", [](const fs::path& f) { put(f / "extra.txt", ""); }, S::Changed},
      {"a report in a sub-folder", [](const fs::path& f) { put(f / "old" / "conformance.toml", ""); }, S::Changed},
      {"router.lua removed", [](const fs::path& f) { fs::remove(f / "router.lua"); }, S::Changed},
      {"router.lua moved", [](const fs::path& f) { fs::rename(f / "router.lua", f / "docs" / "router.lua"); },
       S::Changed},
      {"report broken", [](const fs::path& f) { put(f / "conformance.toml", "pass = "); }, S::Missing},
      {"report removed", [](const fs::path& f) { fs::remove(f / "conformance.toml"); }, S::Missing},
  };
  for (const Case& c : cases) {
    // The files and the report are written anew for each case, so each edit starts from a passing
    // report.
    const fs::path folder = tested_router("conformance_edit");
    c.edit(folder);
    const ConformanceStatus status = conformance_status_of_folder(folder);
    EXPECT_EQ(status.kind, c.want) << c.name;
    // A changed router still carries the date of its last run, which the problem text prints. A
    // missing or broken report has no date to give.
    EXPECT_EQ(status.date, c.want == S::Missing ? "" : "2026-12-14") << c.name;
  }
}

TEST(ConformanceFolder, FolderThatIsNotThere) {
  // Only the scratch folder is made; "nothing" inside it never is. Listing and judging must treat
  // that as an empty router without a report instead of throwing.
  const fs::path folder = korvex_testing::scratch_folder("conformance_absent") / "nothing";
  EXPECT_TRUE(list_router_files(folder).empty());
  EXPECT_EQ(conformance_status_of_folder(folder).kind, ConformanceStatus::Missing);
  auto written = write_conformance_report(folder, Report{.pass = true, .date = "d"});
  ASSERT_FALSE(written);
  // The error has to start with the path of the report file itself, spelled the way path_text
  // spells it, not with the folder's path.
  const std::string path = korvex_platform::files::path_text(folder / "conformance.toml");
  EXPECT_TRUE(written.error().starts_with(path + ": ")) << written.error();
  // The failed write must not create the missing folder on its way.
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ConformanceFolder, LinksAreListedOnce) {
  const fs::path folder = korvex_testing::scratch_folder("conformance_links");
  put(folder / "router.toml", "x");
  put(folder / "scripts" / "a.lua", "y");
  std::error_code error;
  // This link leads back to the folder that contains it, so a walk that followed links without
  // remembering visited folders would go on through scripts/loop/scripts/loop without end. The
  // error_code form reports a system that refuses links, and the test is then skipped instead of
  // failing by an exception.
  fs::create_directory_symlink(folder, folder / "scripts" / "loop", error);
  if (error) GTEST_SKIP() << "this system makes no directory links: " << error.message();
  fs::create_directory_symlink(folder / "scripts", folder / "again", error);
  // The target does not exist. Such a link must neither appear in the list nor cut the listing
  // short.
  fs::create_symlink(folder / "nowhere", folder / "dangling", error);
  std::vector<RouterFile> files = list_router_files(folder);
  std::vector<std::string> paths;
  for (const RouterFile& file : files) paths.push_back(file.path);
  // Listing order depends on the file system, so the paths are sorted before they are compared.
  std::sort(paths.begin(), paths.end());
  // "scripts" is listed once, as itself or through "again", whichever comes first.
  const std::vector<std::string> one = {"router.toml", "scripts/a.lua"}, other = {"again/a.lua", "router.toml"};
  EXPECT_TRUE(paths == one || paths == other) << ::testing::PrintToString(paths);
}

TEST(ConformanceFiles, PackageEntriesUnderPrefix) {
  const fs::path folder = tested_router("conformance_package");
  // The package holds files outside the cave router as well. They must not enter its fingerprint,
  // and the prefix must be cut off before hashing, or the paths would differ from those hashed in
  // the folder.
  std::vector<RouterFile> entries = {{"package.toml", "id = \"p\""}, {"routers/other/router.toml", "x"}};
  for (RouterFile& file : list_router_files(folder)) {
    entries.push_back({"routers/cave/" + file.path, std::move(file.bytes)});
  }
  using S = ConformanceStatus;
  EXPECT_EQ(conformance_status_of_files(entries, "routers/cave/"), (S{S::Passed, "2026-12-14"}));
  EXPECT_EQ(conformance_status_of_files(entries, "routers/other/").kind, S::Missing);
  // This adds a second entry with the same path as an existing one. Being Markdown, neither is
  // hashed, so the judgement stays Passed.
  entries.push_back({"routers/cave/notes.md", "changed notes"});
  EXPECT_EQ(conformance_status_of_files(entries, "routers/cave/").kind, S::Passed);
  // Even an empty file changes the fingerprint when it is not Markdown, so the same entries are
  // now judged Changed.
  entries.push_back({"routers/cave/new.lua", ""});
  EXPECT_EQ(conformance_status_of_files(entries, "routers/cave/"), (S{S::Changed, "2026-12-14"}));
}

}  // namespace
}  // namespace korvex_tooling::conformance
