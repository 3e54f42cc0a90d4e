// The shared test support itself: scratch folders, waiting with a deadline,
// program lookup, a child process that cannot start, the wait for a child's
// run by its work, a request through the loopback server, the code blocks
// and headings of a document, and a thread's processor time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/doc_examples.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/faults.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"

namespace {

TEST(Scratch, EachCallGivesAFreshEmptyFolder) {
  const auto first = korvex_testing::scratch_folder("same");
  const auto second = korvex_testing::scratch_folder("same");
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::filesystem::is_directory(first));
  EXPECT_TRUE(std::filesystem::is_empty(second));
  EXPECT_EQ(first.filename(), "same");
}

TEST(DocExamples, BlocksWithTheirWordsAndLines) {
  const std::string text =
      "# Title\n\n```toml router\n[router]\n```\n\n## `[[block.content]]` here\n"
      "```lua device door\n# not a heading\nlog(1)\n```\n```\nplain\n```\n";
  auto examples = korvex_testing::markdown_examples(text, "doc.md");
  ASSERT_TRUE(examples) << examples.error();
  ASSERT_EQ(examples->size(), 3u);
  EXPECT_EQ((*examples)[0].line, 3u);
  EXPECT_EQ((*examples)[0].language + "/" + (*examples)[0].kind, "toml/router");
  EXPECT_EQ((*examples)[0].text, "[router]\n");
  EXPECT_EQ((*examples)[1].name, "door");
  EXPECT_EQ((*examples)[1].text, "# not a heading\nlog(1)\n");
  EXPECT_EQ((*examples)[2].language, "");
  EXPECT_EQ(korvex_testing::where((*examples)[0]), "doc.md:3 (toml router)");
  EXPECT_EQ(korvex_testing::markdown_headings(text), (std::vector<std::string>{"Title", "[[block.content]] here"}));
  EXPECT_EQ(korvex_testing::heading_anchor("[[block.content]] here"), "blockcontent-here");
  EXPECT_EQ(korvex_testing::heading_anchor("Sleep and stage mode"), "sleep-and-stage-mode");

  auto unclosed = korvex_testing::markdown_examples("text\n```lua\nlog(1)\n", "doc.md");
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error(), "doc.md:2: the code block isn't closed");
}

TEST(Eventually, HoldsOnceTheConditionDoesAndGivesUpAtTheLimit) {
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(korvex_testing::eventually([&] { return flag.load(); }));
  setter.join();
  EXPECT_FALSE(korvex_testing::eventually([] { return false; }, std::chrono::milliseconds(20)));
}

// A thread's processor time grows with its own work, and hardly while it
// waits (Windows counts it in ticks of 16 ms at most).
TEST(ThreadCpuTime, CountsTheThreadsWorkNotItsWaiting) {
  using namespace std::chrono_literals;
  const auto start = korvex_testing::thread_cpu_time();
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (korvex_testing::thread_cpu_time() - start < 100ms) ASSERT_LT(std::chrono::steady_clock::now(), give_up);
  const auto busy = korvex_testing::thread_cpu_time();
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  EXPECT_EQ(never.wait_for(lock, 200ms), std::cv_status::timeout);
  EXPECT_LT(korvex_testing::thread_cpu_time() - busy, 50ms);
  // Another thread's work is not this one's.
  std::thread([] {
    const auto own = korvex_testing::thread_cpu_time();
    while (korvex_testing::thread_cpu_time() - own < 100ms) {
    }
  }).join();
  EXPECT_LT(korvex_testing::thread_cpu_time() - busy, 50ms);
}

TEST(ChildProcess, SiblingsLieInTheProgramsFolder) {
  const std::filesystem::path sibling = korvex_testing::sibling_program("other");
  EXPECT_EQ(sibling.parent_path(), korvex_testing::program_folder());
  EXPECT_EQ(sibling.filename().string(), korvex_testing::program_file_name("other"));
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("no_such_program"), {"x"});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("no_such_program"), std::string::npos) << child.error();
}

TEST(ChildProcess, AnEmptyObjectHasNothingToWaitFor) {
  korvex_testing::ChildProcess none;
  EXPECT_EQ(none.pid(), 0u);
  EXPECT_EQ(none.wait_for(std::chrono::milliseconds(0)), 0);
}

// A tree begins with its own process, whose processor time grows as it
// works; a process that isn't there has no tree.
TEST(ProcessTree, BeginsWithItsProcessAndCountsItsWork) {
  using namespace std::chrono_literals;
  const std::uint32_t self = korvex_base::system::current_process_id();
  const auto before = korvex_testing::process_tree(self);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before[0].pid, self);
  korvex_testing::TreeProgress progress(self);
  progress.worked();
  const auto start = korvex_testing::thread_cpu_time();
  while (korvex_testing::thread_cpu_time() - start < 100ms) {
  }
  EXPECT_GE(progress.worked(), 50ms);
  EXPECT_GE(progress.cpu(), before[0].cpu + 50ms);
  const auto after = korvex_testing::process_tree(self);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].started, before[0].started);
  EXPECT_TRUE(korvex_testing::process_tree(0xFFFFFFF0u).empty());
}

#ifndef _WIN32
// The runs below are shell scripts (Linux), their processor time read by the
// shell from /proc in clock ticks of 10 ms.

// Whether a process is gone, or ended and only waiting for its parent to read its end.
bool ended(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
}

// The processes of a child's tree, once it holds `count` of them.
std::vector<korvex_testing::TreeProcess> tree_of(const korvex_testing::ChildProcess& child, std::size_t count) {
  std::vector<korvex_testing::TreeProcess> tree;
  korvex_testing::eventually([&] { return (tree = korvex_testing::process_tree(child.pid())).size() >= count; });
  return tree;
}

// A run whose processes all sleep on something that never comes is judged
// stuck by its stillness, well before its most, and ended with its tree.
TEST(WaitWhileWorking, ARunWhoseTreeStandsStillIsEndedWithIt) {
  using namespace std::chrono_literals;
  auto child = korvex_testing::ChildProcess::start("/bin/sh", {"-c", "sleep 1000 & wait"});
  ASSERT_TRUE(child) << child.error();
  const auto tree = tree_of(*child, 2);
  ASSERT_EQ(tree.size(), 2u);
  const korvex_testing::RunEnd end = child->wait_while_working({1s, 120s});
  EXPECT_FALSE(end.exit_code);
  EXPECT_EQ(end.verdict.rfind("no process of its tree used processor time for ", 0), 0u) << end.verdict;
  EXPECT_NE(end.verdict.find("(2 processes, "), std::string::npos) << end.verdict;
  for (const auto& process : tree)
    EXPECT_TRUE(korvex_testing::eventually([&] { return ended(process.pid); })) << process.pid << " outlived its run";
}

// A run whose own process waits while the one it started works, for many
// times its stillness, is waited for to its end: the work of any process of
// the tree counts, however slowly a busy machine lets it go.
TEST(WaitWhileWorking, ARunWhoseTreeWorksIsWaitedForToItsEnd) {
  using namespace std::chrono_literals;
  // Works until its own processor time reaches 3 s (fields 14 and 15 of its stat line).
  const std::string work =
      "while :; do read -r line < /proc/$$/stat; set -- $line; "
      "[ $(( ${14} + ${15} )) -ge 300 ] && exit 0; done";
  auto child = korvex_testing::ChildProcess::start("/bin/sh", {"-c", "sh -c '" + work + "'; exit 7"});
  ASSERT_TRUE(child) << child.error();
  const korvex_testing::RunEnd end = child->wait_while_working({1s, 600s});
  EXPECT_EQ(end.exit_code, 7) << end.verdict;
  EXPECT_EQ(end.verdict, "");
}

// A run whose tree uses a mere trickle of processor time (a process that
// naps and wakes, as one spinning on a lock it never gets yields and
// yields) is judged stuck once it used no more than its least in a stretch.
// Each wake works until the system counts its processor time a tick further
// (read back from /proc), so the tree's time grows a little in every
// stretch however coarsely the system counts it: a run that did no more
// than wake would read as using none, which is stillness, not a trickle.
// Taken for work, the trickle would be waited for to the run's most.
TEST(WaitWhileWorking, ARunThatUsesATrickleIsEndedAsStuck) {
  using namespace std::chrono_literals;
  const std::string ticks = "read -r line < /proc/$$/stat; set -- $line; ";
  const std::string trickle = "while :; do " + ticks + "at=$(( ${14} + ${15} )); while " + ticks +
                              "[ $(( ${14} + ${15} )) -le $at ]; do :; done; sleep 1; done";
  auto child = korvex_testing::ChildProcess::start("/bin/sh", {"-c", trickle});
  ASSERT_TRUE(child) << child.error();
  const korvex_testing::RunEnd end = child->wait_while_working({3s, 30s, 500ms});
  EXPECT_FALSE(end.exit_code);
  EXPECT_EQ(end.verdict.rfind("its tree used ", 0), 0u) << end.verdict;
  EXPECT_NE(end.verdict.find(", no more than a stuck run does ("), std::string::npos) << end.verdict;
  EXPECT_TRUE(korvex_testing::eventually([&] { return ended(child->pid()); }));
}

// A run that works without end is ended at its most.
TEST(WaitWhileWorking, ARunThatNeverEndsIsEndedAtItsMost) {
  using namespace std::chrono_literals;
  auto child = korvex_testing::ChildProcess::start("/bin/sh", {"-c", "while :; do :; done"});
  ASSERT_TRUE(child) << child.error();
  const korvex_testing::RunEnd end = child->wait_while_working({60s, 2s});
  EXPECT_FALSE(end.exit_code);
  EXPECT_EQ(end.verdict.rfind("it ran for ", 0), 0u) << end.verdict;
  EXPECT_NE(end.verdict.find(", its most, still working (1 process, "), std::string::npos) << end.verdict;
  EXPECT_TRUE(korvex_testing::eventually([&] { return ended(child->pid()); }));
}

#endif

TEST(LoopbackServer, AnswersARequestAndKeepsIt) {
  korvex_testing::LoopbackServer server([](const korvex_testing::HttpRequest&, korvex_testing::Connection& c) {
    c.send(korvex_testing::response(200, "hello"));
  });
  EXPECT_EQ(server.address("/a"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a");
  const auto socket = korvex_testing::net::connect_loopback(server.port());
  ASSERT_NE(socket, korvex_testing::net::NO_SOCKET);
  const std::string request = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(korvex_testing::net::send_all(socket, request.data(), request.size()));
  std::string answer;
  char buffer[512];
  for (;;) {
    const long n = korvex_testing::net::receive(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.ends_with("hello")) break;
  }
  korvex_testing::net::close(socket);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("hello")) << answer;
  EXPECT_EQ(server.last_request().method, "GET");
  EXPECT_EQ(server.last_request().path, "/page");
}

TEST(ScopedVariable, SetsRemovesAndGivesBack) {
  const std::string name = "KORVEX_TESTING_SCOPED";
  korvex_testing::write_variable(name, "before");
  {
    korvex_testing::ScopedVariable empty(name, "");
    EXPECT_EQ(korvex_testing::read_variable(name), std::optional<std::string>(""));
    {
      korvex_testing::ScopedVariable gone(name, std::nullopt);
      EXPECT_EQ(korvex_testing::read_variable(name), std::nullopt);
    }
    EXPECT_EQ(korvex_testing::read_variable(name), std::optional<std::string>(""));
  }
  EXPECT_EQ(korvex_testing::read_variable(name), std::optional<std::string>("before"));
  korvex_testing::write_variable(name, std::nullopt);
}

TEST(FileSizeLimit, WritesPastTheLimitFailUntilItEnds) {
  const auto folder = korvex_testing::scratch_folder("file-size-limit");
  const std::string text(64, 'x');
  {
    auto limit = korvex_testing::FileSizeLimit::start(16);
    if (!limit) GTEST_SKIP() << limit.error();
    std::ofstream out(folder / "cut.txt", std::ios::binary);
    out << text << std::flush;
    EXPECT_FALSE(out.good());
  }
  EXPECT_EQ(std::filesystem::file_size(folder / "cut.txt"), 16u);
  std::ofstream whole(folder / "whole.txt", std::ios::binary);
  whole << text << std::flush;
  EXPECT_TRUE(whole.good());
}

}  // namespace
