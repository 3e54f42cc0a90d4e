// Rolling back and pinning: the newest kept version older than the installed
// one, kept copies that aren't packages passed over, the feed turning off the
// version a rollback would put back, pinning, and operations on a package
// that isn't installed making nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "install_fixture.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/folder_tree.hpp"

namespace {

namespace content = korvex_content::content;
namespace publish = korvex_content::publish;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::package_file;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::router_toml;
using korvex_content::testing::write_file;

// Installs versions of "pack" from files, the last one given staying installed.
void install_versions(const Pc& pc, const std::vector<std::string>& versions) {
  // The order of the list matters: an install goes over the one before it, and nothing asks that
  // the versions rise.
  for (const std::string& version : versions) {
    // The version is written into init.lua as well as router.toml, so a test can tell from the
    // addon's text which version's files are on disk, apart from what the record says.
    const auto package = make_package(
        {{"addons/hud/init.lua", "-- " + version}, {"routers/farm/router.toml", router_toml("farm", version, "Farm")}},
        "pack", version);
    const fs::path file = package_file(pc, package, "pack-" + version + ".korvex");
    auto installed = content::install(file, pc.dirs, {}, {});
    // A failed assertion returns from this helper alone: the remaining versions are skipped, and
    // the calling test runs on with the failure noted.
    ASSERT_TRUE(installed) << installed.error();
  }
}

TEST(Rollback, PutsBackTheNewestOlderVersionAndPinsIt) {
  Pc pc("rollback-choice");
  // 1.0 goes in after 1.2 on purpose. Going by install order, a rollback from 2.0 would pick 1.0;
  // going by version it picks 1.2, which is what is expected below.
  install_versions(pc, {"1.2", "1.0", "2.0"});
  // Not packages, or not exactly ".korvex": passed over.
  write_file(content::archive_dir(pc.dirs) / "pack" / "junk.korvex", "not a zip");
  // The bytes are a sound copy of 1.2, so unlike junk.korvex it can't be passed over for being
  // unreadable.
  write_file(content::archive_dir(pc.dirs) / "pack" / "1.5.KORVEX",
             *read_file(content::archive_dir(pc.dirs) / "pack" / "1.2.korvex"));
  const auto kept = content::archived_versions("pack", pc.dirs);
  std::vector<std::string> versions;
  for (const auto& copy : kept) versions.push_back(copy.version);
  // Oldest first, and the installed 2.0 is among them: the version in use has a kept copy too, so
  // a rollback can't simply take the last of the list.
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "1.2", "2.0"}));

  auto lines = content::rollback("pack", pc.dirs);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(lines->back(), "rolled back from 2.0 to 1.2, and kept at 1.2");
  EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "init.lua"), "-- 1.2");
  const auto entries = content::read_installed(pc.dirs.record);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, "1.2");
  EXPECT_TRUE(entries[0].pinned);
  // The record's source is now the kept copy, no longer the file 1.2 was first installed from.
  EXPECT_EQ(entries[0].from, korvex_platform::files::path_text(content::archive_dir(pc.dirs) / "pack" / "1.2.korvex"));

  // 1.0 next, then nothing older.
  ASSERT_TRUE(content::rollback("pack", pc.dirs));
  // The rollback just above went from 1.2 to 1.0 although the first one had pinned 1.2, so a pin
  // doesn't hold back a rollback. From 1.0 there is nothing lower, and newer kept copies don't
  // count.
  auto none = content::rollback("pack", pc.dirs);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no version of `pack` older than 1.0 was kept on this PC");
  auto missing = content::rollback("other", pc.dirs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no installed package `other`");
}

TEST(Rollback, AVersionTheFeedTurnedOffIsNotPutBack) {
  Pc pc("rollback-feed");
  install_versions(pc, {"1.0", "2.0"});
  const std::string before = *read_file(pc.dirs.record);
  // The first block names the package by its id, the second a router inside it. For the second,
  // the rollback must look at the routers the version brings, not just at the package's own id and
  // version.
  const std::vector<publish::Block> cases[] = {
      {{.package = "pack", .versions = {"1.0"}, .reason = "it deletes saves"}},
      {{.router = "farm", .versions = {"1.0"}, .reason = "it crashes"}},
  };
  // Matched to the cases by index, so both lists must keep the same order and length. The router's
  // sentence has its display name, Farm, where the block has the id, farm.
  const std::string sentences[] = {"Korvex turned this package off: it deletes saves",
                                   "Korvex turned the router Farm 1.0 off: it crashes"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Set after both versions are installed, and replaced on each turn, so one block at a time is
    // in force. The turns share one PC: a refusal must leave 2.0 installed for the next turn to
    // start from the same state.
    pc.dirs.feed = publish::Feed{.block = cases[i]};
    auto refused = content::rollback("pack", pc.dirs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sentences[i]);
    EXPECT_EQ(read_file(pc.dirs.record), before);
    // Checked beside the record, since files could be swapped while the record stays the same.
    EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "init.lua"), "-- 2.0");
  }
  // Turning off the version being left doesn't stop a rollback; what counts is the version to be
  // put back, here 1.0.
  pc.dirs.feed = publish::Feed{.block = {{.package = "pack", .versions = {"2.0"}, .reason = "newest only"}}};
  EXPECT_TRUE(content::rollback("pack", pc.dirs));
}

TEST(Pinning, SetsTheFlagOfAnInstalledPackageOnly) {
  Pc pc("pinning");
  install_versions(pc, {"1.0"});
  ASSERT_TRUE(content::set_pinned("pack", true, pc.dirs));
  EXPECT_TRUE(content::read_installed(pc.dirs.record).at(0).pinned);
  EXPECT_NE(read_file(pc.dirs.record)->find("pinned = true"), std::string::npos);
  ASSERT_TRUE(content::set_pinned("pack", false, pc.dirs));
  // The search is for the bare key, so `pinned = false` would fail too: an unpinned package has no
  // such line at all.
  EXPECT_EQ(read_file(pc.dirs.record)->find("pinned"), std::string::npos);

  const std::string before = *read_file(pc.dirs.record);
  auto missing = content::set_pinned("other", true, pc.dirs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no installed package `other`");
  EXPECT_EQ(read_file(pc.dirs.record), before);
}

// A removal, a rollback or a pin of a package that isn't installed, and an
// install the review refuses, fail and leave the disk as it was: the folders
// of a record not made yet stay unmade, and no lock file is made beside a
// record (nor, for a record named without a folder, in the working folder).
TEST(NotInstalled, AFailingOperationMakesNothing) {
  using Outcome = korvex::Result<void, std::string>;
  // Drops whatever value an operation yields and keeps its error, so that operations with
  // different results fit one function type.
  const auto outcome = [](auto done) -> Outcome {
    if (!done) return korvex::Err{done.error()};
    return korvex::ok();
  };
  const std::string refused_package =
      "it has program files (addons/hud/x.DLL), and only official and verified authors may ship programs; "
      "this one is unsigned: nobody vouches for it";
  struct Operation {
    const char* what;
    std::function<Outcome(const content::ContentDirs&)> run;
    std::string error;
  };
  // Five operations against three kinds of record make fifteen runs, each on a PC of its own.
  const Operation operations[] = {
      {"a removal", [&](const auto& dirs) { return outcome(content::uninstall("nope", dirs)); },
       "no installed package `nope`"},
      {"a rollback", [&](const auto& dirs) { return outcome(content::rollback("nope", dirs)); },
       "no installed package `nope`"},
      {"a pin", [&](const auto& dirs) { return outcome(content::set_pinned("nope", true, dirs)); },
       "no installed package `nope`"},
      {"an unpin", [&](const auto& dirs) { return outcome(content::set_pinned("nope", false, dirs)); },
       "no installed package `nope`"},
      {"an install the review refuses",
       [&](const auto& dirs) {
         // Built while the operation runs, after the tree was noted, and handed over in memory: a
         // package file written under the PC's root here would count as a change. The upper-case
         // DLL shows that letter case doesn't hide a program file.
         const auto package = make_package({{"addons/hud/init.lua", "--"}, {"addons/hud/x.DLL", "MZ"}}, "nope");
         return outcome(content::install_package(package, "nope.korvex", dirs, {}, {}));
       },
       refused_package},
  };
  enum class Record { in_folders_not_made, listing_others, named_without_folder };
  for (Record record : {Record::in_folders_not_made, Record::listing_others, Record::named_without_folder}) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(operation.what + std::string(", record ") + std::to_string(static_cast<int>(record)));
      Pc pc("not-installed");
      const fs::path working = fs::current_path();
      switch (record) {
        case Record::in_folders_not_made:
          // Several levels deep, so that even one parent folder made for a lock or a record shows
          // up in the tree.
          pc.dirs.record = pc.root / "made" / "pin" / "a" / "b" / "installed.toml";
          break;
        case Record::listing_others:
          // Here the record reads well and lists something else, so the failure comes from the
          // missing id and not from a missing record.
          ASSERT_TRUE(content::write_installed({{.id = "other", .name = "Other", .version = "1", .items = {}}},
                                               pc.dirs.record));
          break;
        case Record::named_without_folder:
          // The working folder belongs to the whole process. Moving it into the PC's root puts the
          // bare name "nan", and a lock made beside it, inside the tree that is compared.
          fs::current_path(pc.root);
          pc.dirs.record = "nan";
          break;
      }
      // Taken after the switch, because setting up the record may itself write files.
      const auto before = korvex_testing::folder_tree(pc.root);
      auto done = operation.run(pc.dirs);
      // Put back before the assertions, since a failing one returns from the test at once and
      // would leave later tests in this PC's folder.
      fs::current_path(working);
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), operation.error);
      EXPECT_EQ(korvex_testing::folder_tree(pc.root), before);
    }
  }
}

// A removal, a rollback or a pin whose record is a file that doesn't read
// as one fails with the reader's error and makes nothing beside it: no lock
// file, the record as it was.
TEST(NotInstalled, ARecordThatDoesntReadMakesNoLock) {
  using Outcome = korvex::Result<void, std::string>;
  const auto outcome = [](auto done) -> Outcome {
    if (!done) return korvex::Err{done.error()};
    return korvex::ok();
  };
  const std::pair<const char*, std::function<Outcome(const content::ContentDirs&)>> operations[] = {
      {"a removal", [&](const auto& dirs) { return outcome(content::uninstall("castle", dirs)); }},
      {"a rollback", [&](const auto& dirs) { return outcome(content::rollback("castle", dirs)); }},
      {"a pin", [&](const auto& dirs) { return outcome(content::set_pinned("castle", true, dirs)); }},
      {"an unpin", [&](const auto& dirs) { return outcome(content::set_pinned("castle", false, dirs)); }},
  };
  for (const auto& [what, run] : operations) {
    SCOPED_TRACE(what);
    Pc pc("not-a-record");
    fs::create_directories(pc.dirs.record.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the tree is noted.
    std::ofstream(pc.dirs.record, std::ios::binary) << "this isn't = [ a record";
    const auto before = korvex_testing::folder_tree(pc.root);
    auto done = run(pc.dirs);
    ASSERT_FALSE(done);
    // The expected text is asked of the reader itself, so its wording may change freely; what is
    // held here is that the operations pass it on unaltered. The tree is compared after this call,
    // so the reader must make nothing either.
    EXPECT_EQ(done.error(), content::read_installed_to_change(pc.dirs.record).error());
    EXPECT_EQ(korvex_testing::folder_tree(pc.root), before);
  }
}

}  // namespace
