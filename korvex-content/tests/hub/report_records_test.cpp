// Compatibility report lines: strict JSON types, unknown members skipped, a
// known one twice refused, nothing but white space after the object.
#include <gtest/gtest.h>

#include "korvex/content/hub/report.hpp"
#include "support/record_checks.hpp"

namespace {

using korvex_content::hub::Report;
using korvex_content::hub::report_to_json;
using korvex_content::testing::Failure;

// The fields hold values that differ from a default Report, so a member lost in writing or reading
// breaks the comparison. The quotes and the line feed in `detail` make the writer escape.
const Report FULL{.router = "yard",
                  .router_version = "1.2.0",
                  .build = "20261201",
                  .works = true,
                  .detail = "menus slow \"sometimes\"\n",
                  .korvex = "0.1.0",
                  .at = 1796083200};

TEST(ReportLine, WriterAndReader) {
  const std::string line = report_to_json(FULL);
  // Both literals are raw, so `\"` and `\n` here are the two-character JSON escapes, not the bytes
  // held in FULL.detail. The text also fixes the key order and the absence of spaces.
  EXPECT_EQ(line, R"({"router":"yard","router_version":"1.2.0","build":"20261201","works":true,)"
                  R"("detail":"menus slow \"sometimes\"\n","korvex":"0.1.0","at":1796083200})");
  // The default report checks that empty texts survive. UINT64_MAX is 18446744073709551615, the
  // largest `at` an unsigned 64-bit field holds; a detour through a double would round it. One
  // more than that is refused in LinesThatFail.
  const Report reports[] = {FULL, Report{}, Report{.router = "\xC3\xA9\t", .at = UINT64_MAX}};
  for (const Report& r : reports) {
    auto back = Report::from_json(report_to_json(r));
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, r);
  }
}

TEST(ReportLine, ReadsWhatTheRecordNamesAndSkipsTheRest) {
  // Keys come in reverse order, `extra` comes twice with different types, and white space follows
  // the brace. `detail` is absent, which an object allows.
  auto read = Report::from_json(
      " { \"at\": 0, \"korvex\": \"0.1.0\", \"extra\": {\"deep\": [1, {\"x\": null}]}, \"works\": false, "
      "\"build\": \"b\", \"router_version\": \"v\", \"router\": \"r\", \"extra\": 2 } \r\n\t ");
  ASSERT_TRUE(read) << read.error().render();
  // Members not named here keep their defaults, so the absent `detail` must equal that of a
  // default Report; `works` and `at` were read as false and 0.
  EXPECT_EQ(*read, (Report{.router = "r", .router_version = "v", .build = "b", .korvex = "0.1.0"}));

  // An array gives the fields by position: router, version, build, works, detail, korvex, at. Four
  // elements end before the required `korvex` and `at`, so this fails.
  auto array = Report::from_json(R"(["r", "v", "b", true])");
  EXPECT_FALSE(array);
  auto positional = Report::from_json(R"(["r", "v", "b", true, "d", "k", 5])");
  ASSERT_TRUE(positional) << positional.error().render();
  EXPECT_EQ(
      *positional,
      (Report{
          .router = "r", .router_version = "v", .build = "b", .works = true, .detail = "d", .korvex = "k", .at = 5}));
}

TEST(ReportLine, LinesThatFail) {
  // The head is 47 characters long and ends in a comma, so each case that uses it adds the
  // remaining members. Changing it shifts the expected columns.
  const std::string head = R"({"router":"r","router_version":"v","build":"b",)";
  // Each case gives the input, the bare message, the path of fields to the bad value, and the
  // rendered text with its position. Columns count from 1 and mark the last character read: in the
  // `"works":1` case the key ends at 54, the colon is 55 and the digit 56. A missing field is
  // noticed only at the closing brace, and a duplicate at the end of its second key.
  const Failure cases[] = {
      {head + R"("works":true,"korvex":"k"})", "missing field `at`", {}, "missing field `at` at line 1 column 73"},
      {head + R"("works":true,"at":1})", "missing field `korvex`", {}, "missing field `korvex` at line 1 column 67"},
      {R"({"at":1})", "missing field `router`", {}, "missing field `router` at line 1 column 8"},
      {head + R"("works":1,"korvex":"k","at":1})",
       "invalid type: integer `1`, expected a boolean",
       {"works"},
       "invalid type: integer `1`, expected a boolean at line 1 column 56"},
      {head + R"("works":"true","korvex":"k","at":1})",
       "invalid type: string \"true\", expected a boolean",
       {"works"},
       "invalid type: string \"true\", expected a boolean at line 1 column 61"},
      {head + R"("works":null,"korvex":"k","at":1})",
       "invalid type: null, expected a boolean",
       {"works"},
       "invalid type: null, expected a boolean at line 1 column 59"},
      {head + R"("works":true,"korvex":"k","at":1.5})",
       "invalid type: floating point `1.5`, expected u64",
       {"at"},
       "invalid type: floating point `1.5`, expected u64 at line 1 column 81"},
      {head + R"("works":true,"korvex":"k","at":1e3})",
       "invalid type: floating point `1000.0`, expected u64",
       {"at"},
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 81"},
      {head + R"("works":true,"korvex":"k","at":-1})",
       "invalid value: integer `-1`, expected u64",
       {"at"},
       "invalid value: integer `-1`, expected u64 at line 1 column 80"},
      {head + R"("works":true,"korvex":"k","at":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64",
       {"at"},
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 98"},
      {head + R"("works":true,"korvex":"k","at":"1"})",
       "invalid type: string \"1\", expected u64",
       {"at"},
       "invalid type: string \"1\", expected u64 at line 1 column 81"},
      {head + R"("works":true,"korvex":"k","at":1,"router":"again"})",
       "duplicate field `router`",
       {},
       "duplicate field `router` at line 1 column 88"},
      {head + R"("works":true,"korvex":"k","at":1} x)",
       "trailing characters",
       {},
       "trailing characters at line 1 column 82"},
      {head + R"("works":true,"korvex":"k","at":1}{})",
       "trailing characters",
       {},
       "trailing characters at line 1 column 81"},
      {R"(["r","v","b",true,"d"])",
       "invalid length 5, expected struct Report with 7 elements",
       {},
       "invalid length 5, expected struct Report with 7 elements at line 1 column 22"},
      {R"(["r","v","b",true,"d","k",1,2])", "trailing characters", {}, "trailing characters at line 1 column 29"},
      {R"("report")",
       "invalid type: string \"report\", expected struct Report",
       {},
       "invalid type: string \"report\", expected struct Report at line 1 column 8"},
  };
  korvex_content::testing::expect_failures([](std::string_view text) { return Report::from_json(text); }, cases);
  // These inputs must fail, but their messages aren't fixed here. White space alone is no record,
  // though it is accepted around one.
  for (std::string_view not_a_line : {"", "\r", "   ", "{", "nul"}) EXPECT_FALSE(Report::from_json(not_a_line));
  // An unknown member is skipped, yet its value is still parsed. The 200 brackets are balanced and
  // the required fields are present, so only the depth of nesting can make this line fail.
  EXPECT_FALSE(Report::from_json(head + R"("works":true,"korvex":"k","at":1,"x":)" + std::string(200, '[') +
                                 std::string(200, ']') + "}"));
}

}  // namespace
