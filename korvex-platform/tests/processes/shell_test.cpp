// The shell start against the real system: a helper program started with
// arguments, and a program that does not exist.
#include "korvex/platform/processes/process.hpp"

#include "korvex/base/system.hpp"

#include "support/helper.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/child_process.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;

TEST(ShellStartSystem, StartsAProgram) {
  auto folder = korvex_testing::scratch_folder("shell");
  auto counter = folder / "started by the shell";
  auto helper = korvex_testing::program_folder() / korvex_platform::testing::helper_file_name();
  std::vector<std::string> args{"touch", counter.string()};
  auto result = process::shell_start(helper.string(), args, std::chrono::seconds(10));
  ASSERT_TRUE(result) << result.error();
  // The argument with blanks arrived whole: the helper writes the file it names.
  EXPECT_TRUE(korvex_testing::eventually([&] { return std::filesystem::exists(counter); }));
}

// Windows says it by the shell's code, which has no text of its own; Linux
// by the system's text of the failure.
TEST(ShellStartSystem, MissingProgramFailsWithTheSystemsAnswer) {
  auto missing = korvex_testing::scratch_folder("shell-missing") / "no-such-program.exe";
  std::vector<std::string> args;
  auto result = process::shell_start(missing.string(), args, std::chrono::seconds(10));
  ASSERT_FALSE(result);
  const std::string file = process::shell_file(missing.string());
#ifdef _WIN32
  EXPECT_EQ(result.error(), process::couldnt_start_text(file, 2));
#else
  EXPECT_EQ(result.error(), process::couldnt_start_system_text(file, korvex_base::system::errno_text(ENOENT)));
#endif
}

}  // namespace
