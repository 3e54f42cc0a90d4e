// The program's command line, as a person or the command-line tool starts it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "korvex/mock_guest/options.hpp"
#include "posix/run_program.hpp"

namespace korvex_mock_guest {
namespace {

using testing::run_program;
using testing::temp_path;

// Arguments are taken in order and help ends the run at once: the valid `--fps 30` before it
// changes nothing, and `--bogus` after it is not reported. With the two swapped, as in the first
// case of the next test, the error wins.
TEST(Program, HelpPrintsTheUsageAndEndsWithZero) {
  for (const char* help : {"-h", "--help"}) {
    auto run = run_program({"--fps", "30", help, "--bogus"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, USAGE);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Program, BadCommandLinesStopWith101) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message must be the whole of stderr, final newline included. `1,2` splits into two pieces
  // where a vector needs three, and the log path fails because its folder is missing.
  const Case cases[] = {
      {{"--bogus", "-h"}, "unknown argument --bogus\n"},
      {{"--standalone", "--frames"}, "--frames needs a value\n"},
      {{"--fps", "fast"}, "--fps: invalid float literal\n"},
      {{"--cube", "1,2"}, "index out of bounds: the value has 2 of its 3 pieces\n"},
      {{"--log", "/nonexistent-folder/x.log"}, "--log /nonexistent-folder/x.log: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto run = run_program(c.args);
    EXPECT_EQ(run.exit_code, 101) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

TEST(Program, StandaloneDrawsItsFramesAndEnds) {
  std::string first = temp_path("first.log"), second = temp_path("second.log");
  auto run = run_program({"--standalone", "--no-window", "--frames", "3", "--game-id", "test.standalone", "--log",
                          first, "--log", second});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The log is compared whole, so it holds just these two lines. Stdout has more, and is only
  // searched, because the text after `rendering on ` is left open.
  std::string expected_log =
      "[mock-guest] standalone: rendering without Korvex\n"
      "[mock-guest] published 3 frames; done\n";
  EXPECT_NE(run.out.find("[mock-guest] connected to Korvex as `test.standalone`, rendering on "), std::string::npos);
  EXPECT_NE(run.out.find("(Korvex gave no GPU; using the high-performance one)\n"), std::string::npos);
  EXPECT_NE(run.out.find("[mock-guest] layer textures 1280x720, generation 1\n"), std::string::npos);
  EXPECT_NE(run.out.find("[mock-guest] published 3 frames; done\n"), std::string::npos);
  std::stringstream log;
  log << std::ifstream(first).rdbuf();
  EXPECT_EQ(log.str(), expected_log);
  // With `--log` given twice, both files are created but the lines go to the first. The second
  // must exist and be empty, so the first peek already meets the end.
  std::ifstream unused(second);
  EXPECT_TRUE(unused.good());
  EXPECT_EQ(unused.peek(), std::char_traits<char>::eof());
}

// A limit of 0 still publishes one frame, and does not mean "no limit": without an end,
// run_program would wait forever.
TEST(Program, FrameLimitZeroEndsAfterTheFirstFrame) {
  auto run = run_program({"--standalone", "--no-window", "--frames", "0"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("[mock-guest] published 1 frames; done\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace korvex_mock_guest
