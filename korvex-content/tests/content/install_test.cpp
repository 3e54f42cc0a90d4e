// Installed packages, installing and removing: where items go, the placement
// of each kind, scenario pictures that never go over another file, the files
// and digests recorded, a failed write taken back, temporary names never
// ones taken, destinations Windows can't hold refused before anything is
// written, an item whose name no file can have refused alone, removal
// keeping changed files and
// needed items, and an installed.toml that doesn't read (or isn't a plain file
// of a record's size) refusing every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>

#include "install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/base/system.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/special_files.hpp"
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

content::MessageLines install(const content::Package& package, const content::ContentDirs& dirs,
                              const std::string& from = "pack.korvex") {
  content::MessageLines lines;
  auto installed = content::install_items(package, from, dirs, lines);
  EXPECT_TRUE(installed) << installed.error();
  return lines;
}

TEST(InstalledPackages, ItemReferences) {
  struct Case {
    std::string text;
    std::optional<content::ItemRef> ref;
  };
  const Case cases[] = {
      {"router:farm", content::ItemRef{"farm", content::ItemKind::router}},
      {"scenario:a:b.toml", content::ItemRef{"a:b.toml", content::ItemKind::scenario}},
      {"device:", content::ItemRef{"", content::ItemKind::device}},
      {"Router:farm", std::nullopt},
      {"farm", std::nullopt},
      {"plugin:x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content::parse_item_ref(c.text), c.ref) << c.text;
    if (c.ref) {
      EXPECT_EQ(content::item_ref_text(*c.ref), c.text);
    }
  }
}

TEST(InstalledPackages, DestinationsOfItemsAndFiles) {
  Pc pc("install-paths");
  const auto& d = pc.dirs;
  struct Case {
    content::ItemRef item;
    std::string file;
    std::optional<fs::path> path;  // none: refused
  };
  const Case cases[] = {
      {{"farm", content::ItemKind::router}, "ui/panel.lua", d.routers / "farm" / "ui" / "panel.lua"},
      {{"hud", content::ItemKind::addon}, "init.lua", d.addons / "hud" / "init.lua"},
      {{"castle.toml", content::ItemKind::scenario}, "castle.toml", d.scenarios / "castle.toml"},
      {{"castle.toml", content::ItemKind::scenario}, "castle.png", d.scenarios / "castle.png"},
      {{"a.toml.toml", content::ItemKind::scenario}, "a.toml.png", d.scenarios / "a.toml.png"},
      {{"a.toml", content::ItemKind::scenario}, "a.png", d.scenarios / "a.png"},
      {{"castle.toml", content::ItemKind::scenario}, ".png", d.scenarios / "castle.toml"},
      {{"crane", content::ItemKind::device}, "crane.lua", d.devices / "crane.lua"},
      // Names Windows can't hold, wherever they stand.
      {{"aux", content::ItemKind::router}, "router.toml", std::nullopt},
      {{"hud", content::ItemKind::addon}, "ui/aux.lua", std::nullopt},
      {{"hud", content::ItemKind::addon}, "ui./x.lua", std::nullopt},
      {{"hud", content::ItemKind::addon}, "x.lua ", std::nullopt},
      {{"nul", content::ItemKind::device}, "nul.lua", std::nullopt},
      {{"..", content::ItemKind::addon}, "x.lua", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = content::member_path(d, c.item, c.file);
    if (c.path) {
      ASSERT_TRUE(path) << c.item.id << " " << c.file << ": " << path.error();
      EXPECT_EQ(*path, *c.path);
    } else {
      EXPECT_FALSE(path) << c.item.id << " " << c.file;
    }
  }
  EXPECT_EQ(content::archive_dir(d), d.record.parent_path() / "archive");
  EXPECT_EQ(content::archive_dir({.record = "installed.toml"}), fs::path("archive"));
  EXPECT_EQ(content::file_digest("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(InstalledPackages, RecordFolderComesFromTheUserDataFolder) {
  const fs::path root = korvex_testing::scratch_folder("install-data");
  korvex_testing::ScopedVariable local("LOCALAPPDATA", korvex_platform::files::utf8_from_path(root));
  auto path = content::installed_toml_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, root / "Korvex" / "packages" / "installed.toml");
}

TEST(Placement, EveryPlacement) {
  Pc pc("install-place");
  const auto& d = pc.dirs;
  // The PC: an installed router of version 2, a folder under routers that
  // holds no router, the user's own addon and device, two taken scenario
  // names, and an addon that package "pack" installed.
  write_file(d.routers / "farm" / "router.toml", router_toml("farm", "2"));
  write_file(d.routers / "odd" / "notes.md", "no router here");
  write_file(d.routers / "elsewhere" / "router.toml", router_toml("moved"));
  write_file(d.addons / "hud" / "init.lua", "-- mine");
  write_file(d.addons / "same" / "init.lua", "-- same");
  write_file(d.addons / "ours" / "init.lua", "-- old");
  write_file(d.devices / "crane.lua", "-- mine");
  write_file(d.scenarios / "castle.toml", "[scenario]\nname = \"Mine\"\n");
  write_file(d.scenarios / "castle-2.toml", "[scenario]\nname = \"Mine too\"\n");
  const std::vector<content::Installed> entries = {
      {.id = "other", .name = "Other", .version = "1", .items = {"addon:hud"}},
      {.id = "pack", .name = "Pack", .version = "1", .items = {"addon:ours"}},
  };
  const auto package = make_package({
      {"routers/farm/router.toml", router_toml("farm", "3")},
      {"routers/odd/router.toml", router_toml("odd")},
      {"routers/moved/router.toml", router_toml("moved")},
      {"routers/fresh/router.toml", router_toml("fresh")},
      {"addons/hud/init.lua", "-- theirs"},
      {"addons/same/init.lua", "-- same"},
      {"addons/ours/init.lua", "-- new"},
      {"devices/crane.lua", "-- theirs"},
      {"scenarios/castle.toml", "[scenario]\nname = \"Theirs\"\n"},
      {"scenarios/castle.png", "picture"},
  });
  const auto routers = content::installed_routers(d);
  std::map<std::string, content::Placement> placed;
  for (const auto& item : package.items) {
    placed.emplace(content::item_ref_text({item.id, item.kind}),
                   content::place_item(item, "pack", d, routers, entries));
  }
  using content::Refuse;
  EXPECT_TRUE(std::holds_alternative<content::Install>(placed.at("router:fresh")));
  EXPECT_TRUE(std::holds_alternative<content::AlreadyInstalled>(placed.at("router:moved")));
  EXPECT_TRUE(std::holds_alternative<content::AlreadyInstalled>(placed.at("addon:same")));
  EXPECT_TRUE(std::holds_alternative<content::Replace>(placed.at("addon:ours")));
  const std::map<std::string, std::string> refused = {
      {"router:farm", "you already have a different `farm` router (version 2); yours is kept"},
      {"router:odd", text(d.routers / "odd") + " is already there"},
      {"addon:hud", "you already have a different addon `hud`; yours is kept"},
      {"device:crane", "you already have a different Device template `crane`; yours is kept"},
  };
  for (const auto& [item, reason] : refused) {
    const auto* refuse = std::get_if<Refuse>(&placed.at(item));
    ASSERT_TRUE(refuse) << item;
    EXPECT_EQ(refuse->reason, reason);
  }
  const auto* renamed = std::get_if<content::InstallAs>(&placed.at("scenario:castle.toml"));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "castle-3.toml");
}

TEST(Install, WritesItemsAndRecordsThem) {
  Pc pc("install-items");
  const auto& d = pc.dirs;
  write_file(d.scenarios / "castle.toml", "[scenario]\nname = \"Mine\"\n");
  write_file(d.addons / "hud" / "init.lua", "-- mine");
  const auto package = make_package(
      {
          {"routers/farm/router.toml", router_toml("farm")},
          {"routers/farm/ui/panel.lua", "-- panel"},
          {"addons/hud/init.lua", "-- theirs"},
          {"scenarios/castle.toml", "[scenario]\nname = \"Theirs\"\naddons = [\"hud\"]\n"},
          {"scenarios/castle.png", "picture"},
          {"devices/crane.lua", "--- device: Crane\n"},
      },
      "pack", "1.2", "Pack");
  const auto lines = install(package, d);
  EXPECT_EQ(lines, (content::MessageLines{
                       "router Farm game: installed",
                       "scenario Theirs: installed as castle-2.toml (that name was taken)",
                       "addon hud: " + std::string("you already have a different addon `hud`; yours is kept"),
                       "device Crane: installed",
                   }));
  EXPECT_EQ(read_file(d.scenarios / "castle-2.toml"), "[scenario]\nname = \"Theirs\"\naddons = [\"hud\"]\n");
  EXPECT_EQ(read_file(d.scenarios / "castle-2.png"), "picture");
  EXPECT_EQ(read_file(d.scenarios / "castle.toml"), "[scenario]\nname = \"Mine\"\n");
  EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "-- mine");

  const auto entries = pc.entries();
  ASSERT_EQ(entries.size(), 1u);
  const content::Installed& entry = entries[0];
  EXPECT_EQ(entry.id, "pack");
  EXPECT_EQ(entry.version, "1.2");
  EXPECT_EQ(entry.from, "pack.korvex");
  EXPECT_EQ(entry.items, (std::vector<std::string>{"router:farm", "scenario:castle-2.toml", "device:crane"}));
  EXPECT_EQ(entry.needs, (std::vector<std::string>{"addon:hud"}));
  EXPECT_EQ(entry.files, (std::map<std::string, std::string>{
                             {text(d.routers / "farm" / "router.toml"), content::file_digest(router_toml("farm"))},
                             {text(d.routers / "farm" / "ui" / "panel.lua"), content::file_digest("-- panel")},
                             {text(d.scenarios / "castle-2.toml"),
                              content::file_digest("[scenario]\nname = \"Theirs\"\naddons = [\"hud\"]\n")},
                             {text(d.scenarios / "castle-2.png"), content::file_digest("picture")},
                             {text(d.devices / "crane.lua"), content::file_digest("--- device: Crane\n")},
                         }));
  EXPECT_FALSE(entry.pinned);

  // The same package again: the installed copy goes first, then everything
  // comes back, and the id is listed once.
  const auto again = install(package, d);
  EXPECT_EQ(again.front(), "router Farm game: installed");
  ASSERT_EQ(pc.entries().size(), 1u);
  EXPECT_EQ(pc.entries()[0].items, entry.items);
}

TEST(Install, AlreadyInstalledItemIsNotRecorded) {
  Pc pc("install-already");
  write_file(pc.dirs.devices / "crane.lua", "--- device: Crane\n");
  const auto package = make_package({{"devices/crane.lua", "--- device: Crane\n"}, {"addons/a/init.lua", "--"}});
  EXPECT_EQ(install(package, pc.dirs),
            (content::MessageLines{"addon a: installed", "device Crane: already installed"}));
  EXPECT_EQ(pc.entries().at(0).items, (std::vector<std::string>{"addon:a"}));
  EXPECT_EQ(pc.entries().at(0).files.size(), 1u);
}

// An addon's folder holding nothing but folders (empty ones an operation
// couldn't remove, say) holds nothing of anyone's: the review says the addon
// will be installed and the install writes into those folders, recording its
// files. Anything else in the tree, however deep (a file, a link to a file
// or to a folder, where a file of the addon goes or anywhere below its
// folder's top), is something there, and the addon is refused as ever, the
// link left as it is. A folder where a router goes with no router of its id
// in it is already there, empty or not.
TEST(Install, AFolderHoldingOnlyFoldersIsNothingThere) {
  const auto package = make_package({
      {"routers/farm/router.toml", router_toml("farm")},
      {"addons/bb/init.lua", "-- bb"},
      {"addons/bb/deep/x.lua", "-- x"},
  });
  struct Case {
    const char* what;
    std::vector<fs::path> folders;  // below the PC's root
    std::vector<fs::path> files;    // below the PC's root, left as they are
    const char* link = nullptr;     // below the PC's root, to a file elsewhere, left as it is
    bool router_in = true;
    bool addon_in = true;
    bool folder_link = false;  // the link is to a folder elsewhere
  };
  const Case cases[] = {
      {"an empty folder where each goes", {"routers/farm", "addons/bb"}, {}, nullptr, false},
      {"an empty folder where a folder of the item goes", {"addons/bb/deep"}, {}},
      {"empty folders nested", {"routers/farm/a/b/c", "addons/bb/a/b", "addons/bb/deep/d"}, {}, nullptr, false},
      {"a file deep inside", {}, {"routers/farm/a/b/notes.md", "addons/bb/a/b/c/notes.txt"}, nullptr, false, false},
      {"an empty file", {}, {"addons/bb/deep/empty"}, nullptr, true, false},
      {"a link where a file of the addon goes", {"addons/bb/deep"}, {}, "addons/bb/deep/x.lua", true, false},
      {"a link to a file in empty folders", {"addons/bb/a/b"}, {}, "addons/bb/a/b/notes.txt", true, false},
      {"a link to a folder in empty folders", {"addons/bb/a/b"}, {}, "addons/bb/a/maps", true, false, true},
      {"a link to a folder at the top", {"addons/bb/deep"}, {}, "addons/bb/maps", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("install-empty-tree");
    const auto& d = pc.dirs;
    for (const fs::path& folder : c.folders) fs::create_directories(pc.root / folder);
    for (const fs::path& file : c.files) write_file(pc.root / file, "");
    if (c.link != nullptr) {
      fs::create_directories(pc.root / "elsewhere");
      auto made = c.folder_link ? korvex_testing::folder_link(pc.root / c.link, pc.root / "elsewhere")
                                : korvex_testing::file_link(pc.root / c.link, pc.root / "elsewhere" / "x");
      if (!made) {
        std::cout << "a link left out: " << made.error() << "\n";
        continue;
      }
    }
    const auto review = content::review_package(package, d, {}, {});
    EXPECT_TRUE(review.problems.empty()) << content::problems_text(review.problems);
    ASSERT_EQ(review.items.size(), 2u);
    EXPECT_EQ(std::holds_alternative<content::Install>(review.items[0].placement), c.router_in);
    EXPECT_EQ(std::holds_alternative<content::Install>(review.items[1].placement), c.addon_in);
    const auto lines = install(package, d);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.router_in ? "router Farm game: installed"
                                    : "router Farm game: " + format(content::ALREADY_THERE, text(d.routers / "farm")));
    EXPECT_EQ(lines[1], c.addon_in ? "addon bb: installed" : "addon bb: " + format(content::OTHER_ADDON, "bb"));
    const auto entries = pc.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].files.contains(text(d.addons / "bb" / "deep" / "x.lua")), c.addon_in);
    EXPECT_EQ(entries[0].files.contains(text(d.routers / "farm" / "router.toml")), c.router_in);
    if (c.addon_in) EXPECT_EQ(read_file(d.addons / "bb" / "deep" / "x.lua"), "-- x");
    for (const fs::path& file : c.files) EXPECT_EQ(read_file(pc.root / file), "") << file;
    if (c.link != nullptr) EXPECT_TRUE(fs::is_symlink(pc.root / c.link));
  }
}

// While the installed routers can't be read (here another router's broken
// router.toml), a router of the package is refused, saying why, and never
// put beside the player's router of the same id in a folder of another
// name; the rest of the package goes in, and the review says the same.
// Once the broken file is mended, the routers load. Where no routers folder
// stands yet, there is no router to put one beside.
TEST(Install, ARouterIsRefusedWhileTheInstalledRoutersCantBeRead) {
  Pc pc("install-routers-unread");
  const auto& d = pc.dirs;
  write_file(d.routers / "my-farm" / "router.toml", router_toml("farm", "7"));
  const fs::path broken = d.routers / "broken" / "router.toml";
  write_file(broken, "[router\n");
  const auto package = make_package({{"routers/farm/router.toml", router_toml("farm")}, {"addons/hud/init.lua", "--"}});
  const std::string refused =
      format(content::ROUTERS_UNREAD, "farm", text(broken) + ": TOML parse error at line 1, column 8");
  const auto review = content::review_package(package, d, {}, {});
  ASSERT_EQ(review.items.size(), 2u);
  const auto* refuse = std::get_if<content::Refuse>(&review.items[0].placement);
  ASSERT_TRUE(refuse);
  EXPECT_EQ(refuse->reason, refused);
  EXPECT_EQ(install(package, d), (content::MessageLines{"router Farm game: " + refused, "addon hud: installed"}));
  EXPECT_FALSE(fs::exists(d.routers / "farm"));
  write_file(broken, router_toml("other"));
  auto routers = korvex_core::registry::load_installed_routers(d.routers);
  ASSERT_TRUE(routers) << routers.error();
  EXPECT_EQ(routers->folders.at("farm"), d.routers / "my-farm");

  Pc fresh("install-no-routers-folder");
  fs::remove(fresh.dirs.routers);
  EXPECT_EQ(install(package, fresh.dirs),
            (content::MessageLines{"router Farm game: installed", "addon hud: installed"}));
}

// While the installed routers can't be read (another router's broken
// router.toml), the folder a router was recorded in for the installed
// version of the package is still the package's: an update puts its router
// back into it. Where that folder is gone, Korvex can't tell where a router
// of that id stands now (the player may have moved it to a folder of
// another name, where no router could be read): the router is never put
// beside it, refused saying why, and the update, which would leave out a
// router its installed version put in place, changes nothing; the review
// says the same.
TEST(Install, WhileTheRoutersCantBeReadARouterGoesBackOnlyIntoItsRecordedFolder) {
  enum class Folder { stands, gone, moved };
  struct Case {
    const char* what;
    Folder folder;
  };
  const Case cases[] = {
      {"its recorded folder stands", Folder::stands},
      {"its recorded folder is gone", Folder::gone},
      {"the player moved it to a folder of another name", Folder::moved},
  };
  const auto version = [](const std::string& v) {
    return make_package({{"routers/farm/router.toml", router_toml("farm", v)}, {"addons/hud/init.lua", "-- " + v}},
                        "pack", v);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("install-routers-unread-own");
    const auto& d = pc.dirs;
    EXPECT_EQ(install(version("1"), d), (content::MessageLines{"router Farm game: installed", "addon hud: installed"}));
    if (c.folder == Folder::gone) fs::remove_all(d.routers / "farm");
    if (c.folder == Folder::moved) fs::rename(d.routers / "farm", d.routers / "my-farm");
    const fs::path broken = d.routers / "broken" / "router.toml";
    write_file(broken, "[router\n");
    const auto review = content::review_package(version("2"), d, {}, {});
    ASSERT_EQ(review.items.size(), 2u);
    content::MessageLines lines;
    auto updated = content::install_items(version("2"), "pack-2.korvex", d, lines);
    if (c.folder == Folder::stands) {
      EXPECT_TRUE(review.problems.empty()) << content::problems_text(review.problems);
      EXPECT_TRUE(std::holds_alternative<content::Replace>(review.items[0].placement));
      ASSERT_TRUE(updated) << updated.error();
      EXPECT_EQ(lines, (content::MessageLines{"router Farm game: installed", "addon hud: installed"}));
      EXPECT_EQ(read_file(d.routers / "farm" / "router.toml"), router_toml("farm", "2"));
      ASSERT_EQ(pc.entries().size(), 1u);
      EXPECT_EQ(pc.entries()[0].version, "2");
      EXPECT_EQ(pc.entries()[0].items, (std::vector<std::string>{"router:farm", "addon:hud"}));
      continue;
    }
    const std::string refused =
        format(content::ROUTERS_UNREAD, "farm", text(broken) + ": TOML parse error at line 1, column 8");
    const auto* refuse = std::get_if<content::Refuse>(&review.items[0].placement);
    ASSERT_TRUE(refuse);
    EXPECT_EQ(refuse->reason, refused);
    const std::string stopped = format(content::UPDATE_STOPPED, "router Farm game", refused, "pack", "1");
    EXPECT_EQ(review.problems, std::vector<std::string>{stopped});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), stopped);
    EXPECT_FALSE(fs::exists(d.routers / "farm"));
    if (c.folder == Folder::moved) EXPECT_EQ(read_file(d.routers / "my-farm" / "router.toml"), router_toml("farm"));
    EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "-- 1");
    ASSERT_EQ(pc.entries().size(), 1u);
    EXPECT_EQ(pc.entries()[0].version, "1");
  }
}

// A scenario of the longest name the system holds, where the player keeps a
// different one: no numbered name beside it fits ("...-2.toml" is longer
// than a name can be), which is certain without a look at it (Linux's fails,
// wine's finds nothing). The review and the install refuse that scenario
// alone, saying why, and the rest goes in; the player's scenario stays as it
// is, nothing is written under a name too long, and neither searches for
// ever.
TEST(Install, AScenarioWithNoNameThatFitsIsRefusedAtOnce) {
  Pc pc("install-no-name-fits");
  const auto& d = pc.dirs;
  const std::string id = std::string(250, 'x') + ".toml";
  write_file(d.scenarios / id, "the player's");
  const auto package =
      make_package({{"scenarios/" + id, "[scenario]\nname = \"Ours\"\n"}, {"addons/hud/init.lua", "--"}});
  const std::string refused = format(content::NO_NAME_FITS, std::string(250, 'x') + "-2.toml");
  const auto review = content::review_package(package, d, {}, {});
  EXPECT_TRUE(review.problems.empty()) << content::problems_text(review.problems);
  ASSERT_EQ(review.items.size(), 2u);
  const auto* refuse = std::get_if<content::Refuse>(&review.items[0].placement);
  ASSERT_TRUE(refuse);
  EXPECT_EQ(refuse->reason, refused);
  EXPECT_TRUE(std::holds_alternative<content::Install>(review.items[1].placement));
  auto installed = content::install(package_file(pc, package, "p.korvex"), d, {}, {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, (content::MessageLines{"scenario Ours: " + refused, "addon hud: installed"}));
  EXPECT_EQ(read_file(d.scenarios / id), "the player's");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.scenarios), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "--");
  ASSERT_EQ(pc.entries().size(), 1u);
  EXPECT_EQ(pc.entries()[0].items, (std::vector<std::string>{"addon:hud"}));
}

// An item whose own name is longer than a file name can be (256 bytes, a
// byte past the most the system's names hold: a router's or an addon's
// folder, a scenario's file, a device template's "{id}.lua") where nothing
// stands: nothing can stand there nor be written there, which is certain
// without a look at it (Linux's fails, wine's finds nothing). The review
// and the install refuse that item alone, saying so, and the rest goes in;
// an item of the longest name that fits (255 bytes) goes in as any other.
TEST(Install, AnItemWhoseNameIsLongerThanAFileNameCanBeIsRefusedAlone) {
  struct Case {
    const char* what;
    content::ItemKind kind;
    std::string member;  // the package's member of the item
    std::string bytes;
    std::string label;
    fs::path place;  // where it goes, below the PC's folder
  };
  const auto cases = [](std::size_t length) {
    const std::string router(length, 'r');
    const std::string scenario = std::string(length - 5, 's') + ".toml";
    const std::string addon(length, 'a');
    const std::string device = std::string(length - 4, 'd') + ".lua";
    return std::vector<Case>{
        {"a router", content::ItemKind::router, "routers/" + router + "/router.toml", router_toml(router), "Farm game",
         fs::path("routers") / router / "router.toml"},
        {"a scenario", content::ItemKind::scenario, "scenarios/" + scenario, "[scenario]\nname = \"Ours\"\n", "Ours",
         fs::path("scenarios") / scenario},
        {"an addon", content::ItemKind::addon, "addons/" + addon + "/init.lua", "--", addon,
         fs::path("addons") / addon / "init.lua"},
        {"a device template", content::ItemKind::device, "devices/" + device, "-- d", device.substr(0, length - 4),
         fs::path("devices") / device},
    };
  };
  for (const std::size_t length :
       {korvex_platform::files::NAME_UNITS_MOST + 1, korvex_platform::files::NAME_UNITS_MOST}) {
    const bool fits = length == korvex_platform::files::NAME_UNITS_MOST;
    for (const Case& c : cases(length)) {
      SCOPED_TRACE(std::string(c.what) + " of a name of " + std::to_string(length) + " bytes");
      Pc pc("install-name-too-long");
      const auto& d = pc.dirs;
      const auto package = make_package({{c.member, c.bytes}, {"addons/hud/init.lua", "-- hud"}});
      ASSERT_EQ(package.items.size(), 2u);
      // (The items in the package's order: by kind, then by id.)
      const std::size_t at = c.kind == content::ItemKind::device ? 1 : 0;
      ASSERT_EQ(package.items[at].kind, c.kind);
      const std::string line = std::string(content::kind_word(c.kind)) + " " + c.label + ": " +
                               (fits ? std::string("installed") : std::string(content::NAME_TOO_LONG));
      content::MessageLines lines = {"addon hud: installed"};
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
      const auto review = content::review_package(package, d, {}, {});
      EXPECT_TRUE(review.problems.empty()) << content::problems_text(review.problems);
      ASSERT_EQ(review.items.size(), 2u);
      if (fits) {
        EXPECT_TRUE(std::holds_alternative<content::Install>(review.items[at].placement));
      } else {
        const auto* refuse = std::get_if<content::Refuse>(&review.items[at].placement);
        ASSERT_TRUE(refuse);
        EXPECT_EQ(refuse->reason, content::NAME_TOO_LONG);
      }
      EXPECT_TRUE(std::holds_alternative<content::Install>(review.items[1 - at].placement));
      auto installed = content::install(package_file(pc, package, "p.korvex"), d, {}, {});
      if (!installed) {
        ADD_FAILURE() << installed.error();
        continue;
      }
      EXPECT_EQ(*installed, lines);
      EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "-- hud");
      EXPECT_EQ(read_file(pc.root / c.place), fits ? std::optional<std::string>(c.bytes) : std::nullopt);
      ASSERT_EQ(pc.entries().size(), 1u);
      std::vector<std::string> items = {"addon:hud"};
      if (fits) {
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at),
                     content::item_ref_text({package.items[at].id, c.kind}));
      }
      EXPECT_EQ(pc.entries()[0].items, items);
      const fs::path folder = pc.root / *c.place.begin();
      const bool beside_hud = c.kind == content::ItemKind::addon;
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                (fits ? 1 : 0) + (beside_hud ? 1 : 0))
          << "nothing else in " << folder;
    }
  }
  // A router of such an id that stands in a folder of another name is that
  // router's copy, compared as any other: here the package's very router.
  Pc pc("install-name-too-long-elsewhere");
  const std::string id(korvex_platform::files::NAME_UNITS_MOST + 1, 'r');
  write_file(pc.dirs.routers / "my-farm" / "router.toml", router_toml(id));
  const auto package = make_package({{"routers/" + id + "/router.toml", router_toml(id)}});
  const auto review = content::review_package(package, pc.dirs, {}, {});
  ASSERT_EQ(review.items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<content::AlreadyInstalled>(review.items[0].placement));
  EXPECT_EQ(install(package, pc.dirs), (content::MessageLines{"router Farm game: already installed"}));
}

TEST(Install, AScenarioPictureNeverGoesOverAnotherFile) {
  Pc pc("install-pictures");
  const auto& d = pc.dirs;
  const std::string a = "[scenario]\nname = \"A\"\n";
  // a.toml and a.toml.toml, from two packages: each keeps its own picture,
  // and a removal takes only its own.
  install(make_package({{"scenarios/a.toml", a}, {"scenarios/a.png", "first"}}, "first"), d);
  EXPECT_EQ(install(make_package({{"scenarios/a.toml.toml", a}, {"scenarios/a.toml.png", "second"}}, "second"), d),
            (content::MessageLines{"scenario A: installed"}));
  EXPECT_EQ(read_file(d.scenarios / "a.png"), "first");
  EXPECT_EQ(read_file(d.scenarios / "a.toml.png"), "second");
  ASSERT_TRUE(content::uninstall("second", d));
  EXPECT_EQ(read_file(d.scenarios / "a.png"), "first");
  EXPECT_FALSE(fs::exists(d.scenarios / "a.toml.png"));

  // A picture where a scenario's would go that its package doesn't record
  // (the player's own, another package's as earlier installs named it): the
  // scenario takes the first name whose file and picture are both free.
  write_file(d.scenarios / "b.png", "the player's own");
  write_file(d.scenarios / "b-2.png", "another of theirs");
  write_file(d.scenarios / "c.png", "an earlier install's");
  auto entries = pc.entries();
  entries.push_back({.id = "earlier",
                     .name = "Earlier",
                     .version = "1",
                     .items = {"scenario:c.toml.toml"},
                     .files = {{text(d.scenarios / "c.png"), content::file_digest("an earlier install's")}}});
  ASSERT_TRUE(content::write_installed(entries, d.record));
  EXPECT_EQ(install(make_package({{"scenarios/b.toml", a},
                                  {"scenarios/b.png", "theirs"},
                                  {"scenarios/c.toml", a},
                                  {"scenarios/c.png", "theirs too"}},
                                 "third"),
                    d),
            (content::MessageLines{"scenario A: installed as b-3.toml (that name was taken)",
                                   "scenario A: installed as c-2.toml (that name was taken)"}));
  EXPECT_EQ(read_file(d.scenarios / "b.png"), "the player's own");
  EXPECT_EQ(read_file(d.scenarios / "b-2.png"), "another of theirs");
  EXPECT_EQ(read_file(d.scenarios / "b-3.png"), "theirs");
  EXPECT_EQ(read_file(d.scenarios / "c.png"), "an earlier install's");
  EXPECT_EQ(read_file(d.scenarios / "c-2.png"), "theirs too");
  // The earlier install's picture is still its own: removing it takes it.
  ASSERT_TRUE(content::uninstall("earlier", d));
  EXPECT_FALSE(fs::exists(d.scenarios / "c.png"));
}

TEST(Install, ReinstallMovesTheEntryToTheEnd) {
  Pc pc("install-order");
  install(make_package({{"addons/a/init.lua", "1"}}, "first"), pc.dirs);
  install(make_package({{"addons/b/init.lua", "1"}}, "second"), pc.dirs);
  install(make_package({{"addons/a/init.lua", "2"}}, "first", "2"), pc.dirs);
  const auto entries = pc.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "second");
  EXPECT_EQ(entries[1].id, "first");
  EXPECT_EQ(entries[1].version, "2");
  EXPECT_EQ(read_file(pc.dirs.addons / "a" / "init.lua"), "2");
}

TEST(Install, AFailedWriteTakesBackWhatTheCallWrote) {
  Pc pc("install-fail");
  install(make_package({{"addons/keep/init.lua", "kept"}}, "keep"), pc.dirs);
  const std::string before = *read_file(pc.dirs.record);
  // The third of five files has a name no file system holds.
  const std::string long_name = std::string(300, 'c') + ".lua";
  const auto package = make_package({{"devices/crane.lua", "--"},
                                     {"addons/hud/a.lua", "a"},
                                     {"addons/hud/b.lua", "b"},
                                     {"addons/hud/" + long_name, "c"},
                                     {"addons/hud/d.lua", "d"},
                                     {"addons/hud/init.lua", "e"}});
  content::MessageLines lines;
  auto installed = content::install_items(package, "p", pc.dirs, lines);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with(text(pc.dirs.addons / "hud" / long_name) + ": ")) << installed.error();
  EXPECT_FALSE(fs::exists(pc.dirs.addons / "hud" / "a.lua"));
  EXPECT_FALSE(fs::exists(pc.dirs.addons / "hud" / "b.lua"));
  EXPECT_FALSE(fs::exists(pc.dirs.devices / "crane.lua"));
  EXPECT_EQ(read_file(pc.dirs.record), before);
}

// Each file is written under a temporary name beside its own first: a name
// as long as a file system holds still installs, and nothing else is left.
TEST(Install, AFileNameAsLongAsTheSystemHoldsInstalls) {
  Pc pc("install-long-name");
  const std::string long_name = std::string(246, 'c') + ".lua";
  install(make_package({{"addons/hud/" + long_name, "c"}, {"addons/hud/init.lua", "i"}}), pc.dirs);
  EXPECT_EQ(read_file(pc.dirs.addons / "hud" / long_name), "c");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pc.dirs.addons / "hud")) {
    names.push_back(korvex_platform::files::path_text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{long_name, "init.lua"}));
  ASSERT_TRUE(content::uninstall("pack", pc.dirs));
  EXPECT_FALSE(fs::exists(pc.dirs.addons / "hud"));
}

// The names its files are written under before they are moved into place
// ("{name}.tmp-{pid}-{n}", n counting up in the process, so a name of the
// next few is known by asking for one) are chosen where nothing stands and
// where no file of the install goes: files someone left at the names an
// install would take next stay untouched, and a package whose own file is
// named as another of its files' temporary name installs.
TEST(Install, TemporaryNamesAreNeverOnesTaken) {
  const auto next_number = [] {
    const std::string probe = text(korvex_platform::files::temporary_name("probe"));
    return std::stoul(probe.substr(probe.rfind('-') + 1)) + 1;
  };
  const std::string process = std::to_string(korvex_base::system::current_process_id());
  const auto temporary = [&](const std::string& start, unsigned long number) {
    return start + ".tmp-" + process + "-" + std::to_string(number);
  };
  {
    SCOPED_TRACE("files left at the next temporary names");
    Pc pc("install-temporaries-taken");
    const unsigned long next = next_number();
    std::vector<fs::path> left;
    for (unsigned long number = next; number < next + 64; ++number) {
      for (const fs::path& file : {pc.dirs.devices / "crane.lua", pc.dirs.scenarios / "castle.toml"}) {
        left.push_back(korvex_platform::files::path_from_utf8(temporary(text(file), number)));
        write_file(left.back(), "someone else's");
      }
    }
    install(make_package({{"devices/crane.lua", "--"}, {"scenarios/castle.toml", "[scenario]\nname = \"C\"\n"}}),
            pc.dirs);
    EXPECT_EQ(read_file(pc.dirs.devices / "crane.lua"), "--");
    for (const fs::path& file : left) EXPECT_EQ(read_file(file), "someone else's") << text(file);
    ASSERT_TRUE(content::uninstall("pack", pc.dirs));
    for (const fs::path& file : left) EXPECT_EQ(read_file(file), "someone else's") << text(file);
  }
  {
    SCOPED_TRACE("a file named as another's temporary");
    Pc pc("install-named-as-temporary");
    // Both names are longer than a temporary name starts with, so both
    // temporary names start with the same 64 characters; the first written
    // is the one named as the second's temporary.
    const std::string start(64, 'a');
    const unsigned long next = next_number();
    const std::string named = temporary(start, next + 1);
    const std::string other = start + "z";
    install(make_package(
                {{"addons/hud/" + named, "named"}, {"addons/hud/" + other, "other"}, {"addons/hud/init.lua", "--"}}),
            pc.dirs);
    EXPECT_EQ(read_file(pc.dirs.addons / "hud" / named), "named");
    EXPECT_EQ(read_file(pc.dirs.addons / "hud" / other), "other");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pc.dirs.addons / "hud")) {
      names.push_back(text(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{named, other, "init.lua"}));
    ASSERT_TRUE(content::uninstall("pack", pc.dirs));
    EXPECT_FALSE(fs::exists(pc.dirs.addons / "hud"));
  }
}

// Something put at a temporary name after the install chose it stops the
// install with the error naming what stands there, and stays; what the
// install wrote goes.
TEST(Install, AFileAtATemporaryNameMeanwhileStopsTheInstallNamingIt) {
  Pc pc("install-temporary-meanwhile");
  const fs::path journal = korvex_platform::files::path_from_utf8(text(pc.dirs.record) + ".journal");
  std::optional<fs::path> planted;
  const auto plant = [&] {
    // Once the journal names the temporary names, before the first is made.
    if (planted || !fs::exists(journal)) return;
    const std::string written = *read_file(journal);
    const std::string key = "temporary = \"";
    const std::size_t at = written.find(key);
    ASSERT_NE(at, std::string::npos) << written;
    std::string name;
    for (std::size_t i = at + key.size(); i < written.size() && written[i] != '"'; ++i) {
      if (written[i] == '\\') ++i;
      name += written[i];
    }
    planted = korvex_platform::files::path_from_utf8(name);
    write_file(*planted, "someone else's");
  };
  content::MessageLines lines;
  auto installed = content::install_items(make_package({{"devices/crane.lua", "--"}}), "p", pc.dirs, lines, plant);
  ASSERT_TRUE(planted);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with(text(*planted) + ": ")) << installed.error();
  EXPECT_EQ(read_file(*planted), "someone else's");
  EXPECT_FALSE(fs::exists(pc.dirs.devices / "crane.lua"));
  EXPECT_TRUE(pc.entries().empty());
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(journal.string() + ".made"));
}

TEST(Install, DestinationsWindowsCantHoldAreRefusedBeforeAnythingIsWritten) {
  const Members cases[] = {
      {{"addons/hud/init.lua", "--"}, {"addons/hud/aux.lua", "--"}},
      {{"addons/hud/init.lua", "--"}, {"addons/hud/ui./x.lua", "--"}},
      {{"addons/hud/init.lua", "--"}, {"addons/hud/x.lua ", "--"}},
      {{"addons/hud/init.lua", "--"}, {"devices/con.lua", "--"}},
      {{"addons/hud/init.lua", "--"}, {"routers/lpt1/router.toml", router_toml("lpt1")}},
  };
  for (const Members& members : cases) {
    Pc pc("install-names");
    content::MessageLines lines;
    auto installed = content::install_items(make_package(members), "p", pc.dirs, lines);
    ASSERT_FALSE(installed) << members.rbegin()->first;
    EXPECT_TRUE(installed.error().ends_with("can't be used as a file name")) << installed.error();
    EXPECT_FALSE(fs::exists(pc.dirs.addons / "hud"));
    EXPECT_FALSE(fs::exists(pc.dirs.record));
    EXPECT_TRUE(lines.empty());
  }
}

TEST(Uninstall, KeepsChangedFilesAndItemsOthersNeed) {
  Pc pc("uninstall-keep");
  const auto& d = pc.dirs;
  install(make_package({{"routers/farm/router.toml", router_toml("farm")},
                        {"addons/hud/init.lua", "-- hud"},
                        {"addons/hud/ui/panel.lua", "-- panel"},
                        {"addons/gone/init.lua", "-- gone"},
                        {"scenarios/castle.toml", "[scenario]\nname = \"C\"\n"},
                        {"scenarios/castle.png", "picture"}},
                       "pack", "1", "Pack"),
          d);
  install(make_package({{"scenarios/arena.toml", "[scenario]\nname = \"A\"\n[[block]]\nuse = \"farm.w\"\n"}}, "user",
                       "1", "User"),
          d);
  write_file(d.addons / "hud" / "ui" / "panel.lua", "-- changed by the player");
  fs::remove(d.addons / "gone" / "init.lua");

  auto removed = content::uninstall("pack", d);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (content::MessageLines{
                          "router:farm: kept, User needs it",
                          "scenario:castle.toml: removed",
                          "addon:gone: removed",
                          "addon:hud: removed, but kept " + text(d.addons / "hud" / "ui" / "panel.lua") +
                              " (changed since it was installed)",
                      }));
  EXPECT_TRUE(fs::exists(d.routers / "farm" / "router.toml"));
  EXPECT_FALSE(fs::exists(d.scenarios / "castle.toml"));
  EXPECT_FALSE(fs::exists(d.scenarios / "castle.png"));
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "init.lua"));
  EXPECT_TRUE(fs::exists(d.addons / "hud" / "ui" / "panel.lua"));
  EXPECT_FALSE(fs::exists(d.addons / "gone"));

  // The router passed to the package that needs it, and goes with it.
  auto entries = pc.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items, (std::vector<std::string>{"scenario:arena.toml", "router:farm"}));
  EXPECT_TRUE(entries[0].files.contains(text(d.routers / "farm" / "router.toml")));
  auto user_removed = content::uninstall("user", d);
  ASSERT_TRUE(user_removed) << user_removed.error();
  EXPECT_EQ(user_removed->back(), "router:farm: removed");
  EXPECT_FALSE(fs::exists(d.routers / "farm"));
  EXPECT_TRUE(pc.entries().empty());

  auto missing = content::uninstall("pack", d);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no installed package `pack`");
}

// A file the player writes to while the removal has it moved aside, with the
// game making a new file at its name meanwhile: the changed bytes are kept
// beside it, and the line names where they are.
TEST(Uninstall, AFileChangedWhileMovedAsideIsToldWhereItIsKept) {
  Pc pc("uninstall-changed-aside");
  const auto& d = pc.dirs;
  install(make_package({{"addons/hud/init.lua", "-- hud"}}), d);
  const fs::path init = d.addons / "hud" / "init.lua";
  int calls = 0;
  auto removed = content::uninstall("pack", d, [&] {
    // (Before the journal, before the move, then just after it.)
    if (++calls != 3) return;
    for (const auto& entry : fs::directory_iterator(init.parent_path())) {
      if (entry.path().filename().string().starts_with("init.lua.old.tmp-")) {
        std::ofstream(entry.path(), std::ios::binary | std::ios::app) << "-- the player's line\n";
      }
    }
    write_file(init, "the game's");
  });
  ASSERT_TRUE(removed) << removed.error();
  const fs::path kept = d.addons / "hud" / "init.lua.yours";
  EXPECT_EQ(*removed, (content::MessageLines{format(content::REMOVED_KEPT_CHANGED, "addon:hud", text(kept))}));
  EXPECT_EQ(read_file(kept), "-- hud-- the player's line\n");
  EXPECT_EQ(read_file(init), "the game's");
  EXPECT_TRUE(pc.entries().empty());
}

// A recorded file that is gone, that stands below what is now a file (the
// player put one in place of a folder on its way), or whose name holds a
// folder or anything but a plain file isn't the package's file any more: the
// removal passes over it, and what the player put there stays. With a file
// of theirs where a folder was, the package is installed, updated and
// removed again, their file standing (kept beside as "form.yours" where
// version 2 writes its own "form"); a folder or a pipe where a file goes
// refuses an install, as ever.
TEST(Uninstall, WhatIsNoLongerThePackagesFileIsPassedOver) {
  struct Case {
    const char* what;
    fs::path (*mine)(const content::ContentDirs&);  // what the player put in place, made by `make`
    std::function<korvex::Result<void, std::string>(const content::ContentDirs&)> make;
    bool installs_over = false;  // the package installs again with it standing
  };
  const Case cases[] = {
      {"a file where its folder was", [](const auto& d) { return d.addons / "hud" / "form"; },
       [](const auto& d) -> korvex::Result<void, std::string> {
         fs::remove_all(d.addons / "hud" / "form");
         write_file(d.addons / "hud" / "form", "the player's form");
         return korvex::ok();
       },
       true},
      {"a folder where its file was", [](const auto& d) { return d.addons / "hud" / "init.lua"; },
       [](const auto& d) -> korvex::Result<void, std::string> {
         fs::remove(d.addons / "hud" / "init.lua");
         write_file(d.addons / "hud" / "init.lua" / "inner.lua", "the player's inner");
         return korvex::ok();
       }},
      {"a pipe where its file was", [](const auto& d) { return d.addons / "hud" / "init.lua"; },
       [](const auto& d) {
         fs::remove(d.addons / "hud" / "init.lua");
         return korvex_testing::make_pipe(d.addons / "hud" / "init.lua");
       }},
      {"nothing where its file was", [](const auto&) { return fs::path(); },
       [](const auto& d) -> korvex::Result<void, std::string> {
         fs::remove(d.addons / "hud" / "init.lua");
         return korvex::ok();
       },
       true},
  };
  const content::Package version1 =
      make_package({{"addons/hud/init.lua", "i"}, {"addons/hud/a.lua", "a"}, {"addons/hud/form/deep/a.lua", "f"}});
  const content::Package version2 =
      make_package({{"addons/hud/init.lua", "i2"}, {"addons/hud/a.lua", "a2"}, {"addons/hud/form", "f2"}}, "pack", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("uninstall-not-its");
    const auto& d = pc.dirs;
    install(version1, d);
    if (auto made = c.make(d); !made) {
      std::cout << c.what << ": skipped, " << made.error() << "\n";  // (no pipes on Windows)
      continue;
    }
    auto removed = content::uninstall("pack", d);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, content::MessageLines{"addon:hud: removed"});
    EXPECT_TRUE(pc.entries().empty());
    EXPECT_FALSE(fs::exists(d.addons / "hud" / "a.lua"));
    const fs::path mine = c.mine(d);
    if (!mine.empty()) EXPECT_TRUE(fs::exists(fs::symlink_status(mine))) << "what the player put there stays";

    if (!c.installs_over) continue;
    // Updated with it standing, then removed.
    Pc updated("update-not-its");
    install(version1, updated.dirs);
    ASSERT_TRUE(c.make(updated.dirs));
    const auto lines = install(version2, updated.dirs);
    ASSERT_EQ(updated.entries().size(), 1u);
    EXPECT_EQ(updated.entries()[0].version, "2");
    EXPECT_EQ(read_file(updated.dirs.addons / "hud" / "form"), "f2");
    if (!mine.empty()) {
      EXPECT_EQ(read_file(updated.dirs.addons / "hud" / "form.yours"), "the player's form");
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].find("form.yours"), std::string::npos) << lines[0];
    }
    auto again = content::uninstall("pack", updated.dirs);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(updated.entries().empty());
  }
}

TEST(Uninstall, RecordedFilesOutsideTheItemAreLeftAlone) {
  Pc pc("uninstall-outside");
  const auto& d = pc.dirs;
  write_file(pc.root / "precious.txt", "mine");
  write_file(d.addons / "hudx" / "init.lua", "mine");
  const std::vector<content::Installed> entries = {{
      .id = "pack",
      .name = "Pack",
      .version = "1",
      .items = {"addon:hud"},
      .files = {{text(d.addons / "hud" / ".." / ".." / "precious.txt"), content::file_digest("mine")},
                {text(d.addons / "hudx" / "init.lua"), content::file_digest("mine")}},
  }};
  ASSERT_TRUE(content::write_installed(entries, d.record));
  ASSERT_TRUE(content::uninstall("pack", d));
  EXPECT_TRUE(fs::exists(pc.root / "precious.txt"));
  EXPECT_TRUE(fs::exists(d.addons / "hudx" / "init.lua"));
}

TEST(InstalledToml, OneThatDoesntReadRefusesEveryChange) {
  Pc pc("installed-unreadable");
  const auto& d = pc.dirs;
  install(make_package({{"addons/hud/init.lua", "i"}}), d);
  const std::string whole = *read_file(d.record);
  const std::string cut = whole.substr(0, whole.size() / 2);
  write_file(d.record, cut);
  EXPECT_TRUE(content::read_installed(d.record).empty());
  const auto package = make_package({{"addons/other/init.lua", "o"}}, "other");
  const std::function<std::optional<std::string>()> changes[] = {
      [&]() -> std::optional<std::string> {
        content::MessageLines lines;
        auto r = content::install_items(package, "p", d, lines);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&]() -> std::optional<std::string> {
        auto r = content::uninstall("pack", d);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&]() -> std::optional<std::string> {
        auto r = content::set_pinned("pack", true, d);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&]() -> std::optional<std::string> {
        auto r = content::rollback("pack", d);
        return r ? std::nullopt : std::optional(r.error());
      },
  };
  for (const auto& change : changes) {
    const auto error = change();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with(text(d.record) + ": ")) << *error;
    EXPECT_EQ(read_file(d.record), cut);
  }
  EXPECT_FALSE(fs::exists(d.addons / "other"));
  EXPECT_TRUE(fs::exists(d.addons / "hud" / "init.lua"));
}

// A record that doesn't read is told on one line, as every failure of an
// operation is: the file, and the line and column where it breaks with why,
// or what it lacks.
TEST(InstalledToml, OneThatDoesntReadIsToldOnOneLine) {
  struct Case {
    const char* record;
    std::string why;
  };
  const Case cases[] = {
      {"[[package]]\nid = \"pack\"\nname = \n", "TOML parse error at line 3, column 8: expected a value"},
      {"[[package]]\nid = \"pack\"\nname = \"Pack\"\nversion = 1\nitems = []\n",
       "TOML parse error at line 4, column 11: invalid type: integer `1`, expected a string"},
      {"[[package]]\nid = \"pack\"\n", "TOML parse error at line 1, column 1: missing field `name`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Pc pc("installed-one-line");
    write_file(pc.dirs.record, c.record);
    const std::function<korvex::Result<void, std::string>()> changes[] = {
        [&]() -> korvex::Result<void, std::string> {
          content::MessageLines lines;
          return content::install_items(make_package({{"addons/other/init.lua", "o"}}, "other"), "p", pc.dirs, lines);
        },
        [&]() -> korvex::Result<void, std::string> {
          auto removed = content::uninstall("pack", pc.dirs);
          if (!removed) return korvex::Err{removed.error()};
          return korvex::ok();
        },
    };
    for (const auto& change : changes) {
      const auto done = change();
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), text(pc.dirs.record) + ": " + c.why);
    }
  }
}

TEST(InstalledToml, OnlyAPlainFileOfARecordsSizeIsRead) {
  // What may stand in its place: each is shown as no packages, refuses every
  // change with a sentence naming the file, and stays what it was. (Links,
  // pipes and devices the system can't make here are left out, said so.)
  struct Case {
    const char* what;
    std::function<korvex::Result<void, std::string>(const Pc&)> plant;
    std::string why;
  };
  const Case cases[] = {
      {"a link to a record elsewhere",
       [](const Pc& pc) {
         install(make_package({{"addons/hud/init.lua", "i"}}), pc.dirs);
         fs::rename(pc.dirs.record, pc.root / "elsewhere.toml");
         return korvex_testing::file_link(pc.dirs.record, pc.root / "elsewhere.toml");
       },
       "it is a link or a junction, which Korvex never follows"},
      {"a pipe", [](const Pc& pc) { return korvex_testing::make_pipe(pc.dirs.record); }, "it isn't a plain file"},
      {"a device", [](const Pc& pc) { return korvex_testing::make_device(pc.dirs.record); }, "it isn't a plain file"},
      {"a file over the cap",
       [](const Pc& pc) -> korvex::Result<void, std::string> {
         write_file(pc.dirs.record, "");
         std::error_code error;
         fs::resize_file(pc.dirs.record, content::INSTALLED_CAP + 1, error);  // sparse: no room taken
         if (error) return korvex::Err{error.message()};
         return korvex::ok();
       },
       "the file is bigger than 64 MB"},
      {"a link to a device that never ends",
       [](const Pc& pc) { return korvex_testing::file_link(pc.dirs.record, "/dev/zero"); },
       "it is a link or a junction, which Korvex never follows"},
  };
  for (const Case& c : cases) {
    Pc pc(std::string("installed-kinds-") + std::to_string(&c - cases));
    const auto& d = pc.dirs;
    fs::create_directories(d.record.parent_path());
    if (auto planted = c.plant(pc); !planted) {
      std::cout << c.what << " left out: " << planted.error() << "\n";
      continue;
    }
    const auto type = fs::symlink_status(d.record).type();
    const std::string expected = text(d.record) + ": " + c.why;
    EXPECT_TRUE(content::read_installed(d.record).empty()) << c.what;
    content::MessageLines lines;
    auto installed = content::install_items(make_package({{"addons/other/init.lua", "o"}}, "other"), "p", d, lines);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), expected) << c.what;
    auto pinned = content::set_pinned("pack", true, d);
    ASSERT_FALSE(pinned) << c.what;
    EXPECT_EQ(pinned.error(), expected) << c.what;
    EXPECT_EQ(fs::symlink_status(d.record).type(), type) << c.what << " is no longer what it was";
    EXPECT_FALSE(fs::exists(d.addons / "other")) << c.what;
  }
}

TEST(InstalledToml, ARecordTooBigToReadBackIsNeverWritten) {
  Pc pc("installed-too-big");
  const auto& d = pc.dirs;
  install(make_package({{"addons/hud/init.lua", "i"}}), d);
  const auto before = read_file(d.record);
  auto entries = pc.entries();
  entries.push_back({.id = "huge", .name = "Huge", .version = "1", .from = std::string(content::INSTALLED_CAP, 'x')});
  auto written = content::write_installed(entries, d.record);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), text(d.record) + ": the list of installed packages is bigger than 64 MB");
  EXPECT_EQ(read_file(d.record), before);
}

TEST(InstallFile, KeepsOneArchivedCopyPerVersion) {
  Pc pc("install-archive");
  const auto package = make_package({{"addons/hud/init.lua", "1"}}, "pack", "1.0 beta/2");
  const fs::path file = package_file(pc, package, "pack.korvex");
  auto lines = content::install(file, pc.dirs, {}, {});
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (content::MessageLines{"addon hud: installed"}));
  const fs::path kept = content::archive_dir(pc.dirs) / "pack" / "1.0_beta_2.korvex";
  EXPECT_EQ(read_file(kept), read_file(file));
  EXPECT_EQ(pc.entries().at(0).from, text(file));

  // Another file of the same version leaves the first copy as it was.
  const fs::path other =
      package_file(pc, make_package({{"addons/hud/init.lua", "2"}}, "pack", "1.0 beta/2"), "b.korvex");
  ASSERT_TRUE(content::install(other, pc.dirs, {}, {}));
  EXPECT_EQ(read_file(kept), read_file(file));

  auto empty_version = content::archived_copy_path(pc.dirs, "pack", "");
  ASSERT_TRUE(empty_version);
  EXPECT_EQ(empty_version->filename(), ".korvex");
  EXPECT_EQ(content::archived_copy_path(pc.dirs, "pack", "1.0+ü")->filename(), "1.0+_.korvex");
}

TEST(InstallFile, APackageAlreadyReadIsNotReadAgain) {
  Pc pc("install-read-once");
  const fs::path file = package_file(pc, make_package({{"addons/hud/init.lua", "1"}}, "pack", "1"), "pack.korvex");
  auto package = content::read_package_files(file);
  ASSERT_TRUE(package) << package.error();
  // What lies at the path now is no package: only the package read before counts.
  write_file(file, "not a zip");
  auto lines = content::install_package(*package, file, pc.dirs, {}, {});
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (content::MessageLines{"addon hud: installed"}));
  EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "init.lua"), "1");
  EXPECT_EQ(pc.entries().at(0).from, text(file));
  EXPECT_FALSE(content::install(file, pc.dirs, {}, {}));
}

}  // namespace
