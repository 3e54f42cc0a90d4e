// A Windows program under wine or Proton is known by the name in its first
// argument, not by wine's loader.
#include "korvex/win/process.hpp"

#include "support/helper.hpp"
#include "korvex/testing/child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

TEST(ExeName, WindowsProgramsGoByTheirFirstArgument) {
  std::string helper = (korvex_testing::program_folder() / korvex_win::testing::helper_file_name()).string();
  std::string first = "C:\\Games\\Korvex Test\\KorvexTestGame.exe";
  std::string mode = "sleep", seconds = "30";
  char* argv[] = {first.data(), mode.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
  auto pids = korvex_win::process::find_by_exe_name("korvextestgame.EXE");
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(pids) << pids.error().text();
  EXPECT_EQ(*pids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(pid)});
}

}  // namespace
