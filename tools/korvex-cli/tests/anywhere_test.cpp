// The built tool run from a folder that has nothing to do with Korvex: it
// finds Korvex above its own program (here the build of this tree), so
// `where` names Korvex's folders, a valid router of Korvex's passes its check
// and a scenario of Korvex's plays, with and without a routers folder of the
// user's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
namespace process = korvex_platform::process;
using test_support::InFolder;

process::CapturedRun run_tool(const std::vector<std::string>& args) {
  auto ran = process::Child::run_captured(korvex_testing::sibling_program("korvex-cli"), args);
  EXPECT_TRUE(ran.has_value()) << (ran ? std::string() : ran.error().text());
  return ran ? *ran : process::CapturedRun{};
}

// A file of this tree as a full path, taken before the test leaves its
// folder (under wine the tree's path names a drive only from there).
std::string source(std::string_view relative) {
  return korvex_platform::files::path_text(fs::absolute(fs::path(KORVEX_SOURCE_DIR)) /
                                           korvex_platform::files::path_from_utf8(relative));
}

// The `where` line with `label`, without its label.
std::string where_line(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label + std::string(17 - label.size(), ' '));
  if (at == std::string::npos || (at != 0 && out[at - 1] != '\n')) return "(no line)";
  const std::size_t start = at + 17;
  return out.substr(start, out.find('\n', start) - start);
}

TEST(Anywhere, TheBuiltToolFindsKorvexFromAnUnrelatedFolder) {
  const fs::path elsewhere = korvex_testing::scratch_folder("cli-anywhere");
  fs::create_directories(elsewhere / "mine");
  const std::string fake = source("routers/fake");
  const std::string scenario = source("scenarios/cube-in-playground.toml");
  InFolder here(elsewhere);

  const process::CapturedRun where = run_tool({"where"});
  EXPECT_EQ(where.exit_code, 0u);
  for (const char* label :
       {"korvex", "docs", "start here", "agent pack", "routers", "kits", "C/C++ SDK", "guest SDK DLL"}) {
    const std::string line = where_line(where.out.bytes, label);
    EXPECT_NE(line, "(no line)") << label << "\n" << where.out.bytes;
    EXPECT_FALSE(line.ends_with("(missing)")) << label << "\n" << where.out.bytes;
  }
  EXPECT_TRUE(
      korvex_platform::files::read_whole(fs::path(where_line(where.out.bytes, "korvex")) / "godot" / "project.godot"))
      << where.out.bytes;

  const process::CapturedRun checked = run_tool({"router", "check", fake});
  EXPECT_EQ(checked.exit_code, 0u) << checked.out.bytes << checked.err.bytes;
  EXPECT_NE(checked.out.bytes.find("ok   fake.cube plays in korvex.playground"), std::string::npos)
      << checked.out.bytes;

  // The scenario check reads Korvex's own routers beside the ones it is given.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check-scenario", scenario},
        std::vector<std::string>{"check-scenario", scenario, "--routers", "mine"}}) {
    const process::CapturedRun planned = run_tool(args);
    EXPECT_EQ(planned.exit_code, 0u) << planned.out.bytes << planned.err.bytes;
    EXPECT_NE(planned.out.bytes.find("OK: playable, 1 connection, 2 games"), std::string::npos) << planned.out.bytes;
  }
}

}  // namespace
}  // namespace korvex_cli
