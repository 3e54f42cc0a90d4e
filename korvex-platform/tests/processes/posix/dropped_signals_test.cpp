// Linux drops the signals a process hasn't asked for that are sent to the
// init process (pid 1 of its namespace) and to kernel threads, while kill()
// says they were sent: the toolbox refuses to stop, continue or end them
// rather than report an action that never happens.
#include "korvex/platform/processes/process.hpp"

#include "korvex/base/system.hpp"
#include "korvex/testing/kernel_thread.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

namespace process = korvex_platform::process;

TEST(DroppedSignals, AKernelThreadIsNeitherStoppedNorEndedNorContinued) {
  const auto thread = korvex_testing::a_kernel_thread();
  if (!thread) GTEST_SKIP() << "this system shows no kernel thread (a pid namespace of its own)";
  const std::string refused = korvex_base::system::errno_text(EPERM);
  struct Case {
    const char* what;
    korvex::Result<void, korvex_platform::WindowsError> result;
  };
  const Case cases[] = {
      {"suspend", process::suspend_process(*thread)},
      {"resume", process::resume_process(*thread)},
      {"terminate", process::terminate(*thread)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what << " of kernel thread " << *thread;
    EXPECT_EQ(c.result.error().text(), refused) << c.what;
  }
}

// Only the harmless signal is asked for pid 1: continuing a process that runs.
TEST(DroppedSignals, TheInitProcessIsRefused) {
  auto resumed = process::resume_process(1);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().text(), korvex_base::system::errno_text(EPERM));
}

}  // namespace
