// Child processes against the real system: the helper program started with
// arguments that need quoting on Windows, its exit code read without blocking
// and by waiting, ended on demand, and ended when its object goes; its
// standard output and error captured, within their limits, whatever it writes.
#include "korvex/base/system.hpp"
#include "korvex/platform/processes/process.hpp"

#include "support/helper.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace {

using namespace korvex_platform;
using process::Child;
using process::ChildOutput;

std::string helper_path() { return korvex_testing::sibling_program("korvex_platform_child"); }

Child start_helper(const std::vector<std::string>& args, ChildOutput output = ChildOutput::Inherit) {
  auto child = Child::start(helper_path(), args, output);
  EXPECT_TRUE(child) << child.error().text();
  return child ? std::move(*child) : Child{};
}

TEST(ChildProcess, ArgumentsArriveWhole) {
  auto file = korvex_testing::scratch_folder("child args") / "args.bin";
  const std::vector<std::string> sent = {"plain",     "two words", "",       "a\"quote",        "tail\\",
                                         "C:\\a b\\", "it's",      "%PATH%", "back\\\\\"slash", "&|<>^"};
  std::vector<std::string> args = {"args", file.string()};
  args.insert(args.end(), sent.begin(), sent.end());
  Child child = start_helper(args, ChildOutput::Null);
  auto code = child.wait();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 0u);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> got;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) break;
    got.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(got, sent);
}

TEST(ChildProcess, ExitCodeWithoutBlockingAndByWaiting) {
  Child child = start_helper({"exit", "7"});
  EXPECT_NE(child.pid(), 0u);
  ASSERT_TRUE(korvex_testing::eventually([&] { return child.exit_code().has_value(); }));
  EXPECT_EQ(child.exit_code(), 7u);
  auto code = child.wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7u);
  // Ending a child that has already ended does nothing.
  EXPECT_TRUE(child.terminate());
  EXPECT_EQ(child.exit_code(), 7u);
}

TEST(ChildProcess, TerminateEndsARunningChild) {
  Child child = start_helper({"sleep", "60"});
  EXPECT_FALSE(child.exit_code().has_value());
  auto ended = child.terminate();
  ASSERT_TRUE(ended) << ended.error().text();
  auto code = child.wait();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_NE(*code, 0u);
  EXPECT_EQ(child.exit_code(), *code);
}

TEST(ChildProcess, TerminateEndsASuspendedChild) {
  Child child = start_helper({"sleep", "60"});
  ASSERT_TRUE(process::suspend_process(child.pid()));
  ASSERT_TRUE(child.terminate());
  EXPECT_TRUE(child.wait());
}

TEST(ChildProcess, DroppingARunningChildEndsIt) {
  std::uint32_t pid = 0;
  {
    Child child = start_helper({"sleep", "60"});
    pid = child.pid();
    Child moved = std::move(child);
    EXPECT_EQ(child.pid(), 0u);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_FALSE(process::is_alive(pid));
}

TEST(ChildProcess, AMissingProgramIsTheSystemsError) {
  auto missing = korvex_testing::scratch_folder("child missing") / "no-such-program.exe";
  std::vector<std::string> none;
  auto child = Child::start(missing.string(), none);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, FILE_NOT_FOUND) << child.error().text();
  // For people: the system's own words, with the code only where the code is the system's.
#ifdef _WIN32
  EXPECT_TRUE(child.error().text().ends_with("(0x80070002)")) << child.error().text();
#else
  EXPECT_EQ(child.error().text(), korvex_base::system::errno_text(ENOENT));
#endif
}

TEST(ChildProcess, CapturesBothStreamsWithinTheirLimits) {
  struct Case {
    std::string out_bytes, err_bytes, code;
    process::CaptureLimits limits;
    std::size_t out_kept, err_kept;
    bool out_cut, err_cut;
  };
  constexpr std::size_t MB = 1 << 20;
  const Case cases[] = {
      {"5", "3", "0", {}, 5, 3, false, false},
      {"0", "0", "9", {}, 0, 0, false, false},
      // Far more than a pipe holds on both streams: neither blocks the child.
      {"1048576", "1048576", "4", {}, MB, MB, false, false},
      // A runaway child keeps only the first bytes of each stream.
      {"1048576", "1048576", "0", {MB / 4, 0}, MB / 4, 0, true, true},
      {"4096", "1", "0", {4096, 1}, 4096, 1, false, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = {"spew", c.out_bytes, c.err_bytes, c.code};
    auto run = Child::run_captured(helper_path(), args, c.limits);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exit_code, static_cast<std::uint32_t>(std::stoi(c.code))) << c.out_bytes;
    EXPECT_EQ(run->out.bytes, std::string(c.out_kept, 'o')) << c.out_bytes;
    EXPECT_EQ(run->err.bytes, std::string(c.err_kept, 'e')) << c.err_bytes;
    EXPECT_EQ(run->out.cut, c.out_cut) << c.out_bytes;
    EXPECT_EQ(run->err.cut, c.err_cut) << c.err_bytes;
  }
}

TEST(ChildProcess, ACapturedChildReadsNothingAndAMissingOneFails) {
  const std::vector<std::string> args = {"stdin"};
  auto run = Child::run_captured(helper_path(), args);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->out.bytes, "0");
  auto missing = korvex_testing::scratch_folder("child capture missing") / "no-such-program.exe";
  auto none = Child::run_captured(missing.string(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, FILE_NOT_FOUND) << none.error().text();
}

// A child's standard output sent to the null device, or to the standard
// error of the process that starts it: nothing it writes reaches that
// process's standard output. (The helper relays: it starts itself so.)
TEST(ChildProcess, ItsOutputGoesToTheNullDeviceOrToStandardError) {
  struct Case {
    const char* output;
    std::string out, err;
  };
  const Case cases[] = {
      {"null", "", "eee"},
      {"error", "", "eeeooooo"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = {"relay", c.output, "spew", "5", "3", "6"};
    auto run = Child::run_captured(helper_path(), args);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exit_code, 6u) << c.output;
    EXPECT_EQ(run->out.bytes, c.out) << c.output;
    EXPECT_EQ(run->err.bytes, c.err) << c.output;
  }
}

TEST(ChildProcess, CommandLineQuotesTheProgramAndItsArguments) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string line;
  };
  const bool backslashes = process::shell_file("a/b") == "a\\b";
  const std::string sep = backslashes ? "\\" : "/";
  const Case cases[] = {
      {"powershell", {}, "powershell"},
      {"C:/Program Files/x.exe", {"a b", "c"}, "\"C:" + sep + "Program Files" + sep + "x.exe\" \"a b\" c"},
      {"", {"x"}, "\"\" x"},
      {"p", {"it's", ""}, "p it's \"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(process::command_line(c.program, c.args), c.line) << c.program;
}

}  // namespace
