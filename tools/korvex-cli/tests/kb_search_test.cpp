// `kb search`: its arguments, the documents of a routers folder and of a
// cached hub package, the matching rules (letter case, every word, comment
// lines only in router.toml) and the 20-line limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "korvex/cli/kb_search.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using test_support::run;

// The ASSERT returns from this helper only: a failed write marks the test as failed, but the
// caller runs on with the file missing.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

// Captures the printed text so that tests can compare it whole. With `all` left false, the 20-line
// limit applies.
std::string search(const std::vector<KbDocument>& documents, std::vector<std::string> words, bool all = false) {
  std::ostringstream out;
  kb_print_matches(documents, words, all, out);
  return out.str();
}

TEST(KbSearch, ArgumentErrors) {
  const std::string expected_search = "error: expected `kb search TEXT`\n" + std::string(router_usage_text()) + "\n";
  EXPECT_EQ(run({"kb"}).err, expected_search);
  // The subcommand is matched by exact case, so `Search` gets the same answer as no subcommand.
  EXPECT_EQ(run({"kb", "Search", "x"}).err, expected_search);
  EXPECT_EQ(run({"kb", "search"}).err, "error: kb search needs some words\n");
  // `steam` after `--all` doesn't count as search text: the words come before the options.
  EXPECT_EQ(run({"kb", "search", "--all", "steam"}).err, "error: kb search needs some words\n");
}

TEST(KbSearch, MatchingRules) {
  // `steam_app = 1` holds the word but isn't a comment, so no search below may print it. The line
  // after it is indented before its `#` and still counts as a comment.
  const std::vector<KbDocument> documents = {
      {"vein/notes.md", "Uses STEAM overlay\nsteam and proton\nnothing\n  Proton then Steam  \n"},
      {"vein/router.toml", "# steam build 123\nsteam_app = 1\n   # Proton notes on Steam\n"},
  };
  EXPECT_EQ(search(documents, {"steam"}),
            "vein/notes.md:1: Uses STEAM overlay\nvein/notes.md:2: steam and proton\n"
            "vein/notes.md:4: Proton then Steam\nvein/router.toml:1: # steam build 123\n"
            "vein/router.toml:3: # Proton notes on Steam\n");
  EXPECT_EQ(search(documents, {"steam", "proton"}),
            "vein/notes.md:2: steam and proton\nvein/notes.md:4: Proton then Steam\n"
            "vein/router.toml:3: # Proton notes on Steam\n");
  // An argument with a space inside is one piece of text, found even across word borders: `eam an`
  // lies within `steam and`.
  EXPECT_EQ(search(documents, {"eam an"}), "vein/notes.md:2: steam and proton\n");
  // The count is of documents searched, router.toml included, not of lines.
  EXPECT_EQ(search(documents, {"zombie", "x"}), "nothing about `zombie x` in 2 notes\n");
  EXPECT_EQ(search({}, {"x"}), "nothing about `x` in 0 notes\n");
}

TEST(KbSearch, TwentyLinesThenTheRestCounted) {
  std::string notes;
  for (int i = 1; i <= 25; ++i) notes += "crash " + std::to_string(i) + "\n";
  const std::vector<KbDocument> documents = {{"a/MODLOG.md", notes}};
  std::string limited = search(documents, {"crash"});
  // 25 matches less the 20 printed leaves the 5 in the last line.
  EXPECT_NE(limited.find("a/MODLOG.md:20: crash 20\n... 5 more (--all, or more words)\n"), std::string::npos);
  EXPECT_EQ(limited.find("crash 21"), std::string::npos);
  std::string all = search(documents, {"crash"}, true);
  EXPECT_TRUE(all.ends_with("a/MODLOG.md:25: crash 25\n"));
  EXPECT_EQ(all.find("more"), std::string::npos);
}

// A hub cache under `data` holding one package whose router carries `notes`.
void cache_package(const fs::path& data, const std::string& notes) {
  std::map<std::string, std::string> members = {
      {"package.toml", "[package]\nid = \"farm\"\nname = \"Farm\"\nversion = \"1\"\n"},
      {"routers/farmgame/router.toml",
       "# Steam only\n[router]\nid = \"farmgame\"\nname = \"Farm\"\nversion = \"1\"\n"
       "units = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"farmgame.w\"\nname = \"W\"\nkind = \"world\"\n"},
      {"routers/farmgame/notes.md", notes},
  };
  auto package = korvex_content::content::parse_package(members);
  // Stops here on a parse error, before `*package` is read below.
  ASSERT_TRUE(package.has_value()) << package.error();
  ASSERT_TRUE(
      korvex_content::content::write_package(*package, data / "cache" / "hubs" / "hub1" / "packages" / "farm.korvex"));
  // An unreadable package beside the good one: the documents of `farm` must still be found.
  write(data / "cache" / "hubs" / "hub1" / "packages" / "broken.korvex", "not a zip");
}

TEST(KbSearch, RoutersFolderAndHubCache) {
  fs::path root = korvex_testing::scratch_folder("cli-kb");
  write(root / "routers" / "vein" / "notes.md", "Steam build needs -dx12\n");
  write(root / "routers" / "vein" / "MODLOG.md", "## 1\n- steam fix\n");
  write(root / "routers" / "bad" / "notes.md", "steam \xff\xfe bytes\n");  // not UTF-8: skipped here
  // Lies directly in the routers folder, not in a router's own folder, so it isn't searched.
  write(root / "routers" / "loose.md", "steam\n");
  cache_package(root / "data", "steam \xff bytes\n");  // searched there, with replacement characters
  const fs::path data = root / "data";
  std::vector<KbDocument> documents = kb_documents(root / "routers", &data);
  std::string found = search(documents, {"steam"});
  EXPECT_NE(found.find("vein/notes.md:1: Steam build needs -dx12\n"), std::string::npos) << found;
  EXPECT_NE(found.find("vein/MODLOG.md:2: - steam fix\n"), std::string::npos) << found;
  EXPECT_EQ(found.find("bad/notes.md"), std::string::npos) << found;
  EXPECT_EQ(found.find("loose"), std::string::npos) << found;
  // The lone `\xff` comes out as U+FFFD, the bytes EF BF BD. `ends_with` also fixes the order: hub
  // documents follow the local ones, under the router's id `farmgame`, not the package's `farm`.
  EXPECT_TRUE(
      found.ends_with("hub:farmgame/notes.md:1: steam \xef\xbf\xbd bytes\n"
                      "hub:farmgame/router.toml:1: # Steam only\n"))
      << found;

  // The command: --routers as the last word searches ./routers; nothing found is no failure.
  korvex_testing::ScopedVariable local("LOCALAPPDATA", (root / "nowhere").string());
  auto none = run({"kb", "search", "steam", "--routers"});
  EXPECT_EQ(none.code, 0);
  auto given = run({"kb", "search", "STEAM", "fix", "--routers", (root / "routers").string(), "--all"});
  EXPECT_EQ(given.code, 0) << given.err;
  // Only this line holds both words; `vein/notes.md` has `Steam` without `fix`.
  EXPECT_EQ(given.out, "vein/MODLOG.md:2: - steam fix\n");
}

}  // namespace
}  // namespace korvex_cli
