// Whose process a guest's id names, and what the link does to it: only a
// process shown to be the guest (it holds the channel, or it descends from
// the process started for the game) is suspended or given a priority; any
// other is refused with its id and the reason, and judged again only when
// the id, or the process behind it, changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/host/guest_process.hpp"
#include "link_fixture.hpp"

namespace korvex_host::testing {
namespace {

constexpr uint32_t PID = 42;
constexpr uint32_t LAUNCHER = 7;
const std::string CHANNEL = "Local\\Korvex_Ch_host.test_1";

// The operations a link performs on its guest's process, and what each leaves
// in the fake's record when it takes place.
enum class Op { suspend, resume_after_suspend, stage };

std::optional<GuestProcess::Failure> run(GuestProcess& process, Op op) {
  switch (op) {
    case Op::suspend: return process.suspend(PID);
    case Op::resume_after_suspend: {
      auto failure = process.suspend(PID);
      EXPECT_EQ(process.resume(), std::nullopt);
      return failure;
    }
    case Op::stage: return process.set_stage(PID, true, true);
  }
  return std::nullopt;
}

std::vector<std::string> done_by(Op op) {
  switch (op) {
    case Op::suspend: return {"suspend 42"};
    case Op::resume_after_suspend: return {"suspend 42", "resume 42"};
    case Op::stage: return {"priority 42 low", "eco 42 on"};
  }
  return {};
}

std::string refusal(Op op, const std::string& why) {
  const std::string not_doing = op == Op::stage ? "not changing its priority" : "not suspending it";
  return "process 42 " + why + "; " + not_doing;
}

TEST(GuestProcess, OnlyAProcessShownToBeTheGuestIsActedOn) {
  enum class Holds { yes, no, cant_tell };
  struct Case {
    const char* what;
    Holds holds;
    bool launched;            // the game was started by Korvex (from LAUNCHER)
    bool descendant;          // the process descends from LAUNCHER
    std::string refused_why;  // empty: acted on
  };
  const Case cases[] = {
      {"it holds the channel", Holds::yes, false, false, ""},
      {"it holds it, and the game was started elsewhere", Holds::yes, true, false, ""},
      {"another process", Holds::no, false, false, "doesn't hold this game's channel"},
      {"another process; a game was started", Holds::no, true, false, "doesn't hold this game's channel"},
      {"a descendant of the started game", Holds::no, true, true, ""},
      {"holding can't be told", Holds::cant_tell, false, false,
       "can't be shown to hold this game's channel (no handle lists here)"},
      {"holding can't be told, but a descendant", Holds::cant_tell, true, true, ""},
      {"a descendant, but no game was started", Holds::no, false, true, "doesn't hold this game's channel"},
  };
  for (const Case& c : cases) {
    for (Op op : {Op::suspend, Op::resume_after_suspend, Op::stage}) {
      SCOPED_TRACE(std::string(c.what) + ", op " + std::to_string(int(op)));
      FakeProcesses control;
      if (c.holds == Holds::no) control.strangers.insert(PID);
      if (c.holds == Holds::cant_tell) control.cant_tell = "no handle lists here";
      control.launcher = LAUNCHER;
      if (c.descendant) control.descendants.insert(PID);
      GuestProcess process(control);
      process.set_channel(CHANNEL);
      if (c.launched) process.set_launched(LAUNCHER);
      process.check(PID);

      const auto failure = run(process, op);
      if (c.refused_why.empty()) {
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(control.done, done_by(op));
      } else {
        EXPECT_EQ(failure, (GuestProcess::Failure{true, refusal(op, c.refused_why)}));
        EXPECT_TRUE(control.done.empty());
      }
      EXPECT_EQ(control.mapping_asked, CHANNEL);
    }
  }
}

// The platform's refusal is a failure of its own kind, and a process that
// couldn't be suspended isn't resumed.
TEST(GuestProcess, PlatformFailuresAreNotRefusals) {
  FakeProcesses control;
  control.refuse = "Access is denied.";
  GuestProcess process(control);
  process.set_channel(CHANNEL);
  EXPECT_EQ(process.suspend(PID), (GuestProcess::Failure{false, "Access is denied."}));
  EXPECT_EQ(process.set_stage(PID, false, false), (GuestProcess::Failure{false, "Access is denied."}));
  EXPECT_EQ(process.resume(), std::nullopt);
  EXPECT_EQ(control.done, (std::vector<std::string>{"suspend 42", "priority 42 normal"}));
}

// A process is judged when it is met and again only when the id or the
// process behind it changes.
TEST(GuestProcess, JudgedWhenMetAndWhenTheProcessChanges) {
  FakeProcesses control;
  GuestProcess process(control);
  process.set_channel(CHANNEL);
  process.check(PID);
  EXPECT_EQ(process.suspend(PID), std::nullopt);
  EXPECT_EQ(process.set_stage(PID, false, false), std::nullopt);
  EXPECT_EQ(process.suspend(PID), std::nullopt);
  EXPECT_EQ(control.asked_holds, std::vector<uint32_t>{PID});

  // The id now names another process (the guest ended, its id was given out
  // again), one that doesn't hold the channel.
  control.started[PID] = 2;
  control.strangers.insert(PID);
  EXPECT_EQ(process.suspend(PID),
            (GuestProcess::Failure{true, "process 42 doesn't hold this game's channel; not suspending it"}));
  EXPECT_EQ(control.asked_holds, (std::vector<uint32_t>{PID, PID}));

  // An id met first by an operation is judged there.
  EXPECT_EQ(process.set_stage(43, true, false), std::nullopt);
  EXPECT_EQ(control.asked_holds, (std::vector<uint32_t>{PID, PID, 43}));
  process.check(0);  // no process: nothing to judge
  EXPECT_EQ(control.asked_holds.size(), 3u);
}

// The started process is stamped when it is handed over, and a new one makes
// every process be judged anew.
TEST(GuestProcess, TheStartedProcessIsStampedWhenHandedOver) {
  FakeProcesses control;
  control.strangers.insert(PID);
  control.descendants.insert(PID);
  control.launcher = LAUNCHER;
  control.started[LAUNCHER] = 500;
  GuestProcess process(control);
  process.set_channel(CHANNEL);
  process.check(PID);
  EXPECT_TRUE(process.suspend(PID).has_value());
  process.set_launched(LAUNCHER);
  control.started[LAUNCHER] = 900;  // what the id names later doesn't matter
  EXPECT_EQ(process.suspend(PID), std::nullopt);
  ASSERT_EQ(control.ancestors_asked.size(), 1u);
  EXPECT_EQ(control.ancestors_asked[0], (ProcessStamp{LAUNCHER, 500}));
  // A started process that had already ended can't vouch for anyone.
  control.dead.insert(LAUNCHER);
  process.set_launched(LAUNCHER);
  EXPECT_TRUE(process.suspend(PID).has_value());
}

}  // namespace
}  // namespace korvex_host::testing
