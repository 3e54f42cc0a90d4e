// The pure parts of the process toolbox: crash-reporter filtering, the walk up
// a process's ancestry, the shell's file and parameter text, and the shell
// start's waiting.
#include "korvex/platform/fail.hpp"
#include "korvex/platform/processes/process.hpp"
#include "support/command_line.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

using namespace korvex_platform;
using korvex_platform::testing::parse_like_windows;
using process::ProcessEntry;

TEST(CrashReporters, NamesFoldersAndMissingPaths) {
  std::vector<ProcessEntry> snapshot{
      {"CRASHREPORTCLIENT.EXE", 1, 0},  // capitals still count
      {"UnityCrashHandler64.exe", 2, 0}, {"BsSndRpt.exe", 3, 0}, {"game.exe", 4, 0},
      {"CrashSender1403.exe", 5, 0},  // its path cannot be read
      {"BugSplatHD64.exe", 6, 0},
  };
  std::map<std::uint32_t, std::string> paths{
      {1, "d:/games/foo/Engine/Binaries/CrashReportClient.exe"},
      {2, "D:\\Games\\FooBar\\UnityCrashHandler64.exe"},
      {3, "D:\\Games\\Other\\BsSndRpt.exe"},
      {4, "D:\\Games\\Foo\\game.exe"},
      {6, "D:\\GAMES\\FOO"},
  };
  auto image_path = [&](std::uint32_t pid) -> std::optional<std::string> {
    auto it = paths.find(pid);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  };
  auto inside = process::crash_reporters_in(snapshot, image_path, std::string_view("D:\\Games\\Foo"));
  ASSERT_EQ(inside.size(), 3u);
  EXPECT_EQ(inside[0], (process::CrashReporter{"CRASHREPORTCLIENT.EXE", 1, paths[1]}));
  EXPECT_EQ(inside[1], (process::CrashReporter{"CrashSender1403.exe", 5, std::nullopt}));
  EXPECT_EQ(inside[2].pid, 6u);

  auto everywhere = process::crash_reporters_in(snapshot, image_path, std::nullopt);
  EXPECT_EQ(everywhere.size(), 5u);
}

// A made-up process tree: id -> (parent, start). Process 7 started before its
// "parent" 8: 8 took the id of 7's ended parent.
TEST(Ancestry, WalksParentsAndStopsAtReusedIds) {
  struct Known {
    std::uint32_t parent;
    std::uint64_t started;
  };
  std::map<std::uint32_t, Known> tree{
      {1, {0, 1}},   {10, {1, 100}}, {11, {10, 110}}, {12, {11, 120}}, {13, {12, 120}},  // same tick as its parent
      {7, {8, 50}},  {8, {10, 60}},                                                      // 8 started after 7
      {20, {21, 5}}, {21, {20, 5}},                                                      // a loop
      {30, {99, 9}},                                                                     // its parent is gone
  };
  // A chain longer than the walk goes: 100 -> 101 -> ... -> 200 -> 10.
  for (std::uint32_t id = 100; id < 200; ++id) tree[id] = {id + 1, 1000};
  tree[200] = {10, 900};
  auto parent_of = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto it = tree.find(pid);
    if (it == tree.end()) return std::nullopt;
    return it->second.parent;
  };
  auto stamp_of = [&](std::uint32_t pid) -> std::optional<process::ProcessStamp> {
    auto it = tree.find(pid);
    if (it == tree.end()) return std::nullopt;
    return process::ProcessStamp{pid, it->second.started};
  };
  struct Case {
    std::uint32_t pid;
    process::ProcessStamp ancestor;
    bool descends;
  };
  const Case cases[] = {
      {12, {10, 100}, true},   // grandchild
      {10, {10, 100}, true},   // the process itself
      {13, {10, 100}, true},   // a parent started in the same tick
      {12, {10, 101}, false},  // the ancestor's id now names another process
      {10, {12, 120}, false},  // ancestry goes up, not down
      {7, {10, 100}, false},   // through a parent that took an ended one's id
      {20, {1, 1}, false},     // a loop ends the walk
      {30, {1, 1}, false},     // a parent that is gone
      {99, {1, 1}, false},     // a process that is gone
      {0, {10, 100}, false},   {10, {0, 0}, false}, {150, {10, 100}, true},  // 50 steps up
      {100, {10, 100}, false},                                               // more than MAX_ANCESTRY steps up
  };
  for (const Case& c : cases)
    EXPECT_EQ(process::descends_from_with(c.pid, c.ancestor, parent_of, stamp_of), c.descends)
        << c.pid << " from " << c.ancestor.pid << "@" << c.ancestor.started;
}

TEST(ShellStart, FileText) {
  EXPECT_EQ(process::shell_file_for("steam://rungameid/42", true), "steam://rungameid/42");
  EXPECT_EQ(process::shell_file_for("C:/Games/Foo/foo.exe", true), "C:\\Games\\Foo\\foo.exe");
  EXPECT_EQ(process::shell_file_for("/opt/games/foo", false), "/opt/games/foo");
}

TEST(ShellStart, ParametersQuoteTheStandardWay) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"one", "with blank", "say \"hi\"", ""}, "one \"with blank\" \"say \\\"hi\\\"\" \"\""},
      {{"C:\\path\\"}, "C:\\path\\"},                // no quoting needed: unchanged
      {{"C:\\My Games\\"}, "\"C:\\My Games\\\\\""},  // trailing backslash doubled
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},                // backslash before a quote
      {{"x\\\\ \"", "y"}, "\"x\\\\ \\\"\" y"},       // backslashes before a blank stay single
      {{"tab\there"}, "\"tab\there\""},
      {{"a\\b c"}, "\"a\\b c\""},  // inner backslash untouched
      {{"evil\\\" --flag"}, "\"evil\\\\\\\" --flag\""},
  };
  for (const Case& c : cases) EXPECT_EQ(process::shell_parameters(c.args), c.text);
}

TEST(ShellStart, ParametersReadBackAsGiven) {
  const std::vector<std::vector<std::string>> lists = {
      {"C:\\My Games\\", "next"},
      {"evil\\\" --flag", "x"},
      {"a\\\\\"b c", "\\", "\\\\ \\"},
      {"plain", "with blank", "say \"hi\""},
  };
  for (const auto& args : lists) EXPECT_EQ(parse_like_windows(process::shell_parameters(args)), args);
}

TEST(ShellStart, OutcomeInTimeIsReturned) {
  auto opener = [](const std::string& file, const std::string&, const std::string&, const std::vector<std::string>&,
                   std::function<void()>&) -> korvex::Result<void, std::string> {
    return fail(process::couldnt_start_text(file, 2));
  };
  std::vector<std::string> args;
  auto result = process::shell_start_with(opener, "missing.exe", args, std::chrono::seconds(5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "couldn't start missing.exe (Windows code 2)");
}

TEST(ShellStart, SlowShellCountsAsStartedAfterTheLimit) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto opener = [release](const std::string&, const std::string&, const std::string&, const std::vector<std::string>&,
                          std::function<void()>&) -> korvex::Result<void, std::string> {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fail(std::string("too late"));
  };
  std::vector<std::string> args{"a"};
  auto started = std::chrono::steady_clock::now();
  auto result = process::shell_start_with(opener, "slow://x", args, std::chrono::milliseconds(50));
  auto waited = std::chrono::steady_clock::now() - started;
  release->store(true);
  EXPECT_TRUE(result);
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(ShellStart, ThreadWithoutOutcomeCountsAsStarted) {
  auto opener = [](const std::string&, const std::string&, const std::string&, const std::vector<std::string>&,
                   std::function<void()>&) -> korvex::Result<void, std::string> { throw std::runtime_error("boom"); };
  std::vector<std::string> args;
  EXPECT_TRUE(process::shell_start_with(opener, "x", args, std::chrono::seconds(5)));
}

}  // namespace
