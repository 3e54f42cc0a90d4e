// Updates and rollbacks over what the player changed or added in the items
// of the installed version: the items it installed are put back (never taken
// for the player's own), the player's bytes stay on disk where the line says,
// and installed.toml lists exactly the files written, each with its digest.
// An update that would still leave out an item of the installed version
// changes nothing and fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::Members;
using korvex_content::testing::package_file;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::router_toml;
using korvex_content::testing::write_file;
using korvex_records::format;

std::string text(const fs::path& path) { return korvex_platform::files::path_text(path); }

// Version 1 and 2 of "pack": an addon (2 drops ui.lua and adds new.lua), a
// device template, a router and a scenario with its picture.
Members members_of(const std::string& version) {
  Members members = {
      {"addons/hud/init.lua", "-- hud " + version},
      {"addons/hud/sub/a.lua", "-- a " + version},
      {"devices/crane.lua", "--- device: Crane\n-- " + version},
      {"routers/farm/router.toml", router_toml("farm", version)},
      {"scenarios/castle.toml", "[scenario]\nname = \"Castle\"\n# " + version + "\n"},
      {"scenarios/castle.png", "picture " + version},
  };
  if (version == "1") members.emplace("addons/hud/ui.lua", "-- ui 1");
  if (version == "2") members.emplace("addons/hud/new.lua", "-- new 2");
  return members;
}

content::Package pack(const std::string& version) { return make_package(members_of(version), "pack", version, "Pack"); }

// Where a member of the package goes on the PC, in the system's own form
// (Windows's separators there), as the install writes and records it.
fs::path on_pc(const Pc& pc, const std::string& member) { return (pc.root / member).make_preferred(); }

// What is wrong with the PC after the package went to `version`: the record
// must list exactly that version's files with their digests, each on disk
// as recorded, and every other file in the item folders must be one of
// `players` (by path, holding those bytes).
// `moved`: members the version put elsewhere (their member path there), or
// left out ("").
std::vector<std::string> disagreements(const Pc& pc, const std::string& version,
                                       const std::map<fs::path, std::string>& players,
                                       const std::map<std::string, std::string>& moved = {}) {
  std::vector<std::string> wrong;
  const auto entries = pc.entries();
  if (entries.size() != 1 || entries[0].version != version) return {"the record doesn't list pack " + version};
  std::map<std::string, std::string> expected;
  for (const auto& [member, bytes] : members_of(version)) {
    const auto elsewhere = moved.find(member);
    if (elsewhere != moved.end() && elsewhere->second.empty()) continue;
    expected.emplace(text(on_pc(pc, elsewhere == moved.end() ? member : elsewhere->second)),
                     content::file_digest(bytes));
  }
  if (entries[0].files != expected) wrong.push_back("the record lists other files than those written");
  for (const auto& [path, digest] : entries[0].files) {
    const auto bytes = read_file(korvex_platform::files::path_from_utf8(path));
    if (!bytes || content::file_digest(*bytes) != digest) wrong.push_back(path + " isn't as recorded");
  }
  for (const fs::path& folder : {pc.dirs.routers, pc.dirs.scenarios, pc.dirs.addons, pc.dirs.devices}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entries[0].files.contains(text(entry.path()))) continue;
      const auto mine = players.find(entry.path());
      if (mine == players.end()) {
        wrong.push_back(text(entry.path()) + " is neither recorded nor the player's");
      } else if (read_file(entry.path()) != mine->second) {
        wrong.push_back(text(entry.path()) + " doesn't hold the player's bytes");
      }
    }
  }
  for (const auto& [path, bytes] : players) {
    if (read_file(path) != bytes) wrong.push_back("the player's " + text(path) + " is lost");
  }
  return wrong;
}

struct Case {
  const char* what;
  std::map<std::string, std::string> edits;  // member path on the PC: the player's bytes
  std::map<std::string, std::string> kept;   // where each edit ends (member path), when not where it was
  std::map<std::string, std::string> lines;  // by item label prefix: its line's tail after the label
  // By item label prefix: its whole line, where the item isn't installed
  // under its own name; and where version 2's members go then ("": left out).
  std::map<std::string, std::string> placed = {};
  std::map<std::string, std::string> moved = {};
};

// The cases, with the line of the item each concerns ("" for "installed").
std::vector<Case> update_cases(const Pc& pc) {
  const auto p = [&](const std::string& member) { return text(on_pc(pc, member)); };
  return {
      {"nothing changed", {}, {}, {}},
      {"a changed file the new version writes",
       {{"addons/hud/init.lua", "-- mine"}},
       {{"addons/hud/init.lua", "addons/hud/init.lua.yours"}},
       {{"addon hud",
         "; " + format(content::YOUR_CHANGED_KEPT_AS, p("addons/hud/init.lua"), p("addons/hud/init.lua.yours"))}}},
      {"a file added by the player", {{"addons/hud/my.lua", "-- mine"}}, {}, {}},
      {"a file of the player's own where the new version writes one",
       {{"addons/hud/new.lua", "-- mine"}},
       {{"addons/hud/new.lua", "addons/hud/new.lua.yours"}},
       {{"addon hud",
         "; " + format(content::YOUR_OWN_KEPT_AS, p("addons/hud/new.lua"), p("addons/hud/new.lua.yours"))}}},
      {"a changed file the new version no longer has",
       {{"addons/hud/ui.lua", "-- mine"}},
       {},
       {{"addon hud", "; " + format(content::YOUR_CHANGED_KEPT, p("addons/hud/ui.lua"))}}},
      {"a changed file and one in a sub-folder, the kept name taken",
       {{"addons/hud/init.lua", "-- mine"},
        {"addons/hud/init.lua.yours", "-- kept before"},
        {"addons/hud/sub/a.lua", "-- mine too"}},
       {{"addons/hud/init.lua", "addons/hud/init.lua.yours-2"}, {"addons/hud/sub/a.lua", "addons/hud/sub/a.lua.yours"}},
       {{"addon hud",
         "; " + format(content::YOUR_CHANGED_KEPT_AS, p("addons/hud/init.lua"), p("addons/hud/init.lua.yours-2")) +
             "; " +
             format(content::YOUR_CHANGED_KEPT_AS, p("addons/hud/sub/a.lua"), p("addons/hud/sub/a.lua.yours"))}}},
      {"a changed file holding what the new version writes",
       {{"addons/hud/init.lua", "-- hud 2"}},
       {{"addons/hud/init.lua", ""}},
       {}},
      // A single file the player changed stays where it is, in use, as a
      // removal of version 1 keeps it; version 2's is placed as if version 1
      // were gone.
      {"a changed device template",
       {{"devices/crane.lua", "--- device: Crane\n-- mine"}},
       {},
       {},
       {{"device Crane", format(content::NOT_PLACED, "device Crane", format(content::OTHER_DEVICE, "crane"))}},
       {{"devices/crane.lua", ""}}},
      {"a changed router file",
       {{"routers/farm/router.toml", router_toml("farm", "1") + "# mine\n"}},
       {{"routers/farm/router.toml", "routers/farm/router.toml.yours"}},
       {{"router Farm game", "; " + format(content::YOUR_CHANGED_KEPT_AS, p("routers/farm/router.toml"),
                                           p("routers/farm/router.toml.yours"))}}},
      {"a router file changed so that it no longer reads",
       {{"routers/farm/router.toml", "[router"}},
       {{"routers/farm/router.toml", "routers/farm/router.toml.yours"}},
       {{"router Farm game", "; " + format(content::YOUR_CHANGED_KEPT_AS, p("routers/farm/router.toml"),
                                           p("routers/farm/router.toml.yours"))}}},
      {"a changed scenario",
       {{"scenarios/castle.toml", "[scenario]\nname = \"My castle\"\n"}},
       {},
       {},
       {{"scenario Castle", format(content::INSTALLED_AS, "scenario Castle", "castle-2.toml")}},
       {{"scenarios/castle.toml", "scenarios/castle-2.toml"}, {"scenarios/castle.png", "scenarios/castle-2.png"}}},
      // Its picture changed, the scenario is put back, the picture beside.
      {"a changed scenario picture",
       {{"scenarios/castle.png", "my picture"}},
       {{"scenarios/castle.png", "scenarios/castle.png.yours"}},
       {{"scenario Castle",
         "; " + format(content::YOUR_CHANGED_KEPT_AS, p("scenarios/castle.png"), p("scenarios/castle.png.yours"))}}},
  };
}

// The lines an install of version 2 gives, each item's tail from the case.
content::MessageLines expected_lines(const Case& c) {
  content::MessageLines lines;
  for (const std::string label : {"router Farm game", "scenario Castle", "addon hud", "device Crane"}) {
    if (const auto whole = c.placed.find(label); whole != c.placed.end()) {
      lines.push_back(whole->second);
      continue;
    }
    const auto tail = c.lines.find(label);
    lines.push_back(format(content::INSTALLED, label) + (tail == c.lines.end() ? "" : tail->second));
  }
  return lines;
}

// Where the player's bytes must be once the case ran ("" where the case
// says the new version's bytes replace them, being the same).
std::map<fs::path, std::string> players_after(const Pc& pc, const Case& c) {
  std::map<fs::path, std::string> players;
  for (const auto& [member, bytes] : c.edits) {
    const auto moved = c.kept.find(member);
    if (moved == c.kept.end()) {
      players.emplace(on_pc(pc, member), bytes);
    } else if (!moved->second.empty()) {
      players.emplace(on_pc(pc, moved->second), bytes);
    }
  }
  return players;
}

// Whether the review's placement of an item is what the update's `line`
// for it says: put back (changed or not, it replaces the copy installed
// before), under a new name, or refused with the line's reason.
bool review_shows(const content::ReviewItem& item, const std::string& line) {
  const std::string label = std::string(content::kind_word(item.item.kind)) + " " + item.label;
  if (const auto* renamed = std::get_if<content::InstallAs>(&item.placement)) {
    return line.starts_with(format(content::INSTALLED_AS, label, renamed->name));
  }
  if (const auto* refused = std::get_if<content::Refuse>(&item.placement)) {
    return line == format(content::NOT_PLACED, label, refused->reason);
  }
  // (Its line, or its line and what became of the player's files.)
  const std::string installed = format(content::INSTALLED, label);
  return std::holds_alternative<content::Replace>(item.placement) &&
         (line == installed || line.starts_with(format(content::INSTALLED_KEEPING_YOURS, installed, "")));
}

TEST(Update, PutsItsItemsBackAndKeepsWhatThePlayerChangedOrAdded) {
  Pc pc("update-player");
  for (const Case& c : update_cases(pc)) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(pc.root, ignored);
    for (const fs::path& folder : {pc.dirs.routers, pc.dirs.scenarios, pc.dirs.addons, pc.dirs.devices}) {
      fs::create_directories(folder);
    }
    auto first = content::install(package_file(pc, pack("1"), "pack-1.korvex"), pc.dirs, {}, {});
    ASSERT_TRUE(first) << first.error();
    for (const auto& [member, bytes] : c.edits) write_file(on_pc(pc, member), bytes);

    // The review shows what the update does, item by item.
    const auto review = content::review_package(pack("2"), pc.dirs, {}, {});
    EXPECT_TRUE(review.problems.empty()) << content::problems_text(review.problems);
    const content::MessageLines expected = expected_lines(c);
    ASSERT_EQ(review.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(review_shows(review.items[i], expected[i])) << "the review of " << expected[i];
    }

    auto updated = content::install(package_file(pc, pack("2"), "pack-2.korvex"), pc.dirs, {}, {});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(*updated, expected_lines(c));
    const auto wrong = disagreements(pc, "2", players_after(pc, c), c.moved);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);

    // Removing it leaves the player's files alone.
    auto removed = content::uninstall("pack", pc.dirs);
    ASSERT_TRUE(removed) << removed.error();
    for (const auto& [path, bytes] : players_after(pc, c)) {
      EXPECT_EQ(read_file(path), bytes) << text(path);
    }
  }
}

// A rollback installs through the same path: the kept version goes back
// over the player's changes the same way.
TEST(Update, ARollbackKeepsWhatThePlayerChangedOrAdded) {
  Pc pc("update-rollback");
  const auto p = [&](const std::string& member) { return text(on_pc(pc, member)); };
  struct RollbackCase {
    const char* what;
    std::map<std::string, std::string> edits;
    std::map<std::string, std::string> kept;
    std::string addon_tail;
  };
  const RollbackCase cases[] = {
      {"a changed file the kept version writes",
       {{"addons/hud/init.lua", "-- mine"}},
       {{"addons/hud/init.lua", "addons/hud/init.lua.yours"}},
       "; " + format(content::YOUR_CHANGED_KEPT_AS, p("addons/hud/init.lua"), p("addons/hud/init.lua.yours"))},
      {"a file added by the player", {{"addons/hud/my.lua", "-- mine"}}, {}, ""},
      {"a changed file the kept version doesn't have",
       {{"addons/hud/new.lua", "-- mine"}},
       {},
       "; " + format(content::YOUR_CHANGED_KEPT, p("addons/hud/new.lua"))},
  };
  for (const RollbackCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(pc.root, ignored);
    for (const std::string version : {"1", "2"}) {
      auto installed =
          content::install(package_file(pc, pack(version), "pack-" + version + ".korvex"), pc.dirs, {}, {});
      ASSERT_TRUE(installed) << installed.error();
    }
    for (const auto& [member, bytes] : c.edits) write_file(on_pc(pc, member), bytes);

    auto rolled = content::rollback("pack", pc.dirs);
    ASSERT_TRUE(rolled) << rolled.error();
    ASSERT_EQ(rolled->size(), 5u);
    EXPECT_EQ((*rolled)[2], format(content::INSTALLED, "addon hud") + c.addon_tail);
    EXPECT_EQ(rolled->back(), "rolled back from 2 to 1, and kept at 1");
    std::map<fs::path, std::string> players;
    for (const auto& [member, bytes] : c.edits) {
      const auto moved = c.kept.find(member);
      players.emplace(on_pc(pc, moved == c.kept.end() ? member : moved->second), bytes);
    }
    const auto wrong = disagreements(pc, "1", players);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_TRUE(pc.entries().at(0).pinned);
  }
}

// Where an item the installed version put in place would still be left out
// (here another package is listed first with it, as a removal that handed it
// on leaves the record), the update stops before anything changes and says
// so: never the old version half gone and the new one reported installed.
TEST(Update, AnItemTheInstalledVersionHasIsNeverLeftOut) {
  Pc pc("update-refused");
  const auto& d = pc.dirs;
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(pack("1"), "pack-1.korvex", d, lines));
  write_file(d.addons / "hud" / "init.lua", "-- mine");
  auto entries = pc.entries();
  entries.insert(entries.begin(),
                 content::Installed{.id = "other", .name = "Other", .version = "1", .items = {"addon:hud"}});
  ASSERT_TRUE(content::write_installed(entries, d.record));
  const std::string record = *read_file(d.record);
  std::map<std::string, std::optional<std::string>> before;
  for (const auto& entry : fs::recursive_directory_iterator(pc.root)) {
    if (entry.is_regular_file()) before.emplace(text(entry.path()), read_file(entry.path()));
  }

  lines.clear();
  auto updated = content::install_items(pack("2"), "pack-2.korvex", d, lines);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(),
            format(content::UPDATE_STOPPED, "addon hud", format(content::OTHER_ADDON, "hud"), "Pack", "1"));
  // The review says so: the package can't be installed.
  EXPECT_EQ(content::review_package(pack("2"), d, {}, {}).problems, std::vector<std::string>{updated.error()});
  EXPECT_EQ(read_file(d.record), record);
  std::map<std::string, std::optional<std::string>> after;
  for (const auto& entry : fs::recursive_directory_iterator(pc.root)) {
    if (entry.is_regular_file()) after.emplace(text(entry.path()), read_file(entry.path()));
  }
  EXPECT_EQ(after, before);
}

// A scenario installed under a new name (its own taken by the player's) is
// put back under that name rather than under the next free one; once the
// player changed it there, it stays in use as they left it, and the new
// version takes the next free name.
TEST(Update, AScenarioInstalledUnderANewNameIsPutBackThere) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed by the player" : "as installed");
    Pc pc("update-renamed");
    const auto& d = pc.dirs;
    write_file(d.scenarios / "castle.toml", "[scenario]\nname = \"Mine\"\n");
    content::MessageLines lines;
    ASSERT_TRUE(content::install_items(pack("1"), "pack-1.korvex", d, lines));
    EXPECT_EQ(lines.at(1), format(content::INSTALLED_AS, "scenario Castle", "castle-2.toml"));
    if (changed) write_file(d.scenarios / "castle-2.toml", "[scenario]\nname = \"Changed\"\n");
    lines.clear();
    ASSERT_TRUE(content::install_items(pack("2"), "pack-2.korvex", d, lines));
    const std::string now = changed ? "castle-3" : "castle-2";
    EXPECT_EQ(lines.at(1), format(content::INSTALLED_AS, "scenario Castle", now + ".toml"));
    EXPECT_EQ(read_file(d.scenarios / (now + ".toml")), members_of("2").at("scenarios/castle.toml"));
    EXPECT_EQ(read_file(d.scenarios / (now + ".png")), "picture 2");
    EXPECT_EQ(read_file(d.scenarios / "castle.toml"), "[scenario]\nname = \"Mine\"\n");
    if (changed) {
      EXPECT_EQ(read_file(d.scenarios / "castle-2.toml"), "[scenario]\nname = \"Changed\"\n");
      EXPECT_FALSE(fs::exists(d.scenarios / "castle-2.png")) << "version 1's picture goes with it";
    } else {
      EXPECT_FALSE(fs::exists(d.scenarios / "castle-3.toml"));
    }
    EXPECT_FALSE(fs::exists(d.scenarios / "castle-2.toml.yours"));
    EXPECT_EQ(pc.entries().at(0).items.at(1), "scenario:" + now + ".toml");
  }
}

// A scenario a new version names as the installed one but for letter case
// (Castle.toml in 1, castle.toml in 2), where the player's own castle.png
// stands beside the picture version 1 put at Castle.png: on a system whose
// names tell letter case apart, the player's picture is no file of the
// package's. The new scenario's picture would go over it, so the review and
// the update place the scenario under a numbered name with its picture
// beside it; the player's picture stays where it is, as it is (never moved
// aside), and version 1's files go.
TEST(Update, APictureNamedButForLetterCaseAsTheInstalledOneIsThePlayers) {
  Pc pc("update-case-twin-picture");
  const auto& d = pc.dirs;
  const auto version = [](const std::string& v, const std::string& stem) {
    return make_package({{"scenarios/" + stem + ".toml", "[scenario]\nname = \"Castle\"\n"},
                         {"scenarios/" + stem + ".png", "picture " + v}},
                        "pack", v);
  };
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(version("1", "Castle"), "pack-1.korvex", d, lines));
  write_file(d.scenarios / "castle.png", "the player's picture");
  if (read_file(d.scenarios / "Castle.png") != "picture 1") {
    GTEST_SKIP() << "this system's file names don't tell letter case apart";
  }
  const content::Package two = version("2", "castle");
  const auto review = content::review_package(two, d, {}, {});
  ASSERT_EQ(review.items.size(), 1u);
  const auto* renamed = std::get_if<content::InstallAs>(&review.items[0].placement);
  EXPECT_EQ(renamed != nullptr ? renamed->name : "", "castle-2.toml") << "the review's placement";
  lines.clear();
  auto updated = content::install_items(two, "pack-2.korvex", d, lines);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(lines, (content::MessageLines{format(content::INSTALLED_AS, "scenario Castle", "castle-2.toml")}));
  EXPECT_EQ(read_file(d.scenarios / "castle.png"), "the player's picture");
  EXPECT_EQ(read_file(d.scenarios / "castle-2.toml"), "[scenario]\nname = \"Castle\"\n");
  EXPECT_EQ(read_file(d.scenarios / "castle-2.png"), "picture 2");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(d.scenarios)) left.insert(text(entry.path().filename()));
  EXPECT_EQ(left, (std::set<std::string>{"castle.png", "castle-2.toml", "castle-2.png"}));
  const auto entries = pc.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items, std::vector<std::string>{"scenario:castle-2.toml"});
  std::set<std::string> recorded;
  for (const auto& [path, digest] : entries[0].files) recorded.insert(path);
  EXPECT_EQ(recorded, (std::set<std::string>{text(d.scenarios / "castle-2.png"), text(d.scenarios / "castle-2.toml")}));
}

// What is wrong with the PC once "pack" went to a version of these members:
// the record lists exactly their files with their digests, each on disk as
// recorded, and the item folders hold nothing else: no file, and no folder
// but those holding a recorded file.
std::vector<std::string> exactly(const Pc& pc, const Members& members, const std::string& version) {
  std::vector<std::string> wrong;
  const auto entries = pc.entries();
  if (entries.size() != 1 || entries[0].version != version) return {"the record doesn't list pack " + version};
  std::map<std::string, std::string> expected;
  std::set<std::string> holding;  // the folders holding a recorded file
  for (const auto& [member, bytes] : members) {
    if (member == "package.toml") continue;
    const fs::path path = on_pc(pc, member);
    expected.emplace(text(path), content::file_digest(bytes));
    for (fs::path folder = path.parent_path(); folder != pc.root && folder.has_relative_path();
         folder = folder.parent_path()) {
      holding.insert(text(folder));
    }
  }
  if (entries[0].files != expected) wrong.push_back("the record lists other files than those written");
  for (const fs::path& folder : {pc.dirs.routers, pc.dirs.scenarios, pc.dirs.addons, pc.dirs.devices}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string path = text(entry.path());
      if (entry.is_directory() && !holding.contains(path)) wrong.push_back(path + " is a folder left over");
      if (entry.is_directory()) continue;
      const auto recorded = expected.find(path);
      const auto bytes = read_file(entry.path());
      if (recorded == expected.end()) {
        wrong.push_back(path + " is recorded by no package");
      } else if (!bytes || content::file_digest(*bytes) != recorded->second) {
        wrong.push_back(path + " isn't as recorded");
      }
    }
  }
  return wrong;
}

// Installs each version of "pack" from its file in turn, then rolls back to
// the one before the last: after each, the PC holds exactly that version.
void installs_then_rolls_back(const Pc& pc, const std::vector<std::pair<std::string, Members>>& versions) {
  for (const auto& [version, members] : versions) {
    auto installed = content::install(
        package_file(pc, make_package(members, "pack", version, "Pack"), "pack-" + version + ".korvex"), pc.dirs, {},
        {});
    ASSERT_TRUE(installed) << version << ": " << installed.error();
    const auto wrong = exactly(pc, members, version);
    EXPECT_TRUE(wrong.empty()) << version << ": " << ::testing::PrintToString(wrong);
  }
  auto rolled = content::rollback("pack", pc.dirs);
  ASSERT_TRUE(rolled) << rolled.error();
  const auto& [version, members] = versions[versions.size() - 2];
  const auto wrong = exactly(pc, members, version);
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// A package whose file becomes a folder, and whose folder (with a folder
// inside it) becomes a file, updates and rolls back as a removal followed by
// an install would leave it: the other version's files and folders gone,
// this one's in place, the record true to the disk.
TEST(Update, APackageThatChangesShapeUpdatesAndRollsBack) {
  const Members one = {{"addons/hud/init.lua", "-- hud 1"},
                       {"addons/hud/extra", "-- extra, a file in 1"},
                       {"addons/hud/sub/a.lua", "-- a 1"},
                       {"addons/hud/sub/deep/b.lua", "-- b 1"},
                       {"routers/farm/router.toml", router_toml("farm", "1")},
                       {"routers/farm/maps", "maps, a file in 1"}};
  const Members two = {{"addons/hud/init.lua", "-- hud 2"},
                       {"addons/hud/extra/x.lua", "-- x, in a folder in 2"},
                       {"addons/hud/sub", "-- sub, a file in 2"},
                       {"routers/farm/router.toml", router_toml("farm", "2")},
                       {"routers/farm/maps/one.map", "a map of 2"}};
  Pc pc("update-shape");
  installs_then_rolls_back(pc, {{"1", one}, {"2", two}});
}

// Where a folder of the installed version that a file of the new one
// replaces holds a file of the player's, a removal would keep it and an
// install would then meet the folder: the update is refused before anything
// changes, saying what stands there.
TEST(Update, AFolderHoldingThePlayersFileStaysAndTheUpdateIsRefused) {
  Pc pc("update-shape-players");
  const Members one = {{"addons/hud/init.lua", "-- hud 1"}, {"addons/hud/sub/a.lua", "-- a 1"}};
  const Members two = {{"addons/hud/init.lua", "-- hud 2"}, {"addons/hud/sub", "-- sub, a file in 2"}};
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(make_package(one, "pack", "1", "Pack"), "pack-1.korvex", pc.dirs, lines));
  for (const auto& [what, mine] : std::vector<std::pair<std::string, fs::path>>{
           {"a file of the player's own", pc.dirs.addons / "hud" / "sub" / "mine.lua"},
           {"a changed file", pc.dirs.addons / "hud" / "sub" / "a.lua"}}) {
    SCOPED_TRACE(what);
    write_file(mine, "-- the player's");
    const std::string record = *read_file(pc.dirs.record);
    lines.clear();
    auto updated = content::install_items(make_package(two, "pack", "2", "Pack"), "pack-2.korvex", pc.dirs, lines);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), korvex_platform::files::confined_error_text(korvex_platform::files::ConfinedError{
                                   korvex_platform::files::ConfinedError::Kind::exists, pc.dirs.addons / "hud" / "sub",
                                   "something that isn't a file stands there"}));
    EXPECT_EQ(read_file(pc.dirs.record), record);
    EXPECT_EQ(read_file(mine), "-- the player's");
    EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "init.lua"), "-- hud 1");
    fs::remove(mine);
    write_file(pc.dirs.addons / "hud" / "sub" / "a.lua", "-- a 1");
  }
}

// A file whose name takes all 255 bytes a name holds installs, updates
// (unchanged, and over the player's change to it), goes with a version that
// drops it and comes back with a rollback: every name made beside it (its
// temporary name, its old copy, the player's file kept) is cut to fit.
TEST(Update, AFileWithTheLongestNameUpdatesDropsAndRollsBack) {
  const std::string name = "addons/hud/" + std::string(251, 'L') + ".lua";
  ASSERT_EQ(fs::path(name).filename().string().size(), 255u);
  const Members with = {{"addons/hud/init.lua", "-- hud"}, {name, "-- long"}};
  Members changed = with;
  changed["addons/hud/init.lua"] = "-- hud, again";
  const Members without = {{"addons/hud/init.lua", "-- hud 3"}};
  Pc pc("update-long-name");
  installs_then_rolls_back(pc, {{"1", with}, {"2", changed}, {"3", without}});
  if (::testing::Test::HasFatalFailure()) return;

  // Over the player's change to it: kept beside it under a name cut to fit.
  write_file(on_pc(pc, name), "-- the player's");
  auto again =
      content::install(package_file(pc, make_package(with, "pack", "4", "Pack"), "pack-4.korvex"), pc.dirs, {}, {});
  ASSERT_TRUE(again) << again.error();
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(pc.dirs.addons / "hud")) {
    if (read_file(entry.path()) == "-- the player's") kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_LE(kept[0].filename().string().size(), 255u);
  EXPECT_TRUE(kept[0].filename().string().ends_with(".yours")) << text(kept[0]);
  EXPECT_EQ(read_file(on_pc(pc, name)), "-- long");
}

// A file the player writes to while an update runs (after it planned, before
// it set the file aside) is theirs from then on: the update keeps its bytes,
// where the new version writes nothing there (a file it drops) or beside it
// (in a folder the new version turns into a file, where its folder is gone),
// and says so, as for a change found before the update; only what it
// planned to take out as installed goes.
TEST(Update, AFileThePlayerWritesToWhileItRunsIsKept) {
  Pc pc("update-edited-meanwhile");
  const Members one = {{"addons/hud/init.lua", "-- hud 1"},
                       {"addons/hud/old.lua", "-- old, dropped by 2"},
                       {"addons/hud/sub/a.lua", "-- a 1"}};
  const Members two = {{"addons/hud/init.lua", "-- hud 2"}, {"addons/hud/sub", "-- sub, a file in 2"}};
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(make_package(one, "pack", "1", "Pack"), "pack-1.korvex", pc.dirs, lines));
  const fs::path old = pc.dirs.addons / "hud" / "old.lua";
  const fs::path a = pc.dirs.addons / "hud" / "sub" / "a.lua";
  const std::string line = "-- the player's line\n";
  bool edited = false;
  lines.clear();
  // The first change it is about to make comes after its plan.
  auto updated = content::install_items(make_package(two, "pack", "2", "Pack"), "pack-2.korvex", pc.dirs, lines, [&] {
    if (edited) return;
    edited = true;
    for (const fs::path& file : {old, a}) std::ofstream(file, std::ios::binary | std::ios::app) << line;
  });
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(read_file(old), "-- old, dropped by 2" + line) << "kept where it stood";
  const fs::path kept = pc.dirs.addons / "hud" / "a.lua.yours";
  EXPECT_EQ(read_file(kept), "-- a 1" + line) << "kept beside the folder that became a file";
  EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "sub"), "-- sub, a file in 2");
  const auto said = [&](const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  EXPECT_TRUE(said(format(content::YOUR_CHANGED_KEPT, text(old)))) << ::testing::PrintToString(lines);
  EXPECT_TRUE(said(format(content::YOUR_CHANGED_KEPT_AS, text(a), text(kept)))) << ::testing::PrintToString(lines);
  for (const auto& entry : fs::recursive_directory_iterator(pc.dirs.addons)) {
    EXPECT_EQ(entry.path().string().find(".old.tmp-"), std::string::npos) << entry.path();
  }
  const auto entries = pc.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, "2");
  EXPECT_FALSE(entries[0].files.contains(text(old)));
}

// The game saves its settings anew while an update has version 1's set
// aside, so that the update can't move version 2's in: the update fails and
// is taken back, version 1 whole again and the game's file kept beside it;
// the one line of its failure says what failed, then what taking it back
// kept, nothing of an install cut off earlier.
TEST(Update, AnUpdateThatFailsSaysOnOneLineWhatTakingItBackKept) {
  Pc pc("update-failed-kept");
  const Members one = {{"addons/hud/init.lua", "-- hud 1"}, {"addons/hud/settings.cfg", "volume = 1"}};
  const Members two = {{"addons/hud/init.lua", "-- hud 2"}, {"addons/hud/settings.cfg", "volume = 2"}};
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(make_package(one, "pack", "1", "Pack"), "pack-1.korvex", pc.dirs, lines));
  const fs::path cfg = pc.dirs.addons / "hud" / "settings.cfg";
  int changes = 0;
  lines.clear();
  // (Its journal, the two files set aside, then its first temporary file.)
  auto updated = content::install_items(make_package(two, "pack", "2", "Pack"), "pack-2.korvex", pc.dirs, lines, [&] {
    if (++changes == 4) write_file(cfg, "the game's settings");
  });
  ASSERT_FALSE(updated);
  const fs::path kept = pc.dirs.addons / "hud" / "settings.cfg.yours";
  EXPECT_TRUE(updated.error().starts_with(text(cfg) + ": ")) << updated.error();
  EXPECT_TRUE(updated.error().ends_with(". This install was taken back; " +
                                        format(content::YOUR_OWN_KEPT_AS, text(cfg), text(kept))))
      << updated.error();
  EXPECT_EQ(updated.error().find('\n'), std::string::npos) << updated.error();
  EXPECT_EQ(read_file(kept), "the game's settings");
  EXPECT_EQ(read_file(cfg), "volume = 1");
  EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "init.lua"), "-- hud 1");
  EXPECT_EQ(pc.entries().at(0).version, "1");
  EXPECT_FALSE(fs::exists(korvex_content::testing::journal_of(pc)));
}

}  // namespace
