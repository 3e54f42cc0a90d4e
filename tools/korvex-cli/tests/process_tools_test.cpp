// The process commands: TARGET words, priority words, the printed forms of
// sizes and durations, SECONDS, and the commands against a real child process
// (info's lines, suspend and resume stopping and restarting its counter,
// priority and eco).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "korvex/base/system.hpp"
#include "korvex/cli/process_tools.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using korvex_platform::process::Priority;
using test_support::run;

// Checks the process commands at two levels: the parsers and printed forms directly against
// tables, and whole commands through run, which gives their exit code, output and error text.
// Target lookup is tried with a made-up lookup function first, then with real processes. Where a
// command changes a child, the effect is confirmed by another route, such as the child's counter
// file or a direct question to the platform layer. The tests share no state, so they need no order
// among themselves.
TEST(Target, WordsResolveAsNumbersOrExecutableNames) {
  // Stands in for the system's process list, so that each outcome can be had at will: one match,
  // two matches, a failed lookup, and an empty list for a name nobody runs.
  const auto find =
      [](std::string_view name) -> korvex::Result<std::vector<std::uint32_t>, korvex_platform::WindowsError> {
    if (name == "GAME.EXE" || name == "game.exe") return std::vector<std::uint32_t>{77};
    if (name == "twice.exe") return std::vector<std::uint32_t>{1234, 5678};
    if (name == "broken.exe")
      return korvex::Err<korvex_platform::WindowsError>{{korvex_platform::ACCESS_DENIED, "denied"}};
    return std::vector<std::uint32_t>{};
  };
  // An empty pid means the case must fail with exactly this error; when a pid is given, the error
  // isn't looked at.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> pid;
    std::string error;
  };
  // A word counts as a number only if it fits 32 bits, with at most one plus sign. 4294967295 is
  // the largest that fits; 4294967296 is one too many, so it is looked up as a name and the error
  // says so. Words after the first are ignored.
  const std::vector<Case> cases = {
      {{"42"}, 42, ""},
      {{"+42", "ignored"}, 42, ""},
      {{"4294967295"}, 4294967295u, ""},
      {{"-42"}, {}, "no running process named -42"},
      {{"4294967296"}, {}, "no running process named 4294967296"},
      {{"++42"}, {}, "no running process named ++42"},
      {{"GAME.EXE"}, 77, ""},
      {{"twice.exe"}, {}, "2 processes named twice.exe: [1234, 5678]; use a pid"},
      {{"broken.exe"}, {}, korvex_base::system::error_text("denied", korvex_platform::ACCESS_DENIED)},
      {{}, {}, "expected a process id or exe name"},
  };
  for (const Case& c : cases) {
    auto pid = resolve_target_with(c.args, find);
    if (c.pid) {
      ASSERT_TRUE(pid.has_value()) << pid.error();
      EXPECT_EQ(*pid, *c.pid);
    } else {
      ASSERT_FALSE(pid.has_value()) << ::testing::PrintToString(c.args);
      EXPECT_EQ(pid.error(), c.error);
    }
  }
}

TEST(Target, TwoRunningProcessesOfOneNameAreRefused) {
  // The helper under a name of this test's own: helpers of other test runs
  // on the machine go by the helper's usual name.
  const std::string name = korvex_testing::program_file_name("korvex_cli_twice_" +
                                                             std::to_string(korvex_base::system::current_process_id()));
  const fs::path program = korvex_testing::scratch_folder("cli-target-twice") / name;
  ASSERT_TRUE(fs::copy_file(test_support::sibling_helper(), program));
  auto a = korvex_testing::ChildProcess::start(program.string(), {"sleep", "30"});
  auto b = korvex_testing::ChildProcess::start(program.string(), {"sleep", "30"});
  ASSERT_TRUE(a && b);
  auto pid = resolve_target(std::vector<std::string>{name});
  ASSERT_FALSE(pid.has_value());
  EXPECT_TRUE(pid.error().starts_with("2 processes named " + name + ": [")) << pid.error();
  // Each pid is searched for on its own, so the test doesn't depend on the order in which the
  // system lists the two.
  EXPECT_NE(pid.error().find(std::to_string(a->pid())), std::string::npos);
  EXPECT_NE(pid.error().find(std::to_string(b->pid())), std::string::npos);
  EXPECT_TRUE(pid.error().ends_with("]; use a pid"));
  b->kill();
  // The second helper must be gone before the next lookup, or the name would still match two
  // processes.
  b->wait_for(std::chrono::seconds(10));
  std::string upper = name;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto one = resolve_target(std::vector<std::string>{upper});
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(*one, a->pid());
}

// Letter case is ignored, and the two-part levels may be joined or hyphenated but not written with
// a space. The last row has a two-byte UTF-8 letter in it, so it mustn't pass for "high".
TEST(PriorityWords, Table) {
  const std::vector<std::pair<std::string, std::optional<Priority>>> cases = {
      {"idle", Priority::Idle},
      {"IDLE", Priority::Idle},
      {"below", Priority::BelowNormal},
      {"BelowNormal", Priority::BelowNormal},
      {"Below-Normal", Priority::BelowNormal},
      {"normal", Priority::Normal},
      {"above", Priority::AboveNormal},
      {"abovenormal", Priority::AboveNormal},
      {"above-normal", Priority::AboveNormal},
      {"High", Priority::High},
      {"realtime", std::nullopt},
      {"", std::nullopt},
      {"below normal", std::nullopt},
      {"h\xc3\xafgh", std::nullopt},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(parse_priority_word(word), level) << word;
}

TEST(Forms, SizesDurationsAndSeconds) {
  EXPECT_EQ(megabytes_text(0), "0.0 MB");
  // A megabyte is 1048576 bytes here: 1572864 / 1048576 = 1.5.
  EXPECT_EQ(megabytes_text(1572864), "1.5 MB");
  // The ull suffix makes the product 64 bits wide; 4294967296 doesn't fit in 32.
  EXPECT_EQ(megabytes_text(1048576ull * 4096), "4096.0 MB");
  using std::chrono::nanoseconds;
  // The unit is the largest one that leaves at least 1 before the point, and trailing zeros are
  // dropped: 15,625,000 ns is under a second, so it prints as 15.625ms. Zero has no such unit and
  // prints as 0ns.
  const std::vector<std::pair<std::int64_t, std::string>> durations = {
      {1'500'000'000, "1.5s"},
      {15'625'000, "15.625ms"},
      {2'000'000'000, "2s"},
      {1'000'000'001, "1.000000001s"},
      {3'000, "3\u00b5s"},
      {3'500, "3.5\u00b5s"},
      {7, "7ns"},
      {0, "0ns"},
      {1'000'000, "1ms"},
  };
  for (const auto& [count, text] : durations) EXPECT_EQ(duration_text(nanoseconds(count)), text) << count;
  // An empty count means the word is refused. 1e10 seconds would be 10^19 ns, past the 64-bit
  // limit of about 9.22 * 10^18, and 1e400 is already too large for a double. 1e-9 is the smallest
  // step, one nanosecond.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> seconds = {
      {"1.5", 1'500'000'000},
      {"+2", 2'000'000'000},
      {"0", 0},
      {"1e-9", 1},
      {"-1", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"1e400", std::nullopt},
      {"1e10", std::nullopt},
      {"", std::nullopt},
      {"2s", std::nullopt},
      {"++2", std::nullopt},
  };
  for (const auto& [word, count] : seconds) {
    auto parsed = parse_seconds(word);
    EXPECT_EQ(parsed.has_value(), count.has_value()) << word;
    // The EXPECT above doesn't end the test on a mismatch, so both sides are checked again before
    // they are dereferenced.
    if (parsed && count) {
      EXPECT_EQ(parsed->count(), *count) << word;
    }
  }
}

TEST(ProcessCommands, ArgumentErrorsComeAfterTheTarget) {
  const std::string own = "4294967295";  // names no process, and is never looked up
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The record rows show the order of checks: SECONDS is judged before OUT.wav, so 1.5 alone gets
  // as far as the missing file name. The last two rows fail at the target itself; -42 isn't read
  // as a number but looked up as a name, and the good coordinates after it don't matter.
  const std::vector<Case> cases = {
      {{"priority", own}, "error: expected a LEVEL\n"},
      {{"priority", own, "realtime"}, "error: expected a LEVEL\n"},
      {{"eco", own, "ON"}, "error: expected on or off\n"},
      {{"eco", own}, "error: expected on or off\n"},
      {{"record", own}, "error: expected SECONDS\n"},
      {{"record", own, "-1", "a.wav"}, "error: expected SECONDS\n"},
      {{"record", own, "NaN", "a.wav"}, "error: expected SECONDS\n"},
      {{"record", own, "1e300", "a.wav"}, "error: expected SECONDS\n"},
      {{"record", own, "1.5"}, "error: expected OUT.wav\n"},
      {{"suspend", "no-such-program.exe"}, "error: no running process named no-such-program.exe\n"},
      {{"move", "-42", "1", "2"}, "error: no running process named -42\n"},
  };
  for (const Case& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// Gives 0 for a file that is missing or still too short, so callers that poll simply try again.
// The bytes are copied with memcpy because the buffer needn't be aligned for a 64-bit read.
std::uint64_t read_counter(const fs::path& file) {
  auto bytes = korvex_platform::files::read_whole(file);
  std::uint64_t counter = 0;
  if (bytes && bytes->size() >= sizeof counter) std::memcpy(&counter, bytes->data(), sizeof counter);
  return counter;
}

TEST(ProcessCommands, SuspendStopsTheChildsCounterAndResumeRunsItAgain) {
  fs::path counter = korvex_testing::scratch_folder("cli-suspend") / "counter";
  auto child = test_support::start_helper({"count", counter.string()});
  ASSERT_TRUE(child.has_value()) << child.error();
  const std::string pid = std::to_string(child->pid());
  // The counter must be seen running first; otherwise a child that never started counting would
  // pass as suspended.
  ASSERT_TRUE(korvex_testing::eventually([&] { return read_counter(counter) > 5; }));

  auto suspended = run({"suspend", pid});
  ASSERT_EQ(suspended.code, 0) << suspended.err;
  EXPECT_EQ(suspended.out, "");
  // Stopped: the counter holds still over a span in which it would have moved many times.
  std::uint64_t held = 0;
  // Two readings 100 ms apart must agree, and the pair is retried until they do. held is set from
  // inside, so the value that stood still is the base for the check after resume.
  ASSERT_TRUE(korvex_testing::eventually([&] {
    std::uint64_t before = read_counter(counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held = read_counter(counter);
    return held == before;
  }));
  auto resumed = run({"resume", pid});
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  // Asks for more than five steps past the held value, so a single late write wouldn't pass as
  // running again.
  EXPECT_TRUE(korvex_testing::eventually([&] { return read_counter(counter) > held + 5; }));
}

TEST(ProcessCommands, InfoPrintsItsLinesAndPriorityAndEcoChangeTheChild) {
  auto child = test_support::start_helper({"sleep", "60"});
  ASSERT_TRUE(child.has_value()) << child.error();
  const std::string pid = std::to_string(child->pid());

  auto set = run({"priority", pid, "Below-Normal"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "");
  // Asks the platform layer directly, so the command isn't judged by its own word; it printed
  // nothing anyway.
  EXPECT_EQ(korvex_platform::process::get_priority(child->pid()).value(), Priority::BelowNormal);
  // Efficiency mode and the GPU memory figures as far as the system has them
  // (wine has neither): the command gives what the platform layer gives.
  for (const std::string word : {"on", "off"}) {
    // The direct call comes first and its outcome becomes the expectation: no error text if it
    // worked, the same error if it didn't.
    auto direct = korvex_platform::process::set_eco_qos(child->pid(), word == "on");
    auto eco = run({"eco", pid, word});
    EXPECT_EQ(eco.err, direct ? "" : "error: " + direct.error().text() + "\n");
  }
  auto info = run({"info", pid});
  // Without GPU memory figures, info fails as a whole and prints none of its other lines, so there
  // is nothing left to check below.
  if (auto gpu = korvex_platform::process::gpu_memory(child->pid()); !gpu) {
    EXPECT_EQ(info.err, "error: " + gpu.error().text() + "\n");
    EXPECT_EQ(info.out, "");
    return;
  }
  ASSERT_EQ(info.code, 0) << info.err;
  std::vector<std::string> lines;
  std::istringstream in(info.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The count is asserted, which ends the test on a mismatch, because the lines are indexed next.
  ASSERT_EQ(lines.size(), 6u) << info.out;
  EXPECT_EQ(lines[0], "process " + pid);
  EXPECT_TRUE(lines[1].starts_with("  RAM: working set ") && lines[1].ends_with(" MB")) << lines[1];
  EXPECT_NE(lines[1].find(" MB, private "), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("  GPU memory: dedicated ") && lines[2].ends_with(" MB")) << lines[2];
  // The closing s fits every unit a duration can print with: ns, µs, ms and s.
  EXPECT_TRUE(lines[3].starts_with("  CPU time: ") && lines[3].ends_with("s")) << lines[3];
  // The name is printed in its one fixed form, however the word was spelled when the priority was
  // set.
  EXPECT_EQ(lines[4], "  priority: BelowNormal");
  EXPECT_EQ(lines[5], "  window: none");
}

TEST(ProcessCommands, AProcessIdThatNamesNoProcessFailsWithTheSystemsText) {
  auto child = test_support::start_helper({"exit", "0"});
  ASSERT_TRUE(child.has_value());
  std::uint32_t gone = child->pid();
  // On Linux, waiting also collects the ended child, and only then does its pid name no process.
  child->wait_for(std::chrono::seconds(20));
#ifdef _WIN32
  // The ended helper's process object lives on while its handle is held, and
  // wine suspends and resumes such an object without complaint.
  const std::vector<const char*> commands{"info"};
#else
  const std::vector<const char*> commands{"info", "suspend", "resume"};
#endif
  for (const char* command : commands) {
    auto ran = run({command, std::to_string(gone)});
    EXPECT_EQ(ran.code, 1) << command;
    EXPECT_EQ(ran.out, "") << command;
#ifdef _WIN32
    EXPECT_TRUE(ran.err.starts_with("error: ") && ran.err.find("0x") != std::string::npos)
        << command << ": " << ran.err;
#else
    // The system's words alone: a Windows code means nothing here.
    EXPECT_EQ(ran.err, "error: " + korvex_base::system::errno_text(ESRCH) + "\n") << command;
#endif
  }
}

#ifndef _WIN32
// The state letter of a process's stat line.
char state_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The program name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the last one marks its end. In "12 (a) b) Z 1" the letter Z is two places after it.
  const std::size_t close = stat.rfind(')');
  // Gives '?' when the file couldn't be read or the line is cut short, which matches no state a
  // caller waits for.
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A process that takes no signal is refused with a sentence and exit code 1
// rather than reported stopped: the init process, and one that has ended but
// that its parent (here this program) hasn't collected yet.
TEST(ProcessCommands, AProcessThatTakesNoSignalIsRefused) {
  auto child = test_support::start_helper({"exit", "0"});
  ASSERT_TRUE(child.has_value());
  const std::string ended = std::to_string(child->pid());
  // Polls the state instead of calling wait_for, which would collect the child and take away the
  // very state the test needs.
  ASSERT_TRUE(korvex_testing::eventually([&] { return state_of(child->pid()) == 'Z'; }));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Init is refused for lack of permission, with the system's own words; the ended child gets the
  // platform layer's sentence instead, for suspend and resume alike.
  const Case cases[] = {
      {{"suspend", "1"}, korvex_base::system::errno_text(EPERM)},
      {{"suspend", ended}, std::string(korvex_platform::process::REFUSED_ENDED)},
      {{"resume", ended}, std::string(korvex_platform::process::REFUSED_ENDED)},
  };
  for (const Case& c : cases) {
    auto ran = run(c.args);
    EXPECT_EQ(ran.code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(ran.out, "") << c.args[0] << " " << c.args[1];
    EXPECT_EQ(ran.err, "error: " + c.error + "\n") << c.args[0] << " " << c.args[1];
  }
  // The commands mustn't have collected the child: it is still in state Z, and its exit code is
  // still there for the wait that follows.
  EXPECT_EQ(state_of(child->pid()), 'Z');
  EXPECT_EQ(child->wait_for(std::chrono::seconds(20)), 0);
}
#endif

}  // namespace
}  // namespace korvex_cli
