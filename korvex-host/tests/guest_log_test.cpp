// The bound on a guest's lines: at most 100 of a topic in a second, the rest
// counted and told once the second has passed; the link's status lines pass
// uncounted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "korvex/host/guest_log.hpp"
#include "link_fixture.hpp"

namespace korvex_host::testing {
namespace {

using namespace std::chrono_literals;

class GuestLogTest : public ::testing::Test {
 protected:
  GuestLogTest() { log.set_game_id("host.test"); }

  // `count` lines spread evenly over `span`, starting now.
  void flood(size_t count, std::chrono::nanoseconds span, LineKind kind = LineKind::print) {
    for (size_t i = 0; i < count; ++i) {
      if (kind == LineKind::error)
        log.error("line " + std::to_string(i));
      else if (kind == LineKind::warning)
        log.warning("line " + std::to_string(i));
      else
        log.print("line " + std::to_string(i));
      clock.advance(span / count);
    }
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto& line : owner.lines) out.push_back(line.text);
    return out;
  }

  FakeOwner owner;
  ManualClock clock;
  GuestLog log{owner, clock};
};

TEST_F(GuestLogTest, AFloodGivesAHundredLinesAndItsCount) {
  const Instant start = clock.now();
  flood(29000, 900ms);
  ASSERT_EQ(owner.lines.size(), 100u);
  EXPECT_EQ(owner.lines.back().text, "line 99");
  // The second isn't over yet: no count.
  clock.set(start + 999ms);
  log.tick();
  EXPECT_EQ(owner.lines.size(), 100u);
  // The flood has stopped; the next tick after the second tells its count, once.
  clock.set(start + 1s);
  log.tick();
  log.tick();
  ASSERT_EQ(owner.lines.size(), 101u);
  EXPECT_EQ(owner.lines.back().text, "[korvex] host.test: \xE2\x80\xA6 and 28900 more like it");
  EXPECT_EQ(owner.lines.back().kind, LineKind::print);
  // The count starts afresh: lines pass again.
  log.print("after");
  EXPECT_EQ(owner.lines.back().text, "after");
}

// Windows open with their first line and close when a line or a tick comes a
// second later; a window without a flood ends without a count.
TEST_F(GuestLogTest, EachSecondHasItsOwnHundred) {
  struct Step {
    std::chrono::milliseconds at;  // since the first line
    size_t lines;
    size_t written_total;  // lines the owner has after the step
  };
  const Step steps[] = {
      {0ms, 60, 60},       // window 1
      {500ms, 60, 100},    // 20 held back
      {1000ms, 1, 102},    // the count, then the line in window 2
      {1500ms, 99, 201},   // window 2 full, nothing held
      {2600ms, 0, 201},    // a tick closing window 2: nothing to tell
      {2700ms, 150, 301},  // window 3: 50 held
      {3700ms, 0, 302},    // its count, by a tick
  };
  const Instant start = clock.now();
  for (const Step& step : steps) {
    clock.set(start + step.at);
    log.tick();
    for (size_t i = 0; i < step.lines; ++i) log.print("x");
    EXPECT_EQ(owner.lines.size(), step.written_total) << step.at.count();
  }
  const auto all = texts();
  EXPECT_EQ(all[100], "[korvex] host.test: \xE2\x80\xA6 and 20 more like it");
  EXPECT_EQ(all[301], "[korvex] host.test: \xE2\x80\xA6 and 50 more like it");
}

// The count goes out as the gravest kind held back; status lines are never held.
TEST_F(GuestLogTest, TheCountTakesTheGravestKindAndStatusesPass) {
  flood(100, 10ms, LineKind::print);
  log.warning("w");
  log.error("e");
  log.print("p");
  for (int i = 0; i < 3; ++i) log.status("[korvex] host.test: host.test stopped");
  clock.advance(1s);
  log.tick();
  ASSERT_EQ(owner.lines.size(), 104u);
  EXPECT_EQ(owner.lines[100].text, "[korvex] host.test: host.test stopped");
  EXPECT_EQ(owner.lines[103].kind, LineKind::error);
  EXPECT_EQ(owner.lines[103].text, "[korvex] host.test: \xE2\x80\xA6 and 3 more like it");
}

// Each topic has its own bound: a flood of one hides no line of another.
TEST_F(GuestLogTest, AFloodOfOneTopicHidesNoOther) {
  for (int i = 0; i < 500; ++i) log.print(LineTopic::event, "event");
  log.print(LineTopic::message, "[korvex] message from host.test: Err(Ring(Corrupt))");
  log.warning(LineTopic::warning, "once");
  for (int i = 0; i < 150; ++i) log.error(LineTopic::stream, "stream");
  clock.advance(1s);
  log.tick();
  const auto all = texts();
  ASSERT_EQ(all.size(), 204u);
  EXPECT_EQ(all[100], "[korvex] message from host.test: Err(Ring(Corrupt))");
  EXPECT_EQ(all[101], "once");
  // The counts, topic by topic, each of its own kind.
  EXPECT_EQ(all[202], "[korvex] host.test: \xE2\x80\xA6 and 400 more like it");
  EXPECT_EQ(owner.lines[202].kind, LineKind::print);
  EXPECT_EQ(all[203], "[korvex] host.test: \xE2\x80\xA6 and 50 more like it");
  EXPECT_EQ(owner.lines[203].kind, LineKind::error);
}

// Through a link: a guest's flood of messages is bounded, and the frames
// that follow bring the count even after the guest has gone quiet.
TEST_F(LinkTest, AFloodOfGuestMessagesIsBounded) {
  connect();
  owner.lines.clear();
  const Instant start = clock.now();
  // 29 frames of 1000 messages each (a ring holds 1024), 30 ms apart.
  for (int frame_no = 0; frame_no < 29; ++frame_no) {
    for (int i = 0; i < 1000; ++i) guest->send(kp::Died{uint64_t(i), 0});
    clock.advance(30ms);
    guest->beat();
    frame();
  }
  const std::string from = "[korvex] message from host.test: ";
  EXPECT_EQ(owner.lines_of(LineKind::print).size(), 100u);
  EXPECT_EQ(owner.lines.back().text, from + "Ok(Died(Died { entity: 99, killer: 0 }))");
  clock.set(start + 30ms + 999ms);
  guest->beat();
  frame();
  EXPECT_EQ(owner.lines.size(), 100u);
  clock.set(start + 30ms + 1s);
  guest->beat();
  frame();
  ASSERT_EQ(owner.lines.size(), 101u);
  EXPECT_EQ(owner.lines.back().text, "[korvex] host.test: \xE2\x80\xA6 and 28900 more like it");
  // And the guest's lines come again.
  guest->send(kp::Died{1, 2});
  frame();
  EXPECT_EQ(owner.lines.back().text, from + "Ok(Died(Died { entity: 1, killer: 2 }))");
}

}  // namespace
}  // namespace korvex_host::testing
