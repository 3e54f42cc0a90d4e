// The frame: the usage text byte for byte, the dispatch table (exact words,
// letter case, help words, the empty word), the "error: " line and the exit
// codes, the check-router alias, `where` with words, and `schema`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "support.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;

using test_support::Ran;
using test_support::run;

// Reads a whole file from the KORVEX_CLI_FIXTURES folder. A file that can't be read is recorded as
// a failed expectation and gives an empty string, so the calling test runs on instead of
// dereferencing an empty result.
std::string fixture(const std::string& name) {
  auto text = korvex_platform::files::read_whole(fs::path(KORVEX_CLI_FIXTURES) / name);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

TEST(Frame, UsageTextIsByteForByteTheFixture) {
  std::string usage = fixture("usage.txt");
  EXPECT_EQ(usage_text(), usage);
  EXPECT_TRUE(usage_text().ends_with("      Take it out again.\n"));
  std::string_view router = router_usage_text();
  EXPECT_TRUE(router.starts_with("  korvex-cli router new ID --name NAME --kit unreal|unity|sdk\n"));
  // The block ends without a newline. Whoever prints or embeds it has to add one, as the expected
  // errors further down do with + "\n".
  EXPECT_TRUE(router.ends_with("\n      the version bumped, a MODLOG.md line."));
  EXPECT_NE(router.find("  korvex-cli kb search TEXT [--routers DIR] [--all]\n"), std::string_view::npos);
  // Ties the two texts together: the router block must stand word for word inside the full usage,
  // directly before the `router conform` entry. A change to one text without the other fails here.
  EXPECT_NE(usage.find(std::string(router) + "\n  korvex-cli router conform"), std::string::npos);
}

// A help word counts as soon as it comes first; what follows it is ignored, so `-h router` prints
// the full usage and not the router entries.
TEST(Frame, NoWordAndTheHelpWordsPrintTheUsage) {
  const std::vector<std::vector<std::string>> cases = {{}, {"help"}, {"--help"}, {"-h"}, {"-h", "router"}};
  for (const auto& args : cases) {
    Ran result = run(args);
    EXPECT_EQ(result.code, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, usage_text()) << ::testing::PrintToString(args);
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(args);
  }
}

// A misspelt command fails, so that a script that runs one never passes.
TEST(Frame, WordsThatAreNoCommandPrintTheUsageAsAFailure) {
  // Each entry misses a real command by a little: letter case, a letter too many or too few, a
  // trailing space, or an option where the command belongs. The empty word is a word too, so {""}
  // fails while the empty list {} in the test above succeeds.
  const std::vector<std::vector<std::string>> cases = {
      {"routr", "check", "x"}, {"HELP"}, {""}, {"Router", "check", "x"}, {"Where"}, {"wherex"}, {"kb "}, {"--routers"},
  };
  for (const auto& args : cases) {
    Ran result = run(args);
    EXPECT_EQ(result.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(args);
    // The same text as for a help word, but on standard error, with standard output left empty for
    // a script that reads it.
    EXPECT_EQ(result.err, usage_text()) << ::testing::PrintToString(args);
  }
}

// -h or --help after a command word: that command's entries of the usage,
// never an operand, for every command, headed by what TARGET is only where
// the command takes one.
TEST(Frame, HelpAfterACommandWordPrintsItsEntries) {
  const std::string target_heading = "usage (TARGET is a process id or an exe name like SkyrimSE.exe):\n";
  struct Case {
    std::vector<std::string> args;
    std::string first;    // the first entry's first words
    std::size_t entries;  // 0: not counted (the publishing commands grow their own)
  };
  // A second word that names an entry narrows the output, and one that doesn't falls back to all
  // of the command's entries: `game diff a b --help` gives 1, `game find zombie -h` gives 2, and
  // `router nosuch --help` gives the same 8 as `router --help`. The help word is found after
  // operands and other options as well, as in `setup vein --undo -h`. check-router has no entry of
  // its own and shows that of `router check`.
  const std::vector<Case> cases = {
      {{"kb", "--help"}, "kb search TEXT", 1},
      {{"hub", "-h"}, "hub add HUB_FOLDER", 0},
      {{"hub", "list", "--help"}, "hub list HUB_INDEX_URL", 0},
      {{"eco", "--help"}, "eco TARGET", 1},
      {{"game", "--help"}, "game diff OLD_DUMP", 2},
      {{"game", "diff", "a", "b", "--help"}, "game diff OLD_DUMP", 1},
      {{"game", "find", "zombie", "-h"}, "game diff OLD_DUMP", 2},
      {{"keys", "--help"}, "keys new NAME", 0},
      {{"feed", "--help"}, "feed sign FEED.toml", 0},
      {{"info", "--help"}, "info TARGET", 1},
      {{"move", "1234", "--help"}, "move TARGET X Y", 1},
      {{"agent", "--help"}, "agent install", 2},
      {{"where", "--help"}, "where", 1},
      {{"setup", "--help"}, "setup ROUTER", 1},
      {{"setup", "vein", "--undo", "-h"}, "setup ROUTER", 1},
      {{"router", "--help"}, "router new ID", 8},
      {{"router", "check", "--help"}, "router check FOLDER", 1},
      {{"router", "check", "routers/fake", "--json", "-h"}, "router check FOLDER", 1},
      {{"router", "conform", "--help"}, "router conform FOLDER", 1},
      {{"router", "nosuch", "--help"}, "router new ID", 8},
      {{"schema", "--help"}, "schema [--write]", 1},
      {{"replay", "--help"}, "replay FILE", 1},
      {{"resume", "--help"}, "resume TARGET", 1},
      {{"record", "--help"}, "record TARGET", 1},
      {{"package", "--help"}, "package info FILE", 0},
      {{"release", "--help"}, "release build", 2},
      {{"suspend", "--help"}, "suspend TARGET", 1},
      {{"selftest", "--help"}, "selftest [--mock-guest PATH]", 1},
      {{"my-games", "--help"}, "my-games [--routers DIR]", 1},
      {{"priority", "--help"}, "priority TARGET LEVEL", 1},
      {{"host-test", "--help"}, "host-test [--spawn PATH]", 1},
      {{"host-test", "--seconds", "1", "-h"}, "host-test [--spawn PATH]", 1},
      {{"offscreen", "--help"}, "offscreen TARGET", 1},
      {{"check-router", "--help"}, "router check FOLDER", 1},
      {{"check-scenario", "scenario.toml", "--help"}, "check-scenario PATH", 1},
  };
  for (const Case& c : cases) {
    Ran result = run(c.args);
    // The heading follows from the first entry's words: "eco TARGET" contains TARGET and gets the
    // long heading, "kb search TEXT" gets the plain one. A new row therefore needs TARGET in
    // `first` if its command takes one.
    const std::string heading = c.first.find("TARGET") != std::string::npos ? target_heading : "usage:\n";
    EXPECT_EQ(result.code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(c.args);
    ASSERT_TRUE(result.out.starts_with(heading + "  korvex-cli " + c.first)) << result.out;
    std::size_t entries = 0;
    // Counts entries by the line break in front of each. The heading ends with a newline, so the
    // first entry is counted too: a heading and two entries give 2. Searching on from at + 1 keeps
    // the same match from being found again.
    for (std::size_t at = result.out.find("\n  korvex-cli "); at != std::string::npos;
         at = result.out.find("\n  korvex-cli ", at + 1)) {
      ++entries;
    }
    if (c.entries != 0) {
      EXPECT_EQ(entries, c.entries) << result.out;
    }
    EXPECT_TRUE(result.out.ends_with("\n")) << result.out;
    // One entry as the usage text has it.
    if (c.entries == 1 && c.args[0] != "setup" && c.args[0] != "my-games" && c.args[0] != "schema") {
      // With the heading cut off, the rest must occur in the full usage as one unbroken piece, its
      // last newline included. For setup, my-games and schema, which the condition leaves out,
      // only the start, the count and the final newline are checked.
      EXPECT_NE(usage_text().find(result.out.substr(heading.size())), std::string::npos) << result.out;
    }
  }
  // After a lone "--" the words are a program's own: where runs.
  Ran where = run({"where", "--", "--help"});
  EXPECT_EQ(where.code, 0);
  EXPECT_TRUE(where.out.starts_with("korvex           ")) << where.out;
}

TEST(Frame, FailuresAreOneErrorLineWithExitCodeOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The texts are compared whole, so rewording a usage entry that an error quotes means changing
  // it here too. A missing second word brings the command's entries along after the error line,
  // while a missing operand or option value gets a short line only. `router New` gets the same
  // answer as `router` alone, because second words are also matched by exact letter case.
  const std::vector<Case> cases = {
      {{"info"}, "error: expected a process id or exe name\n"},
      {{"host-test", "--verbose"}, "error: unknown argument --verbose\n"},
      {{"selftest", "--out"}, "error: --out DIR\n"},
      {{"release", "publish"},
       "error: expected `release build` or `release sign`\n  korvex-cli release build --version V "
       "[--out DIR] [--godot EXE] [--key OFFICIAL.key]\n                           "
       "[--skip-build] [--skip-smoke]\n      Make a release: a self-contained Korvex (engine, "
       "project, binaries, Korvex's own\n      routers, kits), smoke-tested by playing a scenario "
       "with it, zipped (updates) and\n      wrapped in Korvex-Setup-V.exe (the installer); game "
       "routers as signed hub packages;\n      releases.toml (signed with --key). Default out: "
       "target/release-out.\n  korvex-cli release sign RELEASES.toml --key OFFICIAL.key\n      "
       "Sign a release feed (writes RELEASES.toml.sig).\n"},
      {{"kb"}, "error: expected `kb search TEXT`\n" + std::string(router_usage_text()) + "\n"},
      {{"router"},
       "error: expected `router new`, `router check` or `router conform`\n" + std::string(router_usage_text()) + "\n"},
      {{"router", "New"},
       "error: expected `router new`, `router check` or `router conform`\n" + std::string(router_usage_text()) + "\n"},
      {{"setup"}, "error: expected a router id, e.g. `vein`\n"},
  };
  for (const Case& c : cases) {
    Ran result = run(c.args);
    EXPECT_EQ(result.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
  }
}

TEST(Frame, CheckRouterIsRouterCheck) {
  Ran alone = run({"check-router"});
  Ran spelled = run({"router", "check"});
  EXPECT_EQ(alone.code, 1);
  EXPECT_EQ(alone.err, spelled.err);
  EXPECT_EQ(alone.err, "error: expected a router's folder\n" + std::string(router_usage_text()) + "\n");
  // Whatever the check has to say about `folder`, both spellings must say it alike. The text
  // itself isn't pinned here, and the exit codes of these two runs aren't compared.
  const Ran alias = run({"check-router", "folder", "--json"});
  const Ran word = run({"router", "check", "folder", "--json"});
  EXPECT_EQ(alias.err, word.err);
  EXPECT_EQ(alias.out, word.out);
}

TEST(Frame, WhereIgnoresItsWords) {
  Ran alone = run({"where"});
  Ran with_words = run({"where", "--json", "anything"});
  EXPECT_EQ(alone.code, 0);
  EXPECT_EQ(with_words.code, 0);
  // Even --json changes nothing: the output stays the plain text that the next check looks for.
  EXPECT_EQ(alone.out, with_words.out);
  EXPECT_TRUE(alone.out.starts_with("korvex           ")) << alone.out;
}

// The current folder of the test for one scope.
class InFolder {
 public:
  // The old folder is saved in the initializer list, which runs before the body changes it. The
  // current folder belongs to the whole process, so anything else running in it meanwhile sees the
  // change as well.
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  // Runs on each way out of the scope, also when an ASSERT returns early, so later tests don't
  // start in a scratch folder.
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST(Schema, PrintsWithoutWriteAndWritesTwiceTheSame) {
  const std::vector<Schema> schemas = {{"router.schema.json", "{\"a\":1}"}, {"scenario.schema.json", "{}"}};
  fs::path folder = korvex_testing::scratch_folder("cli-schema");
  // run_schema writes to docs/schemas relative to the current folder. Without this line the test
  // would write into whatever folder it was started from.
  InFolder here(folder);
  // Only the exact word --write makes it write. Other letter case or an added value leaves it
  // printing, and the words it doesn't know are no error.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--Write"}, {"--write=1", "x"}}) {
    std::ostringstream out;
    ASSERT_TRUE(run_schema(args, schemas, out));
    EXPECT_EQ(out.str(), "router.schema.json:\n{\"a\":1}\nscenario.schema.json:\n{}\n");
  }
  EXPECT_FALSE(fs::exists(folder / "docs"));
  // Built with the path operator, as the expected "wrote" lines must carry the platform's own
  // separator between folder and file name.
  fs::path first = fs::path("docs/schemas") / "router.schema.json";
  fs::path second = fs::path("docs/schemas") / "scenario.schema.json";
  std::string expected = "wrote " + first.string() + "\nwrote " + second.string() + "\n";
  // The second round finds the files already there and must replace them with the same content and
  // print the same lines. The "x" in front shows that --write needn't be the first word.
  for (int round = 0; round < 2; ++round) {
    std::ostringstream out;
    ASSERT_TRUE(run_schema(std::vector<std::string>{"x", "--write"}, schemas, out));
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(*korvex_platform::files::read_whole(folder / first), "{\"a\":1}");
  }
}

TEST(Schema, AFileThatCantBeWrittenStopsTheRest) {
  const std::vector<Schema> schemas = {{"a.json", "1"}, {"b.json", "2"}, {"c.json", "3"}};
  fs::path folder = korvex_testing::scratch_folder("cli-schema-fail");
  fs::create_directories(folder / "docs" / "schemas" / "b.json");  // a folder where the file goes
  InFolder here(folder);
  std::ostringstream out;
  auto result = run_schema(std::vector<std::string>{"--write"}, schemas, out);
  ASSERT_FALSE(result);
  fs::path failed = fs::path("docs/schemas") / "b.json";
  EXPECT_TRUE(result.error().starts_with(failed.string() + ": ")) << result.error();
  // The schemas are written in the order given and each is reported once it is done, so the line
  // for a.json stays although b.json fails, and c.json is never reached.
  EXPECT_EQ(out.str(), "wrote " + (fs::path("docs/schemas") / "a.json").string() + "\n");
  EXPECT_FALSE(fs::exists(folder / "docs" / "schemas" / "c.json"));
}

// The program itself: the exit codes of the frame.
TEST(Program, ExitCodes) {
  // Runs the built program as a child process, so the codes compared are the ones a calling script
  // would get.
  const std::string program = korvex_testing::sibling_program("korvex-cli");
  for (const auto& [args, code] :
       std::vector<std::pair<std::vector<std::string>, int>>{{{"where"}, 0},
                                                             {{"info"}, 1},
                                                             {{"suspend", "no-such-process.exe"}, 1},
                                                             {{}, 0},
                                                             {{"--help"}, 0},
                                                             {{"routr", "check", "x"}, 1},
                                                             {{"router", "check", "--help"}, 0}}) {
    auto child = korvex_testing::ChildProcess::start(program, args);
    ASSERT_TRUE(child.has_value()) << child.error();
    // The wait is bounded at 60 seconds, so that a program that hangs can't hold up the test run
    // for good.
    EXPECT_EQ(child->wait_for(std::chrono::seconds(60)), code) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace korvex_cli
