// A suspended process is stopped when suspend_process returns: no thread of
// it runs any more and its processor time stands still, though a stop signal
// takes effect a moment after kill() returns (each thread stops as it next
// leaves the kernel).
#include "korvex/platform/processes/process.hpp"

#include "support/helper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace process = korvex_platform::process;

// The states of the process's threads, one letter each ("R" running, "T"
// stopped, ...), as /proc shows them.
std::string thread_states(std::uint32_t pid) {
  std::string states;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size()) states += stat[close + 2];
  }
  return states;
}

TEST(Suspend, TheProcessIsStoppedWhenItReturns) {
  auto child = korvex_platform::testing::start_helper({"spin", "3"});
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t pid = child->pid();
  // Its three threads spinning.
  for (int i = 0; i < 200 && thread_states(pid).size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(thread_states(pid).size(), 3u);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(process::suspend_process(pid)) << round;
    const std::string states = thread_states(pid);
    EXPECT_EQ(states.find('R'), std::string::npos) << "round " << round << ": thread states " << states;
    const auto first = process::cpu_time(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto second = process::cpu_time(pid);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->count(), second->count()) << round;
    ASSERT_TRUE(process::resume_process(pid)) << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(process::terminate(pid));
}

}  // namespace
