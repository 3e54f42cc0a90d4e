// Fixed cases of the crash explorer (crash_explorer.hpp) where placing an
// item meets what it can't read, each operation run in the helper so that
// one of its file calls can fail as the system fails it: a file that stands
// and can't be read is a copy that differs; a look at whether something
// stands that fails refuses the install, whichever look it is; a folder of
// the player's where an addon goes that can't be opened or listed, or one
// in their router's folder where a file of the router goes that can't be
// looked into, is something of theirs there, and only that item is left
// out; an addon whose addons folder can't be opened is placed by comparing
// its files; a kept copy a rollback can't read is told, naming it; and a
// folder left empty by an operation the system wouldn't let remove it holds
// nothing, so the next install or rollback places its item into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "content/posix/crash_explorer.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::testing {
namespace {

using korvex_platform::files::path_text;
using korvex_records::format;

// The helper's list of calls for --fail-matching: each of `calls`.
std::string any_of(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += (text.empty() ? "" : "|") + call;
  return text;
}

// The lines of a helper's run, one each.
std::vector<std::string> lines_of_run(const HelperEnd& end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end_of_line; (end_of_line = end.lines.find('\n', start)) != std::string::npos;
       start = end_of_line + 1) {
    lines.push_back(end.lines.substr(start, end_of_line - start));
  }
  return lines;
}

// A fresh install where the player's own copies of the scenario, the addon
// `gone` and the device template stand, each holding the package's very
// bytes, none of which the system lets Korvex open: each is a copy that
// differs, as where its bytes do. The scenario goes in under a new name, the
// addon and the device template are refused, the rest of the package goes
// in, and the player's files stay as they are.
TEST(CrashCases, AFileThatStandsButCantBeReadIsACopyThatDiffers) {
  const Prepared pc(CrashOperation::install);
  pc.put_back();
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const std::vector<fs::path> theirs = {dirs.scenarios / "castle.toml", dirs.scenarios / "castle.png",
                                        dirs.addons / "gone" / "init.lua", dirs.addons / "gone" / "deep" / "x.lua",
                                        dirs.devices / "crane.lua"};
  Judging judging;
  for (const fs::path& file : theirs) {
    const auto bytes = version_bytes(pc.root, CrashOperation::install, file);
    ASSERT_TRUE(bytes) << file;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *bytes;
    judging.theirs.emplace(file, *bytes);
  }
  const std::vector<fs::path> unreadable = {theirs[0], theirs[2], theirs[4]};
  std::vector<std::string> opens;
  for (const fs::path& file : unreadable) opens.push_back("openat " + file.string());
  const HelperEnd end = run_helper(pc, "install", "--fail-matching", 0, {"EACCES", any_of(opens)});
  ASSERT_EQ(end.code, 0) << end.error;
  EXPECT_EQ(lines_of_run(end), (std::vector<std::string>{
                                   "router Yard: installed",
                                   "scenario Castle 1: installed as castle-2.toml (that name was taken)",
                                   "addon gone: " + format(content::OTHER_ADDON, "gone"),
                                   "addon hud: installed",
                                   "device crane: " + format(content::OTHER_DEVICE, "crane"),
                               }));
  for (const auto& [file, bytes] : judging.theirs) EXPECT_EQ(read_text(file), bytes) << file;
  const auto entries = content::read_installed(dirs.record);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items, (std::vector<std::string>{"router:yard", "scenario:castle-2.toml", "addon:hud"}));
  EXPECT_EQ(read_text(dirs.scenarios / "castle-2.toml"), version_bytes(pc.root, CrashOperation::install, theirs[0]));
}

// The lines of an install of version 1, and of its review, where it isn't
// installed and the player's own `hud` stands where the addon goes: that
// addon left out as the player's, the rest installed.
std::vector<std::string> all_but_hud() {
  return {"router Yard: installed", "scenario Castle 1: installed", "addon gone: installed",
          "addon hud: " + format(content::OTHER_ADDON, "hud"), "device crane: installed"};
}

// Reviews and installs version 1 with each of the calls `refused` (the
// helper's list) failing (EACCES, or `error`), as the system refuses them
// where Korvex may not open a folder: both leave out `hud` alone, as the
// player's, the record lists the rest, and the player's files (`theirs`)
// are as they were, nothing of the package's beside them.
void expect_all_but_hud(const Prepared& pc, const std::string& refused, const std::map<fs::path, std::string>& theirs,
                        const std::string& error = "EACCES") {
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const HelperEnd reviewed = run_helper(pc, "review", "--fail-matching", 0, {error, refused});
  ASSERT_EQ(reviewed.code, 0) << reviewed.error;
  EXPECT_EQ(lines_of_run(reviewed), all_but_hud()) << "the review";
  const HelperEnd end = run_helper(pc, "install", "--fail-matching", 0, {error, refused});
  ASSERT_EQ(end.code, 0) << end.error;
  EXPECT_EQ(lines_of_run(end), all_but_hud()) << "the install";
  const auto entries = content::read_installed(dirs.record);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items,
            (std::vector<std::string>{"router:yard", "scenario:castle.toml", "addon:gone", "device:crane"}));
  for (const auto& [path, digest] : entries[0].files) {
    EXPECT_FALSE(path.starts_with(path_text(dirs.addons / "hud"))) << path;
  }
  for (const auto& [file, bytes] : theirs) EXPECT_EQ(read_text(file), bytes) << file;
  std::size_t files_in_hud = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dirs.addons / "hud")) {
    if (!entry.is_directory()) ++files_in_hud;
  }
  EXPECT_EQ(files_in_hud, theirs.size()) << "nothing of the package's in the player's hud";
}

// Makes the player's `hud` where the addon goes: a folder `saves` holding a
// save, and a folder `other` holding notes, made before `saves` or after
// it. Their files, and whether the system lists `other` before `saves`.
std::pair<std::map<fs::path, std::string>, bool> players_hud(const fs::path& hud, const std::string& other,
                                                             bool other_first) {
  const std::map<fs::path, std::string> theirs = {{hud / "saves" / "save.dat", "the player's save"},
                                                  {hud / other / "notes.txt", "the player's notes"}};
  for (const bool making_other : {other_first, !other_first}) {
    for (const auto& [file, bytes] : theirs) {
      if ((file.parent_path().filename() == other) != making_other) continue;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << bytes;
    }
  }
  for (const auto& entry : fs::directory_iterator(hud)) {
    if (entry.path().filename() == other) return {theirs, true};
    if (entry.path().filename() == "saves") return {theirs, false};
  }
  return {theirs, false};
}

// A folder of the player's in their own `hud`, where the addon goes, that
// Korvex may not open, beside another of theirs holding a file: something
// of the player's stands there, whether the walk through `hud` meets the
// folder it can't open first or the file first, as the order the system
// lists them in has it (both orders are made: by the names' hash on most
// file systems, by the order they were made on others). The review and the
// install leave out that addon alone, as the player's, and install the
// rest.
TEST(CrashCases, AFolderThatCantBeListedWhereAnAddonGoesLeavesOutThatAddonAlone) {
  const Prepared pc(CrashOperation::install);
  const fs::path hud = crash_dirs(pc.root).addons / "hud";
  for (const bool other_listed_first : {true, false}) {
    SCOPED_TRACE(other_listed_first ? "the other folder listed first" : "the folder Korvex can't open listed first");
    std::optional<std::map<fs::path, std::string>> theirs;
    for (const char* other : {"maps", "mods", "notes", "shots", "config", "logs", "a", "z"}) {
      for (const bool other_first : {true, false}) {
        pc.put_back();
        auto made = players_hud(hud, other, other_first);
        if (made.second == other_listed_first) {
          theirs = std::move(made.first);
          break;
        }
      }
      if (theirs) break;
    }
    ASSERT_TRUE(theirs) << "no name or order of making the system lists that way";
    // (Every opening of it refused, as for a folder of mode 000 to an
    // ordinary user.)
    expect_all_but_hud(pc, "openat " + (hud / "saves").string(), *theirs);
  }
}

// A removal whose pruning couldn't look into the player's folder in `hud`
// says it stays; installing the package again while Korvex still may not
// open it leaves out `hud` alone, as the player's, and installs the rest.
TEST(CrashCases, AFolderARemovalCouldntLookIntoLeavesOutOnlyItsAddonWhenInstalledAgain) {
  const Prepared pc(CrashOperation::remove);
  pc.put_back();
  const fs::path saves = crash_dirs(pc.root).addons / "hud" / "saves";
  fs::create_directories(saves);
  std::ofstream(saves / "save.dat", std::ios::binary) << "the player's save";
  const HelperEnd removed = run_helper(pc, "remove", "--fail-matching", 0, {"EACCES", "openat " + saves.string()});
  ASSERT_EQ(removed.code, 0) << removed.error;
  const std::string stays = format(content::FOLDER_UNSEEN_STAYS, path_text(saves), "Permission denied (os error 13)");
  EXPECT_NE(removed.lines.find(stays), std::string::npos) << removed.lines;
  expect_all_but_hud(pc, "openat " + saves.string(), {{saves / "save.dat", "the player's save"}});
}

// A folder of the player's in their `hud` where a file of the addon goes
// (`form`, where version 1 has form/deep/a.lua) that Korvex may not open,
// nor anything below it (every call there refused but the looks at the
// folder itself, as for a folder of mode 000 to an ordinary user): the
// addon's file there can't be compared, and what stands is the player's:
// only that addon is left out.
TEST(CrashCases, AFolderThatCantBeLookedIntoWhereAFileOfAnAddonGoesLeavesOutThatAddonAlone) {
  const Prepared pc(CrashOperation::install);
  const fs::path form = crash_dirs(pc.root).addons / "hud" / "form";
  const std::map<fs::path, std::string> theirs = {{form / "mine.txt", "the player's"}};
  const auto make = [&] {
    pc.put_back();
    fs::create_directories(form);
    std::ofstream(form / "mine.txt", std::ios::binary) << theirs.begin()->second;
  };
  // The calls at or below `form` the review and the install make where
  // nothing is refused.
  std::vector<std::string> refused;
  for (const char* word : {"review", "install"}) {
    make();
    for (const std::string& call : calls_made(pc, word, true)) {
      const std::string path = call.substr(call.find(' ') + 1);
      const bool look_at_it = path == form.string() && (call.starts_with("lstat ") || call.starts_with("stat ") ||
                                                        call.starts_with("fstatat ") || call.starts_with("statx "));
      const bool at_or_below = path == form.string() || path.starts_with(form.string() + "/");
      if (at_or_below && !look_at_it && std::find(refused.begin(), refused.end(), call) == refused.end()) {
        refused.push_back(call);
      }
    }
  }
  ASSERT_NE(std::find(refused.begin(), refused.end(), "openat " + form.string()), refused.end());
  ASSERT_TRUE(std::any_of(refused.begin(), refused.end(), [&](const std::string& call) {
    return call.find(form.string() + "/deep/a.lua") != std::string::npos;
  })) << "the addon's file there is looked at";
  make();
  expect_all_but_hud(pc, any_of(refused), theirs);
}

// The player's `hud`, where the addon goes, holding nothing but their
// folder `saves` with a save in it, whose listing fails once Korvex has
// opened it: the system's reading of the folder, or its look at the entry
// listed, failing (a failing disk). What `saves` holds is what Korvex
// can't see, as in a folder it can't open: only that addon is left out.
TEST(CrashCases, AFolderWhoseListingFailsWhereAnAddonGoesLeavesOutThatAddonAlone) {
  const Prepared pc(CrashOperation::install);
  const fs::path saves = crash_dirs(pc.root).addons / "hud" / "saves";
  const std::map<fs::path, std::string> theirs = {{saves / "save.dat", "the player's save"}};
  for (const std::string& failing :
       {"fdopendir " + saves.string(), "readdir " + saves.string(), "fstatat " + (saves / "save.dat").string()}) {
    SCOPED_TRACE(failing);
    pc.put_back();
    fs::create_directories(saves);
    std::ofstream(saves / "save.dat", std::ios::binary) << theirs.begin()->second;
    // (The walk opens `saves` as it stands, and it lists through it.)
    const std::vector<std::string> calls = calls_made(pc, "review", true);
    ASSERT_NE(std::find(calls.begin(), calls.end(), "openat " + saves.string()), calls.end());
    ASSERT_NE(std::find(calls.begin(), calls.end(), failing), calls.end()) << joined(calls);
    expect_all_but_hud(pc, failing, theirs, "EIO");
    if (HasFailure()) return;
  }
}

// The files below `folder`, with their bytes.
std::map<fs::path, std::string> files_below(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.emplace(entry.path(), read_text(entry.path()));
  }
  return files;
}

// Version 1's package file made anew from what `change` makes of it.
void change_version_1(const Prepared& pc, const std::function<void(content::Package&)>& change) {
  const fs::path file = crash_package_file(pc.root, "1");
  auto package = content::read_package_files(file);
  ASSERT_TRUE(package) << package.error();
  change(*package);
  auto written = content::write_package(*package, file);
  ASSERT_TRUE(written) << written.error();
}

// The files of the item of `package` of that kind and id.
std::map<std::string, std::string>& files_of(content::Package& package, content::ItemKind kind, std::string_view id) {
  const auto item = std::find_if(package.items.begin(), package.items.end(),
                                 [&](const content::PackageItem& it) { return it.kind == kind && it.id == id; });
  if (item != package.items.end()) return item->files;
  ADD_FAILURE() << "no item " << id;
  static std::map<std::string, std::string> none;
  return none;
}

// The player's own `yard` router where the package's goes (their version
// 0.9), holding a folder `form` where a file of the package's router goes
// (version 1 here has form/a.lua), which Korvex may list but not look into
// (nothing below it opened or looked at, as for a folder of mode 600 to an
// ordinary user, so that the installed routers still read): the router's
// file there can't be compared, and what stands there is the player's. The
// review and the install leave out that router alone, as the player's, and
// install the rest.
TEST(CrashCases, AFolderThatCantBeLookedIntoWhereAFileOfARouterGoesLeavesOutThatRouterAlone) {
  const Prepared pc(CrashOperation::install);
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const fs::path yard = dirs.routers / "yard";
  const fs::path form = yard / "form";
  const std::map<fs::path, std::string> theirs = {
      {yard / "router.toml",
       "[router]\nid = \"yard\"\nname = \"Yard\"\nversion = \"0.9\"\nunits = { length = \"m\", up_axis = \"y\" "
       "}\n[[block]]\nid = \"yard.w\"\nname = \"W\"\nkind = \"world\"\n"},
      {form / "mine.txt", "the player's"}};
  const auto make = [&] {
    pc.put_back();
    change_version_1(pc, [](content::Package& package) {
      files_of(package, content::ItemKind::router, "yard").emplace("form/a.lua", "-- form of the router");
    });
    for (const auto& [file, bytes] : theirs) {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << bytes;
    }
  };
  // The calls below `form` the review and the install make where nothing
  // is refused.
  std::vector<std::string> refused;
  for (const char* word : {"review", "install"}) {
    make();
    for (const std::string& call : calls_made(pc, word, true)) {
      const std::string path = call.substr(call.find(' ') + 1);
      if (path.starts_with(form.string() + "/") && std::find(refused.begin(), refused.end(), call) == refused.end()) {
        refused.push_back(call);
      }
    }
  }
  ASSERT_TRUE(std::any_of(refused.begin(), refused.end(), [&](const std::string& call) {
    return call.find(form.string() + "/a.lua") != std::string::npos;
  })) << "the router's file there is looked at";
  const std::vector<std::string> lines = {"router Yard: " + format(content::OTHER_ROUTER, "yard", "0.9"),
                                          "scenario Castle 1: installed", "addon gone: installed",
                                          "addon hud: installed", "device crane: installed"};
  for (const char* word : {"review", "install"}) {
    SCOPED_TRACE(word);
    make();
    const HelperEnd end = run_helper(pc, word, "--fail-matching", 0, {"EACCES", any_of(refused)});
    ASSERT_EQ(end.code, 0) << end.error;
    EXPECT_EQ(lines_of_run(end), lines);
  }
  const auto entries = content::read_installed(dirs.record);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items,
            (std::vector<std::string>{"scenario:castle.toml", "addon:gone", "addon:hud", "device:crane"}));
  EXPECT_EQ(files_below(yard), theirs) << "nothing of the package's in the player's router";
}

// The addons folder searchable but not readable (every opening of it
// refused, while the looks through it at `hud` and at its files go on, as
// for addons/ of mode 100 or 300 to an ordinary user), and version 1 here
// without `gone`, which can't be put into a folder Korvex can't open. The
// player's `hud` where the addon goes is placed by comparing its files:
// already installed where it holds the package's very files, the player's
// own (a different addon, left out) where it holds others. The review and
// the install say the same and the rest goes in.
TEST(CrashCases, AnAddonInAnAddonsFolderThatCantBeOpenedIsPlacedByItsFiles) {
  const Prepared pc(CrashOperation::install);
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const fs::path hud = dirs.addons / "hud";
  struct Case {
    const char* what;
    bool same;  // the player's hud holds the package's very files
  };
  for (const Case c : {Case{"the package's very files", true}, Case{"the player's own files", false}}) {
    SCOPED_TRACE(c.what);
    const auto make = [&] {
      pc.put_back();
      std::map<std::string, std::string> files;
      change_version_1(pc, [&](content::Package& package) {
        std::erase_if(package.items, [](const content::PackageItem& item) { return item.id == "gone"; });
        files = files_of(package, content::ItemKind::addon, "hud");
      });
      for (auto& [name, bytes] : files) {
        fs::create_directories((hud / name).parent_path());
        std::ofstream(hud / name, std::ios::binary) << (c.same ? bytes : bytes + "-- the player's");
      }
    };
    make();
    const std::map<fs::path, std::string> theirs = files_below(hud);
    // Every opening of the addons folder itself (the folder holding the
    // addon's place) the review and the install make.
    std::vector<std::string> refused;
    for (const char* word : {"review", "install"}) {
      make();
      for (const std::string& call : calls_made(pc, word, true)) {
        if ((call == "open " + dirs.addons.string() || call == "openat " + dirs.addons.string()) &&
            std::find(refused.begin(), refused.end(), call) == refused.end()) {
          refused.push_back(call);
        }
      }
    }
    ASSERT_FALSE(refused.empty());
    SCOPED_TRACE("refused: " + any_of(refused));
    const std::vector<std::string> lines = {
        "router Yard: installed", "scenario Castle 1: installed",
        c.same ? format(content::ALREADY_INSTALLED, "addon hud") : "addon hud: " + format(content::OTHER_ADDON, "hud"),
        "device crane: installed"};
    for (const char* word : {"review", "install"}) {
      SCOPED_TRACE(word);
      make();
      const HelperEnd end = run_helper(pc, word, "--fail-matching", 0, {"EACCES", any_of(refused)});
      ASSERT_EQ(end.code, 0) << end.error;
      EXPECT_EQ(lines_of_run(end), lines);
    }
    const auto entries = content::read_installed(dirs.record);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].items, (std::vector<std::string>{"router:yard", "scenario:castle.toml", "device:crane"}));
    EXPECT_EQ(files_below(hud), theirs) << "the player's hud as it was";
    if (HasFailure()) return;
  }
}

// Each look placing the items makes at whether something stands at an
// item's destination (the review's and the install's own: a stat, and in a
// folder that stands, each opening and listing of the walk through it)
// fails once: the install is refused naming the path and the system's
// reason, or goes on whole, never leaving an item out by a guess. (An
// addon's folder that can't be opened or listed holds what Korvex can't
// see, and each of those here holds the files it has anyway.)
TEST(CrashCases, ALookThatFailsWhilePlacingRefusesTheInstall) {
  for (const CrashOperation operation : {CrashOperation::install, CrashOperation::update}) {
    const Prepared pc(operation);
    const content::ContentDirs dirs = crash_dirs(pc.root);
    const std::vector<fs::path> destinations = {dirs.routers / "yard",         dirs.scenarios / "castle.toml",
                                                dirs.scenarios / "castle.png", dirs.addons / "gone",
                                                dirs.addons / "hud",           dirs.devices / "crane.lua"};
    pc.put_back();
    const std::vector<std::string> calls = calls_made(pc, crash_operation_word(operation), true);
    std::vector<long> looks;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string& call = calls[i];
      if (call.starts_with("write ") || call.starts_with("rename")) break;  // its first change
      const std::string path = call.substr(call.find(' ') + 1);
      const bool look = call.starts_with("lstat ") || call.starts_with("openat ") || call.starts_with("fdopendir ") ||
                        call.starts_with("readdir ");
      if (look && std::any_of(destinations.begin(), destinations.end(),
                              [&](const fs::path& destination) { return path == destination.string(); })) {
        looks.push_back(static_cast<long>(i) + 1);
      }
    }
    ASSERT_GE(looks.size(), 12u) << crash_operation_word(operation) << ": the looks at its destinations";
    for (const long at : looks) {
      const char* error = ERRORS[at % 2 == 0 ? 0 : 2];
      SCOPED_TRACE(std::string(crash_operation_word(operation)) + ": call " + std::to_string(at) + " failed with " +
                   error + ": " + calls[static_cast<std::size_t>(at) - 1]);
      pc.put_back();
      const HelperEnd end = run_helper(pc, crash_operation_word(operation), "--fail-any-call", at, {error});
      ASSERT_TRUE(end.code == 0 || end.code == 1) << end.code.value_or(-1);
      if (end.code == 1) {
        // "{path}: {why}", the path one of its destinations or in one.
        EXPECT_TRUE(end.error.starts_with(dirs.routers.parent_path().string() + "/")) << end.error;
        EXPECT_NE(end.error.find(": "), std::string::npos) << end.error;
      }
      const auto problems = crash_pc_problems(pc.root, operation, {.as_it_stands = true});
      EXPECT_TRUE(problems.empty()) << "as the install left it:" << joined(problems);
      expect_whole_and_going_on(pc, operation, {});
      if (HasFailure()) return;
    }
  }
}

// A rollback whose only older kept copy stands and can't be opened says so,
// naming it and the system's reason, and changes nothing; once it can be
// read, the rollback goes through.
TEST(CrashCases, AKeptCopyThatCantBeReadIsTold) {
  const Prepared pc(CrashOperation::rollback);
  pc.put_back();
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const fs::path kept = content::archive_dir(dirs) / "yard" / "1.korvex";
  ASSERT_TRUE(fs::is_regular_file(kept));
  const HelperEnd end = run_helper(pc, "rollback", "--fail-matching", 0,
                                   {"EACCES", any_of({"fopen64 " + kept.string(), "openat " + kept.string()})});
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.error,
            format(content::KEPT_COPY_UNREAD, path_text(kept), "Permission denied (os error 13)", "yard", "2"));
  const auto entries = content::read_installed(dirs.record);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, "2");
  auto rolled = content::rollback(CRASH_PACKAGE, dirs);
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ(rolled->back(), format(content::ROLLED_BACK, "2", "1", "1"));
}

// An empty folder an operation left because the system wouldn't let Korvex
// remove it holds nothing of anyone's: an install cut off and taken back
// whose removal of `addons/gone/deep` was refused once, then installed
// again, places `gone` into it; an update that drops `gone` while the
// system won't let its folder go, then rolled back, puts `gone` back into
// it. Each lists the addon with its files.
TEST(CrashCases, AFolderLeftEmptyHoldsNothingAndTheItemGoesIntoIt) {
  const auto placed_gone = [](const fs::path& root, const content::MessageLines& lines) {
    const content::ContentDirs dirs = crash_dirs(root);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "addon gone: installed"), lines.end()) << joined(lines);
    const auto entries = content::read_installed(dirs.record);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(std::find(entries[0].items.begin(), entries[0].items.end(), "addon:gone"), entries[0].items.end());
    EXPECT_TRUE(entries[0].files.contains(path_text(dirs.addons / "gone" / "deep" / "x.lua")));
    EXPECT_EQ(read_text(dirs.addons / "gone" / "deep" / "x.lua"), "-- gone in 2, deeper");
  };
  {
    const Prepared pc(CrashOperation::install);
    const content::ContentDirs dirs = crash_dirs(pc.root);
    const fs::path deep = dirs.addons / "gone" / "deep";
    pc.put_back();
    const std::vector<std::string> calls = calls_made(pc, "install");
    const auto record = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
      return call.starts_with("rename") && call.ends_with("/installed.toml");
    });
    ASSERT_NE(record, calls.end());
    pc.put_back();
    ASSERT_EQ(run_helper(pc, "install", "--die-before-call", record - calls.begin() + 1).code, 128 + 9);
    const HelperEnd settled = run_helper(pc, "settle", "--fail-matching", 0, {"EACCES", "unlinkat " + deep.string()});
    EXPECT_EQ(settled.error, format(content::EMPTY_FOLDER_STAYS, path_text(deep), "Permission denied (os error 13)"));
    ASSERT_TRUE(fs::is_directory(deep));
    auto again = run_crash_operation(pc.root, CrashOperation::install);
    ASSERT_TRUE(again) << again.error();
    placed_gone(pc.root, *again);
    const auto problems = crash_pc_problems(pc.root, CrashOperation::install);
    EXPECT_TRUE(problems.empty()) << joined(problems);
  }
  const Prepared pc(CrashOperation::update);
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const fs::path gone = dirs.addons / "gone";
  pc.put_back();
  const HelperEnd end = run_helper(pc, "update", "--fail-matching", 0, {"EACCES", "unlinkat " + gone.string()});
  ASSERT_EQ(end.code, 0) << end.error;
  ASSERT_TRUE(fs::is_directory(gone));
  auto rolled = content::rollback(CRASH_PACKAGE, dirs);
  ASSERT_TRUE(rolled) << rolled.error();
  placed_gone(pc.root, *rolled);
}

}  // namespace
}  // namespace korvex_content::testing
