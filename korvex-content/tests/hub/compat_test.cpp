// Compatibility reports: making, writing, appending in one write, reading back
// and the games list's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "korvex/content/hub/compat.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace hub = korvex_content::hub;
namespace files = korvex_platform::files;

// Each test works in its own scratch folder, and LOCALAPPDATA points inside it, so
// `compat_reports_path()` resolves below `root_` and a test doesn't touch the reports of the user
// who runs it.
class CompatReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // `root_` has to be set first, as the variable's value is derived from it.
    root_ = korvex_testing::scratch_folder("korvex-compat");
    local_.emplace("LOCALAPPDATA", files::utf8_from_path(root_ / "local"));
  }
  void TearDown() override {
    // The overload that takes an error code doesn't throw when something can't be removed, so
    // clean-up doesn't fail a test that passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
  // Optional because its value depends on `root_`, which is known only once SetUp runs.
  std::optional<korvex_testing::ScopedVariable> local_;
};

// A fixed time, so that the `at` of a report can be compared with an exact number, 1700000000.
const auto AT = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

TEST_F(CompatReports, NewReportCutsTheDetailAndStampsTheTime) {
  // The detail's limit of 300 counts characters, not bytes: 300 of these take 900 bytes and are
  // kept whole, and a "y" after them is the 301st character and is cut.
  const std::string three_bytes = "\xE2\x82\xAC";  // one character
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += three_bytes;
  struct Case {
    std::string detail, kept;
  };
  const Case cases[] = {
      {std::string(301, 'x'), std::string(300, 'x')},
      {std::string(300, 'x'), std::string(300, 'x')},
      {euros, euros},
      {euros + "y", euros},
      {"", ""},
  };
  for (const Case& c : cases) {
    const hub::Report report = hub::new_report("r", "1.0", "sha256:00", false, c.detail, AT);
    EXPECT_EQ(report.detail, c.kept) << c.detail.size();
  }
  // `at` holds whole seconds: the extra 999 ms are dropped, not rounded up to 1700000001.
  const hub::Report report = hub::new_report("r", "1.0", "b", true, "ok", AT + std::chrono::milliseconds(999));
  EXPECT_EQ(report, (hub::Report{"r", "1.0", "b", true, "ok", "0.1.0", 1700000000}));
  // A clock set before 1970 gives 0, not a negative or wrapped count.
  const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_EQ(hub::new_report("r", "1", "b", true, "", before_1970).at, 0u);
  EXPECT_EQ(hub::compat_reports_path(), root_ / "local" / "Korvex" / "reports" / "compat.jsonl");
}

TEST_F(CompatReports, JsonLinesEscapeAndReadBack) {
  struct Case {
    std::string detail, json;
  };
  const Case cases[] = {
      {"said \"no\"\n\tthen left", "said \\\"no\\\"\\n\\tthen left"},
      {std::string("\x1F\x08\x0C\r\\/", 6), "\\u001f\\b\\f\\r\\\\/"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  // The cases share one file, so each append must keep the reports before it, in order, for the
  // reads after the loop to match.
  const fs::path path = hub::compat_reports_path();
  for (const Case& c : cases) {
    const hub::Report report = hub::new_report("r", "1.0", "b", false, c.detail, AT);
    const std::string json = hub::report_to_json(report);
    EXPECT_EQ(json, "{\"router\":\"r\",\"router_version\":\"1.0\",\"build\":\"b\",\"works\":false,\"detail\":\"" +
                        c.json + "\",\"korvex\":\"0.1.0\",\"at\":1700000000}");
    ASSERT_TRUE(hub::append_report(path, report));
  }
  const auto reports = hub::read_reports(path);
  ASSERT_EQ(reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(reports[i].detail, cases[i].detail);
  const std::string text = files::read_whole(path).value();
  // The line feed inside the first detail is written as an escape, so three reports make exactly
  // three lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST_F(CompatReports, ReadingSkipsLinesThatDontRead) {
  const fs::path path = root_ / "compat.jsonl";
  // It has no `detail`, which may be missing and then reads as empty; `at`, left out of a line
  // below, may not.
  const std::string good = R"({"router":"r","router_version":"1","build":"b","works":true,"korvex":"0.1.0","at":5})";
  // In order: a good line ending in CRLF, an empty one, one that isn't JSON, one without `at`, one
  // with `router` twice, a good object with text after it, and one with its keys in another order,
  // extra spaces and an unknown key. Only the first and the last read.
  const std::string text =
      good + "\r\n" + "\n" + "not json\n" +
      R"({"router":"r","router_version":"1","build":"b","works":true,"korvex":"0.1.0"})" + "\n" +
      R"({"router":"r","router":"s","router_version":"1","build":"b","works":true,"korvex":"","at":1})" + "\n" + good +
      " x\n" + R"( { "at" : 7, "korvex":"0.1.0", "works":false,"build":"c",)" +
      R"("router_version":"1","router":"r","extra":[1] })";
  ASSERT_TRUE(files::write_whole(path, text));
  const auto reports = hub::read_reports(path);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].detail, "");
  EXPECT_EQ(reports[0].at, 5u);
  EXPECT_EQ(reports[1].build, "c");  // the last line without its line feed
  EXPECT_TRUE(hub::read_reports(root_ / "missing.jsonl").empty());
  ASSERT_TRUE(files::write_whole(path, "\xFF\n" + good + "\n"));
  EXPECT_TRUE(hub::read_reports(path).empty());  // not UTF-8: no reports at all
}

TEST_F(CompatReports, AFileThatIsALinkIsNotRead) {
  const fs::path elsewhere = root_ / "elsewhere.jsonl";
  ASSERT_TRUE(hub::append_report(elsewhere, hub::new_report("r", "1", "b", true, "", AT)));
  // Reading the target directly gives its report, so the empty result below comes from the link
  // and not from the content.
  ASSERT_EQ(hub::read_reports(elsewhere).size(), 1u);
  if (auto made = korvex_testing::file_link(root_ / "compat.jsonl", elsewhere); !made) GTEST_SKIP() << made.error();
  EXPECT_TRUE(hub::read_reports(root_ / "compat.jsonl").empty());
}

TEST_F(CompatReports, TheLaterReportWinsAndGivesTheText) {
  const fs::path path = hub::compat_reports_path();
  // Build "b" gets two reports with the same `at`, so it is the place in the file, not the time,
  // that makes the second win.
  ASSERT_TRUE(hub::append_report(path, hub::new_report("r", "1", "b", true, "", AT)));
  ASSERT_TRUE(hub::append_report(path, hub::new_report("r", "1", "b", false, "crashed", AT)));
  ASSERT_TRUE(hub::append_report(path, hub::new_report("r", "1", "c", true, "", AT)));
  ASSERT_TRUE(hub::append_report(path, hub::new_report("r", "1", "d", false, "", AT)));
  const auto reports = hub::read_reports(path);
  struct Case {
    const char* build;
    std::string text;
  };
  // "d" broke without a detail, and its text still ends in the colon and space. "e" has no report,
  // which gives an empty text.
  const Case cases[] = {
      {"b", "Broke last time on this PC: crashed"},
      {"c", "Worked last time on this PC"},
      {"d", "Broke last time on this PC: "},
      {"e", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub::last_time_text(hub::find_report(reports, "r", "1", c.build)), c.text) << c.build;
  }
  // The router's version is part of the match: "b" was reported under version 1 only, so asking
  // for version 2 finds nothing.
  EXPECT_EQ(hub::find_report(reports, "r", "2", "b"), nullptr);
  EXPECT_EQ(hub::find_report({}, "r", "1", "b"), nullptr);
}

// What an earlier append cut short (a crash, a full disk) is left on a line of
// its own: the next report doesn't join it and reads back.
TEST_F(CompatReports, AnAppendAfterACutShortLineStandsAlone) {
  const fs::path path = hub::compat_reports_path();
  // Elsewhere `append_report` makes the missing folders itself; here the cut line has to be in
  // place before the first append.
  fs::create_directories(path.parent_path());
  // Cut inside a key and with no line feed: a report written straight after it would share its
  // line, and neither would read.
  ASSERT_TRUE(files::write_whole(path, R"({"router":"r","router_version":"1","bui)"));
  ASSERT_TRUE(hub::append_report(path, hub::new_report("r", "1", "b", true, "", AT)));
  const auto reports = hub::read_reports(path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].build, "b");
}

TEST_F(CompatReports, AppendFailuresNameWhatFailed) {
  // The folder's place is taken by a file.
  ASSERT_TRUE(files::write_whole(root_ / "reports", "x"));
  // Only some text is asked for here, while the next case also checks that the error starts with
  // the file's path.
  auto no_folder = hub::append_report(root_ / "reports" / "compat.jsonl", hub::new_report("r", "1", "b", true, "", AT));
  ASSERT_FALSE(no_folder);
  EXPECT_FALSE(no_folder.error().empty());
  // The file's place is taken by a folder.
  fs::create_directories(root_ / "folder.jsonl");
  auto not_a_file = hub::append_report(root_ / "folder.jsonl", hub::new_report("r", "1", "b", true, "", AT));
  ASSERT_FALSE(not_a_file);
  EXPECT_TRUE(not_a_file.error().starts_with(files::path_text(root_ / "folder.jsonl") + ": ")) << not_a_file.error();
}

}  // namespace
