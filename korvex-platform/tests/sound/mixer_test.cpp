/*
 * Checks the mixer that scales a game's sound, from the text file it keeps to the worker thread
 * that does the work. Setting a level records the wish and wakes the worker, which finds the
 * process's sessions, settles on a base level (the file's line for that path if there is one,
 * otherwise the session's own), saves it and sets the session to base times wish. Releasing puts
 * the base back, drops the line and stops the worker when no game is left. Since the worker runs
 * beside the test, its results are awaited with eventually, while those of a release are checked
 * at once.
 */
#include "korvex/platform/sound/mixer.hpp"

#include "korvex/platform/files/files.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "support/fake_sessions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>

namespace {

using namespace korvex_platform;
using namespace std::chrono_literals;
using korvex_platform::testing::FakeSessions;
using korvex_testing::eventually;

TEST(MixerFile, FormatsSortedShortestLines) {
  mixer::LevelTable table{{"c:/games/b.exe", {0.5f, 1, 0.25f, true}}, {"c:/games/a.exe", {1, 1, 1, false}}};
  // Whole lines are sorted, not paths: the line of b.exe comes first because "0.5" sorts before
  // "1". No line break follows the last line.
  EXPECT_EQ(mixer::format_table(table), "0.5 1 0.25 1\tc:/games/b.exe\n1 1 1 0\tc:/games/a.exe");
  EXPECT_EQ(mixer::format_table({}), "");
  EXPECT_EQ(mixer::float_text(0.1f), "0.1");
  EXPECT_EQ(mixer::float_text(0.8f * 0.5f), "0.4");
  // The shortest text must still read back as exactly the same float, or a saved base would drift
  // a little with every run.
  for (float value : {0.1f, 0.3f, 1.0f / 3.0f, 1e-7f, 0.99999994f}) {
    EXPECT_EQ(mixer::parse_table(mixer::float_text(value) + " 1 1 0\tx").at("x").volume, value);
  }
}

TEST(MixerFile, ParsesWhatFitsAndSkipsTheRest) {
  std::string text =
      "0.5 1 1 0\tc:/a.exe\r\n"
      "0.5 1 1\tc:/three-fields.exe\n"
      "0.5  1 1 0\tc:/double-space.exe\n"
      "x 1 1 0\tc:/not-a-number.exe\n"
      "0.2 0.3 0.4 yes\tc:/muted-only-with-1.exe\n"
      "no tab at all\n"
      "0.7 1 1 1\tc:/a.exe\n"  // a later line for the same path wins
      "1 1 1 0\tpath\twith tab";
  auto table = mixer::parse_table(text);
  // The three keys are a.exe, the one with "yes" and the path with a tab. A carriage return left
  // on the first line would make a fourth key, "c:/a.exe\r".
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("c:/a.exe"), (SoundLevel{0.7f, 1, 1, true}));
  EXPECT_EQ(table.at("c:/muted-only-with-1.exe"), (SoundLevel{0.2f, 0.3f, 0.4f, false}));
  // Only the first tab separates the levels from the path; later ones belong to the path.
  EXPECT_EQ(table.count("path\twith tab"), 1u);
  EXPECT_TRUE(mixer::parse_table("0.5 1 1 0\tc:/\xFF.exe").empty());  // not UTF-8: empty
}

TEST(MixerLevels, EqualWithinOneHundredth) {
  // Each number is compared by itself: 0.009 and 0.005 apart still count as equal, 0.02 does not.
  // The muted flag must match exactly.
  EXPECT_TRUE(mixer::levels_equal({0.5f, 1, 1, false}, {0.509f, 0.995f, 1, false}));
  EXPECT_FALSE(mixer::levels_equal({0.5f, 1, 1, false}, {0.52f, 1, 1, false}));
  EXPECT_FALSE(mixer::levels_equal({0.5f, 1, 1, false}, {0.5f, 1, 1, true}));
}

// A mixer on fake sessions, a fake clock and a mixer.txt of its own.
struct MixerRig {
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(0);
  std::filesystem::path file;
  std::shared_ptr<mixer::Mixer> mixer;

  explicit MixerRig(const std::string& name) {
    // The inner folder isn't created here: tests that put a file there first create it themselves,
    // the others leave that to the mixer.
    file = korvex_testing::scratch_folder(name) / "Korvex" / "mixer.txt";
    mixer::MixerServices services;
    services.sessions = sessions;
    services.image_path = [](std::uint32_t pid) -> std::optional<std::string> {
      // Ids from 900 up stand for processes whose path can't be read. The others get a path in
      // mixed case, so that the lower-case paths expected in the file show that the mixer folds
      // case.
      if (pid >= 900) return std::nullopt;
      return "C:\\Games\\Game" + std::to_string(pid) + ".EXE";
    };
    services.file = file;
    // The callback holds the shared clock, not the rig, so a worker that runs on past the rig
    // still has a clock to read.
    auto clock_ref = clock;
    services.now = [clock_ref] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock_ref->load()));
    };
    mixer = mixer::Mixer::create(services);
  }
  void advance(std::chrono::nanoseconds by) { *clock += by.count(); }
  // A missing file reads as empty text. Binary mode keeps line ends as they are, so a comparison
  // covers the exact bytes.
  std::string file_text() const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST(Mixer, NeutralLevelForAnUnknownProcessDoesNothing) {
  MixerRig rig("mixer-neutral");
  rig.mixer->set_sound(10, SoundLevel::neutral());
  EXPECT_FALSE(rig.mixer->get_sound(10));
  EXPECT_FALSE(rig.mixer->worker_running());
  // This level isn't neutral, so it is the id alone that makes the call do nothing.
  rig.mixer->set_sound(0, SoundLevel::make(0.5f, 0));  // id 0 is ignored
  EXPECT_FALSE(rig.mixer->get_sound(0));
}

TEST(Mixer, AppliesRelativeToTheGamesOwnLevelAndRestoresIt) {
  MixerRig rig("mixer-relative");
  rig.sessions->processes = {{"Game10.EXE", 10, 1}};
  rig.sessions->add(10, 0.8f);

  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return std::fabs(rig.sessions->first_of(10).volume - 0.4f) < 1e-6f; }));
  // The second value is 0 without a session and 1 once the single session is reached. It may
  // follow the volume change, so it gets a wait of its own.
  EXPECT_TRUE(eventually([&] { return rig.mixer->get_sound(10)->second == 1u; }));
  // The file holds the game's own 0.8, not the 0.4 just applied: that is what a later run needs to
  // put the game back if this one never releases it.
  EXPECT_EQ(rig.file_text(), "0.8 1 1 0\tc:\\games\\game10.exe");

  rig.mixer->set_sound(10, SoundLevel::make(1, 0));
  // The base is remembered, not read again: taken from the session, now at 0.4, a level of 1 would
  // have left it at 0.4.
  ASSERT_TRUE(eventually([&] { return std::fabs(rig.sessions->first_of(10).volume - 0.8f) < 1e-6f; }));

  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return std::fabs(rig.sessions->first_of(10).volume - 0.4f) < 1e-6f; }));
  rig.mixer->release(10);
  EXPECT_FLOAT_EQ(rig.sessions->first_of(10).volume, 0.8f);
  EXPECT_FALSE(rig.mixer->get_sound(10));
  EXPECT_FALSE(std::filesystem::exists(rig.file));  // the last line went: no file
  EXPECT_FALSE(rig.mixer->worker_running());
}

TEST(Mixer, SmallChangesAreIgnored) {
  MixerRig rig("mixer-small");
  rig.sessions->processes = {{"g", 10, 1}};
  rig.sessions->add(10, 1);
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return rig.mixer->get_sound(10)->second == 1u; }));
  rig.mixer->set_sound(10, SoundLevel::make(0.505f, 0));
  // 0.505 is within a hundredth of 0.5, so the earlier wish stays as it was.
  EXPECT_FLOAT_EQ(rig.mixer->get_sound(10)->first.volume, 0.5f);
  rig.mixer->release(10);
}

TEST(Mixer, WaitsForTheFirstSessionOnTheClock) {
  MixerRig rig("mixer-later");
  rig.sessions->processes = {{"g", 10, 1}};
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  // No session: the worker tries once, then waits for a second of the clock.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(rig.mixer->base_of(10));
  EXPECT_EQ(rig.mixer->get_sound(10)->second, 0u);
  rig.sessions->add(10, 0.6f);
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(rig.mixer->base_of(10));  // not due yet: the clock has not moved
  rig.advance(1s);
  ASSERT_TRUE(eventually([&] { return rig.mixer->base_of(10).has_value(); }));
  EXPECT_FLOAT_EQ(rig.mixer->base_of(10)->volume, 0.6f);
  // 0.6 * 0.5 = 0.3.
  ASSERT_TRUE(eventually([&] { return std::fabs(rig.sessions->first_of(10).volume - 0.3f) < 1e-6f; }));
  rig.mixer->release(10);
  EXPECT_FLOAT_EQ(rig.sessions->first_of(10).volume, 0.6f);
}

TEST(Mixer, TheFilesLevelWinsOverTheSessions) {
  MixerRig rig("mixer-file");
  std::filesystem::create_directories(rig.file.parent_path());
  { std::ofstream(rig.file, std::ios::binary) << "1 1 1 0\tc:\\games\\game10.exe"; }
  rig.sessions->processes = {{"g", 10, 1}};
  rig.sessions->add(10, 0.2f);  // what an earlier run left behind
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return rig.mixer->base_of(10).has_value(); }));
  // With the session's 0.2 as the base, the game would play at 0.1 and be put back to 0.2, so what
  // an earlier run left would become permanent.
  EXPECT_FLOAT_EQ(rig.mixer->base_of(10)->volume, 1.0f);
  rig.mixer->release(10);
  EXPECT_FLOAT_EQ(rig.sessions->first_of(10).volume, 1.0f);
  EXPECT_FALSE(std::filesystem::exists(rig.file));
}

TEST(Mixer, TwoGamesTwoLines) {
  MixerRig rig("mixer-two");
  rig.sessions->processes = {{"a", 10, 1}, {"b", 11, 1}};
  rig.sessions->add(10, 0.5f);
  rig.sessions->add(11, 0.25f);
  rig.mixer->set_sound(11, SoundLevel::make(0.5f, 0));
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return rig.mixer->base_of(10) && rig.mixer->base_of(11); }));
  // Again sorted by line, so game11 with 0.25 stands before game10 with 0.5.
  EXPECT_EQ(rig.file_text(), "0.25 1 1 0\tc:\\games\\game11.exe\n0.5 1 1 0\tc:\\games\\game10.exe");
  rig.mixer->release(11);
  EXPECT_EQ(rig.file_text(), "0.5 1 1 0\tc:\\games\\game10.exe");
  // One game is still held, so the worker must go on.
  EXPECT_TRUE(rig.mixer->worker_running());
  rig.mixer->release(10);
  EXPECT_FALSE(std::filesystem::exists(rig.file));
}

TEST(Mixer, AGameWithoutPathOrSessionsAtReleaseKeepsTheFile) {
  MixerRig rig("mixer-ended");
  rig.sessions->processes = {{"a", 10, 1}, {"nameless", 950, 1}};
  rig.sessions->add(10, 0.5f);
  rig.sessions->add(950, 0.5f);
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  rig.mixer->set_sound(950, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return rig.mixer->base_of(10) && rig.mixer->base_of(950); }));
  EXPECT_EQ(rig.file_text(), "0.5 1 1 0\tc:\\games\\game10.exe");  // no path, no line
  {
    // The worker may be reading the sessions at this moment, so they are changed only under their
    // lock.
    std::lock_guard guard(rig.sessions->lock);
    rig.sessions->devices[0].clear();  // the game has ended: nothing to restore
  }
  rig.mixer->release(10);
  rig.mixer->release(950);
  // With no session to restore, the saved line is the only record of the game's own level. The
  // next run takes it as the base.
  EXPECT_EQ(rig.file_text(), "0.5 1 1 0\tc:\\games\\game10.exe");  // kept for a later run
}

TEST(Mixer, AFileThatDoesNotReadIsNotReplaced) {
  MixerRig rig("mixer-bad-file");
  std::filesystem::create_directories(rig.file.parent_path());
  const std::string bad = "0.5 1 1 0\tc:\\games\\\xFF.exe";
  { std::ofstream(rig.file, std::ios::binary) << bad; }
  rig.sessions->processes = {{"a", 10, 1}};
  rig.sessions->add(10, 0.5f);
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return rig.mixer->base_of(10).has_value(); }));
  EXPECT_FLOAT_EQ(rig.mixer->base_of(10)->volume, 0.5f);  // in memory it still works
  rig.mixer->release(10);
  // The mixer must not write over text it couldn't read, since the levels of other games in it
  // would be lost; neither setting nor releasing changes a byte.
  EXPECT_EQ(rig.file_text(), bad);
}

TEST(Mixer, AFileThatIsALinkIsNeitherFollowedNorReplaced) {
  MixerRig rig("mixer-linked-file");
  std::filesystem::create_directories(rig.file.parent_path());
  const std::filesystem::path elsewhere = rig.file.parent_path().parent_path() / "elsewhere.txt";
  // 0.3 differs from the session's 0.5, so the base shows which of the two was used.
  const std::string levels = "0.3 1 1 0\tc:\\games\\game10.exe";
  { std::ofstream(elsewhere, std::ios::binary) << levels; }
  if (auto made = korvex_testing::file_link(rig.file, elsewhere); !made) GTEST_SKIP() << made.error();
  rig.sessions->processes = {{"Game10.EXE", 10, 1}};
  rig.sessions->add(10, 0.5f);
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  ASSERT_TRUE(eventually([&] { return rig.mixer->base_of(10).has_value(); }));
  EXPECT_FLOAT_EQ(rig.mixer->base_of(10)->volume, 0.5f);  // the game's own level, not the linked file's
  rig.mixer->release(10);
  EXPECT_TRUE(std::filesystem::is_symlink(rig.file));
  // Reading goes through the link, so this shows that the file it points to is unchanged.
  EXPECT_EQ(rig.file_text(), levels);
}

TEST(Mixer, ReleasingAnUnknownProcessStillStopsAnIdleWorker) {
  MixerRig rig("mixer-unknown");
  rig.mixer->release(10);  // nothing there: no effect
  rig.sessions->processes = {{"a", 10, 1}};
  rig.sessions->add(10, 1);
  rig.mixer->set_sound(10, SoundLevel::make(0.5f, 0));
  // The worker is started within set_sound itself, so no wait is needed.
  ASSERT_TRUE(rig.mixer->worker_running());
  // Releasing an id that was never set must not stop the worker while game 10 still needs it.
  rig.mixer->release(77);
  EXPECT_TRUE(rig.mixer->get_sound(10));
  rig.mixer->release(10);
  EXPECT_FALSE(rig.mixer->worker_running());
}

// A worker busy in a session call for longer than release() waits is left to
// finish on its own; the mixer it holds must then go away quietly with it.
TEST(Mixer, AWorkerThatOutlivesTheReleaseLetsTheMixerGo) {
  // Holds the worker inside the path lookup: entered tells the test that it has arrived, and open,
  // guarded by lock, lets it go on.
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
  };
  auto gate = std::make_shared<Gate>();
  auto sessions = std::make_shared<FakeSessions>();
  sessions->add(5, 0.8f);
  mixer::MixerServices services;
  services.sessions = sessions;
  services.image_path = [gate](std::uint32_t) -> std::optional<std::string> {
    gate->entered = true;
    std::unique_lock guard(gate->lock);
    gate->opened.wait(guard, [&] { return gate->open; });
    return std::nullopt;
  };
  services.now = [] { return std::chrono::steady_clock::now(); };
  auto mixer = mixer::Mixer::create(services);
  std::weak_ptr<mixer::Mixer> watch = mixer;
  mixer->set_sound(5, SoundLevel{0.5f, 1, 1, false});
  // The release must come while the worker is inside the lookup; earlier, the worker could still
  // end in time and the case would not arise.
  ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
  mixer->release(5);  // gives up waiting for the busy worker
  mixer.reset();      // the worker now holds the last reference
  {
    // Set under the lock, so that the change can't fall between the worker's check of open and its
    // going to sleep, where the notification would be missed.
    std::lock_guard guard(gate->lock);
    gate->open = true;
  }
  gate->opened.notify_all();
  // The last reference goes on the worker's own thread, so the mixer is destroyed there, and a
  // thread can't join itself.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(ProcessWideMixer, AbsentUntilFirstUse) {
  // Asking for a level must not create the mixer, and this has to run before anything else in the
  // program sets one.
  EXPECT_FALSE(mixer::get_sound(123456));
  mixer::release(123456);  // before the mixer exists: nothing happens
  mixer::set_sound(0, SoundLevel::make(0.5f, 0));
  EXPECT_FALSE(mixer::get_sound(0));
}

}  // namespace
