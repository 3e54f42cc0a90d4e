// `agent install` and `agent remove` in a scratch project: the section edit
// and its blank lines, the skill folder replaced whole, the pack checked
// before anything changes, user mode, and AGENTS.md files that must not be
// rewritten (not UTF-8, damaged markers).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "korvex/cli/agent.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_cli::AGENT_BEGIN_MARKER;
using korvex_cli::AGENT_END_MARKER;
using korvex_cli::test_support::file_text;
using korvex_cli::test_support::write_file;

namespace {

// Copies as std::string, so that the expected texts below can be joined with `+`.
const std::string BEGIN(AGENT_BEGIN_MARKER);
const std::string END(AGENT_END_MARKER);

struct Outcome {
  bool ok = false;
  std::string out;
  std::string error;
};

// Runs the command in this process, without starting the program, and flattens its result so that
// a test can compare output and error as plain strings. The error is read only after a failure.
Outcome agent(std::vector<std::string> args) {
  std::ostringstream out;
  auto result = korvex_cli::run_agent_command(args, out);
  return Outcome{result.has_value(), out.str(), result ? std::string() : result.error()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order. Sorting is by byte, so `SKILL.md` comes before
  // `a-ref.md`.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a pack and an empty project in a scratch folder. Both folders are passed to the
// command by option, so a test doesn't depend on where it is run.
class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = korvex_testing::scratch_folder("cli-agent");
    pack_ = root_ / "pack";
    project_ = root_ / "project";
    // The front matter and the blank line at the end are there to be dropped from the AGENTS.md
    // section, while the copy in the skill folder has to keep them.
    write_file(pack_ / "SKILL.md", "---\nname: korvex-router\n---\n\nMake routers.\n\n");
    write_file(pack_ / "b-ref.md", "B\n");
    write_file(pack_ / "a-ref.md", "A\n");
    // A file in a subfolder of the pack, which install is expected not to copy.
    write_file(pack_ / "sub" / "ignored.md", "no\n");
    fs::create_directories(project_);
  }
  Outcome install() { return agent({"install", "--project", project_.string(), "--pack", pack_.string()}); }
  Outcome remove() { return agent({"remove", "--project", project_.string()}); }
  fs::path skill() const { return project_ / ".claude/skills/korvex-router"; }
  fs::path agents() const { return project_ / "AGENTS.md"; }
  // What install writes for the pack of SetUp: the skill's body between the markers, then the
  // sentence that says where the reference files are. It is spelled out by hand, so a change of
  // that wording has to be made here too.
  std::string section() const {
    return BEGIN + "\nMake routers.\n\nThe reference files named above are in `.claude/skills/korvex-router`.\n" + END +
           "\n";
  }

  fs::path root_, pack_, project_;
};

TEST_F(Agent, InstallCreatesTheSkillAndTheSection) {
  Outcome run = install();
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.out, "Claude Code skill: " + files::path_text(skill()) +
                         " (3 files)\nAGENTS.md section (Codex, Cursor, Copilot, Gemini CLI): " +
                         files::path_text(agents()) + "\n");
  // `sub` is missing from the list, which is also why the output counts three files.
  EXPECT_EQ(names_in(skill()), (std::vector<std::string>{"SKILL.md", "a-ref.md", "b-ref.md"}));
  EXPECT_EQ(file_text(skill() / "SKILL.md"), "---\nname: korvex-router\n---\n\nMake routers.\n\n");
  EXPECT_EQ(file_text(agents()), section());
}

TEST_F(Agent, InstallAgainReplacesInPlaceAndKeepsTheUsersText) {
  ASSERT_TRUE(install().ok);
  // Puts text on both sides of the section, with two blank lines before it and one after, to show
  // what an update does to them.
  write_file(agents(), "# Mine\n\n\n" + file_text(agents()) + "\nmore of mine\n");
  // With one file less in the pack, the old copy in the skill folder must go too: the folder is
  // replaced, not merged.
  ASSERT_TRUE(files::remove(pack_ / "b-ref.md"));
  write_file(pack_ / "SKILL.md", "Plain skill.\n");
  Outcome run = install();
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_NE(run.out.find(files::path_text(agents()) + " (updated)\n"), std::string::npos);
  EXPECT_EQ(names_in(skill()), (std::vector<std::string>{"SKILL.md", "a-ref.md"}));
  // The two blank lines before the section become one, and the one after it becomes two. The third
  // install below shows that these numbers don't go on changing.
  const std::string expected = "# Mine\n\n" + BEGIN +
                               "\nPlain skill.\n\nThe reference files named above are in "
                               "`.claude/skills/korvex-router`.\n" +
                               END + "\n\n\nmore of mine\n";
  EXPECT_EQ(file_text(agents()), expected);
  // Stable: a third install changes nothing.
  ASSERT_TRUE(install().ok);
  EXPECT_EQ(file_text(agents()), expected);
}

TEST_F(Agent, RemoveTakesBothOut) {
  struct Case {
    // Written directly against the section, so a `before` without a line feed puts the begin
    // marker on the same line as the user's text.
    std::string before, after;  // around the section; "(missing)": the file is deleted
    // The whole file afterwards. The last two cases show that text left without a final line feed
    // gets one.
    std::string left;
  };
  const Case cases[] = {
      {"", "", "(missing)"},
      {"head\n", "\ntail\n", "head\n\ntail\n"},
      {"head", "", "head\n"},
      {"", "tail", "\n\ntail\n"},
  };
  for (const Case& c : cases) {
    // Each round needs a new install, because the remove of the round before took the skill folder
    // away.
    ASSERT_TRUE(install().ok);
    write_file(agents(), c.before + section() + c.after);
    Outcome run = remove();
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.out, "removed " + files::path_text(skill()) + "\ntook the section out of " +
                           files::path_text(agents()) + "\n");
    EXPECT_FALSE(fs::exists(skill()));
    EXPECT_EQ(file_text(agents()), c.left) << c.before << "|" << c.after;
  }
  // Nothing installed: silent success, and a skill folder without SKILL.md stays.
  write_file(skill() / "mine.md", "x");
  Outcome run = remove();
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::exists(skill() / "mine.md"));
}

TEST_F(Agent, BadPacksChangeNothing) {
  // The user's file has to be there beforehand, so that the check below can tell an untouched file
  // from one written anew.
  write_file(agents(), "mine\n");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const fs::path bad = root_ / "bad-pack";
  const Case cases[] = {
      {"no SKILL.md", [](const fs::path& p) { write_file(p / "ref.md", "x"); },
       files::path_text(bad) + " has no SKILL.md"},
      {"not UTF-8",
       [](const fs::path& p) {
         // SKILL.md itself is fine here, so the case fails only if the pack's other files are
         // checked as well, and before anything is written.
         write_file(p / "SKILL.md", "x");
         // These two bytes can't occur in UTF-8 text.
         write_file(p / "bad.md", "\xff\xfe");
       },
       files::path_text(bad / "bad.md") + ": " + std::string(files::NOT_UTF8)},
  };
  for (const Case& c : cases) {
    // Clears the files of the case before, so that each pack holds only what its own case writes.
    fs::remove_all(bad);
    c.make(bad);
    Outcome run = agent({"install", "--pack", bad.string(), "--project", project_.string()});
    EXPECT_FALSE(run.ok) << c.name;
    EXPECT_EQ(run.error, c.error);
    EXPECT_FALSE(fs::exists(skill())) << c.name;
    EXPECT_EQ(file_text(agents()), "mine\n");
  }
  Outcome missing = agent({"install", "--pack", (root_ / "nowhere").string(), "--project", project_.string()});
  EXPECT_FALSE(missing.ok);
  // Only the start and the end of the message are compared, which leaves the reason between them
  // open.
  EXPECT_TRUE(missing.error.starts_with(files::path_text(root_ / "nowhere") + ": "));
  EXPECT_TRUE(missing.error.ends_with(" (the agent pack; `korvex-cli where` shows where Korvex is, or pass --pack)"));
}

TEST_F(Agent, InstructionFilesThatMustNotBeRewritten) {
  const std::string cases[] = {
      "\xff not text\n",
      "mine\n" + BEGIN + "\nold\n",        // no end marker
      "mine\n" + END + "\nold\n" + BEGIN,  // the end before the begin
      "mine\n" + END + "\n",               // an end marker alone
  };
  for (const std::string& before : cases) {
    write_file(agents(), before);
    Outcome run = install();
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.error.starts_with(files::path_text(agents()) + ": ")) << run.error;
    EXPECT_EQ(file_text(agents()), before);
    // The skill doesn't depend on AGENTS.md, yet it must be missing too: a refused install leaves
    // nothing half done.
    EXPECT_FALSE(fs::exists(skill()));
  }
  // Remove keeps the same rule: with no end marker it can't tell where the section stops, so it
  // fails and leaves the text alone.
  write_file(agents(), "mine\n" + BEGIN + "\nold\n");
  Outcome run = remove();
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(file_text(agents()), "mine\n" + BEGIN + "\nold\n");
}

TEST_F(Agent, UserModeWinsOverProject) {
  const fs::path home = root_ / "home";
  // Points the user's profile at the scratch folder while the test runs, so that `--user` works
  // there and not in the real one.
  korvex_testing::ScopedVariable profile("USERPROFILE", home.string());
  // `--project` is given as well, and first, to show that the order doesn't decide.
  Outcome run = agent({"install", "--project", project_.string(), "--user", "--pack", pack_.string()});
  ASSERT_TRUE(run.ok) << run.error;
  const fs::path user_skill = home / ".claude/skills/korvex-router";
  EXPECT_TRUE(fs::exists(user_skill / "SKILL.md"));
  EXPECT_FALSE(fs::exists(skill()));
  std::string where = files::path_text(user_skill);
  // The section names the skill folder with forward slashes, whatever separator the path's text
  // uses. In user mode it is the full path, not the one relative to a project.
  std::replace(where.begin(), where.end(), '\\', '/');
  EXPECT_NE(file_text(home / ".codex/AGENTS.md").find("are in `" + where + "`."), std::string::npos);
  EXPECT_TRUE(agent({"remove", "--user"}).ok);
  EXPECT_FALSE(fs::exists(user_skill));
  // The file held nothing but the section, so it is deleted rather than left empty.
  EXPECT_FALSE(fs::exists(home / ".codex/AGENTS.md"));
}

TEST(AgentText, SkillBodyAndUsage) {
  struct Case {
    const char* skill;
    const char* body;
  };
  // Front matter is cut only when it is closed: without a second `---` the text stays whole. Blank
  // lines before the body and white space after it go, but the first line's own indentation stays.
  // The last case shows that words after the opening dashes are allowed, and that a closing line
  // needs no line feed.
  const Case cases[] = {
      {"Plain\n\n", "Plain"},
      {"---\na: 1\n---\nBody\n", "Body"},
      {"---\na: 1\n---\r\n\r\n  Body  \n", "  Body"},
      {"---\nno close\nBody", "---\nno close\nBody"},
      {"--- x\n---", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(korvex_cli::skill_body(c.skill), c.body) << c.skill;

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"add"}}) {
    Outcome run = agent(args);
    EXPECT_FALSE(run.ok);
    // A missing subcommand and an unknown one get the same answer, followed by the usage of both
    // `agent` entries, which ends without a line feed.
    EXPECT_TRUE(run.error.starts_with("expected `agent install` or `agent remove`\n  korvex-cli agent install"));
    EXPECT_TRUE(run.error.ends_with("\n      Take it out again."));
  }
}

}  // namespace
