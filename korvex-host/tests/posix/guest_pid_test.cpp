// The guest link against real processes. A guest in another process that
// names an unrelated live process in its channel can't get the host to stop
// it or change its priority; a guest whose own process holds the channel is
// suspended, resumed and reniced. What was done is read back from the
// processes' /proc/<pid>/stat.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "../link_fixture.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/eventually.hpp"

namespace korvex_host::testing {
namespace {

using korvex_testing::ChildProcess;
using korvex_testing::eventually;
using namespace std::chrono_literals;

// What the kernel says of a process: its state letter, nice value and
// scheduling policy (fields 3, 19 and 41 of its stat line).
struct Scheduling {
  char state = '?';
  std::string nice;
  std::string policy;
};

std::optional<Scheduling> scheduling_of(uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size()) {
    const size_t space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 39) return std::nullopt;
  return Scheduling{fields[0].front(), fields[16], fields[38]};
}

bool stopped(uint32_t pid) {
  auto now = scheduling_of(pid);
  return now && (now->state == 'T' || now->state == 't');
}

ChildProcess start(const std::vector<std::string>& args) {
  auto child = ChildProcess::start(korvex_testing::sibling_program("korvex_host_guest"), args);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return child ? std::move(*child) : ChildProcess();
}

// A link of its own, with the platform's real process operations.
struct RealLink {
  explicit RealLink(const std::string& game) {
    link.set_game_id(game);
    EXPECT_EQ(link.open(7, 0), std::nullopt);
    link.wait_for_guest();
  }
  ~RealLink() { link.close(); }
  // Frames (16 ms apart on the link's clock) until `condition` holds.
  template <class Condition>
  bool frames_until(Condition condition) {
    return eventually([&] {
      clock.advance(16ms);
      if (!link.refused()) link.frame(std::nullopt, false);
      return condition();
    });
  }

  FakeOwner owner;
  ManualClock clock;
  GuestLink link{owner, clock, platform_processes()};
};

TEST(GuestProcessId, OnlyTheGuestsOwnProcessIsStoppedOrReniced) {
  prepare_host();
  // A bystander that holds no channel, a guest that names it as its own, and
  // a guest of another game that tells the truth.
  ChildProcess bystander = start({"idle"});
  const auto before = scheduling_of(bystander.pid());
  ASSERT_TRUE(before);
  RealLink liar("host.liar");
  ChildProcess liar_guest = start({discovery_name(), "host.liar", std::to_string(bystander.pid())});
  ASSERT_TRUE(liar.frames_until([&] { return liar.link.connected() && liar.link.guest_pid() == bystander.pid(); }));
  RealLink honest("host.honest");
  ChildProcess honest_guest = start({discovery_name(), "host.honest", "own"});
  ASSERT_TRUE(
      honest.frames_until([&] { return honest.link.connected() && honest.link.guest_pid() == honest_guest.pid(); }));

  // The liar's sleep and stage leave the bystander alone, with a status line each.
  const std::string pid = std::to_string(bystander.pid());
  EXPECT_TRUE(liar.link.sleep());
  liar.clock.advance(GuestProcess::SUSPEND_AFTER);
  liar.link.frame(std::nullopt, false);
  EXPECT_EQ(liar.link.status(), "process " + pid + " doesn't hold this game's channel; not suspending it");
  EXPECT_TRUE(liar.link.set_stage(30, 0.5f, true, true));
  EXPECT_EQ(liar.link.status(), "process " + pid + " doesn't hold this game's channel; not changing its priority");

  // The honest guest sleeps: once its process is seen stopped, a stop sent
  // to the bystander before it would have arrived too.
  EXPECT_TRUE(honest.link.sleep());
  honest.clock.advance(GuestProcess::SUSPEND_AFTER);
  ASSERT_TRUE(honest.frames_until([&] { return stopped(honest_guest.pid()); }));
  const auto after = scheduling_of(bystander.pid());
  ASSERT_TRUE(after);
  EXPECT_NE(after->state, 'T');
  EXPECT_EQ(after->nice, before->nice);
  EXPECT_EQ(after->policy, before->policy);
  EXPECT_TRUE(liar.link.wake());
  EXPECT_FALSE(stopped(bystander.pid()));

  // It wakes, and takes a stage: below normal priority and the batch class.
  EXPECT_TRUE(honest.link.wake());
  EXPECT_TRUE(eventually([&] { return !stopped(honest_guest.pid()); }));
  EXPECT_TRUE(honest.link.set_stage(0, 1.0f, true, true));
  const auto staged = scheduling_of(honest_guest.pid());
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->nice, "10");
  EXPECT_EQ(staged->policy, "3");  // SCHED_BATCH
  EXPECT_TRUE(honest.owner.lines_of(LineKind::error).empty());
  EXPECT_TRUE(honest.owner.lines_of(LineKind::warning).empty());
  EXPECT_TRUE(liar.owner.lines_of(LineKind::error).empty());
}

// A guest that names no running process when its suspension is due (it
// clears its process id on Sleep, or names a process that isn't running):
// nothing is suspended, the suspension's error line says why, and the game,
// which runs on, is awake again.
TEST(GuestProcessId, NoProcessToSuspendIsAnErrorAndTheGameStaysAwake) {
  prepare_host();
  struct Case {
    std::string game;
    std::string word;   // the helper's process id word
    std::string error;  // after "[korvex] {game}: couldn't suspend it: "
  };
  const Case cases[] = {
      {"host.forgets", "forgets", "the game didn't say its process id"},
      {"host.gone", "4294967294", "process 4294967294 isn't running"},
  };
  for (const Case& c : cases) {
    RealLink real(c.game);
    ChildProcess guest = start({discovery_name(), c.game, c.word});
    ASSERT_TRUE(real.frames_until([&] { return real.link.connected(); })) << c.game;
    EXPECT_TRUE(real.link.sleep());
    if (c.word == "forgets") {
      ASSERT_TRUE(eventually([&] { return real.link.guest_pid() == 0; }));
    }
    real.clock.advance(GuestProcess::SUSPEND_AFTER);
    real.link.frame(std::nullopt, false);
    EXPECT_EQ(real.owner.lines_of(LineKind::error),
              std::vector<std::string>{"[korvex] " + c.game + ": couldn't suspend it: " + c.error});
    EXPECT_FALSE(real.link.asleep()) << c.game;
    EXPECT_FALSE(stopped(guest.pid())) << c.game;
  }
}

}  // namespace
}  // namespace korvex_host::testing
