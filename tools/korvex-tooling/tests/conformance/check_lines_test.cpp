// Check lines: what each constructor makes, the order pushing keeps, the pass
// rule over a table of reports, and the two sets of status words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/tooling/conformance/check_lines.hpp"

namespace korvex_tooling::conformance {
namespace {

// The three builders differ in what they fill: only the failing one takes a fix as its third text,
// while passed and noted lines get an empty fix. Whole lines are compared, so a text landing in
// the wrong field shows up.
TEST(CheckLines, ConstructorsSetStatusAndFix) {
  std::string what = "connects", detail = "pid 4120";
  const CheckLine passed = passed_check_line(what, detail);
  const CheckLine failed = check_line_with_fix("its picture arrives", "no frame in 10 s", "publish a layer");
  const CheckLine noted = note_check_line("picture lag", "only 3 frames analysed");
  what.assign("changed");  // the line owns its texts
  detail.clear();
  EXPECT_EQ(passed, (CheckLine{"connects", "pid 4120", "", CheckStatus::pass}));
  EXPECT_EQ(failed, (CheckLine{"its picture arrives", "no frame in 10 s", "publish a layer", CheckStatus::fail}));
  EXPECT_EQ(noted, (CheckLine{"picture lag", "only 3 frames analysed", "", CheckStatus::note}));
  // The numbers are pinned as well as the names. Reordering the enumerators would leave the
  // comparisons above passing but fail here.
  EXPECT_EQ(static_cast<int>(CheckStatus::pass), 0);
  EXPECT_EQ(static_cast<int>(CheckStatus::fail), 1);
  EXPECT_EQ(static_cast<int>(CheckStatus::note), 2);
}

// The names and statuses are mixed so that no sorting can pass by chance: ordering by name would
// give a, b, c, and ordering by status value would give a (0), c (1), b (2).
TEST(CheckLines, PushKeepsOrder) {
  CheckReport report;
  push_check_line(report, note_check_line("b", ""));
  push_check_line(report, passed_check_line("a", ""));
  push_check_line(report, check_line_with_fix("c", "", "x"));
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].what, "b");
  EXPECT_EQ(report[1].what, "a");
  EXPECT_EQ(report[2].what, "c");
}

TEST(CheckLines, PassRule) {
  const CheckLine ok = passed_check_line("ok", "");
  const CheckLine fail = check_line_with_fix("fail", "", "fix it");
  const CheckLine note = note_check_line("note", "");
  struct Case {
    const char* name;
    CheckReport report;
    bool passes;
  };
  // Only a fail line decides the result. A report with no lines or with nothing but notes passes,
  // and a single fail sinks it whether it stands fourth of six or last.
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"only notes", {note, note, note}, true},
      {"passes and notes", {ok, note, ok}, true},
      {"one fail among many passes", {ok, ok, ok, fail, ok, ok}, false},
      {"fail last", {ok, note, fail}, false},
      {"only a fail", {fail}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(report_passes(c.report), c.passes) << c.name;
}

TEST(CheckLines, StatusWords) {
  struct Case {
    CheckStatus status;
    const char* printed;
    const char* stored;
  };
  // Only pass has two quite different words, "PASS" printed and "ok" stored, so that row is the
  // one that catches the two functions being swapped.
  for (const Case& c : {Case{CheckStatus::pass, "PASS", "ok"}, Case{CheckStatus::fail, "FAIL", "FAIL"},
                        Case{CheckStatus::note, "note", "note"}}) {
    EXPECT_EQ(printed_status_word(c.status), c.printed);
    EXPECT_EQ(stored_status_word(c.status), c.stored);
  }
}

}  // namespace
}  // namespace korvex_tooling::conformance
