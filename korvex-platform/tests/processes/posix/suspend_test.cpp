// A suspended process is stopped when suspend_process returns: no thread of
// it runs any more and its processor time stands still, though a stop signal
// takes effect a moment after kill() returns (each thread stops as it next
// leaves the kernel). The wait for that holds the caller no longer than its
// most, however many threads the process has. A process that has ended, but
// whose parent hasn't collected it, takes no signal and is refused; one
// whose first thread alone ended still runs and is suspended.
#include "korvex/platform/processes/process.hpp"

#include "korvex/testing/eventually.hpp"
#include "korvex/testing/timing.hpp"
#include "processes/posix/processes.hpp"
#include "support/helper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  for (int i = 0; i < 200 && thread_states(pid).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

// How many threads the process has.
std::size_t thread_count(std::uint32_t pid) {
  std::error_code error;
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  return error ? 0 : static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// Whether every thread of the process is stopped ("T").
bool all_stopped(std::uint32_t pid, std::size_t threads) {
  const std::string states = thread_states(pid);
  return states.size() == threads && states.find_first_not_of('T') == std::string::npos;
}

// The wait for a process's threads reads the clock before each look at one
// of them, so a process of more threads than it can look at in time holds
// the caller no longer than the wait's most. Judged by the processor time
// of the wait on a process of thousands of threads, all stopped already, so
// that the wait must look at every one to find none running: a whole pass
// over them is measured first, with no most, then the wait is given an
// eighth of that. It must cost well under half a pass; one that read the
// clock only between passes would cost the whole pass.
TEST(Suspend, AProcessOfManyThreadsHoldsTheCallerNoLongerThanTheMost) {
  constexpr std::size_t THREADS = 2000;
  auto child = korvex_platform::testing::start_helper({"sleepers", std::to_string(THREADS)});
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t pid = child->pid();
  ASSERT_TRUE(korvex_testing::eventually(
      [&] { return thread_count(pid) == THREADS || child->wait_for(std::chrono::milliseconds(0)); },
      std::chrono::seconds(60)));
  ASSERT_EQ(thread_count(pid), THREADS) << "the helper couldn't start its threads";
  ASSERT_TRUE(process::suspend_process(pid));
  ASSERT_TRUE(korvex_testing::eventually([&] { return all_stopped(pid, THREADS); }));

  using Clock = std::chrono::steady_clock;
  auto pass = std::chrono::nanoseconds::max();
  for (int run = 0; run < 3; ++run) {
    const auto start = korvex_testing::thread_cpu_time();
    ASSERT_TRUE(korvex_platform::posix::wait_until_still(static_cast<pid_t>(pid), Clock::time_point::max()));
    pass = std::min(pass, korvex_testing::thread_cpu_time() - start);
  }
  const auto most = pass / 8;
  const auto start = korvex_testing::thread_cpu_time();
  const auto wall = Clock::now();
  const bool still = korvex_platform::posix::wait_until_still(static_cast<pid_t>(pid), wall + most);
  const auto held = Clock::now() - wall;
  const auto used = korvex_testing::thread_cpu_time() - start;
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf(
      "  a pass over %zu threads: %.1f ms; the wait given %.1f ms held its caller %.1f ms (%.1f ms of processor "
      "time)\n",
      THREADS, ms(pass), ms(most), ms(held), ms(used));
  EXPECT_FALSE(still) << "the wait saw every thread within an eighth of a pass";
  EXPECT_LT(used, pass / 2) << "the wait went on past its most (its figures above)";
  ASSERT_TRUE(process::resume_process(pid));
  ASSERT_TRUE(process::terminate(pid));
}

// The state letter of a process's stat line (its first thread's).
char first_thread_state(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// An ended process that its parent (this one) hasn't collected yet takes no
// signal: suspending, resuming or ending it is refused, not reported done.
TEST(Suspend, AnEndedProcessIsRefused) {
  auto child = korvex_platform::testing::start_helper({"exit", "0"});
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t pid = child->pid();
  ASSERT_TRUE(korvex_testing::eventually([&] { return first_thread_state(pid) == 'Z'; }));
  struct Case {
    const char* what;
    korvex::Result<void, korvex_platform::WindowsError> result;
  };
  const Case cases[] = {
      {"suspend", process::suspend_process(pid)},
      {"resume", process::resume_process(pid)},
      {"terminate", process::terminate(pid)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what << " of an ended process";
    EXPECT_EQ(c.result.error().text(), process::REFUSED_ENDED) << c.what;
  }
  EXPECT_FALSE(process::is_alive(pid));
  EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), 0);
}

// A process whose first thread ended while another runs on shows its first
// thread's state: it is no ended process, and is suspended and resumed.
TEST(Suspend, AProcessWhoseFirstThreadEndedIsSuspended) {
  auto child = korvex_platform::testing::start_helper({"first-ends"});
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t pid = child->pid();
  ASSERT_TRUE(korvex_testing::eventually([&] { return thread_states(pid) == "ZS"; })) << thread_states(pid);
  ASSERT_TRUE(process::suspend_process(pid));
  EXPECT_EQ(thread_states(pid), "ZT");
  ASSERT_TRUE(process::resume_process(pid));
  EXPECT_TRUE(korvex_testing::eventually([&] { return thread_states(pid) == "ZS"; }));
  ASSERT_TRUE(process::terminate(pid));
}

}  // namespace
