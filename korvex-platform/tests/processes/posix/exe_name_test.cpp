// A Windows program under wine or Proton is known by the name in its first
// argument, not by wine's loader. The lookup reads the arguments the kernel
// shows, which a process only has once its start is done (until then its
// argument list reads empty): the test waits for the helper to say it runs.
#include "korvex/platform/processes/process.hpp"

#include "support/helper.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

TEST(ExeName, WindowsProgramsGoByTheirFirstArgument) {
  std::string helper = (korvex_testing::program_folder() / korvex_platform::testing::helper_file_name()).string();
  const std::filesystem::path counter = korvex_testing::scratch_folder("exe-name") / "counter";
  // A name of this test's own: another run of it on the machine is no match.
  const std::string exe = "KorvexTestGame" + std::to_string(::getpid()) + ".exe";
  std::string first = "C:\\Games\\Korvex Test\\" + exe;
  std::string mode = "count", file = counter.string();
  char* argv[] = {first.data(), mode.data(), file.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
  // The helper counts once its main runs.
  const bool started = korvex_testing::eventually([&] {
    std::error_code error;
    return std::filesystem::file_size(counter, error) == 8 && !error;
  });
  std::string asked = exe;
  for (char& c : asked) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  asked.replace(asked.size() - 3, 3, "EXE");
  auto pids = korvex_platform::process::find_by_exe_name(asked);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << "the helper never started counting";
  ASSERT_TRUE(pids) << pids.error().text();
  EXPECT_EQ(*pids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(pid)});
}

}  // namespace
