#include "korvex/platform/processes/process.hpp"

#include "korvex/base/system.hpp"
#include "korvex/protocol/shm.hpp"
#include "support/helper.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace korvex_platform;
using korvex_testing::eventually;

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

TEST(Process, ListFindsChildWithItsParent) {
  auto child = korvex_platform::testing::start_helper({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  auto entries = process::list_processes();
  ASSERT_TRUE(entries) << entries.error().text();
  auto found = std::find_if(entries->begin(), entries->end(),
                            [&](const process::ProcessEntry& e) { return e.pid == child->pid(); });
  ASSERT_NE(found, entries->end());
  EXPECT_EQ(found->exe, korvex_platform::testing::helper_file_name());
  EXPECT_EQ(found->parent_pid, korvex_base::system::current_process_id());
}

TEST(Process, FindByExeNameIgnoresAsciiCaseOnly) {
  auto child = korvex_platform::testing::start_helper({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  auto pids = process::find_by_exe_name(upper(korvex_platform::testing::helper_file_name()));
  ASSERT_TRUE(pids) << pids.error().text();
  EXPECT_NE(std::find(pids->begin(), pids->end(), child->pid()), pids->end());

  std::vector<process::ProcessEntry> snapshot{
      {"Spiel\xC3\xA4.exe", 10, 1}, {"spiel\xC3\xA4.EXE", 11, 1}, {"other.exe", 12, 1}};
  EXPECT_EQ(process::pids_by_exe_name(snapshot, "SPIEL\xC3\xA4.exe"), (std::vector<std::uint32_t>{10, 11}));
  EXPECT_TRUE(process::pids_by_exe_name(snapshot, "SPIEL\xC3\x84.exe").empty());  // A-umlaut in capitals
}

TEST(Process, IsAliveFollowsTheChild) {
  auto child = korvex_platform::testing::start_helper({"exit", "0"});
  ASSERT_TRUE(child) << child.error();
  std::uint32_t pid = child->pid();
  ASSERT_TRUE(child->wait_for(std::chrono::seconds(10)));
  // The child has ended but has not been collected yet on Linux, or its object
  // is still held by our handle on Windows: either way it is not running.
  EXPECT_FALSE(process::is_alive(pid));
  EXPECT_TRUE(process::is_alive(korvex_base::system::current_process_id()));
  EXPECT_FALSE(process::is_alive(0));
  EXPECT_FALSE(process::is_alive(0xFFFFFFF0u));
}

TEST(Process, ImagePathAndModulesOfAChild) {
  auto child = korvex_platform::testing::start_helper({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  auto path = process::image_path(child->pid());
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with(korvex_platform::testing::helper_file_name())) << *path;
  EXPECT_FALSE(process::module_names(korvex_base::system::current_process_id()).empty());
  EXPECT_FALSE(process::image_path(0xFFFFFFF0u));
  EXPECT_TRUE(process::module_names(0xFFFFFFF0u).empty());
}

std::uint64_t read_counter(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t value = 0;
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return in ? value : 0;
}

TEST(Process, SuspendStopsAndResumeRestartsTheChild) {
  auto folder = korvex_testing::scratch_folder("suspend");
  auto counter = folder / "counter";
  auto child = korvex_platform::testing::start_helper({"count", counter.string()});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return read_counter(counter) > 2; }));

  ASSERT_TRUE(process::suspend_process(child->pid()));
  // Once suspended, the counter stops: wait until two readings 100 ms apart agree.
  std::uint64_t stopped_at = 0;
  ASSERT_TRUE(eventually([&] {
    std::uint64_t before = read_counter(counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopped_at = read_counter(counter);
    return before == stopped_at;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_counter(counter), stopped_at);

  ASSERT_TRUE(process::resume_process(child->pid()));
  EXPECT_TRUE(eventually([&] { return read_counter(counter) > stopped_at + 2; }));
}

TEST(Process, OperationsOnAMissingProcessFail) {
  constexpr std::uint32_t NO_SUCH_PID = 0x7FFFFFF0u;
  for (auto result : {process::suspend_process(NO_SUCH_PID), process::resume_process(NO_SUCH_PID),
                      process::set_priority(NO_SUCH_PID, process::Priority::Normal),
                      process::set_eco_qos(NO_SUCH_PID, true), process::terminate(NO_SUCH_PID)}) {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().code, 0u);
    EXPECT_FALSE(result.error().text().empty());
  }
  EXPECT_FALSE(process::memory_usage(NO_SUCH_PID));
  EXPECT_FALSE(process::cpu_time(NO_SUCH_PID));
}

TEST(Process, RefusesIdZeroAndItsOwnId) {
  const std::uint32_t self = korvex_base::system::current_process_id();
  struct Case {
    const char* what;
    korvex::Result<void, WindowsError> result;
    std::string_view description;
  };
  Case cases[] = {
      {"suspend 0", process::suspend_process(0), process::REFUSED_PID_ZERO},
      {"suspend self", process::suspend_process(self), process::REFUSED_OWN_PID},
      {"resume 0", process::resume_process(0), process::REFUSED_PID_ZERO},
      {"priority 0", process::set_priority(0, process::Priority::Idle), process::REFUSED_PID_ZERO},
      {"priority self", process::set_priority(self, process::Priority::Idle), process::REFUSED_OWN_PID},
      {"eco 0", process::set_eco_qos(0, true), process::REFUSED_PID_ZERO},
      {"eco self", process::set_eco_qos(self, true), process::REFUSED_OWN_PID},
      {"terminate 0", process::terminate(0), process::REFUSED_PID_ZERO},
      {"terminate self", process::terminate(self), process::REFUSED_OWN_PID},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().code, INVALID_PARAMETER) << c.what;
    EXPECT_EQ(c.result.error().text(), korvex_base::system::error_text(c.description, INVALID_PARAMETER)) << c.what;
  }
}

// On Linux a thread's id names its whole process (kill() takes it as a pid):
// the toolbox refuses the ids of its own process's threads as it refuses its
// own id, and never stops, slows or ends itself through one. The helper acts
// on one of its own threads and says what the toolbox answered.
TEST(Process, RefusesTheIdsOfItsOwnThreads) {
  const auto folder = korvex_testing::scratch_folder("own thread");
  for (const char* op : {"suspend", "resume", "priority", "eco", "terminate"}) {
    const auto answer = folder / op;
    auto child = korvex_platform::testing::start_helper({"own-thread", op, answer.string()});
    ASSERT_TRUE(child) << child.error();
    const auto code = child->wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value()) << op << ": the helper didn't end (stopped by its own " << op << "?)";
    EXPECT_EQ(*code, 0) << op << ": the helper was ended (by its own " << op << "?)";
    std::ifstream in(answer, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, korvex_base::system::error_text(process::REFUSED_OWN_PID, INVALID_PARAMETER)) << op;
  }
}

TEST(Process, PriorityAndTerminate) {
  auto child = korvex_platform::testing::start_helper({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  // From the highest level down: lowering a priority needs no privilege. Raising
  // one above normal does on Linux (Windows grants it to every user), so there
  // an ordinary user's High and AboveNormal are refused as access denied.
  constexpr std::uint32_t ACCESS_DENIED = 0x80070005;
  for (auto level : {process::Priority::High, process::Priority::AboveNormal, process::Priority::Normal,
                     process::Priority::BelowNormal, process::Priority::Idle}) {
    auto set = process::set_priority(child->pid(), level);
    const bool above_normal = level == process::Priority::High || level == process::Priority::AboveNormal;
    if (!set && above_normal && set.error().code == ACCESS_DENIED) continue;
    EXPECT_TRUE(set) << static_cast<int>(level) << ": " << set.error().text();
  }
  EXPECT_EQ(process::priority_class(process::Priority::Idle), 0x40u);

  EXPECT_EQ(process::priority_class(process::Priority::High), 0x80u);
  auto terminated = process::terminate(child->pid());
  ASSERT_TRUE(terminated) << terminated.error().text();
  EXPECT_TRUE(child->wait_for(std::chrono::seconds(10)));
}

TEST(Process, EfficiencyModeOnAndOff) {
  auto child = korvex_platform::testing::start_helper({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  // Off on a process that was never throttled succeeds: it is then explicitly unthrottled.
  auto off = process::set_eco_qos(child->pid(), false);
  if (!off && off.error().code == 0x80070001u) {
    GTEST_SKIP() << "this system does not implement power throttling (wine): " << off.error().text();
  }
  ASSERT_TRUE(off) << off.error().text();
  auto on = process::set_eco_qos(child->pid(), true);
  EXPECT_TRUE(on) << on.error().text();
  auto back = process::set_eco_qos(child->pid(), false);
  EXPECT_TRUE(back) << back.error().text();
}

// What a system answers that has no process handle lists or object
// comparison (wine): an information class or call it doesn't implement.
bool cannot_list_handles(const WindowsError& error) {
  constexpr std::uint32_t INVALID_INFO_CLASS = 0xD0000003;  // STATUS_INVALID_INFO_CLASS
  constexpr std::uint32_t NOT_IMPLEMENTED = 0xD0000002;     // STATUS_NOT_IMPLEMENTED
  constexpr std::uint32_t PROC_NOT_FOUND = 0x8007007F;      // ERROR_PROC_NOT_FOUND
  return error.code == INVALID_INFO_CLASS || error.code == NOT_IMPLEMENTED || error.code == PROC_NOT_FOUND;
}

// Which processes hold a mapping of ours: a child that opened it does, one
// that didn't doesn't, and a mapping we don't hold can't be asked about.
TEST(Process, HoldsMappingTellsTheHolderFromOthers) {
  const std::string name = "Local\\KorvexWinTest_Held_" + std::to_string(korvex_base::system::current_process_id());
  auto mapping = korvex_protocol::SharedMemory::create(name, 4096);
  ASSERT_TRUE(mapping) << mapping.error().text();
  auto holder = korvex_platform::testing::start_helper({"hold", name, "30"});
  ASSERT_TRUE(holder);
  auto other = korvex_platform::testing::start_helper({"sleep", "30"});
  ASSERT_TRUE(other);

  auto own = process::holds_mapping(korvex_base::system::current_process_id(), name);
  if (!own && cannot_list_handles(own.error())) {
    // Then the check shows no process holding it, and callers refuse.
    EXPECT_FALSE(process::holds_mapping(holder->pid(), name).value_or(false));
    GTEST_SKIP() << "this system (wine) can't list a process's handles or compare objects (" << own.error().text()
                 << "), so holding a section can't be shown here";
  }
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_TRUE(*own);
  EXPECT_TRUE(eventually([&] { return process::holds_mapping(holder->pid(), name).value_or(false); }));
  auto not_held = process::holds_mapping(other->pid(), name);
  ASSERT_TRUE(not_held) << not_held.error().text();
  EXPECT_FALSE(*not_held);
  EXPECT_FALSE(process::holds_mapping(0, name).value_or(true));
  EXPECT_FALSE(process::holds_mapping(holder->pid(), name + "_none"));  // not ours to compare with

  // Once the holder has ended, its id holds nothing.
  holder->kill();
  ASSERT_TRUE(holder->wait_for(std::chrono::seconds(10)));
  EXPECT_FALSE(process::holds_mapping(holder->pid(), name).value_or(false));
}

// A child descends from this process as it was stamped; a stamp of another
// start, or a process that isn't a descendant, doesn't count.
TEST(Process, DescendsFromWhatStartedIt) {
  auto self = process::stamp(korvex_base::system::current_process_id());
  ASSERT_TRUE(self);
  auto child = korvex_platform::testing::start_helper({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  auto child_stamp = process::stamp(child->pid());
  ASSERT_TRUE(child_stamp);
  EXPECT_GE(child_stamp->started, self->started);
  EXPECT_TRUE(process::descends_from(child->pid(), *self));
  EXPECT_TRUE(process::descends_from(child->pid(), *child_stamp));
  EXPECT_FALSE(process::descends_from(self->pid, *child_stamp));
  EXPECT_FALSE(process::descends_from(child->pid(), process::ProcessStamp{self->pid, self->started + 1}));
  EXPECT_FALSE(process::stamp(0));
  EXPECT_FALSE(process::stamp(0x7FFFFFF0u));
}

TEST(Process, MemoryAndProcessorTimeOfTheHost) {
  auto memory = process::memory_usage(korvex_base::system::current_process_id());
  ASSERT_TRUE(memory) << memory.error().text();
  EXPECT_GT(memory->working_set, 0u);
  auto time = process::cpu_time(korvex_base::system::current_process_id());
  ASSERT_TRUE(time) << time.error().text();
  EXPECT_GE(time->count(), 0);
}

}  // namespace
