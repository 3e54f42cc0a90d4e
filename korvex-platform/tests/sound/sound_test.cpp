/*
 * Checks how volume and pan become channel levels, how a process id widens to its descendants, and
 * how levels are read from and written to audio sessions. The session tests plant processes and
 * sessions in a FakeSessions, run read_sound_level or apply_sound_level on it, then inspect its
 * devices. The fake's own methods take its mutex, so a test holds that only while touching the
 * devices directly. The last test uses the system's sessions instead.
 */
#include "korvex/platform/sound/sound.hpp"

#include "korvex/base/system.hpp"
#include "support/fake_sessions.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;
using korvex_platform::testing::FakeSessions;

TEST(SoundLevel, FromVolumeAndPan) {
  struct Case {
    float volume, pan;
    SoundLevel level;
  };
  // Volume is clamped to 0..1 and pan to -1..1, and pan lowers only the opposite side: 0.5 keeps
  // right at 1 and cuts left to 1 - 0.5 = 0.5, while 1.5 with -3 acts as 1 with -1.
  const Case cases[] = {
      {1, 0, {1, 1, 1, false}},     {0.5f, -1, {0.5f, 1, 0, false}}, {1, 0.5f, {1, 0.5f, 1, false}},
      {1.5f, -3, {1, 1, 0, false}}, {-1, 7, {0, 0, 1, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(SoundLevel::make(c.volume, c.pan), c.level) << c.volume << " " << c.pan;
}

TEST(SoundLevel, ChannelLevels) {
  SoundLevel level{1, 0.2f, 0.8f, false};
  // Channels 2 and 3 take the mean of both sides, (0.2 + 0.8) / 2 = 0.5; of the rest, even indices
  // follow left and odd ones right.
  const float expected[] = {0.2f, 0.8f, 0.5f, 0.5f, 0.2f, 0.8f, 0.2f, 0.8f};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(channel_level(i, level), expected[i]) << i;
}

TEST(ProcessTree, ReachesGrandchildrenInAnyOrder) {
  // The grandchild is listed before its parent: a later pass picks it up.
  std::vector<process::ProcessEntry> snapshot{
      {"grandchild", 30, 20}, {"other", 40, 1}, {"child", 20, 10}, {"game", 10, 1}, {"loop", 50, 50}};
  auto tree = process_tree(10, snapshot);
  EXPECT_EQ(tree, (std::unordered_set<std::uint32_t>{10, 20, 30}));
  // A root that the snapshot doesn't list still forms a tree of itself.
  EXPECT_EQ(process_tree(99, snapshot), (std::unordered_set<std::uint32_t>{99}));
}

TEST(SessionWalk, ReadsTheFirstSessionOfTheTree) {
  FakeSessions sessions;
  sessions.processes = {{"launcher", 10, 1}, {"game", 11, 10}, {"stranger", 12, 1}};
  EXPECT_EQ(*read_sound_level(sessions, 10), std::nullopt);  // no session yet
  EXPECT_EQ(*apply_sound_level(sessions, 10, SoundLevel::make(0.5f, 0)), 0u);

  sessions.add(12, 0.3f);
  sessions.add(11, 0.6f);  // the child's session is the game's sound
  {
    // The scope must end before the read below: the fake's walk locks this same non-recursive
    // mutex.
    std::lock_guard guard(sessions.lock);
    sessions.devices[0][1].channels = {0.4f, 0.9f};
  }
  auto level = read_sound_level(sessions, 10);
  ASSERT_TRUE(level && *level);
  EXPECT_EQ(**level, (SoundLevel{0.6f, 0.4f, 0.9f, false}));
}

TEST(SessionWalk, AppliesToEverySessionOfTheTreeOnly) {
  FakeSessions sessions;
  sessions.processes = {{"game", 10, 1}, {"stranger", 12, 1}};
  sessions.add(10, 1, 0);
  sessions.add(10, 1, 1);  // the same process on a second device
  sessions.add(12, 1, 0);
  {
    std::lock_guard guard(sessions.lock);
    sessions.devices[1][0].channels = {1, 1, 1, 1, 1, 1};  // 5.1
  }
  auto changed = apply_sound_level(sessions, 10, SoundLevel{0.5f, 1, 0, true});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2u);
  std::lock_guard guard(sessions.lock);
  const auto& stereo = sessions.devices[0][0];
  EXPECT_EQ(stereo.volume, 0.5f);
  EXPECT_TRUE(stereo.muted);
  EXPECT_EQ(stereo.channels, (std::vector<float>{1, 0}));
  EXPECT_EQ(sessions.devices[1][0].channels, (std::vector<float>{1, 0, 0.5f, 0.5f, 1, 0}));
  EXPECT_EQ(sessions.devices[0][1].volume, 1.0f);  // the stranger is untouched
  EXPECT_FALSE(sessions.devices[0][1].muted);
}

TEST(SessionWalk, AFailingCallEndsTheApply) {
  FakeSessions sessions;
  sessions.processes = {{"game", 10, 1}};
  sessions.add(10, 1);
  sessions.add(10, 1);
  {
    std::lock_guard guard(sessions.lock);
    sessions.devices[0][1].fail_set_volume = true;
  }
  auto changed = apply_sound_level(sessions, 10, SoundLevel::make(0.25f, 0));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, 0x88890004u);
  // Sessions are changed in walk order with no rollback, so the failure on the second leaves 0.25
  // on the first.
  EXPECT_EQ(sessions.first_of(10).volume, 0.25f);  // the first keeps its new level
}

TEST(SessionWalk, SystemSessionsAnswer) {
  // The machine's own sessions: Linux has none; a Windows machine may have some.
  auto level = read_sound_level(korvex_base::system::current_process_id());
  if (!level) GTEST_SKIP() << "no audio device here: " << level.error().text();
  auto changed = apply_sound_level(korvex_base::system::current_process_id(), SoundLevel::neutral());
  ASSERT_TRUE(changed) << changed.error().text();
  // No session to read means none to change, and that counts as success.
  if (!*level) {
    EXPECT_EQ(*changed, 0u);
  }
}

}  // namespace
