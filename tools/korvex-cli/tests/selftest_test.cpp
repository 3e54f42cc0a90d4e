// `selftest`: its arguments, its check lines, and the PowerShell command that
// plays the tone (a path with apostrophes stays one quoted text).
#include <gtest/gtest.h>

#include "korvex/cli/selftest.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using test_support::run;

// Each command line goes through cli_main in-process, so a bad argument is checked in full: exit
// code 1, one error line and nothing on the output stream.
TEST(SelftestArguments, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"selftest", "--out"}, "error: --out DIR\n"},
      {{"selftest", "--mock-guest"}, "error: --mock-guest PATH\n"},
      {{"selftest", "--verbose"}, "error: unknown argument --verbose\n"},
      {{"selftest", "--out", "x", "extra"}, "error: unknown argument extra\n"},
  };
  for (const Case& c : cases) {
    auto ran = run(c.args);
    EXPECT_EQ(ran.code, 1) << c.err;
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(ran.out, "");
  }
  auto defaults = parse_selftest_args({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->mock_guest, "target\\debug\\mock-guest.exe");
  EXPECT_FALSE(defaults->out.empty());
}

TEST(SelftestLines, PaddedColumnsAndLongTextsKept) {
  EXPECT_EQ(check_line("PASS", "audio", "writes a test tone", ""),
            "PASS  audio          writes a test tone                 ");
  // The 22-character label is kept whole with one space after it, so what follows moves right by
  // 8. The step still fills its 34 columns and a space: 4 characters, then 31 spaces, before the
  // detail.
  EXPECT_EQ(check_line("skip", "a label longer than 14", "step", "d"),
            "skip  a label longer than 14 step" + std::string(31, ' ') + "d");
}

TEST(SelftestTone, ApostrophesInThePathAreDoubled) {
  EXPECT_EQ(play_tone_command("C:\\Temp\\selftest_tone.wav"),
            "(New-Object Media.SoundPlayer 'C:\\Temp\\selftest_tone.wav').PlaySync()");
  // Inside PowerShell's single quotes two apostrophes stand for one; a lone one would end the text
  // right after the O.
  EXPECT_EQ(play_tone_command("C:\\Users\\O'Brien\\it's.wav"),
            "(New-Object Media.SoundPlayer 'C:\\Users\\O''Brien\\it''s.wav').PlaySync()");
}

}  // namespace
}  // namespace korvex_cli
