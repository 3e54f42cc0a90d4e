// What settling does with a journal an operation cut off left beside
// installed.toml (journals written here by hand, as each moment of an install
// or a removal leaves them): an install not yet recorded is taken back, its
// files set aside put back; one recorded only loses its journal and the old
// copies; a removal not yet recorded is carried to its end. A journal that
// can't be trusted (crafted to reach outside the item folders or into another
// package's files, too big, unreadable, a link, a pipe) is set aside whole
// with nothing touched, the player is told once, and installs go on.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::package_file;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::router_toml;
using korvex_content::testing::write_file;
using korvex_records::format;

std::string quoted(const fs::path& path) { return korvex_content::testing::toml_quoted(path); }
fs::path journal(const Pc& pc) { return korvex_content::testing::journal_of(pc); }
fs::path tally(const Pc& pc) { return korvex_content::testing::tally_of(pc); }

// Settles as a reader that shows the packages does; a journal of the
// operations' own is never refused.
std::vector<content::Installed> settled(const Pc& pc) {
  const auto told = content::settle_for_showing(pc.dirs);
  EXPECT_FALSE(told) << *told;
  return content::read_installed(pc.dirs.record);
}

std::string roots(const Pc& pc) {
  return "roots = [" + quoted(pc.dirs.routers) + ", " + quoted(pc.dirs.scenarios) + ", " + quoted(pc.dirs.addons) +
         ", " + quoted(pc.dirs.devices) + "]\n";
}

// The items an install journal names for its paths, as an install names
// them: each path's item by its item folder (a scenario's picture is its
// scenario's).
std::vector<std::string> items_of(const content::ContentDirs& d, const std::vector<fs::path>& paths) {
  std::vector<std::string> items;
  const auto add = [&](std::string item) {
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
  };
  for (const fs::path& path : paths) {
    for (const auto& [folder, kind] : {std::pair{d.routers, "router"}, std::pair{d.addons, "addon"},
                                       std::pair{d.scenarios, "scenario"}, std::pair{d.devices, "device"}}) {
      const auto below = korvex_platform::files::relative_below(folder, path);
      if (!below || below->empty()) continue;
      const std::string first = korvex_platform::files::path_text(*below->begin());
      const std::string stem = korvex_platform::files::path_text(fs::path(first).stem());
      if (std::string(kind) == "scenario") {
        add("scenario:" + (first.ends_with(".png") ? stem + ".toml" : first));
      } else if (std::string(kind) == "device") {
        add("device:" + stem);
      } else {
        add(std::string(kind) + ":" + first);
      }
    }
  }
  return items;
}

// One journal as its keys, written as TOML. An install's is written as
// installs write theirs: with the digest of the record it writes and the
// items its paths lie in (unless the case says otherwise).
struct Journal {
  std::string operation = "install";
  std::string package = "evil";
  std::string before;
  std::optional<std::string> after = content::file_digest("the record it writes");
  std::optional<std::string> record;
  std::optional<std::vector<std::string>> items;  // none: those of its paths
  std::vector<fs::path> roots;
  std::vector<fs::path> folders;
  std::vector<std::pair<fs::path, std::string>> files;  // path, digest
  std::map<fs::path, fs::path> temporaries;             // path, the temporary name it is written under
  std::vector<std::pair<fs::path, fs::path>> asides;    // path, aside
  std::map<fs::path, std::string> aside_digests;        // path, the digest of what was set aside
  std::set<fs::path> kept;                              // the paths whose aside is kept for the player
  std::string replaces;                                 // an update: the version it replaces

  std::string text(const content::ContentDirs& d) const {
    std::string t = "operation = \"" + operation + "\"\npackage = \"" + package + "\"\nbefore = \"" + before + "\"\n";
    if (operation == "install" && after) t += "after = \"" + *after + "\"\n";
    if (record) t += "record = '''\n" + *record + "'''\n";
    if (!replaces.empty()) t += "replaces = \"" + replaces + "\"\n";
    const auto list = [](const std::vector<fs::path>& paths) {
      std::string l = "[";
      for (const fs::path& path : paths) l += (l.size() > 1 ? ", " : "") + quoted(path);
      return l + "]";
    };
    if (operation == "install") {
      std::vector<fs::path> paths = folders;
      for (const auto& [path, digest] : files) paths.push_back(path);
      for (const auto& [path, aside] : asides) paths.push_back(path);
      std::string l = "items = [";
      for (const std::string& item : items ? *items : items_of(d, paths)) {
        l += (l.size() > 9 ? ", \"" : "\"") + item + "\"";
      }
      t += l + "]\n";
    }
    if (!roots.empty()) t += "roots = " + list(roots) + "\n";
    t += "folders = " + list(folders) + "\n";
    for (const auto& [path, digest] : files) {
      t += "[[file]]\npath = " + quoted(path) + "\n";
      if (!digest.empty()) t += "digest = \"" + digest + "\"\n";
      if (const auto temporary = temporaries.find(path); temporary != temporaries.end()) {
        t += "temporary = " + quoted(temporary->second) + "\n";
      }
    }
    for (const auto& [path, aside] : asides) {
      t += "[[aside]]\npath = " + quoted(path) + "\naside = " + quoted(aside) + "\n";
      const auto digest = aside_digests.find(path);
      const std::string held = digest != aside_digests.end() ? digest->second : content::file_digest("set aside");
      if (!held.empty()) t += "digest = \"" + held + "\"\n";
      if (kept.contains(path)) t += "keep = true\n";
    }
    return t;
  }
};

TEST(Settle, AnInstallNotRecordedIsTakenBackWithItsFilesSetAsidePutBack) {
  Pc pc("settle-install");
  const auto& d = pc.dirs;
  ASSERT_TRUE(content::write_installed({}, d.record));
  const std::string before = *read_file(d.record);
  // Stopped once it had set the old init.lua aside and moved the new one in,
  // written new.lua in the folder "extra" it made, and set ui.lua aside
  // without writing it yet.
  write_file(d.addons / "hud" / "init.lua.old.tmp-1-1", "old init");
  write_file(d.addons / "hud" / "init.lua", "new init");
  write_file(d.addons / "hud" / "ui.lua.old.tmp-1-2", "old ui");
  write_file(d.addons / "hud" / "extra" / "new.lua", "new");
  Journal j;
  j.package = "pack";
  j.before = content::file_digest(before);
  j.folders = {d.addons / "hud" / "extra"};
  j.files = {{d.addons / "hud" / "init.lua", content::file_digest("new init")},
             {d.addons / "hud" / "ui.lua", content::file_digest("new ui")},
             {d.addons / "hud" / "extra" / "new.lua", content::file_digest("new")}};
  j.asides = {{d.addons / "hud" / "init.lua", d.addons / "hud" / "init.lua.old.tmp-1-1"},
              {d.addons / "hud" / "ui.lua", d.addons / "hud" / "ui.lua.old.tmp-1-2"}};
  j.aside_digests = {{d.addons / "hud" / "init.lua", content::file_digest("old init")},
                     {d.addons / "hud" / "ui.lua", content::file_digest("old ui")}};
  write_file(journal(pc), j.text(d));
  EXPECT_TRUE(settled(pc).empty());
  EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "old init");
  EXPECT_EQ(read_file(d.addons / "hud" / "ui.lua"), "old ui");
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "extra"));
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "init.lua.old.tmp-1-1"));
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "ui.lua.old.tmp-1-2"));
  EXPECT_FALSE(fs::exists(journal(pc)));
  EXPECT_EQ(read_file(d.record), before);
}

TEST(Settle, AnInstallRecordedOnlyLosesItsJournalAndTheOldCopies) {
  Pc pc("settle-recorded");
  const auto& d = pc.dirs;
  write_file(d.addons / "hud" / "init.lua", "new init");
  write_file(d.addons / "hud" / "init.lua.old.tmp-1-1", "old init");
  ASSERT_TRUE(content::write_installed({{.id = "pack",
                                         .name = "Pack",
                                         .version = "2",
                                         .items = {"addon:hud"},
                                         .files = {{korvex_platform::files::path_text(d.addons / "hud" / "init.lua"),
                                                    content::file_digest("new init")}}}},
                                       d.record));
  Journal j;
  j.package = "pack";
  j.after = content::file_digest(*read_file(d.record));
  j.files = {{d.addons / "hud" / "init.lua", content::file_digest("new init")}};
  j.asides = {{d.addons / "hud" / "init.lua", d.addons / "hud" / "init.lua.old.tmp-1-1"}};
  j.aside_digests = {{d.addons / "hud" / "init.lua", content::file_digest("old init")}};
  write_file(journal(pc), j.text(d));
  ASSERT_EQ(settled(pc).size(), 1u);
  EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "new init");
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "init.lua.old.tmp-1-1"));
  EXPECT_FALSE(fs::exists(journal(pc)));
}

TEST(Settle, ARemovalNotRecordedIsCarriedToItsEnd) {
  Pc pc("settle-removal");
  const auto& d = pc.dirs;
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(
      make_package({{"addons/hud/init.lua", "i"}, {"addons/hud/ui/a.lua", "a"}, {"devices/crane.lua", "c"}}), "p", d,
      lines));
  const std::string before = *read_file(d.record);
  // Stopped after deleting init.lua; the player changed a.lua since.
  fs::remove(d.addons / "hud" / "init.lua");
  write_file(d.addons / "hud" / "ui" / "a.lua", "changed");
  write_file(journal(pc),
             "operation = \"remove\"\npackage = \"pack\"\nbefore = \"" + content::file_digest(before) +
                 "\"\nrecord = \"package = []\\n\"\n" + roots(pc) + "folders = [" + quoted(d.addons / "hud") + "]\n" +
                 "[[file]]\npath = " + quoted(d.addons / "hud" / "init.lua") + "\ndigest = \"" +
                 content::file_digest("i") + "\"\n" + "[[file]]\npath = " + quoted(d.addons / "hud" / "ui" / "a.lua") +
                 "\ndigest = \"" + content::file_digest("a") + "\"\n" + "[[file]]\npath = " +
                 quoted(d.devices / "crane.lua") + "\ndigest = \"" + content::file_digest("c") + "\"\n");
  EXPECT_TRUE(settled(pc).empty());
  EXPECT_FALSE(fs::exists(d.devices / "crane.lua"));
  EXPECT_EQ(read_file(d.addons / "hud" / "ui" / "a.lua"), "changed") << "a changed file stays, as a removal keeps it";
  EXPECT_FALSE(fs::exists(journal(pc)));
  EXPECT_EQ(read_file(d.record), "package = []\n");
}

TEST(Settle, AGenuineRemovalHandingAnItemOnIsTrustedAndCarriedToItsEnd) {
  Pc pc("settle-handed");
  const auto& d = pc.dirs;
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(
      make_package({{"routers/farm/router.toml", router_toml("farm")}, {"addons/hud/init.lua", "-- hud"}}), "p", d,
      lines));
  ASSERT_TRUE(content::install_items(
      make_package({{"scenarios/arena.toml", "[scenario]\nname = \"A\"\n[[block]]\nuse = \"farm.w\"\n"}}, "user"), "u",
      d, lines));
  const fs::path pristine = korvex_testing::scratch_folder("settle-handed-pristine");
  fs::remove_all(pristine);
  fs::copy(pc.root, pristine, fs::copy_options::recursive);
  // The journal as the removal wrote it, taken just before it wrote the record.
  std::string written;
  ASSERT_TRUE(content::uninstall("pack", d, [&] {
    if (auto text = read_file(journal(pc))) written = *text;
  }));
  ASSERT_NE(written.find("operation = \"remove\""), std::string::npos);
  fs::remove_all(pc.root);
  fs::copy(pristine, pc.root, fs::copy_options::recursive);
  fs::remove_all(pristine);
  write_file(journal(pc), written);

  const auto entries = settled(pc);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items, (std::vector<std::string>{"scenario:arena.toml", "router:farm"}));
  EXPECT_TRUE(fs::exists(d.routers / "farm" / "router.toml"));
  EXPECT_FALSE(fs::exists(d.addons / "hud"));
  EXPECT_FALSE(fs::exists(journal(pc)));
}

// An install reviews the package against installed.toml as a cut-off
// removal leaves it once carried to its end: what it removed no longer meets
// a need.
TEST(Settle, AnInstallIsReviewedAgainstTheRecordSettledFirst) {
  Pc pc("settle-review");
  const auto& d = pc.dirs;
  content::MessageLines lines;
  ASSERT_TRUE(
      content::install_items(make_package({{"routers/base/router.toml", router_toml("base")}}, "base"), "b", d, lines));
  const fs::path pristine = korvex_testing::scratch_folder("settle-review-pristine");
  fs::remove_all(pristine);
  fs::copy(pc.root, pristine, fs::copy_options::recursive);
  std::string written;
  ASSERT_TRUE(content::uninstall("base", d, [&] {
    if (auto text = read_file(journal(pc))) written = *text;
  }));
  fs::remove_all(pc.root);
  fs::copy(pristine, pc.root, fs::copy_options::recursive);
  fs::remove_all(pristine);
  write_file(journal(pc), written);

  const auto needing = make_package({{"package.toml",
                                      "[package]\nid = \"farm\"\nname = \"Farm\"\nversion = \"1\"\n"
                                      "requires = [\"base\"]\n"},
                                     {"addons/farm/init.lua", "-- farm"}},
                                    "farm");
  auto installed = content::install(package_file(pc, needing, "farm.korvex"), d, {}, {});
  ASSERT_FALSE(installed) << "installed beside a router whose removal was only cut off";
  EXPECT_NE(installed.error().find("base"), std::string::npos) << installed.error();
  EXPECT_TRUE(content::read_installed(d.record).empty());
  EXPECT_FALSE(fs::exists(d.addons / "farm"));
}

// Every entry below the folders, links shown as "<link>" and not followed.
std::map<std::string, std::string> tree(const std::vector<fs::path>& folders) {
  std::map<std::string, std::string> entries;
  for (const fs::path& folder : folders) {
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
      const std::string name = korvex_platform::files::path_text(entry->path());
      if (entry->is_symlink()) {
        entries[name] = "<link>";
      } else {
        entries[name] = entry->is_directory() ? "<dir>" : read_file(entry->path()).value_or("<unreadable>");
      }
    }
  }
  return entries;
}

// A PC with two packages installed, a folder outside the item folders and a
// file of the player's own, where a journal is planted.
struct Planted {
  Pc pc;
  fs::path victim;
  fs::path hud;        // a file of the package "other"
  fs::path tools;      // a file of the package "second"
  fs::path mine;       // the player's own
  std::string digest;  // of installed.toml as the two installs left it
  std::string record;  // installed.toml's text as the removal of "second" leaves it

  Planted() : pc("settle-refused"), victim(pc.root / "victim") {
    const auto& d = pc.dirs;
    write_file(victim / "file.txt", "precious");
    fs::create_directories(victim / "empty");
    content::MessageLines lines;
    EXPECT_TRUE(content::install_items(
        make_package({{"addons/hud/init.lua", "-- hud"}, {"devices/crane.lua", "-- crane"}}, "other"), "o", d, lines));
    record = *read_file(d.record);
    EXPECT_TRUE(content::install_items(make_package({{"addons/tools/init.lua", "-- tools"}}, "second"), "s", d, lines));
    hud = d.addons / "hud" / "init.lua";
    tools = d.addons / "tools" / "init.lua";
    mine = d.devices / "mine.lua";
    write_file(mine, "-- mine");
    digest = content::file_digest(*read_file(d.record));
  }

  // Everything as it was planted.
  void expect_untouched(const std::string& record_before) const {
    EXPECT_EQ(read_file(victim / "file.txt"), "precious");
    EXPECT_TRUE(fs::is_directory(victim / "empty"));
    EXPECT_EQ(read_file(hud), "-- hud");
    EXPECT_EQ(read_file(pc.dirs.devices / "crane.lua"), "-- crane");
    EXPECT_EQ(read_file(tools), "-- tools");
    EXPECT_EQ(read_file(mine), "-- mine");
    EXPECT_EQ(read_file(pc.dirs.record), record_before);
  }

  // An install of one file cut off before its record: `file` written with
  // `bytes`, and its journal.
  void cut_install(const fs::path& file, const std::string& bytes) const {
    write_file(file, bytes);
    Journal j;
    j.before = digest;
    j.files = {{file, content::file_digest(bytes)}};
    write_file(journal(pc), j.text(pc.dirs));
  }

  // The entries of the packages folder named like a journal set aside.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> found;
    const std::string prefix = "installed.toml.journal.refused-";
    for (const auto& entry : fs::directory_iterator(pc.dirs.record.parent_path())) {
      if (korvex_platform::files::utf8_from_path(entry.path().filename()).starts_with(prefix)) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

// Taking back an install not yet recorded goes by what stands at each name:
// a file it moved into place (as its tally counts) goes when it holds what
// its digest in the journal says (or nothing at all, as a power cut leaves a
// file), and gives way to the copy it set aside there; a file at a name it
// never moved its own to stays, whatever it holds; a temporary file goes
// when it holds
// what it was to hold, or nothing, or (counted as made by its tally and not
// yet moved) part of it. Anything else stays: the player's own addon or a
// scenario made in the builder named by a journal someone left, a file
// changed since, a file someone put at a temporary name it hadn't made yet
// or had moved into place. Where something else stands at a file's name
// and a copy was set aside there, what stands is kept beside it as the
// player's ("{name}.yours") and the copy goes back, which settling says;
// a copy whose file holds what it held already is a second copy, and goes,
// and an old copy holding anything else is the player's, kept beside.
TEST(Settle, TakingBackAnInstallDeletesOnlyWhatItWrote) {
  // How far the tally counts, every file having its step done: no tally at
  // all, an empty one, its files set aside, its temporary files made, its
  // files moved into place.
  enum class Counted { no_tally, nothing, set_aside, made, placed };
  struct Case {
    const char* what;
    std::optional<std::string> there;      // at the file's name
    std::optional<std::string> temporary;  // at its temporary name
    std::optional<std::string> aside;      // at the name of the copy set aside beside it (journaled)
    Counted counted;
    std::optional<std::string> after;  // at the file's name once settled
    bool temporary_stays = false;
    bool aside_stays = false;
    // Kept beside the file's name as the player's once settled ("{name}.yours"),
    // which settling says; `changed`: as a copy the player changed.
    std::optional<std::string> yours = std::nullopt;
    bool changed = false;
    std::string held = "old";  // what the copy set aside held, as the journal says
  };
  const Case cases[] = {
      {"what it wrote", "new", std::nullopt, std::nullopt, Counted::placed, std::nullopt},
      {"the player's own file", "mine", std::nullopt, std::nullopt, Counted::placed, "mine"},
      {"a file changed since", "new, changed", std::nullopt, std::nullopt, Counted::placed, "new, changed"},
      {"a file cut short under its temporary name", std::nullopt, "ne", std::nullopt, Counted::made, std::nullopt},
      {"a file cut short under its temporary name, uncounted", std::nullopt, "ne", std::nullopt, Counted::no_tally,
       std::nullopt, true},
      {"an empty file at its temporary name, uncounted", std::nullopt, "", std::nullopt, Counted::no_tally,
       std::nullopt},
      {"what it wrote still under its temporary name, uncounted", std::nullopt, "new", std::nullopt, Counted::no_tally,
       std::nullopt},
      // Nothing counted, nothing was moved there: what stands is the
      // player's (or the game's), whatever it holds.
      {"what it wrote, and a copy cut short, uncounted", "new", "ne", std::nullopt, Counted::no_tally, "new", true},
      {"the player's own file, and a copy cut short", "mine", "ne", std::nullopt, Counted::made, "mine"},
      {"what it wrote over a copy set aside", "new", std::nullopt, "old", Counted::placed, "old"},
      {"an empty file over a copy set aside, as a power cut leaves it", "", std::nullopt, "old", Counted::placed,
       "old"},
      {"an empty file where nothing stood", "", std::nullopt, std::nullopt, Counted::no_tally, ""},
      {"an empty file it moved where nothing stood, as a power cut leaves it", "", std::nullopt, std::nullopt,
       Counted::placed, std::nullopt},
      {"the player's own file beside a copy set aside", "mine", std::nullopt, "old", Counted::placed, "old", false,
       false, "mine"},
      {"nothing yet where a copy was set aside", std::nullopt, "ne", "old", Counted::made, "old"},
      {"nothing yet where a copy was set aside, uncounted", std::nullopt, std::nullopt, "old", Counted::no_tally,
       "old"},
      {"the same bytes in both versions, written again", "new", std::nullopt, "new", Counted::placed, "new", false,
       false, std::nullopt, false, "new"},
      {"someone else's file where it hadn't made its temporary yet", std::nullopt, "ne", std::nullopt, Counted::nothing,
       std::nullopt, true},
      {"someone else's file at its temporary name once it was moved into place", "new", "ne", std::nullopt,
       Counted::placed, std::nullopt, true},
      {"someone else's file at the name of a copy not set aside yet", "old", std::nullopt, "someone else's",
       Counted::nothing, "old", false, false, "someone else's", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("settle-digests");
    const auto& d = pc.dirs;
    ASSERT_TRUE(content::write_installed({}, d.record));
    // An addon of the player's own and a scenario made in the builder, each
    // named by the journal in the same way.
    std::vector<fs::path> named = {d.addons / "mine" / "init.lua", d.scenarios / "built.toml"};
    Journal j;
    j.package = "pack";
    j.before = content::file_digest(*read_file(d.record));
    j.folders = {d.addons / "mine"};
    for (const fs::path& file : named) {
      if (c.there) write_file(file, *c.there);
      fs::create_directories(file.parent_path());
      j.files.emplace_back(file, content::file_digest("new"));
      fs::path temporary = file;
      temporary += ".tmp-1-1";
      j.temporaries.emplace(file, temporary);
      if (c.temporary) write_file(temporary, *c.temporary);
      fs::path aside = file;
      aside += ".old.tmp-1-2";
      if (c.aside) {
        write_file(aside, *c.aside);
        j.asides.emplace_back(file, aside);
        j.aside_digests.emplace(file, content::file_digest(c.held));
      }
    }
    write_file(journal(pc), j.text(d));
    if (c.counted != Counted::no_tally) {
      std::size_t count = 0;
      if (c.counted >= Counted::set_aside) count += j.asides.size();
      if (c.counted >= Counted::made) count += j.files.size();
      if (c.counted >= Counted::placed) count += j.files.size();
      write_file(tally(pc), std::string(count, '+'));
    }

    if (c.yours) {
      const auto told = content::settle_for_showing(d);
      ASSERT_TRUE(told);
      EXPECT_TRUE(told->starts_with(format(content::TAKEN_BACK_KEEPING_YOURS, "pack", ""))) << *told;
      for (const fs::path& file : named) {
        fs::path kept = file;
        kept += ".yours";
        const std::string shown = korvex_platform::files::path_text(file);
        const std::string said =
            c.changed ? format(content::YOUR_CHANGED_KEPT_AS, shown, korvex_platform::files::path_text(kept))
                      : format(content::YOUR_OWN_KEPT_AS, shown, korvex_platform::files::path_text(kept));
        EXPECT_NE(told->find(said), std::string::npos) << *told;
      }
    } else {
      EXPECT_TRUE(settled(pc).empty());
    }
    for (const fs::path& file : named) {
      SCOPED_TRACE(korvex_platform::files::path_text(file));
      EXPECT_EQ(read_file(file), c.after);
      fs::path temporary = file;
      temporary += ".tmp-1-1";
      EXPECT_EQ(read_file(temporary), c.temporary_stays ? c.temporary : std::nullopt);
      fs::path aside = file;
      aside += ".old.tmp-1-2";
      EXPECT_EQ(read_file(aside), c.aside_stays ? c.aside : std::nullopt);
      fs::path kept = file;
      kept += ".yours";
      EXPECT_EQ(read_file(kept), c.yours);
    }
    EXPECT_EQ(fs::exists(d.addons / "mine"), c.after || c.aside_stays || c.temporary_stays || c.yours)
        << "the folder goes only when emptied";
    EXPECT_FALSE(fs::exists(journal(pc)));
    EXPECT_FALSE(fs::exists(tally(pc)));
  }
}

TEST(Settle, AJournalThatCantBeTrustedIsSetAsideWholeAndInstallsGoOn) {
  struct Case {
    const char* what;
    std::function<std::string(const Planted&)> journal;
    std::string why;   // a part of the reason the sentence gives
    std::string left;  // the end of the sentence: what was left unsettled
  };
  const std::string taken_back = format(content::UNSETTLED_INSTALL, "evil");
  const std::string not_removed = format(content::UNSETTLED_REMOVAL, "second");
  const std::string unknown(content::UNSETTLED_UNKNOWN);
  const auto install = [](const Planted& p) {
    Journal j;
    j.before = p.digest;
    return j;
  };
  // An update of "other" from the version listed.
  const auto update = [](const Planted& p) {
    Journal j;
    j.package = "other";
    j.replaces = "1";
    j.before = p.digest;
    return j;
  };
  const std::string update_taken_back = format(content::UNSETTLED_INSTALL, "other");
  const auto removal = [](const Planted& p) {
    Journal j;
    j.operation = "remove";
    j.package = "second";
    j.before = p.digest;
    j.record = p.record;
    j.roots = {p.pc.dirs.routers, p.pc.dirs.scenarios, p.pc.dirs.addons, p.pc.dirs.devices};
    j.folders = {p.pc.dirs.addons / "tools"};
    j.files = {{p.tools, content::file_digest("-- tools")}};
    return j;
  };
  std::vector<Case> cases = {
      {"roots naming a folder outside, with a file and a folder there",
       [&](const Planted& p) {
         Journal j = install(p);
         j.roots = {p.victim};
         j.files = {{p.victim / "file.txt", ""}};
         j.folders = {p.victim / "empty"};
         return j.text(p.pc.dirs);
       },
       "as a folder of its own, which isn't one of the item folders", taken_back},
      {"roots wider than the item folders",
       [&](const Planted& p) {
         Journal j = install(p);
         j.roots = {p.pc.root};
         j.files = {{p.victim / "file.txt", ""}};
         return j.text(p.pc.dirs);
       },
       "as a folder of its own, which isn't one of the item folders", taken_back},
      {"a file outside the item folders",
       [&](const Planted& p) {
         Journal j = install(p);
         j.files = {{p.victim / "file.txt", ""}};
         return j.text(p.pc.dirs);
       },
       "file.txt` isn't below one of the item folders", taken_back},
      {"a path that climbs out of them",
       [&](const Planted& p) {
         Journal j = install(p);
         j.files = {{p.pc.dirs.addons / ".." / "victim" / "file.txt", ""}};
         return j.text(p.pc.dirs);
       },
       "file.txt` isn't below one of the item folders", taken_back},
      {"a folder that is an item folder itself",
       [&](const Planted& p) {
         Journal j = install(p);
         j.folders = {p.pc.dirs.devices};
         return j.text(p.pc.dirs);
       },
       "devices` isn't below one of the item folders", taken_back},
      {"a file outside the folders it lists itself",
       [&](const Planted& p) {
         Journal j = install(p);
         j.roots = {p.pc.dirs.addons};
         j.files = {{p.mine, ""}};
         return j.text(p.pc.dirs);
       },
       "mine.lua` isn't below one of the folders it lists", taken_back},
      {"an install taking back another package's file",
       [&](const Planted& p) {
         Journal j = install(p);
         j.files = {{p.pc.dirs.addons / "new" / "a.lua", content::file_digest("-- planted")},
                    {p.hud, content::file_digest("-- planted")}};
         return j.text(p.pc.dirs);
       },
       "init.lua` is a file of the installed package `other`", taken_back},
      {"a name Windows reads as another file's",
       [&](const Planted& p) {
         Journal j = install(p);
         j.files = {{p.pc.dirs.addons / "hud." / "init.lua", ""}};
         return j.text(p.pc.dirs);
       },
       "init.lua` isn't below one of the item folders", taken_back},
      {"a stream of another package's file",
       [&](const Planted& p) {
         Journal j = install(p);
         j.files = {{p.pc.dirs.addons / "hud" / "init.lua:data", ""}};
         return j.text(p.pc.dirs);
       },
       "init.lua:data` isn't below one of the item folders", taken_back},
      {"a folder where a file it takes back would be",
       [&](const Planted& p) {
         Journal j = install(p);
         write_file(p.pc.dirs.addons / "new" / "a.lua", "-- new");
         j.files = {{p.pc.dirs.addons / "new" / "a.lua", content::file_digest("-- new")},
                    {p.pc.dirs.addons / "tools", content::file_digest("-- planted")}};
         return j.text(p.pc.dirs);
       },
       "tools` isn't a file", taken_back},
      {"an install putting a copy back over another package's file",
       [&](const Planted& p) {
         Journal j = install(p);
         fs::path aside = p.hud;
         aside += ".old.tmp-1-1";
         j.files = {{p.hud, content::file_digest("-- planted")}};
         j.asides = {{p.hud, aside}};
         return j.text(p.pc.dirs);
       },
       "init.lua` is a file of the installed package `other`", taken_back},
      {"an install not yet recorded taking back the files of the package it names, listed as installed",
       [&](const Planted& p) {
         Journal j = install(p);
         j.package = "other";
         j.files = {{p.hud, content::file_digest("-- hud")},
                    {p.pc.dirs.devices / "crane.lua", content::file_digest("-- planted")}};
         return j.text(p.pc.dirs);
       },
       "it would take back an install of `other`, which is listed as installed",
       format(content::UNSETTLED_INSTALL, "other")},
      {"an earlier form, naming the player's file for a package never installed",
       [&](const Planted& p) {
         Journal j = install(p);
         j.package = "mine";
         j.after.reset();
         write_file(p.pc.dirs.addons / "mine" / "notes.txt", "the player's notes");
         j.files = {{p.pc.dirs.addons / "mine" / "notes.txt", ""}};
         return j.text(p.pc.dirs);
       },
       "without the digest of what it holds", format(content::UNSETTLED_INSTALL, "mine")},
      {"a file named without the digest of what it holds",
       [&](const Planted& p) {
         Journal j = install(p);
         write_file(p.pc.dirs.addons / "evil" / "notes.txt", "the player's notes");
         j.files = {{p.pc.dirs.addons / "evil" / "notes.txt", ""}};
         return j.text(p.pc.dirs);
       },
       "notes.txt` without the digest of what it holds", taken_back},
      {"a recorded install dropping an old copy without the digest of what it held",
       [&](const Planted& p) {
         Journal j = install(p);
         j.package = "other";
         j.before = "";
         j.after = p.digest;
         fs::path aside = p.hud;
         aside += ".old.tmp-1-1";
         write_file(aside, "the player's notes");
         j.files = {{p.hud, content::file_digest("-- hud")}};
         j.asides = {{p.hud, aside}};
         j.aside_digests = {{p.hud, ""}};
         return j.text(p.pc.dirs);
       },
       "without the digest of what it holds", format(content::UNSETTLED_INSTALL_RECORDED, "other")},
      {"a recorded install dropping as an old copy a file named by a long name's first bytes",
       [&](const Planted& p) {
         Journal j = install(p);
         j.package = "other";
         j.before = "";
         j.after = p.digest;
         const std::string name(200, 'n');
         const fs::path kept = p.pc.dirs.addons / "hud" / (name.substr(0, 64) + ".old.tmp-1-1");
         write_file(kept, "the player's notes");
         j.files = {{p.hud, content::file_digest("-- hud")}};
         j.asides = {{p.pc.dirs.addons / "hud" / name, kept}};
         j.aside_digests = {{p.pc.dirs.addons / "hud" / name, content::file_digest("the player's notes")}};
         return j.text(p.pc.dirs);
       },
       ".old.tmp-1-1` isn't a copy set aside beside a file it writes",
       format(content::UNSETTLED_INSTALL_RECORDED, "other")},
      {"a path outside the items it names",
       [&](const Planted& p) {
         Journal j = install(p);
         j.items = std::vector<std::string>{"addon:evil"};
         j.files = {{p.pc.dirs.addons / "evil" / "a.lua", content::file_digest("-- planted")},
                    {p.mine, content::file_digest("-- mine")}};
         return j.text(p.pc.dirs);
       },
       "mine.lua` lies outside the items it names", taken_back},
      {"a record that is neither the one it began with nor the one it writes",
       [&](const Planted& p) {
         Journal j = install(p);
         j.before = content::file_digest("another record");
         j.files = {{p.pc.dirs.addons / "evil" / "a.lua", content::file_digest("-- planted")}};
         return j.text(p.pc.dirs);
       },
       "the list of installed packages is neither the one it began with nor the one it was writing", taken_back},
      {"a recorded install the record doesn't list as it says it wrote it",
       [&](const Planted& p) {
         Journal j = install(p);
         j.package = "other";
         j.before = "";
         j.after = p.digest;
         j.files = {{p.hud, content::file_digest("-- another hud")}};
         return j.text(p.pc.dirs);
       },
       "init.lua` as it says it wrote it", format(content::UNSETTLED_INSTALL_RECORDED, "other")},
      {"an update replacing another version than the one listed",
       [&](const Planted& p) {
         Journal j = update(p);
         j.replaces = "2";
         j.files = {{p.hud, content::file_digest("-- new hud")}};
         return j.text(p.pc.dirs);
       },
       "it would take back an install of `other`, which is listed as installed", update_taken_back},
      {"an update taking back another package's file",
       [&](const Planted& p) {
         Journal j = update(p);
         j.files = {{p.hud, content::file_digest("-- new hud")}, {p.tools, content::file_digest("-- tools")}};
         return j.text(p.pc.dirs);
       },
       "init.lua` is a file of the installed package `second`", update_taken_back},
      {"an update putting a copy back over another package's file it doesn't write",
       [&](const Planted& p) {
         Journal j = update(p);
         fs::path aside = p.tools;
         aside += ".old.tmp-1-1";
         write_file(aside, "-- planted");
         j.files = {{p.hud, content::file_digest("-- new hud")}};
         j.asides = {{p.tools, aside}};
         return j.text(p.pc.dirs);
       },
       "init.lua.old.tmp-1-1` isn't a copy set aside beside a file it writes", update_taken_back},
      {"an update putting a copy back over the player's own file",
       [&](const Planted& p) {
         Journal j = update(p);
         fs::path aside = p.mine;
         aside += ".old.tmp-1-1";
         write_file(aside, "-- planted");
         j.asides = {{p.mine, aside}};
         return j.text(p.pc.dirs);
       },
       "mine.lua.old.tmp-1-1` isn't a copy set aside beside a file it writes", update_taken_back},
      {"an update keeping for the player a copy not named as kept ones are",
       [&](const Planted& p) {
         Journal j = update(p);
         fs::path aside = p.hud;
         aside += ".old.tmp-1-1";
         j.files = {{p.hud, content::file_digest("-- new hud")}};
         j.asides = {{p.hud, aside}};
         j.kept = {p.hud};
         return j.text(p.pc.dirs);
       },
       "init.lua.old.tmp-1-1` isn't a copy set aside beside a file it writes", update_taken_back},
      {"an update keeping for the player a file it doesn't write",
       [&](const Planted& p) {
         Journal j = update(p);
         fs::path kept = p.hud;
         kept += ".yours";
         j.files = {{p.pc.dirs.addons / "hud" / "new.lua", content::file_digest("-- new")}};
         j.asides = {{p.hud, kept}};
         j.kept = {p.hud};
         return j.text(p.pc.dirs);
       },
       "init.lua.yours` isn't a copy set aside beside a file it writes", update_taken_back},
      {"an install whose tally counts more changes than it makes",
       [&](const Planted& p) {
         Journal j = install(p);
         j.files = {{p.pc.dirs.addons / "evil" / "init.lua", content::file_digest("-- evil")}};
         write_file(tally(p.pc), "+++");
         return j.text(p.pc.dirs);
       },
       "won't do: it counts more changes than the install could have made by then", taken_back},
      {"a temporary name in another folder",
       [&](const Planted& p) {
         Journal j = install(p);
         const fs::path file = p.pc.dirs.devices / "new.lua";
         j.files = {{file, content::file_digest("-- new")}};
         j.temporaries = {{file, p.pc.dirs.addons / "tools" / "new.lua.tmp-1-1"}};
         return j.text(p.pc.dirs);
       },
       "new.lua.tmp-1-1` isn't a temporary name beside a file it writes", taken_back},
      {"a temporary name that is the player's own file",
       [&](const Planted& p) {
         Journal j = install(p);
         const fs::path file = p.pc.dirs.devices / "new.lua";
         j.files = {{file, content::file_digest("-- new")}};
         j.temporaries = {{file, p.mine}};
         return j.text(p.pc.dirs);
       },
       "mine.lua` isn't a temporary name beside a file it writes", taken_back},
      {"a temporary name that is a copy set aside",
       [&](const Planted& p) {
         Journal j = install(p);
         const fs::path folder = p.pc.dirs.addons / "new";
         j.files = {{folder / "init.lua", content::file_digest("-- new")},
                    {folder / "init.lua.old", content::file_digest("-- old")}};
         j.temporaries = {{folder / "init.lua.old", folder / "init.lua.old.tmp-1-2"}};
         j.asides = {{folder / "init.lua", folder / "init.lua.old.tmp-1-2"}};
         return j.text(p.pc.dirs);
       },
       "init.lua.old.tmp-1-2` isn't a temporary name beside a file it writes", taken_back},
      {"a temporary name outside the item folders",
       [&](const Planted& p) {
         Journal j = install(p);
         const fs::path file = p.pc.dirs.devices / "new.lua";
         j.files = {{file, content::file_digest("-- new")}};
         j.temporaries = {{file, p.victim / "file.txt"}};
         return j.text(p.pc.dirs);
       },
       "file.txt` isn't below one of the item folders", taken_back},
      {"a copy set aside in another folder",
       [&](const Planted& p) {
         Journal j = install(p);
         j.files = {{p.pc.dirs.addons / "new" / "init.lua", content::file_digest("-- planted")}};
         j.asides = {{p.pc.dirs.addons / "new" / "init.lua", p.mine}};
         return j.text(p.pc.dirs);
       },
       "mine.lua` isn't a copy set aside beside a file it writes", taken_back},
      {"a recorded install dropping another package's file as its old copy",
       [&](const Planted& p) {
         Journal j = install(p);
         j.package = "other";
         j.before = "";
         j.after = p.digest;
         j.files = {{p.hud, content::file_digest("-- hud")}};
         j.asides = {{p.hud, p.pc.dirs.devices / "crane.lua"}};
         return j.text(p.pc.dirs);
       },
       "crane.lua` isn't a copy set aside beside a file it writes",
       format(content::UNSETTLED_INSTALL_RECORDED, "other")},
      {"a removal deleting another package's file",
       [&](const Planted& p) {
         Journal j = removal(p);
         j.files.emplace_back(p.hud, content::file_digest("-- hud"));
         return j.text(p.pc.dirs);
       },
       "init.lua` isn't a file `second` installed as it says", not_removed},
      {"a removal deleting the player's own file",
       [&](const Planted& p) {
         Journal j = removal(p);
         j.files.emplace_back(p.mine, content::file_digest("-- mine"));
         return j.text(p.pc.dirs);
       },
       "mine.lua` isn't a file `second` installed as it says", not_removed},
      {"a removal writing a record without another package",
       [&](const Planted& p) {
         Journal j = removal(p);
         j.record = "package = []\n";
         return j.text(p.pc.dirs);
       },
       "the list of installed packages it would write isn't the one removing `second` leaves", not_removed},
      {"a removal handing another package a file it never had",
       [&](const Planted& p) {
         Journal j = removal(p);
         std::string record = p.record;
         const std::string files = "[package.files]\n";
         record.insert(record.find(files) + files.size(),
                       quoted(p.mine) + " = \"" + content::file_digest("-- mine") + "\"\n");
         j.record = record;
         return j.text(p.pc.dirs);
       },
       "the list of installed packages it would write isn't the one removing `second` leaves", not_removed},
      {"a removal emptying another package's folder",
       [&](const Planted& p) {
         Journal j = removal(p);
         j.folders.push_back(p.pc.dirs.addons / "hud");
         return j.text(p.pc.dirs);
       },
       "hud` isn't the folder of an item `second` leaves", not_removed},
      {"a removal of a package that isn't installed",
       [&](const Planted& p) {
         Journal j = removal(p);
         j.package = "gone";
         return j.text(p.pc.dirs);
       },
       "`gone` isn't installed", format(content::UNSETTLED_REMOVAL, "gone")},
      {"a removal that sets a file aside",
       [&](const Planted& p) {
         Journal j = removal(p);
         j.asides = {{p.tools, p.mine}};
         return j.text(p.pc.dirs);
       },
       "a removal sets nothing aside", not_removed},
      {"an operation nobody knows",
       [&](const Planted& p) {
         Journal j = install(p);
         j.operation = "wipe";
         j.files = {{p.hud, ""}};
         return j.text(p.pc.dirs);
       },
       "it names an operation Korvex doesn't know: `wipe`", unknown},
      {"a package id no package has",
       [&](const Planted& p) {
         Journal j = install(p);
         j.package = "../other";
         return j.text(p.pc.dirs);
       },
       "it names no package Korvex could have installed: `../other`", format(content::UNSETTLED_INSTALL, "../other")},
      {"text that isn't a journal", [](const Planted&) { return std::string("operation = "); },
       "it doesn't read as a journal: ", unknown},
      {"bytes that aren't text", [](const Planted&) { return std::string("operation = \"\xff\xfe\""); },
       "it doesn't read as a journal: stream did not contain valid UTF-8", unknown},
  };
  // Where the system opens one file at both spellings (Windows's names don't
  // tell letter case apart), another package's file spelt in other letters
  // is that package's file; where they are two files (Linux's), it is a
  // file of the journal's own package.
  {
    const Planted looked;
    if (fs::exists(looked.pc.dirs.addons / "HUD" / "Init.lua")) {
      cases.push_back({"another package's file spelt in other letters",
                       [&](const Planted& p) {
                         Journal j = install(p);
                         j.files = {{p.pc.dirs.addons / "HUD" / "Init.lua", content::file_digest("-- planted")}};
                         return j.text(p.pc.dirs);
                       },
                       "Init.lua` is a file of the installed package `other`", taken_back});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Planted planted;
    const auto& d = planted.pc.dirs;
    const std::string text = c.journal(planted);
    write_file(journal(planted.pc), text);
    const std::string record_before = *read_file(d.record);
    const std::vector<fs::path> looked_at = {d.routers, d.scenarios, d.addons, d.devices, planted.victim};
    const auto before = tree(looked_at);

    content::MessageLines lines;
    auto installed = content::install_items(make_package({{"addons/next/init.lua", "-- next"}}, "next"), "n", d, lines);
    ASSERT_TRUE(installed) << installed.error();
    const auto aside = planted.set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), text) << "set aside as it was";
    EXPECT_FALSE(fs::exists(journal(planted.pc)));
    ASSERT_EQ(lines.size(), 2u);
    const std::string shown = korvex_platform::files::path_text(journal(planted.pc));
    EXPECT_TRUE(lines[0].starts_with(shown + " couldn't be trusted (")) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("), so Korvex set it aside as " + korvex_platform::files::path_text(aside[0]) + ": "),
              std::string::npos)
        << lines[0];
    // (Followed by the copies it had made that stand, where there are any.)
    const std::string left = ": " + c.left;
    EXPECT_TRUE(lines[0].ends_with(left) ||
                lines[0].find(left + "; the old copies it set aside stay as ") != std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "addon next: installed");

    // Nothing the journal named was touched; the next install went on.
    ASSERT_TRUE(content::uninstall("next", d));
    planted.expect_untouched(record_before);
    EXPECT_EQ(tree(looked_at), before);
    EXPECT_FALSE(content::settle_for_showing(d)) << "told once";
  }
}

// Where the system's names tell letter case apart (Linux's), a file spelt as
// another package's but for letter case is a file of its own: an install cut
// off after it wrote addons/HUD/Init.lua beside the installed package
// other's addons/hud/init.lua is taken back as any other, its file gone,
// nothing said and nothing set aside, the other package's file untouched.
TEST(Settle, AFileSpeltAsAnotherPackagesButForLetterCaseIsAFileOfItsOwn) {
  const Planted planted;
  const auto& d = planted.pc.dirs;
  const std::string record_before = *read_file(d.record);
  const fs::path file = d.addons / "HUD" / "Init.lua";
  planted.cut_install(file, "-- evil");
  if (read_file(planted.hud) != "-- hud") GTEST_SKIP() << "this system's file names don't tell letter case apart";
  const auto told = content::settle_for_showing(d);
  EXPECT_FALSE(told) << *told;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(planted.set_aside().empty());
  EXPECT_FALSE(fs::exists(journal(planted.pc)));
  planted.expect_untouched(record_before);
}

// A tally that is a link is never followed (what it leads to would count as
// the install's changes): the journal is set aside with nothing touched, and
// the link stays as it was.
TEST(Settle, ATallyThatIsALinkIsNeverFollowed) {
  const Planted planted;
  const Pc& pc = planted.pc;
  const fs::path file = pc.dirs.addons / "evil" / "init.lua";
  planted.cut_install(file, "-- evil");
  // Counting as many changes as an install of one file makes before its
  // record, it would have the file taken back.
  write_file(planted.victim / "two.txt", "++");
  if (auto linked = korvex_testing::file_link(tally(pc), planted.victim / "two.txt"); !linked) {
    GTEST_SKIP() << "this system makes no links here: " << linked.error();
  }
  const std::string record_before = *read_file(pc.dirs.record);
  const auto told = content::settle_for_showing(pc.dirs);
  ASSERT_TRUE(told);
  EXPECT_NE(told->find("its tally `" + korvex_platform::files::path_text(tally(pc)) +
                       "` won't do: it is a link or a junction, which Korvex never follows"),
            std::string::npos)
      << *told;
  EXPECT_EQ(read_file(file), "-- evil");
  EXPECT_EQ(read_file(planted.victim / "two.txt"), "++");
  // Set aside with the journal, as it is (never followed), and said.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tally(pc))));
  EXPECT_NE(told->find(korvex_records::format(content::SIDE_SET_ASIDE, korvex_platform::files::path_text(tally(pc)),
                                              korvex_platform::files::path_text(tally(pc)) + ".refused-")),
            std::string::npos)
      << *told;
  planted.expect_untouched(record_before);
}

// A link, or a folder, where settling's note belongs (only someone writing
// in Korvex's own folder puts one there): the journal can't be trusted and
// is set aside, and what stands at the note's name with it, as it is (a
// link never followed), said in the same sentence; every install after goes
// through.
TEST(Settle, WhatIsNoNoteAtTheNotesNameIsSetAsideWithTheJournal) {
  const auto undone = [](const Pc& pc) { return fs::path(pc.dirs.record.string() + ".journal.undone"); };
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(const Planted&)> plant;  // why it can't be planted here
    fs::file_type kind;
  };
  const Case cases[] = {
      {"a link to a file",
       [&](const Planted& p) -> std::optional<std::string> {
         write_file(p.victim / "note", "0\n");
         auto made = korvex_testing::file_link(undone(p.pc), p.victim / "note");
         if (!made) return made.error();
         return std::nullopt;
       },
       fs::file_type::symlink},
      {"a folder",
       [&](const Planted& p) -> std::optional<std::string> {
         fs::create_directories(undone(p.pc) / "inside");
         write_file(undone(p.pc) / "inside" / "kept.txt", "kept");
         return std::nullopt;
       },
       fs::file_type::directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Planted planted;
    const Pc& pc = planted.pc;
    const fs::path file = pc.dirs.addons / "evil" / "init.lua";
    planted.cut_install(file, "-- evil");
    if (auto unmade = c.plant(planted)) {
      std::cout << "skipped: " << *unmade << "\n";
      continue;
    }
    const auto told = content::settle_for_showing(pc.dirs);
    ASSERT_TRUE(told);
    const std::string note = korvex_platform::files::path_text(undone(pc));
    EXPECT_NE(told->find("its note `" + note + "` won't do"), std::string::npos) << *told;
    EXPECT_NE(told->find(korvex_records::format(content::SIDE_SET_ASIDE, note, note + ".refused-")), std::string::npos)
        << *told;
    EXPECT_FALSE(fs::exists(fs::symlink_status(undone(pc))));
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(pc.dirs.record.parent_path())) {
      if (entry.path().filename().string().starts_with(undone(pc).filename().string() + ".refused-")) {
        EXPECT_EQ(entry.symlink_status().type(), c.kind);
        ++aside;
      }
    }
    EXPECT_EQ(aside, 1u) << "kept beside, as it was";
    EXPECT_EQ(read_file(file), "-- evil");
    EXPECT_EQ(read_file(planted.victim / "file.txt"), "precious");
    EXPECT_FALSE(content::settle_for_showing(pc.dirs)) << "told once";
    content::MessageLines lines;
    auto installed =
        content::install_items(make_package({{"addons/after/init.lua", "-- after"}}, "after"), "a", pc.dirs, lines);
    EXPECT_TRUE(installed) << installed.error();
  }
}

// A folder someone made at the name of an install's tally, settling's note
// or the note's room, with no journal beside it: it is no file of Korvex's
// and keeps nothing waiting. A removal is done, journal and all, with
// nothing left to tidy up; pinning goes through; an install is refused,
// naming it, and nothing is written. With a journal of a cut-off install
// beside it, a folder at the room's name keeps nothing waiting either.
TEST(Settle, AFolderAtTheNameOfAJournalsFileKeepsNothingWaiting) {
  for (const std::string side : {".journal.made", ".journal.undone", ".journal.room"}) {
    SCOPED_TRACE(side);
    const Planted planted;
    const auto& d = planted.pc.dirs;
    const fs::path folder = d.record.string() + side;
    fs::create_directories(folder / "inside");
    auto removed = content::uninstall("second", d);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, (content::MessageLines{"addon:tools: removed"}));
    EXPECT_FALSE(fs::exists(journal(planted.pc)));
    ASSERT_TRUE(content::set_pinned("other", true, d));
    content::MessageLines lines;
    auto installed = content::install_items(make_package({{"addons/next/init.lua", "n"}}, "next"), "n", d, lines);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(korvex_platform::files::path_text(folder) + ": ")) << installed.error();
    EXPECT_FALSE(fs::exists(d.addons / "next"));
    EXPECT_FALSE(fs::exists(journal(planted.pc)));
    EXPECT_TRUE(fs::is_directory(folder / "inside")) << "left as it is";
  }
  const Planted planted;
  const Pc& pc = planted.pc;
  const fs::path file = pc.dirs.addons / "cut" / "init.lua";
  planted.cut_install(file, "-- cut");
  fs::create_directories(pc.dirs.record.string() + ".journal.room");
  EXPECT_FALSE(content::settle_for_showing(pc.dirs));
  EXPECT_FALSE(fs::exists(journal(pc)));
  EXPECT_FALSE(fs::exists(file));
  planted.expect_untouched(*read_file(pc.dirs.record));
}

// Sweeping what killed writes left beside the record is tidying up: where
// it can't look (a file where the stamps' folder or the kept copies' folder
// goes), every operation goes on and says so.
TEST(Settle, ASweepThatCantLookStopsNothing) {
  for (const std::string name : {"stamps", "archive"}) {
    SCOPED_TRACE(name);
    const Planted planted;
    const auto& d = planted.pc.dirs;
    const fs::path in_the_way = d.record.parent_path() / name;
    std::error_code ignored;
    fs::remove_all(in_the_way, ignored);
    write_file(in_the_way, "not a folder");
    const std::string told = korvex_platform::files::path_text(in_the_way) + ": ";
    content::MessageLines lines;
    auto installed = content::install_items(make_package({{"addons/next/init.lua", "n"}}, "next"), "n", d, lines);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(told)) << lines[0];
    EXPECT_EQ(read_file(d.addons / "next" / "init.lua"), "n");
    auto removed = content::uninstall("second", d);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(removed->at(0).starts_with(told)) << removed->at(0);
    EXPECT_FALSE(fs::exists(planted.tools));
    ASSERT_TRUE(content::set_pinned("other", true, d));
    EXPECT_EQ(read_file(in_the_way), "not a folder");
  }
}

TEST(Settle, AJournalTooBigIsSetAsideUnread) {
  const Planted planted;
  const auto& d = planted.pc.dirs;
  const std::string record_before = *read_file(d.record);
  write_file(journal(planted.pc), "");
  // A file of one byte over the cap that holds (nearly) nothing on disk.
  fs::resize_file(journal(planted.pc), (std::uintmax_t{64} << 20) + 1);
  const auto told = content::settle_for_showing(d);
  ASSERT_TRUE(told);
  EXPECT_NE(told->find(" couldn't be trusted (it is bigger than 64 MB), so Korvex set it aside as "), std::string::npos)
      << *told;
  EXPECT_TRUE(told->ends_with(": " + std::string(content::UNSETTLED_UNKNOWN))) << *told;
  ASSERT_EQ(planted.set_aside().size(), 1u);
  EXPECT_EQ(fs::file_size(planted.set_aside()[0]), (std::uintmax_t{64} << 20) + 1);
  EXPECT_FALSE(content::settle_for_showing(d)) << "told once";
  planted.expect_untouched(record_before);
  EXPECT_EQ(content::read_installed(d.record).size(), 2u);
}

TEST(Settle, AJournalThatIsNoPlainFileIsSetAsideUnfollowed) {
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(const Planted&)> plant;  // why it can't be planted here
    std::string why;
    fs::file_type kind;  // of what is set aside
  };
  const std::string link = "it is a link or a junction, which Korvex never follows";
  const Case cases[] = {
      {"a link to a journal elsewhere",
       [](const Planted& p) -> std::optional<std::string> {
         Journal j;
         j.before = p.digest;
         j.files = {{p.hud, content::file_digest("-- hud")}};
         write_file(p.victim / "journal", j.text(p.pc.dirs));
         auto made = korvex_testing::file_link(journal(p.pc), p.victim / "journal");
         if (!made) return made.error();
         return std::nullopt;
       },
       link, fs::file_type::symlink},
#ifndef _WIN32
      {"a link to /dev/zero",
       [](const Planted& p) -> std::optional<std::string> {
         auto made = korvex_testing::file_link(journal(p.pc), "/dev/zero");
         if (!made) return made.error();
         return std::nullopt;
       },
       link, fs::file_type::symlink},
      {"a pipe nobody writes to",
       [](const Planted& p) -> std::optional<std::string> {
         auto made = korvex_testing::make_pipe(journal(p.pc));
         if (!made) return made.error();
         return std::nullopt;
       },
       "it isn't a plain file", fs::file_type::fifo},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Planted planted;
    const auto& d = planted.pc.dirs;
    if (auto unmade = c.plant(planted)) {
      std::cout << "skipped: " << *unmade << "\n";
      continue;
    }
    // An operation meets it first.
    auto removed = content::uninstall("second", d);
    ASSERT_TRUE(removed) << removed.error();
    ASSERT_EQ(removed->size(), 2u);
    EXPECT_NE((*removed)[0].find(" couldn't be trusted (" + c.why + "), so Korvex set it aside as "), std::string::npos)
        << (*removed)[0];
    EXPECT_EQ((*removed)[1], "addon:tools: removed");
    const auto aside = planted.set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.kind);
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal(planted.pc))));
    EXPECT_EQ(read_file(planted.hud), "-- hud");
    EXPECT_EQ(read_file(planted.victim / "file.txt"), "precious");
    EXPECT_FALSE(content::settle_for_showing(d)) << "told once";
  }
}

TEST(Settle, ALinkOnTheWayToAFileItNamesRefusesItBeforeAnyChange) {
  const Planted planted;
  const auto& d = planted.pc.dirs;
  if (auto made = korvex_testing::folder_link(d.addons / "linked", planted.victim); !made) {
    GTEST_SKIP() << "this system makes no links here: " << made.error();
  }
  write_file(d.addons / "new" / "a.lua", "-- new");
  Journal j;
  j.before = planted.digest;
  j.files = {{d.addons / "new" / "a.lua", content::file_digest("-- new")},
             {d.addons / "linked" / "file.txt", content::file_digest("precious")}};
  write_file(journal(planted.pc), j.text(planted.pc.dirs));
  const auto told = content::settle_for_showing(d);
  ASSERT_TRUE(told);
  EXPECT_NE(told->find("linked` is a link or a junction, which Korvex never follows), so Korvex set it aside as "),
            std::string::npos)
      << *told;
  EXPECT_EQ(read_file(d.addons / "new" / "a.lua"), "-- new") << "nothing changed before the link was met";
  EXPECT_EQ(read_file(planted.victim / "file.txt"), "precious");
  EXPECT_EQ(planted.set_aside().size(), 1u);
}

// Every operation tells the sentence first: in its lines, or in front of its
// error when it fails after setting the journal aside.
TEST(Settle, EveryOperationTellsOfAJournalSetAside) {
  const std::function<std::string(const content::ContentDirs&)> operations[] = {
      [](const content::ContentDirs& d) {
        content::MessageLines lines;
        auto done = content::install_items(make_package({{"addons/next/init.lua", "n"}}, "next"), "n", d, lines);
        return done ? lines.at(0) : done.error();
      },
      [](const content::ContentDirs& d) {
        auto done = content::uninstall("second", d);
        return done ? done->at(0) : done.error();
      },
      [](const content::ContentDirs& d) {
        // No older version is kept: the rollback fails after the journal
        // went, and says both on one line.
        auto done = content::rollback("second", d);
        EXPECT_FALSE(done);
        if (!done) {
          const std::string failed = korvex_records::format(content::TOLD_THEN_FAILED, "", "");
          EXPECT_NE(done.error().find(failed), std::string::npos) << done.error();
          EXPECT_TRUE(done.error().ends_with(korvex_records::format(content::NO_OLDER_VERSION, "second", "1")))
              << done.error();
        }
        return done ? done->at(0) : done.error();
      },
      [](const content::ContentDirs& d) {
        content::MessageLines told;
        auto done = content::set_pinned("second", true, d, &told);
        EXPECT_TRUE(done);
        return told.empty() ? std::string() : told.at(0);
      },
  };
  for (const auto& operation : operations) {
    const Planted planted;
    write_file(journal(planted.pc), "operation = ");
    const std::string said = operation(planted.pc.dirs);
    EXPECT_TRUE(said.starts_with(korvex_platform::files::path_text(journal(planted.pc)) + " couldn't be trusted ("))
        << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line: " << said;
    ASSERT_EQ(planted.set_aside().size(), 1u);
    EXPECT_FALSE(content::settle_for_showing(planted.pc.dirs)) << "told once";
  }
}

}  // namespace
