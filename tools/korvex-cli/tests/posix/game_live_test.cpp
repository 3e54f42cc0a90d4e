// `game` against a live test guest: the tool plays the host in this process,
// mock_guest runs as a second process (started by --spawn through a starter
// over the tests' child processes), answers the questions and ends when the
// host says it is exiting. Linux only: mock_guest's shared textures are the
// platform layer's stand-in there.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/game/kit_question.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/testing/child_process.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using test_support::Ran;
using test_support::run;

// Runs `game` commands with the tool as host and checks the printed lines, the exit code and how
// the spawned program ended. The fixture installs child_starter, which wraps a started child in a
// ChildProgram that the tool then owns and drops. A test can't look at that object afterwards, so
// the object leaves its trace in the static count of terminations, which tests read before and
// after a run.
class ChildProgram : public StartedProgram {
 public:
  explicit ChildProgram(korvex_testing::ChildProcess child) : child_(std::move(child)) {}
  // A wait of zero is a poll. A seen end is kept in ended_, so later calls don't ask the child
  // again.
  bool ended() override { return ended_ || (ended_ = child_.wait_for(std::chrono::milliseconds(0)).has_value()); }
  void terminate() override {
    terminated_ = true;
    child_.kill();
  }
  // Gives up after 30 seconds without an error; ended_ then stays false.
  void wait() override { ended_ = ended_ || child_.wait_for(std::chrono::seconds(30)).has_value(); }
  // Not reset between tests, so a test compares it with the value it read beforehand.
  static inline int terminations = 0;
  // Counted here and not in terminate(), so a program terminated twice adds one, and the count
  // moves only once the tool has let the program go.
  ~ChildProgram() override { terminations += terminated_ ? 1 : 0; }

 private:
  korvex_testing::ChildProcess child_;
  bool ended_ = false;
  bool terminated_ = false;
};

ProgramStarter child_starter() {
  return [](const std::string& program,
            const std::vector<std::string>& args) -> korvex::Result<std::unique_ptr<StartedProgram>, std::string> {
    auto child = korvex_testing::ChildProcess::start(program, args);
    if (!child) return failure(child.error());
    return korvex::Ok{std::unique_ptr<StartedProgram>(std::make_unique<ChildProgram>(std::move(*child)))};
  };
}

class GameLive : public ::testing::Test {
 protected:
  // The process id keeps test processes running side by side off each other's discovery table.
  std::string discovery = fmt::format("Local\\Korvex_Discovery_cli_game_{}", korvex_base::system::current_process_id());
  ScopedProgramStarter starter{child_starter()};

  // ask({"info"}) runs `game info --game-id fake.cube --discovery NAME --spawn PROGRAM --wait 30`:
  // the test's words come first, the shared options after them.
  Ran ask(std::vector<std::string> words) {
    std::vector<std::string> args = {"game"};
    args.insert(args.end(), words.begin(), words.end());
    for (std::string extra :
         {"--game-id", "fake.cube", "--discovery", discovery.c_str(), "--spawn", MOCK_GUEST_PROGRAM, "--wait", "30"}) {
      args.push_back(extra);
    }
    return run(args);
  }
};

TEST_F(GameLive, InfoLines) {
  const int before = ChildProgram::terminations;
  const Ran ran = ask({"info"});
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, "kit: mock-guest\ngame: fake.cube\nmap: \nplayer: FakeCube\nplayer_path: /Fake/Cube\n");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ChildProgram::terminations, before) << "mock_guest ends by itself on the host's exiting state";
}

TEST_F(GameLive, InspectAndJson) {
  const Ran inspect = ask({"inspect", "Cube"});
  EXPECT_EQ(inspect.code, 0) << inspect.err;
  EXPECT_TRUE(inspect.out.starts_with("Cube (FakeCube: Pawn < Actor) at (")) << inspect.out;
  EXPECT_NE(inspect.out.find("\n  Size: Float = "), std::string::npos) << inspect.out;

  const Ran json = ask({"classes", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\"classes\":[")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\"cut\":false}\n")) << json.out;
}

TEST_F(GameLive, KitRefusalsAreErrors) {
  const Ran nobody = ask({"inspect", "Nobody"});
  EXPECT_EQ(nobody.code, 1);
  EXPECT_EQ(nobody.err, "error: no live object Nobody\n");
  const Ran json = ask({"dance", "--json"});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, "error: unknown command \"dance\" (mock-guest knows: info, classes, objects, inspect, find)\n");
}

TEST_F(GameLive, NoGuestAndHostRunning) {
  // No --spawn here, so nothing can connect. The wait of 0.2 is printed as whole seconds, hence "0
  // s" in the message.
  const Ran none = run({"game", "info", "--game-id", "nobody", "--discovery", discovery, "--wait", "0.2"});
  EXPECT_EQ(none.err, "error: `nobody` didn't connect within 0 s (is the game running with its kit?)\n");

  // Created only after the first run, which needs the name free. It stays held to the end of the
  // test, so the second run meets an existing table and fails for that reason instead of timing
  // out.
  auto host = korvex_protocol::Discovery::create(discovery);
  ASSERT_TRUE(host);
  const Ran beside = run({"game", "info", "--game-id", "nobody", "--discovery", discovery, "--wait", "0.2"});
  EXPECT_EQ(beside.code, 1);
  EXPECT_TRUE(beside.err.ends_with(" (is Korvex running? Inside Korvex, ask with Redira Ravoze, F4)\n")) << beside.err;
  EXPECT_NE(beside.err.find("already exists"), std::string::npos) << beside.err;
}

TEST_F(GameLive, ProgramThatDoesNotConnectIsStoppedAfterItsGrace) {
  const int before = ChildProgram::terminations;
  // A program that ignores the host: it never connects, and is terminated.
  auto answer = ask_running_kit("fake.cube", discovery, "info", 0.1f,
                                SpawnRequest{korvex_testing::sibling_program("korvex_cli_child"), {"sleep", "60"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "`fake.cube` didn't connect within 0 s (is the game running with its kit?)");
  // Exactly one more: the program was stopped, and it was already destroyed when ask_running_kit
  // returned, as the destructor does the counting.
  EXPECT_EQ(ChildProgram::terminations, before + 1);
}

}  // namespace
}  // namespace korvex_cli
