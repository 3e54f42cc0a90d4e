// Linux: a child started with its output sent to the null device has
// /dev/null as its standard output; one that inherits has this process's.
#include "korvex/platform/processes/process.hpp"

#include "korvex/testing/child_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using korvex_platform::process::Child;
using korvex_platform::process::ChildOutput;

// An unreadable link, such as that of a process that has ended, gives an empty string, which can't
// equal "/dev/null".
std::string standard_output_of(std::uint32_t pid) {
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1", error);
  return error ? std::string() : target.string();
}

TEST(ChildOutput, NullSendsStandardOutputToTheNullDevice) {
  // The helper has to be still running when its link under /proc is read, so it is told to sleep
  // for far longer than the test takes.
  std::vector<std::string> args{"sleep", "60"};
  auto quiet = Child::start(korvex_testing::sibling_program("korvex_platform_child"), args, ChildOutput::Null);
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_EQ(standard_output_of(quiet->pid()), "/dev/null");
  auto loud = Child::start(korvex_testing::sibling_program("korvex_platform_child"), args, ChildOutput::Inherit);
  ASSERT_TRUE(loud) << loud.error().text();
  std::error_code error;
  // The expected target is read from this process, not written out, because the test run's own
  // output may be a terminal, a file or a pipe.
  EXPECT_EQ(standard_output_of(loud->pid()), std::filesystem::read_symlink("/proc/self/fd/1", error).string());
}

TEST(ChildOutput, AProgramWithoutAFolderIsSearchedInThePath) {
  // The code 3 comes from the shell's own command, so getting it back shows that "sh" was found
  // and received both arguments.
  std::vector<std::string> args{"-c", "exit 3"};
  auto shell = Child::start("sh", args);
  ASSERT_TRUE(shell) << shell.error().text();
  auto code = shell->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3u);
}

}  // namespace
