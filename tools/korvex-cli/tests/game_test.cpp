// `game` without a running kit: `game diff` on fixture dumps with a router,
// the sections and their limit, the argument errors of `game` and `game diff`,
// the refusal of a file question over the limit, and the lines printed for
// kits' answers; and a send that fails still stops the program it started.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/game/game_command.hpp"
#include "korvex/cli/game/kit_question.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using test_support::Ran;
using test_support::run;

// Only builds the path and doesn't look whether anything is there, so the error tests can name
// files that don't exist.
std::string fixture(const std::string& name) { return (fs::path(KORVEX_CLI_FIXTURES) / "game_diff" / name).string(); }

TEST(GameDiff, FixtureDumpsWithTheirRouter) {
  const Ran ran =
      run({"game", "diff", fixture("old_dump.txt"), fixture("new_dump.txt"), "--router", fixture("router")});
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.code, 0);
  // The whole output is compared, so the order of the sections is fixed too. A member is listed
  // under its class's new name, as in `BP_Walker_C:Speed -> Walk`. The renames found by the diff
  // then serve as suggestions for the router: `Hero:Jump -> Leap` above becomes `Jump` -> `Leap`
  // at router.lua:3. Names that the new build lacks are only reported; the exit code stays 0.
  EXPECT_EQ(ran.out,
            "classes renamed (2):\n"
            "  BP_Zombie_C -> BP_Walker_C (80% of its fields and functions are the same)\n"
            "  Town_C -> TownV2_C (its asset moved from /Game/Maps/Town to /Game/Maps/TownV2)\n"
            "maps and assets moved (2):\n"
            "  /Game/Enemies/BP_Zombie -> /Game/Enemies/BP_Walker\n"
            "  /Game/Maps/Town -> /Game/Maps/TownV2\n"
            "fields renamed (1):\n"
            "  Hero.Health -> HP (FloatProperty)\n"
            "functions renamed (2):\n"
            "  Hero:Jump -> Leap\n"
            "  BP_Walker_C:Speed -> Walk\n"
            "router `fake_town` uses 4 name(s) the new build doesn't have:\n"
            "  fake_town.world bind.map: `/Game/Maps/Town.Town` -> `/Game/Maps/TownV2`\n"
            "  fake_town.world bind.entity[0].class: `BP_Zombie_C` -> `BP_Walker_C`\n"
            "  router.lua:2: `BP_Zombie_C` -> `BP_Walker_C`\n"
            "  router.lua:3: `Jump` -> `Leap`\n");
}

// With the same dump on both sides no section is printed, not even an empty heading; a single line
// takes their place, with --all as well.
TEST(GameDiff, SameDumpAndTheRouterStillHolds) {
  const Ran ran = run({"game", "diff", fixture("new_dump.txt"), fixture("new_dump.txt"), "--all"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "no changes in classes, fields, functions or assets\n");
}

TEST(GameDiff, SectionsStopAtTwelveLinesWithoutAll) {
  const fs::path folder = korvex_testing::scratch_folder("game-diff-limit");
  std::string old_text, new_text;
  // Thirteen pairs, one more than a section shows, named OldA to OldM and NewA to NewM. Each pair
  // shares a function that no other class has (OnlyA for OldA and NewA), which is what lets the
  // diff recognise each class under its new name.
  for (int i = 0; i < 13; ++i) {
    old_text += fmt::format("[0] Class /Game/A.Old{0}\n[0] Function /Game/A.Old{0}:Only{0}\n", char('A' + i));
    new_text += fmt::format("[0] Class /Game/B.New{0}\n[0] Function /Game/B.New{0}:Only{0}\n", char('A' + i));
  }
  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "old.txt", old_text));
  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "new.txt", new_text));
  const std::string a = (folder / "old.txt").string(), b = (folder / "new.txt").string();
  const Ran limited = run({"game", "diff", a, b});
  // The heading counts all the renames, not just the lines shown.
  EXPECT_NE(limited.out.find("classes renamed (13):\n"), std::string::npos);
  // L is the twelfth letter, so OldL is the last line shown and OldM the one counted as "1 more".
  EXPECT_NE(limited.out.find("  OldL -> NewL (100% of its fields and functions are the same)\n"
                             "  ... 1 more (--all)\n"),
            std::string::npos)
      << limited.out;
  const Ran all = run({"game", "diff", a, b, "--all"});
  EXPECT_NE(all.out.find("  OldM -> NewM (100% of its fields and functions are the same)\n"), std::string::npos);
  // No section may still be cut, so the phrase is searched for in the whole output and not just
  // under the classes.
  EXPECT_EQ(all.out.find("more (--all)"), std::string::npos);
}

TEST(GameDiff, ArgumentErrors) {
  const std::string dump = fixture("old_dump.txt");
  const std::string missing = fixture("no_such_dump.txt");
  struct Case {
    std::vector<std::string> args;
    std::string out_start;
    std::string error;
  };
  // The dumps must be the two words right after `diff`: an option in front of them is refused like
  // a missing dump, and so is a third one. Mistakes about the router come out only after the
  // comparison, so those rows expect "no changes" on standard output and the error besides. A dump
  // that can't be read stops the command before it prints anything.
  const std::vector<Case> cases = {
      {{"game", "diff", dump}, "", "game diff needs two dumps: OLD NEW"},
      {{"game", "diff", "--all", dump, dump}, "", "game diff needs two dumps: OLD NEW"},
      {{"game", "diff", dump, dump, dump}, "", "game diff needs two dumps: OLD NEW"},
      {{"game", "diff", dump, dump, "--router"}, "no changes", "--router needs a folder"},
      {{"game", "diff", dump, missing}, "", missing + ": "},
      {{"game", "diff", dump, dump, "--router", fixture("")},
       "no changes",
       (fs::path(fixture("")) / "router.toml").string()},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(ran.out.starts_with(c.out_start)) << ran.out;
    // Compared by its start only, since what follows a file's name is the reason it couldn't be
    // read.
    EXPECT_TRUE(ran.err.starts_with("error: " + c.error)) << ran.err;
    // Each string starts with an empty one, so the check above proves nothing for these rows; they
    // need the output compared as a whole.
    if (c.out_start.empty()) {
      EXPECT_EQ(ran.out, "");
    }
  }
}

TEST(GameCommand, ArgumentErrorsComeBeforeAnyKit) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The rows also fix which mistake is named when there are several. Options are read from left to
  // right, so `--wait soon --spawn` complains about --wait. They are read before the game id is
  // asked for, so `info --spawn` names --spawn although --game-id is missing as well.
  const std::vector<Case> cases = {
      {{"game"}, fmt::format("expected a command\n{}", game_usage_text())},
      {{"game", "--json"}, fmt::format("expected a command\n{}", game_usage_text())},
      {{"game", "test"}, "test needs a router.toml"},
      {{"game", "info", "--spawn"}, "--spawn needs a value"},
      {{"game", "info", "--wait", "soon", "--spawn"}, "--wait needs seconds"},
      {{"game", "info"}, "--game-id is needed (the game's id, e.g. vein or fake)"},
      {{"game", "test", fixture("nothing.toml")}, fs::path(fixture("nothing.toml")).string() + ": "},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(ran.err.starts_with("error: " + c.error)) << ran.err;
  }
}

TEST(GameCommand, AFileQuestionOverTheLimitIsRefusedWholeBeforeAnything) {
  // The table would exist if the question had gone any further.
  const std::string question = "test " + std::string(LONGEST_QUESTION, 'x');
  auto asked = ask_running_kit("fake", "Local\\Korvex_Discovery_cli_limit", question, 0.0f, std::nullopt,
                               QuestionKind::CarriesFile);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), question_too_long_text(question.size()));
  // The comparison above uses the same function that makes the text, so it would follow any change
  // there. This one pins the figure the user has to see.
  EXPECT_NE(asked.error().find("60000"), std::string::npos);
}

// One row of the table below: the JSON a kit sent for `command`, and the exact lines to print for
// it, in order. `detailed` stands for the --detailed option, and `name` only labels a failure.
struct AnswerCase {
  const char* name;
  std::string command;
  std::string answer;
  bool detailed;
  std::vector<std::string> lines;
};

// Builds the kit's answer with `count` classes named C0, C1 and so on. `extra` is pasted in right
// behind the list, so it must be empty or begin with a comma, as in `,"cut":true`. The doubled
// braces are fmt's way of writing a single one.
std::string classes_answer(int count, const char* extra) {
  std::string list;
  for (int i = 0; i < count; ++i)
    list += fmt::format("{}{{\"class\":\"C{}\",\"count\":2,\"role\":\"actor\"}}", i ? "," : "", i);
  return fmt::format("{{\"classes\":[{}]{}}}", list, extra);
}

// The lines expected for classes_answer with the same count. The "x2" and "(actor)" repeat the
// count and role written there, so the two functions have to change together.
std::vector<std::string> class_lines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(fmt::format("C{} x2 (actor)", i));
  return lines;
}

// Takes the lines by value, so appending works on a copy and the caller's list stays as it was.
std::vector<std::string> with(std::vector<std::string> lines, std::vector<std::string> more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

TEST(KitAnswerLines, Table) {
  std::string methods;
  // 61 methods, one more than are listed without --detailed.
  for (int i = 0; i < 61; ++i) methods += fmt::format("{}\"M{}\"", i ? "," : "", i);
  // The expected lines for the "inspect" row. Positions are rounded to whole numbers and keep
  // their sign, so -0.4 becomes -0 and 2.6 becomes 3. Tag comes first in the answer but has a null
  // value, so it is printed after the fields that have one, and without an equals sign.
  std::vector<std::string> method_lines = {"Walker_1 (FakeWalker: Character < Pawn) at (-0, 3, 10)",
                                           "  Speed: Float = 2.5", "  Name: Str = none", "  Tag: Str",
                                           "  methods (61):"};
  for (int i = 0; i < 60; ++i) method_lines.push_back(fmt::format("    M{}", i));
  // Stands in place of M60; the heading "methods (61)" still gives the full count.
  method_lines.push_back("    ... (--detailed shows every method)");

  // In the info row, the null `map` and the unknown key `other` are dropped. Without --detailed a
  // class list stops at 25. The "shown" note also appears when nothing was held back here but the
  // kit marked its answer as cut (30 of 30), or gave a larger total (0 of 3). Entries of the wrong
  // type do no harm: the 7 among the parents is skipped, and an empty `at` prints no position. In
  // a test answer only a real true counts as ok, so "ok":1 is a FAIL. Distances are rounded to one
  // decimal, 3.26 to 3.3.
  const std::vector<AnswerCase> cases = {
      {"info keys in order, non-text as JSON",
       "info",
       R"({"player_path":"/Fake/Cube","kit":"mock-guest","map":null,"game":{"b":1,"a":[true]},"other":1})",
       false,
       {"kit: mock-guest", R"(game: {"a":[true],"b":1})", "player_path: /Fake/Cube"}},
      {"30 classes without total", "classes", classes_answer(30, ""), false,
       with(class_lines(25), {"... 25 of 30 shown; add text to narrow it, or --detailed"})},
      {"30 classes detailed", "classes", classes_answer(30, ""), true, class_lines(30)},
      {"30 classes detailed but cut", "classes", classes_answer(30, ",\"cut\":true"), true,
       with(class_lines(30), {"... 30 of 30 shown; add text to narrow it, or --detailed"})},
      {"no classes, total 3",
       "classes",
       R"({"classes":[],"total":3})",
       false,
       {"... 0 of 3 shown; add text to narrow it, or --detailed", "no live classes match"}},
      {"class entry in full",
       "classes",
       R"({"classes":[{"class":"FakeCube","count":1,"role":"pawn","parents":["Pawn",7,"Actor"],"player":true}]})",
       false,
       {"FakeCube x1 (pawn: Pawn < Actor), the player"}},
      {"objects",
       "objects",
       R"({"class":"FakeWalker","objects":[{"name":"Walker_1","at":[-0.4,2.6,10],"distance":3.26,"path":"/Fake/Walker_1"},{"name":"Cube","player":true,"at":[]}]})",
       true,
       {"Walker_1 at (-0, 3, 10), 3.3 m away", "  /Fake/Walker_1", "Cube, the player", "  "}},
      {"no objects", "objects", R"({"objects":[]})", false, {"no live "}},
      {"inspect", "inspect",
       R"({"name":"Walker_1","class":"FakeWalker","parents":["Character","Pawn"],"at":[-0.4,2.6,10],"fields":[{"name":"Tag","type":"Str","value":null},{"name":"Speed","type":"Float","value":2.5},{"name":"Name","type":"Str","value":""}],"methods":[)" +
           methods + "]}",
       false, method_lines},
      {"find",
       "find",
       R"({"classes":[],"objects":[{"name":"Cube","class":"FakeCube","at":[1,2,3]}]})",
       false,
       {"no live classes match", "object Cube (FakeCube) at (1, 2, 3)"}},
      {"test",
       "test",
       R"({"checks":[{"ok":true,"what":"map","detail":"found"},{"ok":1,"what":"player","detail":"gone"}]})",
       false,
       {"ok   map: found", "FAIL player: gone"}},
      {"lua indented",
       "lua",
       R"({"result":{"b":[1,"t\u0001"],"a":{},"c":[]}})",
       false,
       {"{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"t\\u0001\"\n  ],\n  \"c\": []\n}"}},
      {"lua without result", "lua", "{}", false, {"null"}},
      {"other words", "dance", R"({"z":1,"a":"\n"})", false, {R"({"a":"\n","z":1})"}},
  };
  for (const AnswerCase& c : cases) {
    // A command without a layout of its own, like "dance", gets the whole answer back as one line
    // of JSON with its keys sorted. For lua only the result is printed, indented, and a missing
    // result reads as null.
    auto lines = kit_answer_lines(c.command, c.answer, c.detailed);
    ASSERT_TRUE(lines) << c.name << ": " << lines.error();
    EXPECT_EQ(*lines, c.lines) << c.name;
  }
}

TEST(KitAnswerLines, AnswerThatIsNoJson) {
  auto lines = kit_answer_lines("info", "{not json", false);
  ASSERT_FALSE(lines);
  // Only the start is fixed; the parser's own words may follow it.
  EXPECT_TRUE(lines.error().starts_with("the kit's answer isn't JSON: ")) << lines.error();
}

}  // namespace
}  // namespace korvex_cli

namespace korvex_cli {
namespace {

// A program that never ends by itself: what the closing steps did to it.
struct StubbornProgram : StartedProgram {
  // Kept apart from the program object, because ask_running_kit gets that object in a unique_ptr
  // and may have destroyed it by the time the test reads the counts.
  struct Record {
    int terminated = 0;
    int waited = 0;
  };
  // Holds a reference, so the record must outlive the program.
  explicit StubbornProgram(Record& record) : record_(record) {}
  // Turns true only through terminate(), so the program can't seem to have ended by itself.
  bool ended() override { return record_.terminated > 0; }
  void terminate() override { ++record_.terminated; }
  void wait() override { ++record_.waited; }
  Record& record_;
};

// A game that `game --spawn` starts writes into the tool's standard error,
// never into its standard output (which may be JSON).
TEST(GameCommand, AStartedGamesOutputGoesToStandardError) {
  // The process id in the name keeps test runs going on at the same time from finding each other's
  // table.
  const std::string discovery =
      "Local\\Korvex_Discovery_cli_game_say_" + std::to_string(korvex_base::system::current_process_id());
  test_support::Ran ran;
  // Two captures at once: `ran` holds what the command gave as its own output, `streams` what
  // reached the standard streams of the process, which is where a started program's words would
  // land.
  const test_support::Streams streams = test_support::process_streams([&] {
    ran = test_support::run({"game", "info", "--json", "--game-id", "fake.talker", "--discovery", discovery, "--spawn",
                             korvex_testing::sibling_program("korvex_cli_child"), "--args", "say the-game-speaks",
                             "--wait", "0.1"});
  });
  // The command is expected to fail once its short wait is over. What matters is that the child's
  // words turn up on standard error and in neither standard output.
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(streams.out, "");
  EXPECT_NE(streams.err.find("the-game-speaks\n"), std::string::npos) << streams.err;
}

TEST(AskRunningKit, AFailedSendStillStopsTheStartedProgram) {
  namespace protocol = korvex_protocol;
  const std::string discovery =
      fmt::format("Local\\Korvex_Discovery_cli_full_{}", korvex_base::system::current_process_id());
  StubbornProgram::Record record;
  // While this object lives, the spawn request further down gets a StubbornProgram and no real
  // process is started. `record` is declared before it and so is destroyed after it.
  ScopedProgramStarter starter(
      [&record](const std::string&,
                const std::vector<std::string>&) -> korvex::Result<std::unique_ptr<StartedProgram>, std::string> {
        return korvex::Ok{std::unique_ptr<StartedProgram>(std::make_unique<StubbornProgram>(record))};
      });
  // The guest: it claims the offer, stuffs the ring the question would take,
  // and beats until told to stop.
  std::atomic<bool> stop{false};
  // Written by the guest thread and read by the test after the channel, which lives in that
  // thread, is gone.
  std::atomic<std::uint32_t> host_state{0};
  std::thread guest([&] {
    std::optional<protocol::GuestChannel> channel;
    // The offer appears only once ask_running_kit is at work on the main thread, so the guest
    // keeps trying until it gets one or is told to stop.
    while (!stop && !channel) {
      if (auto name = protocol::Discovery::claim(discovery, "fake.full")) {
        if (auto opened = protocol::GuestChannel::open(*name)) channel.emplace(std::move(*opened));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stopped before an offer came: there is no channel to use, and the thread must end so that
    // the join below returns.
    if (!channel) return;
    protocol::Query filler;
    filler.text = "f";
    // The empty body is meant: it pushes until the ring takes no more. This comes before the first
    // beat, because the ring has to be full by the time the host sends its question.
    while (protocol::ring::push_message(channel->host_to_guest(), filler) == protocol::ring::PushResult::Sent) {
    }
    while (!stop) {
      channel->beat();
      host_state = channel->host_state();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto answer = ask_running_kit("fake.full", discovery, "info", 10.0f, SpawnRequest{"stubborn", {}});
  stop = true;
  // Must come before the first ASSERT. A failed ASSERT returns from the test, and destroying a
  // thread that hasn't been joined ends the whole program.
  guest.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "sending the question: Full");
  EXPECT_EQ(host_state.load(), 4u) << "the guest was told the host is going";
  // Exactly one, so a second terminate from a later clean-up step would fail the test just as a
  // missing one would.
  EXPECT_EQ(record.terminated, 1);
  EXPECT_EQ(record.waited, 1);
}

}  // namespace
}  // namespace korvex_cli
