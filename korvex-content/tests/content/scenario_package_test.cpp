// Packaging a scenario and finding the package files on this PC: the cover
// picture twice, the package id and name, addons, routers once each and the
// builtin ones left out, devices, link cycles and the size cap; candidate
// files by extension, de-duplicated across picked files and folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "install_fixture.hpp"
#include "korvex/content/content/local_packages.hpp"
#include "korvex/content/content/scenario_package.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::package_file;
using korvex_content::testing::Pc;
using korvex_content::testing::router_toml;
using korvex_content::testing::write_file;

// Keeps the order the package gives, which the tests compare as well, not just the set of names.
std::vector<std::string> member_names(const content::Package& package) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : content::package_members(package)) names.push_back(name);
  return names;
}

TEST(PackageScenario, GathersWhatTheScenarioUses) {
  Pc pc("scenario-package");
  const auto& d = pc.dirs;
  write_file(d.routers / "farm" / "router.toml", router_toml("farm", "1", "Farm"));
  // A file router.toml doesn't need, to show that a router's whole folder is packed.
  write_file(d.routers / "farm" / "notes.md", "notes");
  // The scenario uses a block of this router too, so it is left out for what it is and not for
  // being unused.
  write_file(d.routers / "korvex" / "router.toml", router_toml("korvex", "1", "Korvex", true));
  write_file(d.addons / "hud" / "init.lua", "-- hud");
  write_file(d.addons / "hud" / "ui" / "panel.lua", "-- panel");
  write_file(d.devices / "crane.lua", "--- device: Crane\n");
  const fs::path file = pc.root / "mine" / "castle.toml";
  // The farm block and the crane each appear twice and must be packed once. The title is nothing
  // but spaces, which counts as no title, so the package's name falls back to the scenario's,
  // Castle.
  write_file(file,
             "[scenario]\nname = \"Castle\"\ndescription = \"Walls\"\naddons = [\"hud\"]\n"
             "[experience]\ntitle = \"  \"\n"
             "[[block]]\nuse = \"farm.w\"\n[[block]]\nuse = \"farm.w\"\n[[block]]\nuse = \"korvex.w\"\n"
             "[[device]]\ntype = \"crane\"\nat = [0, 0, 0]\n[[device]]\ntype = \"crane\"\nat = [1, 0, 0]\n");
  write_file(pc.root / "mine" / "castle.png", "cover");

  // The picture beside the scenario wins over the one passed in: the thumbnail below is "cover",
  // not "passed in".
  auto package = content::package_scenario(file, d, "Ann", std::string("passed in"));
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(member_names(*package),
            (std::vector<std::string>{"package.toml", "thumbnail.png", "routers/farm/notes.md",
                                      "routers/farm/router.toml", "scenarios/castle.png", "scenarios/castle.toml",
                                      "addons/hud/init.lua", "addons/hud/ui/panel.lua", "devices/crane.lua"}));
  EXPECT_EQ(package->thumbnail, "cover");
  const auto& info = package->toml.package;
  // The id comes from the file's name, castle.toml, while the name comes from the text inside it.
  EXPECT_EQ(info.id, "castle");
  EXPECT_EQ(info.name, "Castle");
  // The scenario's text gives no version, so this is the default.
  EXPECT_EQ(info.version, "1.0.0");
  EXPECT_EQ(info.author, "Ann");
  EXPECT_EQ(info.description, "Walls");
}

TEST(PackageScenario, IdsNamesAndThumbnails) {
  Pc pc("scenario-ids");
  // EXPECT and an empty package instead of ASSERT, which can't be used in a function that returns
  // a value. After a failure the checks below then run on the empty package, not on an error's
  // missing value.
  const auto package = [&](const std::string& name, const std::string& text, std::optional<std::string> thumbnail) {
    write_file(pc.root / name, text);
    auto made = content::package_scenario(pc.root / name, pc.dirs, "", thumbnail);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : content::Package{};
  };
  // "My Castle" doesn't serve as an id, so the fixed word "scenario" stands in. With no picture
  // beside the file and none passed, there is no thumbnail, and that is no error.
  const auto spaced = package("My Castle.toml", "[scenario]\nname = \"S\"\n", std::nullopt);
  EXPECT_EQ(spaced.toml.package.id, "scenario");
  EXPECT_FALSE(spaced.thumbnail);
  // A title with some text in it wins over the scenario's name and keeps its outer spaces. The
  // picture passed in is used here because none lies beside the file.
  const auto titled = package("castle-2.toml", "[scenario]\nname = \"S\"\n[experience]\ntitle = \" Run \"\n", "t");
  EXPECT_EQ(titled.toml.package.id, "castle-2");
  EXPECT_EQ(titled.toml.package.name, " Run ");
  EXPECT_EQ(titled.thumbnail, "t");
  EXPECT_EQ(content::thumbnail_name("castle.toml"), "castle.png");
  EXPECT_EQ(content::thumbnail_name("castle"), "castle.png");
  // One ".toml" at the end is replaced, and just in lower case: "Castle.TOML" keeps its ending and
  // gets ".png" added, while "a.toml.toml" loses its last part alone and gives "a.toml.png".
  EXPECT_EQ(content::thumbnail_name("Castle.TOML"), "Castle.TOML.png");
  EXPECT_EQ(content::thumbnail_name("a.toml.toml"), "a.toml.png");
}

TEST(PackageScenario, APictureIsTheOneOfItsOwnScenarioName) {
  // a.toml.toml's picture is a.toml.png; a.png beside it is a.toml's and
  // stays out (packed, it would make a scenario item without its file).
  Pc pc("scenario-picture-name");
  const fs::path file = pc.root / "mine" / "a.toml.toml";
  write_file(file, "[scenario]\nname = \"A\"\n");
  write_file(pc.root / "mine" / "a.png", "a.toml's picture");
  write_file(pc.root / "mine" / "a.toml.png", "its own picture");
  auto package = content::package_scenario(file, pc.dirs, "", std::nullopt);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(member_names(*package), (std::vector<std::string>{"package.toml", "thumbnail.png", "scenarios/a.toml.png",
                                                              "scenarios/a.toml.toml"}));
  // The two pictures differ in content, so this tells which one was read, apart from the name it
  // was packed under.
  EXPECT_EQ(package->thumbnail, "its own picture");
}

TEST(PackageScenario, MissingPartsAreErrors) {
  Pc pc("scenario-missing");
  // The addon's folder exists and isn't empty, yet without init.lua it doesn't count as installed.
  write_file(pc.dirs.addons / "hud" / "readme.md", "no init.lua");
  const fs::path file = pc.root / "s.toml";
  struct Case {
    std::string text;
    std::string error;
  };
  // The second name holds a step up to the parent folder and gets the same answer as an addon that
  // isn't there. For the third, no router was put on this PC, so the block belongs to none.
  const Case cases[] = {
      {"[scenario]\nname = \"S\"\naddons = [\"hud\"]\n", "it uses the addon `hud`, which isn't installed"},
      {"[scenario]\nname = \"S\"\naddons = [\"../hud\"]\n", "it uses the addon `../hud`, which isn't installed"},
      {"[scenario]\nname = \"S\"\n[[block]]\nuse = \"mill.w\"\n", "no installed router has the block `mill.w`"},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    auto package = content::package_scenario(file, pc.dirs, "", std::nullopt);
    ASSERT_FALSE(package) << c.text;
    EXPECT_EQ(package.error(), c.error);
  }
}

TEST(ReadFolderFiles, TheCapHolds) {
  Pc pc("folder-files");
  const fs::path folder = pc.root / "addon";
  write_file(folder / "init.lua", "1234");
  write_file(folder / "ui" / "panel.lua", "56");
  auto read = content::read_folder_files(folder);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 2u);
  // Names are relative to the folder read, with "/" between their parts.
  EXPECT_EQ(read->at("ui/panel.lua"), "56");

  // The files hold 4 and 2 bytes, 6 together, so a budget of 5 is one too small.
  std::uint64_t budget = 5;
  auto capped = content::read_folder_files(folder, budget);
  ASSERT_FALSE(capped);
  // The sentence says 512 MB whatever budget was given; the part before the colon is left
  // unchecked.
  EXPECT_TRUE(capped.error().ends_with(": it unpacks to more than 512 MB")) << capped.error();
  // Set afresh, as nothing is promised about what a failed read leaves in it. Exactly 6 is enough:
  // the budget is an upper limit that may be reached, and the call takes what it read from the
  // caller's variable, leaving 0.
  budget = 6;
  EXPECT_TRUE(content::read_folder_files(folder, budget));
  EXPECT_EQ(budget, 0u);
}

TEST(LocalPackages, FindsPackageFilesOnce) {
  Pc pc("local-packages");
  const fs::path folder = pc.root / "downloads";
  const auto package = make_package({{"addons/a/init.lua", "--"}});
  package_file(pc, package, "Pack.KORVEX");
  // A sound package, but its last extension is ".zip", so it isn't listed. Neither is the one in
  // "sub": a folder's subfolders aren't searched.
  package_file(pc, package, "pack.korvex.zip");
  package_file(pc, package, "sub/inner.korvex");
  write_file(folder / "junk.korvex", "not a zip");
  // A folder named like a package, met both in the search and among the picked paths, and left out
  // of both.
  fs::create_directories(folder / "dir.korvex");
  const std::string picked = korvex_platform::files::path_text(folder / "PACK.korvex");
  const std::string written = korvex_platform::files::path_text(folder / "Pack.KORVEX");
  // The same file picked in other letter case (where the system tells no
  // difference) and with "/" and "\" mixed stands for the one in the folder.
  std::string other_separators = written;
  // Where "\" is an ordinary character in names, this path names no file and drops out; where it
  // separates folders, it is the same file again.
  std::replace(other_separators.begin(), other_separators.end(), '/', '\\');
  // "/nowhere" stands for a folder that doesn't exist: it adds nothing and stops nothing.
  const auto found = content::find_package_files(
      {korvex_platform::files::path_text(folder), "/nowhere"},
      {written, other_separators, picked, korvex_platform::files::path_text(folder / "dir.korvex")});
  std::vector<std::string> paths;
  for (const auto& candidate : found) {
    EXPECT_EQ(candidate.source, "Files on this PC");
    paths.push_back(candidate.path);
  }
  // What was picked and exists comes first, as given; then the folder's
  // package files not listed yet.
  std::vector<std::string> expected = {written};
  // Asked of the disk at run time, so the same test holds on systems that differ in letter case
  // and separators. Picked spellings of one file are all listed; it is the folder's own entry for
  // that file that is dropped.
  if (fs::exists(other_separators)) expected.push_back(other_separators);
  if (fs::exists(picked)) expected.push_back(picked);
  expected.push_back(korvex_platform::files::path_text(folder / "junk.korvex"));
  ASSERT_EQ(paths, expected);
  EXPECT_TRUE(found[0].package);
  // A file that can't be read as a package stays in the list with its error in place of the
  // package. The assertion comes first because the error is read next.
  ASSERT_FALSE(found.back().package);
  EXPECT_EQ(found.back().package.error(), expected.back() + ": not a package file (it isn't a zip)");

  EXPECT_TRUE(content::is_package_file_name("a.Korvex"));
  // The extension alone isn't a package's name; something must stand before it.
  EXPECT_FALSE(content::is_package_file_name(".korvex"));
  EXPECT_FALSE(content::is_package_file_name("korvex"));
  // The same path given twice yields two entries: this function doesn't drop repeats.
  EXPECT_EQ(content::collect_local_packages({written, written}).size(), 2u);
}

}  // namespace
