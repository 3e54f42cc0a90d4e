// Links and junctions planted in the content folders after an install: a
// removal, a reinstall over the package and a roll-back meet them before
// anything changes and stop with the sentence naming the link, leaving the
// files, installed.toml and whatever the link leads to as they were. And
// links planted where Korvex keeps its own files beside installed.toml (its
// lock, the stamps, the archive of kept copies): no operation writes, makes,
// reads or removes anything through one, and each that meets one says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::package_file;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::write_file;

// Every entry below `folder`, links shown as "<link>" and not followed.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // Keys are paths relative to the folder and values are the files' bytes, so comparing two of
  // these maps shows an entry added, removed, renamed or rewritten. The map sorts its keys, so the
  // order in which the disk lists entries doesn't matter.
  std::map<std::string, std::string> entries;
  for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = korvex_platform::files::utf8_from_path(entry->path().lexically_relative(folder));
    // This has to be asked before is_directory, which follows links: a link to a folder would
    // otherwise show as "<dir>", and a link to a file would be read through.
    if (entry->is_symlink()) {
      entries[name] = "<link>";
    } else {
      entries[name] = entry->is_directory() ? "<dir>" : *read_file(entry->path());
    }
  }
  return entries;
}

// The paths are the same for each version, so installing one over another meets the files already
// there. The version goes into three of the texts, while the scenario keeps the same bytes
// throughout.
content::Package version(const std::string& v) {
  return make_package({{"addons/hud/init.lua", "-- hud " + v},
                       {"addons/hud/ui/panel.lua", "-- panel " + v},
                       {"scenarios/castle.toml", "[scenario]\nname = \"Castle\"\n"},
                       {"devices/crane.lua", "-- crane " + v}},
                      "pack", v);
}

TEST(ContentLinks, ALinkPlantedSinceStopsTheOperationBeforeAnyChange) {
  const std::string refused = " is a link or a junction, and Korvex neither follows nor replaces links there";
  struct Case {
    const char* what;
    const char* plant;   // below the PC's root
    const char* target;  // below the PC's root
    bool to_folder;
  };
  // What the link replaces is moved out to where it leads, so its bytes are
  // those the install wrote.
  const Case cases[] = {
      {"an item's folder", "addons/hud", "outside/hud", true},
      {"a folder inside an item", "addons/hud/ui", "outside/ui", true},
      {"an item's file", "addons/hud/init.lua", "outside/init.lua", false},
      {"a scenario", "scenarios/castle.toml", "outside/castle.toml", false},
      {"a device", "devices/crane.lua", "outside/crane.lua", false},
  };
  using Operation = std::function<korvex::Result<content::MessageLines, std::string>(Pc&)>;
  // The three operations are brought to one signature so that a single loop can run them all
  // against each planted link.
  const std::pair<const char*, Operation> operations[] = {
      {"removal", [](Pc& pc) { return content::uninstall("pack", pc.dirs); }},
      {"reinstall",
       [](Pc& pc) {
         // install_items hands its lines out through a parameter, so its own value is dropped and
         // either the error or the collected lines are passed on.
         content::MessageLines lines;
         auto installed = content::install_items(version("2"), "pack-2.korvex", pc.dirs, lines);
         if (!installed) return korvex::Result<content::MessageLines, std::string>(korvex::Err{installed.error()});
         return korvex::Result<content::MessageLines, std::string>(lines);
       }},
      {"roll-back", [](Pc& pc) { return content::rollback("pack", pc.dirs); }},
  };
  std::vector<std::string> unmade;
  for (const Case& c : cases) {
    for (const auto& [operation_name, operation] : operations) {
      SCOPED_TRACE(std::string(c.what) + ", " + operation_name);
      Pc pc("content-links");
      // Two versions are installed in turn, so version 2 is in place and the roll-back has an
      // earlier one to return to.
      for (const std::string v : {"1", "2"}) {
        auto installed = content::install(package_file(pc, version(v), "pack-" + v + ".korvex"), pc.dirs, {}, {});
        ASSERT_TRUE(installed) << installed.error();
      }
      const fs::path link = pc.root / c.plant;
      const fs::path target = pc.root / c.target;
      // The rename needs the target's parent folder to exist, and it has to come before the link
      // is made, because the link takes the name the rename frees.
      fs::create_directories(target.parent_path());
      fs::rename(link, target);
      auto planted = c.to_folder ? korvex_testing::folder_link(link, target) : korvex_testing::file_link(link, target);
      if (!planted) {
        unmade.push_back(planted.error());
        fs::rename(target, link);
        continue;
      }
      // Taken after the link is planted, so the link itself and what was moved outside are part of
      // what must stay the same.
      const auto before = tree(pc.root);
      const auto record = read_file(pc.dirs.record);
      auto done = operation(pc);
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), korvex_platform::files::path_text(link) + refused);
      EXPECT_EQ(tree(pc.root), before) << "nothing may change";
      EXPECT_EQ(read_file(pc.dirs.record), record);
      // A journal left behind would look like an operation cut off halfway, though this one was
      // refused before it changed anything.
      EXPECT_FALSE(fs::exists(pc.dirs.record.string() + ".journal"));
    }
  }
  // The test counts as skipped only when none of the 15 combinations could make its link; if even
  // one could, its checks stand as the result.
  if (unmade.size() == std::size(cases) * std::size(operations)) {
    GTEST_SKIP() << "this system makes no links here: " << unmade.front();
  }
}

TEST(ContentLinks, ALinkWhereKorvexKeepsItsOwnFilesIsNeverFollowed) {
  using Outcome = korvex::Result<content::MessageLines, std::string>;
  using Operation = std::function<Outcome(Pc&)>;
  // Pinning returns only success or an error and tells its lines through a pointer. This joins the
  // two into the outcome the other operations give; on an error the lines are dropped.
  const auto lines_of = [](korvex::Result<void, std::string> done, content::MessageLines lines) -> Outcome {
    if (!done) return korvex::Err{done.error()};
    return lines;
  };
  const std::map<std::string, Operation> operations = {
      {"install",
       [](Pc& pc) { return content::install(package_file(pc, version("3"), "pack-3.korvex"), pc.dirs, {}, {}); }},
      {"removal", [](Pc& pc) { return content::uninstall("pack", pc.dirs); }},
      {"roll-back", [](Pc& pc) { return content::rollback("pack", pc.dirs); }},
      {"pin",
       [&](Pc& pc) {
         content::MessageLines told;
         auto pinned = content::set_pinned("pack", true, pc.dirs, &told);
         return lines_of(pinned, told);
       }},
      {"showing",
       [](Pc& pc) -> Outcome {
         // A journal a cut-off operation left, which showing settles.
         write_file(pc.dirs.record.string() + ".journal", "operation = ");
         // Settling returns at most one text and no error, so showing always ends as a success
         // here, and whatever it has to say about a link is looked for in these lines.
         content::MessageLines told;
         if (auto said = content::settle_for_showing(pc.dirs)) told.push_back(*said);
         return told;
       }},
  };
  struct Case {
    const char* what;
    const char* plant;   // below the packages folder
    const char* target;  // below the folder outside: a folder that stood at the plant is moved there first
    bool to_folder;
    std::vector<std::string> told_by;  // the operations that meet it and say so
  };
  const std::vector<std::string> all = {"install", "removal", "roll-back", "pin", "showing"};
  // The lock is met by all five operations, the other names only by those listed. The install
  // brings in version 3, so `3.korvex` is a name that only it would write. Where the target isn't
  // there, the link dangles: creating a file through it would make `made.lock` or `made.txt`
  // outside, and the comparison of the outside folder would show it.
  const Case cases[] = {
      {"the lock, to a file that isn't there", "installed.toml.lock", "made.lock", false, all},
      {"the lock, to a file", "installed.toml.lock", "secret.txt", false, all},
      {"an install's tally, to a file that isn't there",
       "installed.toml.journal.made",
       "made.txt",
       false,
       {"install", "roll-back"}},
      {"an install's tally, to a file", "installed.toml.journal.made", "secret.txt", false, {"install", "roll-back"}},
      {"settling's note, to a file", "installed.toml.journal.undone", "secret.txt", false, {"install", "roll-back"}},
      {"the stamps folder", "stamps", "stamps", true, {"install", "removal", "roll-back"}},
      {"a package's stamps", "stamps/pack.txt", "secret.txt", false, {"install", "removal", "roll-back"}},
      {"the archive folder", "archive", "archive", true, {"install", "roll-back"}},
      {"the folder of a package's kept copies", "archive/pack", "kept", true, {"install", "roll-back"}},
      {"the kept copy an install would write", "archive/pack/3.korvex", "secret.txt", false, {"install"}},
  };
  std::vector<std::string> unmade;
  for (const Case& c : cases) {
    for (const auto& [operation_name, operation] : operations) {
      SCOPED_TRACE(std::string(c.what) + ", " + operation_name);
      Pc pc("content-own-links");
      for (const std::string v : {"1", "2"}) {
        auto installed = content::install(package_file(pc, version(v), "pack-" + v + ".korvex"), pc.dirs, {}, {});
        ASSERT_TRUE(installed) << installed.error();
      }
      const fs::path packages = pc.dirs.record.parent_path();
      const fs::path outside = pc.root / "outside";
      fs::create_directories(outside);
      write_file(outside / "secret.txt", "secret");
      const fs::path link = packages / c.plant;
      const fs::path target = outside / c.target;
      // A folder that already stands at the plant is moved out, so the link leads to real contents
      // that an operation could harm. Otherwise the name is just cleared; fs::remove does nothing
      // when no such file exists, as may be the case for these names.
      if (c.to_folder && fs::exists(link)) {
        fs::rename(link, target);
      } else {
        fs::remove(link);
      }
      auto planted = c.to_folder ? korvex_testing::folder_link(link, target) : korvex_testing::file_link(link, target);
      if (!planted) {
        unmade.push_back(planted.error());
        continue;
      }
      // Only the outside folder is compared here, because an operation may rightly go on and
      // change the packages folder in spite of the link.
      const auto before = tree(outside);
      auto done = operation(pc);
      // An operation that meets a link may fail or may finish and mention it, so the sentence is
      // looked for in the error or in all the lines joined together.
      std::string said;
      if (done) {
        for (const std::string& line : *done) said += line + "\n";
      } else {
        said = done.error();
      }
      const std::string sentence =
          korvex_platform::files::path_text(link) + ": it is a link or a junction, which Korvex never follows";
      const bool told = std::find(c.told_by.begin(), c.told_by.end(), operation_name) != c.told_by.end();
      // This checks both ways: an operation listed in told_by must name the link, and one that
      // isn't listed must not.
      EXPECT_EQ(said.find(sentence) != std::string::npos, told) << said;
      EXPECT_EQ(tree(outside), before) << "nothing may change through the link";
      const std::string plant = c.plant;
      if (operation_name == "showing" && (plant.ends_with(".journal.made") || plant.ends_with(".journal.undone"))) {
        // What goes with the journal set aside is set aside with it, as it
        // is, and said: the next install finds the name free.
        const std::string aside =
            korvex_records::format(content::SIDE_SET_ASIDE, korvex_platform::files::path_text(link), "");
        EXPECT_NE(said.find(aside), std::string::npos) << said;
        // symlink_status looks at the link itself. A plain fs::exists(link) follows it, so a link
        // to the absent `made.txt` would seem gone even while it still stood there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "set aside";
        std::size_t links_aside = 0;
        for (const auto& entry : fs::directory_iterator(packages)) {
          const std::string name = entry.path().filename().string();
          // The link set aside keeps its name with ".refused-" and more after it, such as
          // `installed.toml.journal.made.refused-` and a rest. Asking is_symlink makes sure that
          // the link itself was moved and not replaced by a copy of what it leads to.
          if (name.starts_with(link.filename().string() + ".refused-") && entry.is_symlink()) ++links_aside;
        }
        EXPECT_EQ(links_aside, 1u) << "the link is kept, as it was, beside";
        auto installed = content::install(package_file(pc, version("3"), "pack-3.korvex"), pc.dirs, {}, {});
        EXPECT_TRUE(installed) << installed.error();
        EXPECT_EQ(tree(outside), before) << "nothing may change through the link";
        // The link has left its place in this case, so the check below, which expects it to be
        // there still, has to be passed over.
        continue;
      }
      EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::symlink) << "the link stays as it was";
    }
  }
  // As in the test above, skipping takes a failure to make the link in every combination, here ten
  // plants times five operations, or 50.
  if (unmade.size() == std::size(cases) * operations.size()) {
    GTEST_SKIP() << "this system makes no links here: " << unmade.front();
  }
}

}  // namespace
