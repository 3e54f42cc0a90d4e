// The crash explorer's PC: its folders, packages and operations, the files
// the player edits, and the invariants every end is judged by.
#include "helper/install_crash.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <variant>

#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::testing {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

// prepare_crash_pc writes this one file into the folder outside, and crash_pc_problems wants
// exactly one entry there with exactly OUTSIDE_BYTES in it, so a stray file, a deletion and a
// changed byte each show.
constexpr std::string_view OUTSIDE_FILE = "precious.txt";
constexpr std::string_view OUTSIDE_BYTES = "nothing may touch this";
// A name as long as a file system holds (255 bytes).
const std::string LONG_NAME = std::string(251, 'l') + ".lua";

// A sibling of `pc` and `downloads`, so no path built from crash_dirs lies in it.
fs::path outside(const fs::path& root) { return root / "outside"; }

// The version is part of the text, so the router file differs between versions 1 and 2.
// player_files builds on it too: the player's router is version 1's text with one more line at its
// end.
std::string router_text(std::string_view version) {
  return "[router]\nid = \"yard\"\nname = \"Yard\"\nversion = \"" + std::string(version) +
         "\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"yard.w\"\nname = \"W\"\nkind = "
         "\"world\"\n";
}

// The text depends on the version alone. It is built anew when the package is written and again
// when an end is judged, and the two must agree byte for byte, so nothing that varies between
// calls or processes may go in here.
std::map<std::string, std::string> small_members(std::string_view version) {
  const std::string v(version);
  std::map<std::string, std::string> members = {
      {"package.toml", "[package]\nid = \"yard\"\nname = \"Yard\"\nversion = \"" + v + "\"\n"},
      {"routers/yard/router.toml", router_text(version)},
      {"addons/hud/init.lua", "-- hud " + v},
      {"addons/hud/ui/panel.lua", "-- panel " + v},
      {"scenarios/castle.toml", "[scenario]\nname = \"Castle " + v + "\"\n"},
      {"scenarios/castle.png", "picture " + v},
      {"devices/crane.lua", "-- crane " + v},
      // The same in both versions, byte for byte.
      {"addons/hud/ui/same.lua", "-- the same in every version"},
      // In one version only: an update from it takes it out.
      {"addons/hud/only-" + v + ".lua", "-- only in " + v},
      // The longest name, in both versions.
      {"addons/hud/" + LONG_NAME, "-- the longest name, " + v},
  };
  // These members exercise changes of shape: `shape` is a file in 1 and a folder in 2, and `form`
  // the other way round. An update has to clear the folder `form` before a file can take its name,
  // and a rollback has to do the same with `shape`.
  if (version == "1") {
    // A file of one version is a folder of the other, both ways.
    members.emplace("addons/hud/shape", "-- shape, a file in 1");
    // Two folders deep, so taking the file out also leaves `form/deep` empty, and `form` after it.
    members.emplace("addons/hud/form/deep/a.lua", "-- form, a folder in 1");
    // An item, and folders, in version 1 only.
    members.emplace("addons/gone/init.lua", "-- gone in 2");
    // Leaves `gone/deep` and then `gone` empty when version 2 comes in; crash_pc_problems reports
    // any empty folder that wasn't told to stay.
    members.emplace("addons/gone/deep/x.lua", "-- gone in 2, deeper");
    members.emplace("addons/hud/long/" + LONG_NAME, "-- the longest name, in a folder 2 drops");
  } else {
    members.emplace("addons/hud/shape/x.lua", "-- shape, a folder in 2");
    members.emplace("addons/hud/form", "-- form, a file in 2");
  }
  return members;
}

// Version 1 of the package of many files: BIG_FILES files in folders of 50;
// version 2 holds each of them changed but every tenth, which it drops, and
// a new file for each tenth.
std::map<std::string, std::string> big_members(std::string_view version) {
  const std::string v(version);
  std::map<std::string, std::string> members = {
      {"package.toml", "[package]\nid = \"yard\"\nname = \"Yard\"\nversion = \"" + v + "\"\n"},
      {"addons/big/init.lua", "-- big " + v},
  };
  // Each number gives exactly one member in either version, so both versions hold BIG_FILES
  // numbered files. For number 20, version 1 has d0/f20.lua and version 2 has d0/g20.lua; for
  // number 21, both have d0/f21.lua with different bytes.
  for (std::size_t i = 0; i < BIG_FILES; ++i) {
    // Whole division groups the files by fifty: 0 to 49 go to d0, 50 to 99 to d1.
    const std::string folder = "addons/big/d" + std::to_string(i / 50) + "/";
    // Number and version are both in the body, so no two of these files hold the same bytes, and a
    // file left over from the wrong version has a different digest.
    const std::string body = "-- file " + std::to_string(i) + " of version " + v + "\n" + std::string(400, 'x');
    if (version == "1" || i % 10 != 0) members.emplace(folder + "f" + std::to_string(i) + ".lua", body);
    if (version == "2" && i % 10 == 0) members.emplace(folder + "g" + std::to_string(i) + ".lua", body);
  }
  return members;
}

// What the small package holds besides in the twin operations: an addon and
// a device template whose twins' names only look alike.
std::map<std::string, std::string> look_alike_members(std::string_view version) {
  const std::string v(version);
  // Neither name is among small_members, which matters because crash_package merges the two maps
  // and a merge leaves out a name that is already there.
  return {{"addons/key/init.lua", "-- key " + v}, {"devices/init.lua", "-- init " + v}};
}

// The twin package: an item named as each of the small package's but for
// letter case (the addon hud, the scenario castle.toml with its picture,
// the device template crane), or for a letter that looks alike (the addon
// key with the Kelvin sign, U+212A, for its K; the device template init with
// U+0130 for its I), each file holding bytes of its own.
std::map<std::string, std::string> twin_members() {
  return {
      {"package.toml", "[package]\nid = \"px\"\nname = \"Px\"\nversion = \"1\"\n"},
      {"addons/HUD/init.lua", "-- px's HUD"},
      {"addons/HUD/ui/panel.lua", "-- px's panel"},
      {"scenarios/Castle.toml", "[scenario]\nname = \"Px's castle\"\n"},
      {"scenarios/Castle.png", "px's picture"},
      {"devices/Crane.lua", "-- px's crane"},
      {"addons/\u212Aey/init.lua", "-- px's key, with the Kelvin sign"},
      {"devices/\u0130nit.lua", "-- px's init, with a dotted capital I"},
  };
}

// The one source of what a version holds. prepare_crash_pc writes its result to a package file,
// while version_files, version_items and version_bytes build it again instead of reading that
// file, so the expectations don't depend on what a crash left on disk.
korvex::Result<content::Package, std::string> crash_package(CrashOperation operation, std::string_view version) {
  if (big_operation(operation)) return content::parse_package(big_members(version));
  auto members = small_members(version);
  // The look-alike items are there only in the twin operations; version_files and version_items
  // expect them through this same call.
  if (twin_operation(operation)) members.merge(look_alike_members(version));
  return content::parse_package(std::move(members));
}

fs::path twin_package_file(const fs::path& root) { return root / "downloads" / "px-1.korvex"; }

// What is wrong with the twin package as the record lists it and the disk
// holds it: listed as it was installed, every file of it there holding what
// it wrote. Its files, by their text, go into `recorded`.
std::vector<std::string> twin_problems(const fs::path& root, const std::vector<content::Installed>& entries,
                                       std::set<std::string>& recorded) {
  const content::Installed* twin = content::find_installed(entries, TWIN_PACKAGE);
  // Returns before anything goes into `recorded`, so the walk in crash_pc_problems can also report
  // the twin's files still on disk as recorded by no package.
  if (twin == nullptr) return {std::string(TWIN_PACKAGE) + " is no longer listed"};
  auto package = content::parse_package(twin_members());
  if (!package) return {package.error()};
  std::vector<std::string> problems;
  std::vector<std::string> items;
  // Path text to the bytes the twin's install must have written. It serves twice below: its
  // digests are held against the record, and its bytes against the files on disk.
  std::map<std::string, std::string> written;
  const content::ContentDirs dirs = crash_dirs(root);
  for (const content::PackageItem& item : package->items) {
    items.push_back(content::item_ref_text({item.id, item.kind}));
    for (const auto& [name, bytes] : item.files) {
      if (auto path = content::member_path(dirs, {item.id, item.kind}, name)) {
        written.emplace(files::path_text(*path), bytes);
      }
    }
  }
  // The items are compared as lists, so their order counts: the record has to list them in the
  // order the parsed package has them.
  if (twin->version != "1" || twin->items != items) {
    problems.push_back(std::string(TWIN_PACKAGE) + " isn't listed with the items it installed");
  }
  // The digests come from the expected bytes and not from the disk, so a wrong record and a
  // changed file are told as separate problems.
  std::map<std::string, std::string> digests;
  for (const auto& [path, bytes] : written) digests.emplace(path, content::file_digest(bytes));
  if (twin->files != digests) problems.push_back(std::string(TWIN_PACKAGE) + " isn't listed with the files it wrote");
  for (const auto& [path, bytes] : written) {
    // Put in before the file is read, so a changed twin file is told once as touched and not a
    // second time as a file no package records.
    recorded.insert(path);
    const auto held = files::read_whole(files::path_from_utf8(path));
    if (!held || *held != bytes) problems.push_back(path + " of " + std::string(TWIN_PACKAGE) + " was touched");
  }
  return problems;
}

// The files of version 1 the player changed, and one of their own, with
// their bytes (update).
std::map<fs::path, std::string> player_files(const fs::path& root, CrashOperation operation) {
  // Both update and twin_update pass, since plain_operation maps the twin to the plain one;
  // big_update maps to itself and gets no player's files. With an empty map, the loops over the
  // player's files do nothing.
  if (plain_operation(operation) != CrashOperation::update) return {};
  const content::ContentDirs dirs = crash_dirs(root);
  return {
      {dirs.addons / "hud" / "init.lua", "-- hud, changed by the player"},
      {dirs.addons / "hud" / "mine.lua", "-- the player's own"},
      {dirs.devices / "crane.lua", "-- crane, changed by the player"},
      {dirs.routers / "yard" / "router.toml", router_text("1") + "# the player's note\n"},
      {dirs.scenarios / "castle.png", "the player's picture"},
  };
}

// "{start}{ending}" as Korvex names what it keeps beside a file: the start of
// the name cut to leave the whole within 255 bytes (the names here are ASCII).
std::string beside_name(const std::string& name, const std::string& ending) {
  // With ".yours" (6 bytes), a name of 255 bytes is cut to 249 and the whole is 255 again, while
  // `init.lua` stays whole as `init.lua.yours`. The ending must be no longer than 255 bytes, or
  // the subtraction would wrap round and nothing would be cut.
  return name.substr(0, std::min(name.size(), std::size_t{255} - ending.size())) + ending;
}

// Whether `name` is `file`'s own or one a file of the player's is kept as
// ("{name}.yours", "{name}.yours-{n}"), in the file's folder or one holding
// it (where its folder is gone, a copy is kept beside the folders unmade),
// or its own name in a folder holding it kept beside as a whole.
bool named_for(const fs::path& name, const fs::path& file) {
  // Kept with a folder holding it that was kept beside as a whole (where a
  // file of the version goes back in its place).
  for (fs::path folder = file.parent_path(); folder.has_relative_path() && folder != folder.parent_path();
       folder = folder.parent_path()) {
    // Traced for the file hud/form/deep/a.lua found at hud/form.yours/deep/a.lua, with `folder` at
    // hud/form: `below` is deep/a.lua, `kept` is form.yours/deep/a.lua, `rest` is /deep/a.lua, and
    // `beside` comes out as form.yours, which matches.
    const fs::path below = file.lexically_relative(folder);
    const std::string kept = files::path_text(name.lexically_relative(folder.parent_path()));
    const std::string start = files::path_text(folder.filename());
    const std::string rest = "/" + files::path_text(below);
    // `rest` starts with a slash, so the match begins at a whole path component: a path ending in
    // `xdeep/a.lua` doesn't pass for `deep/a.lua`.
    if (!kept.ends_with(rest) || name.parent_path().empty()) continue;
    const std::string beside = kept.substr(0, kept.size() - rest.size());
    if (beside == beside_name(start, ".yours")) return true;
    // Numbered copies count from 2, as the first has no number, and are looked for up to 9; a copy
    // numbered 10 would not be recognised as the player's.
    for (int n = 2; n < 10; ++n) {
      if (beside == beside_name(start, ".yours-" + std::to_string(n))) return true;
    }
  }
  const std::string own = files::path_text(file.filename());
  const std::string text = files::path_text(name.filename());
  bool folder_holds = false;
  for (fs::path folder = file.parent_path(); !folder.empty() && folder != folder.parent_path();
       folder = folder.parent_path()) {
    // True once the found file lies directly in the file's own folder or in any folder above it.
    // So hud/form/deep/a.lua may be kept as hud/a.lua.yours, but not in a neighbouring folder such
    // as hud/ui.
    folder_holds = folder_holds || name.parent_path() == folder;
  }
  if (!folder_holds) return false;
  // The plain name counts only in the file's own folder; higher up, only a name with an ending
  // does. A stray addons/init.lua is therefore not taken for addons/hud/init.lua.
  if (text == own && name.parent_path() == file.parent_path()) return true;
  if (text == beside_name(own, ".yours")) return true;
  for (int n = 2; n < 10; ++n) {
    if (text == beside_name(own, ".yours-" + std::to_string(n))) return true;
  }
  return false;
}

// Whether the update leaves out an item of version 2: the device template
// the player changed in version 1 stays theirs, in use, and version 2's is
// refused.
bool left_out(CrashOperation operation, const std::string& version, const content::PackageItem& item) {
  // Version 1's template still counts, and so does version 2's in a rollback: there the player
  // changed nothing before version 2 was installed.
  return plain_operation(operation) == CrashOperation::update && version == "2" && item.id == "crane" &&
         item.kind == content::ItemKind::device;
}

// The files of a version as an install records them, by their text.
std::set<std::string> version_files(const fs::path& root, CrashOperation operation, const std::string& version) {
  // A package that doesn't parse gives an empty set, and a member without a path is skipped.
  // crash_pc_problems compares the set with the record for equality, so an expected file missing
  // here shows as a mismatch.
  std::set<std::string> paths;
  auto package = crash_package(operation, version);
  if (!package) return paths;
  const content::ContentDirs dirs = crash_dirs(root);
  for (const content::PackageItem& item : package->items) {
    if (left_out(operation, version, item)) continue;
    for (const auto& [name, bytes] : item.files) {
      auto path = content::member_path(dirs, {item.id, item.kind}, name);
      if (path) paths.insert(files::path_text(*path));
    }
  }
  return paths;
}

// Keeps the package's order, because crash_pc_problems compares the list directly with the items
// of the entry. Items that left_out names are missing from it, as the record must not list them
// either.
std::vector<std::string> version_items(CrashOperation operation, const std::string& version) {
  std::vector<std::string> items;
  auto package = crash_package(operation, version);
  if (!package) return items;
  for (const content::PackageItem& item : package->items) {
    if (!left_out(operation, version, item)) items.push_back(content::item_ref_text({item.id, item.kind}));
  }
  return items;
}

// Whether a name beside installed.toml is one an operation leaves there only
// while it runs: a temporary file, the journal, its tally, settling's note or
// the note's room.
bool while_running(const std::string& name) {
  // The temporary mark may stand anywhere in the name, the others only at its end.
  // `installed.toml.journal` matches; `installed.toml.lock`, which may stay, doesn't.
  return name.find(".tmp-") != std::string::npos || name.ends_with(".journal") || name.ends_with(".made") ||
         name.ends_with(".undone") || name.ends_with(".room");
}

// Drops the reason for a failed read: the callers here only need to know whether there are bytes
// to compare.
std::optional<std::string> read_whole(const fs::path& path) {
  auto bytes = files::read_whole(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// crash_operation_of finds an operation by comparing with these words, so each has to be different
// from the others and not empty.
std::string_view crash_operation_word(CrashOperation operation) {
  switch (operation) {
    case CrashOperation::install: return "install";
    case CrashOperation::update: return "update";
    case CrashOperation::reinstall: return "reinstall";
    case CrashOperation::rollback: return "rollback";
    case CrashOperation::remove: return "remove";
    case CrashOperation::big_install: return "big-install";
    case CrashOperation::big_update: return "big-update";
    case CrashOperation::big_remove: return "big-remove";
    case CrashOperation::twin_install: return "twin-install";
    case CrashOperation::twin_update: return "twin-update";
    case CrashOperation::twin_remove: return "twin-remove";
  }
  return "";
}

// The inverse of crash_operation_word, made by trying each operation in the list. A new operation
// needs a place in this list as well as a case there, or its word is given out but not understood
// when it comes back.
std::optional<CrashOperation> crash_operation_of(std::string_view word) {
  for (CrashOperation operation :
       {CrashOperation::install, CrashOperation::update, CrashOperation::reinstall, CrashOperation::rollback,
        CrashOperation::remove, CrashOperation::big_install, CrashOperation::big_update, CrashOperation::big_remove,
        CrashOperation::twin_install, CrashOperation::twin_update, CrashOperation::twin_remove}) {
    if (crash_operation_word(operation) == word) return operation;
  }
  return std::nullopt;
}

bool big_operation(CrashOperation operation) {
  return operation == CrashOperation::big_install || operation == CrashOperation::big_update ||
         operation == CrashOperation::big_remove;
}

// Lets the twin operations share the rules of the plain ones, since they differ only in what else
// is installed and in the look-alike items. The big operations come back as they are, having a
// package and edits of their own.
CrashOperation plain_operation(CrashOperation operation) {
  switch (operation) {
    case CrashOperation::twin_install: return CrashOperation::install;
    case CrashOperation::twin_update: return CrashOperation::update;
    case CrashOperation::twin_remove: return CrashOperation::remove;
    default: return operation;
  }
}

// Derived from plain_operation: an operation counts as a twin exactly when it maps to another, so
// a new twin needs only its case there.
bool twin_operation(CrashOperation operation) { return plain_operation(operation) != operation; }

// Only works out the paths and makes nothing. prepare_crash_pc makes the four content folders, but
// not the one that holds the record.
content::ContentDirs crash_dirs(const fs::path& root) {
  content::ContentDirs dirs;
  dirs.routers = root / "pc" / "routers";
  dirs.scenarios = root / "pc" / "scenarios";
  dirs.addons = root / "pc" / "addons";
  dirs.devices = root / "pc" / "devices";
  dirs.record = root / "pc" / "packages" / "installed.toml";
  return dirs;
}

fs::path crash_package_file(const fs::path& root, std::string_view version) {
  return root / "downloads" / ("yard-" + std::string(version) + ".korvex");
}

// The order matters: package files are written before they are installed, the twin goes in before
// the small package so that the latter meets look-alike names already taken, and the player's
// edits come last. The first failing step ends it with its error, leaving what was made so far.
korvex::Result<void, std::string> prepare_crash_pc(const fs::path& root, CrashOperation operation) {
  const content::ContentDirs dirs = crash_dirs(root);
  std::error_code error;
  for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices, outside(root)}) {
    fs::create_directories(folder, error);
    if (error) return korvex::Err{error.message()};
  }
  // Binary, so the bytes on disk are exactly those compared later on every platform; text mode
  // would translate line ends on Windows.
  std::ofstream(outside(root) / OUTSIDE_FILE, std::ios::binary) << OUTSIDE_BYTES;
  // Both versions are written whatever the operation, so run_crash_operation finds the file it
  // needs: 2 for the updates, 1 for the installs and the reinstall.
  for (std::string_view version : {"1", "2"}) {
    auto package = crash_package(operation, version);
    if (!package) return korvex::Err{package.error()};
    if (auto written = content::write_package(*package, crash_package_file(root, version)); !written) {
      return korvex::Err{written.error()};
    }
  }
  if (twin_operation(operation)) {
    auto twin = content::parse_package(twin_members());
    if (!twin) return korvex::Err{twin.error()};
    if (auto written = content::write_package(*twin, twin_package_file(root)); !written) {
      return korvex::Err{written.error()};
    }
    auto done = content::install(twin_package_file(root), dirs, {}, {});
    if (!done) return korvex::Err{done.error()};
  }
  // The versions that must be in place before the operation starts, in the order they go in. A
  // rollback needs both: 2 replaces 1, and 1 is then what it goes back to.
  std::vector<std::string_view> installed;
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::big_install:
    case CrashOperation::twin_install: break;
    case CrashOperation::update:
    case CrashOperation::reinstall:
    case CrashOperation::remove:
    case CrashOperation::big_update:
    case CrashOperation::big_remove:
    case CrashOperation::twin_update:
    case CrashOperation::twin_remove: installed = {"1"}; break;
    case CrashOperation::rollback: installed = {"1", "2"}; break;
  }
  for (std::string_view version : installed) {
    auto done = content::install(crash_package_file(root, version), dirs, {}, {});
    if (!done) return korvex::Err{done.error()};
  }
  // After the installs, so the record holds the digests of version 1's bytes while the disk holds
  // the player's, and the operation meets changed files. The folders are there already, made by
  // installing version 1.
  for (const auto& [path, bytes] : player_files(root, operation)) std::ofstream(path, std::ios::binary) << bytes;
  return korvex::ok();
}

// Needs the PC prepared for the same operation: the package files must be in downloads, and the
// starting version must be installed. Reinstall runs the same call as install; only what
// prepare_crash_pc put in place before makes the difference.
korvex::Result<content::MessageLines, std::string> run_crash_operation(const fs::path& root, CrashOperation operation) {
  const content::ContentDirs dirs = crash_dirs(root);
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::reinstall:
    case CrashOperation::big_install:
    case CrashOperation::twin_install: return content::install(crash_package_file(root, "1"), dirs, {}, {});
    case CrashOperation::update:
    case CrashOperation::big_update:
    case CrashOperation::twin_update: return content::install(crash_package_file(root, "2"), dirs, {}, {});
    case CrashOperation::remove:
    case CrashOperation::big_remove:
    case CrashOperation::twin_remove: return content::uninstall(CRASH_PACKAGE, dirs);
    case CrashOperation::rollback: return content::rollback(CRASH_PACKAGE, dirs);
  }
  return korvex::Err{std::string("no such operation")};
}

korvex::Result<content::MessageLines, std::string> settle_crash_pc(const fs::path& root) {
  // A message from settling becomes the error here, so a caller sees success only when there was
  // nothing to tell; the lines are then empty.
  if (auto told = content::settle_for_showing(crash_dirs(root))) return korvex::Err{std::move(*told)};
  return content::MessageLines{};
}

korvex::Result<content::MessageLines, std::string> review_crash_install(const fs::path& root) {
  auto package = content::read_package_files(crash_package_file(root, "1"));
  if (!package) return korvex::Err{std::move(package).error()};
  const content::PackageReview review = content::review_package(*package, crash_dirs(root), {}, {});
  // Problems with the package as a whole end it before any line is made, so the lines are either
  // complete, one for each item, or absent.
  if (!review.problems.empty()) return korvex::Err{content::problems_text(review.problems)};
  content::MessageLines lines;
  // The review's items and the package's are matched by position: the label comes from one list
  // and the placement from the other, so both must stay in the same order.
  for (std::size_t index = 0; index < review.items.size(); ++index) {
    const std::string label = content::item_label(package->items[index]);
    const content::Placement& placement = review.items[index].placement;
    if (const auto* refused = std::get_if<content::Refuse>(&placement)) {
      lines.push_back(korvex_records::format(content::NOT_PLACED, label, refused->reason));
    } else if (const auto* renamed = std::get_if<content::InstallAs>(&placement)) {
      lines.push_back(korvex_records::format(content::INSTALLED_AS, label, renamed->name));
    } else if (std::holds_alternative<content::AlreadyInstalled>(placement)) {
      lines.push_back(korvex_records::format(content::ALREADY_INSTALLED, label));
    } else {
      lines.push_back(korvex_records::format(content::INSTALLED, label));
    }
  }
  return lines;
}

// Each list picks files the operation treats in different ways. An update drops only-1.lua, puts a
// file where form/deep stood, changes panel.lua, keeps same.lua as it is, drops a whole item with
// gone, and drops a name already at the length limit, which must be cut to be kept beside.
std::vector<fs::path> edited_files(const fs::path& root, CrashOperation operation) {
  const fs::path hud = crash_dirs(root).addons / "hud";
  const fs::path big = crash_dirs(root).addons / "big";
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::big_install:
    case CrashOperation::twin_install: return {};
    case CrashOperation::update:
    case CrashOperation::twin_update:
      return {hud / "only-1.lua",
              hud / "form" / "deep" / "a.lua",
              hud / "ui" / "panel.lua",
              hud / "ui" / "same.lua",
              hud.parent_path() / "gone" / "deep" / "x.lua",
              hud / "long" / LONG_NAME};
    case CrashOperation::reinstall: return {hud / "ui" / "panel.lua", hud / "only-1.lua", hud / LONG_NAME};
    // Starts from version 2, so these are version 2's files: one that goes away, one in a folder
    // that becomes a file again, and one whose bytes change.
    case CrashOperation::rollback: return {hud / "only-2.lua", hud / "shape" / "x.lua", hud / "ui" / "panel.lua"};
    case CrashOperation::remove:
    case CrashOperation::twin_remove:
      return {hud / "ui" / "panel.lua", hud / "only-1.lua", hud.parent_path() / "gone" / "init.lua"};
    // Number 0 is a tenth, so version 2 drops f0.lua, while f1.lua stays with other bytes: one
    // edit for each case.
    case CrashOperation::big_update: return {big / "d0" / "f0.lua", big / "d0" / "f1.lua"};
    case CrashOperation::big_remove: return {big / "d0" / "f1.lua"};
  }
  return {};
}

// The version before the operation comes first and the one after it last, with an empty text for
// not installed. The order matters to added_files and version_bytes, while crash_pc_problems
// accepts either end. Reinstall has one entry, as it starts and ends at the same version.
std::vector<std::string> crash_versions(CrashOperation operation) {
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::big_install:
    case CrashOperation::twin_install: return {"", "1"};
    case CrashOperation::update:
    case CrashOperation::big_update:
    case CrashOperation::twin_update: return {"1", "2"};
    case CrashOperation::reinstall: return {"1"};
    case CrashOperation::rollback: return {"2", "1"};
    case CrashOperation::remove:
    case CrashOperation::big_remove:
    case CrashOperation::twin_remove: return {"1", ""};
  }
  return {};
}

std::vector<fs::path> added_files(const fs::path& root, CrashOperation operation) {
  const auto versions = crash_versions(operation);
  // A reinstall has a single version, so it adds no file.
  if (versions.size() != 2) return {};
  const auto from = version_files(root, operation, versions[0]);
  std::vector<fs::path> added;
  for (const std::string& path : version_files(root, operation, versions[1])) {
    // In an update, only-2.lua, shape/x.lua and form are added, while panel.lua isn't, being in
    // both versions though its bytes change. The comparison is by path alone.
    if (!from.contains(path)) added.push_back(files::path_from_utf8(path));
  }
  return added;
}

std::optional<std::string> version_bytes(const fs::path& root, CrashOperation operation, const fs::path& path) {
  // The last version is the one the operation goes to, so for a rollback these are the bytes of
  // version 1.
  const auto versions = crash_versions(operation);
  auto package = crash_package(operation, versions.back());
  if (!package) return std::nullopt;
  const content::ContentDirs dirs = crash_dirs(root);
  for (const content::PackageItem& item : package->items) {
    for (const auto& [name, bytes] : item.files) {
      auto at = content::member_path(dirs, {item.id, item.kind}, name);
      if (at && *at == path) return bytes;
    }
  }
  return std::nullopt;
}

std::string_view edit_word(Edit edit) {
  switch (edit) {
    case Edit::append: return "append";
    case Edit::empty: return "empty";
    case Edit::replace: return "replace";
  }
  return "";
}

std::optional<Edit> edit_of(std::string_view word) {
  for (Edit edit : {Edit::append, Edit::empty, Edit::replace}) {
    if (edit_word(edit) == word) return edit;
  }
  return std::nullopt;
}

// The path goes last because it may hold spaces; edit_from_line splits at the first two spaces
// only and takes the rest as it is.
std::string edit_line(const PlayersEdit& edit) {
  return std::string(edit_word(edit.edit)) + (edit.stood ? " stood " : " made ") + edit.path.string();
}

// For `append stood /a b.lua` the spaces are at 6 and 12, so the edit is `append`, the second word
// is the 5 characters from 7, `stood`, and the path is all from 13, `/a b.lua`. A line with fewer
// than two spaces, an unknown edit or another second word gives nothing.
std::optional<PlayersEdit> edit_from_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto edit = edit_of(line.substr(0, first));
  const std::string_view stood = line.substr(first + 1, second - first - 1);
  if (!edit || (stood != "stood" && stood != "made")) return std::nullopt;
  return PlayersEdit{*edit, stood == "stood", fs::path(std::string(line.substr(second + 1)))};
}

bool tells_kept(std::string_view said) {
  for (std::string_view done :
       {content::TAKEN_BACK_KEEPING_YOURS, content::FINISHED_KEEPING_YOURS, content::REMOVAL_FINISHED_KEEPING_YOURS}) {
    // The message is a pattern with a gap to fill, so only its text before the first gap can be
    // compared. Without a gap, find gives npos and the whole text is the start.
    const std::string_view start = done.substr(0, done.find("{}"));
    // Both parts are needed: the start tells which message it is, and "; your " that it names
    // something of the player's.
    if (said.starts_with(start) && said.find("; your ") != std::string_view::npos) return true;
  }
  return false;
}

// Settles first unless told not to, then reads the record, walks the content folders, and last
// counts where the player's bytes were found. The steps share `recorded` and `found`, so the
// counting must stay after both the record and the walk. Problems are gathered, not stopped at, so
// one call tells all it finds.
std::vector<std::string> crash_pc_problems(const fs::path& root, CrashOperation operation, const Judging& judging) {
  const content::ContentDirs dirs = crash_dirs(root);
  std::vector<std::string> problems;
  if (!judging.as_it_stands) {
    const auto said = content::settle_for_showing(dirs);
    // Anything settling says is a problem, except a message about kept files where the caller
    // allows one.
    if (said && !(judging.may_tell && tells_kept(*said))) problems.push_back("told: " + *said);
  }
  // symlink_status looks at the name itself, so even a link that leads nowhere counts as a journal
  // left behind.
  if (fs::exists(fs::symlink_status(dirs.record.string() + ".journal"))) problems.push_back("a journal is left");

  // Where each of the player's files and writes is: theirs, and never an
  // install's.
  const auto players = player_files(root, operation);
  // Whether a write of the player's shows in `held`.
  const auto shows = [](const PlayersEdit& edit, const std::string& held) {
    switch (edit.edit) {
      case Edit::append: return held.ends_with(PLAYERS_LINE);
      case Edit::replace: return held == PLAYERS_VERSION;
      case Edit::empty: return held.empty();
    }
    return false;
  };
  // Filled by players_own and read by `once` at the end: each key has the list of places its bytes
  // turned up. No entry means lost, more than one means kept twice.
  std::map<fs::path, std::vector<fs::path>> found;  // by the player's file, the file written to, or someone else's
  // Answers whether a file is the player's and also notes it in `found`, so it must be asked once
  // for each path. The first match wins, in the order of prepared files, edits, then what others
  // put there, so one file on disk never counts for two.
  const auto players_own = [&](const fs::path& path) {
    auto held = read_whole(path);
    if (!held) return false;
    for (const auto& [file, bytes] : players) {
      if (named_for(path, file) && *held == bytes) {
        found[file].push_back(path);
        return true;
      }
    }
    for (const PlayersEdit& edit : judging.edits) {
      if (named_for(path, edit.path) && shows(edit, *held)) {
        found[edit.path].push_back(path);
        return true;
      }
    }
    for (const auto& [file, bytes] : judging.theirs) {
      if (named_for(path, file) && *held == bytes) {
        found[file].push_back(path);
        return true;
      }
    }
    return false;
  };

  const auto entries = content::read_installed(dirs.record);
  // After a removal only the empty version is right, so the package must not be listed at all;
  // otherwise either end of the operation will do.
  const auto versions = judging.removed ? std::vector<std::string>{""} : crash_versions(operation);
  std::set<std::string> recorded;
  const content::Installed* entry = content::find_installed(entries, CRASH_PACKAGE);
  const bool twin = twin_operation(operation);
  if (twin) {
    const auto wrong = twin_problems(root, entries, recorded);
    problems.insert(problems.end(), wrong.begin(), wrong.end());
  }
  // The number of entries allowed is one for the small package if it is listed, and one more in a
  // twin operation. With both, a third entry is a problem.
  if (entries.size() > (entry != nullptr ? 1u : 0u) + (twin ? 1u : 0u)) {
    problems.push_back("installed.toml lists another package");
  }
  // A package that isn't listed is looked up as the empty version. That passes for an install or a
  // removal and fails for an update, which has to end at 1 or 2.
  if (std::find(versions.begin(), versions.end(), entry != nullptr ? entry->version : "") == versions.end()) {
    problems.push_back("the package is left at version `" + (entry != nullptr ? entry->version : "") +
                       "`, which this operation neither starts from nor goes to");
  }
  if (entry != nullptr) {
    // One version whole: every item and file of it in place.
    if (entry->items != version_items(operation, entry->version)) {
      problems.push_back(entry->id + " " + entry->version + " doesn't list every item it has");
    }
    std::set<std::string> listed;
    for (const auto& [path, digest] : entry->files) listed.insert(path);
    // Equal sets, so both a file missing from the record and one too many are told.
    if (listed != version_files(root, operation, entry->version)) {
      problems.push_back(entry->id + " " + entry->version + " doesn't list exactly the files it has");
    }
    for (const auto& [path, digest] : entry->files) {
      // Recorded even if the file turns out missing or changed, so the walk below doesn't report
      // the same path again.
      recorded.insert(path);
      const fs::path file = files::path_from_utf8(path);
      auto bytes = read_whole(file);
      if (!bytes) {
        problems.push_back(entry->id + " records " + path + ", which isn't there");
      } else if (content::file_digest(*bytes) != digest) {
        // The player may have changed it: a file of theirs in version 1, or
        // a write of theirs to it while it stood (a file they made anew
        // where it stood aside belongs beside it).
        const auto player = players.find(file);
        // Only version 1 can hold the prepared changes, as player_files changed its files; the
        // same bytes recorded under version 2 would mean the update took the player's file for its
        // own.
        bool theirs = entry->version == "1" && player != players.end() && *bytes == player->second;
        for (const PlayersEdit& edit : judging.edits) {
          theirs = theirs || (edit.path == file && (edit.stood || edit.edit != Edit::empty) && shows(edit, *bytes));
        }
        if (!theirs) problems.push_back(entry->id + " records " + path + " with another digest");
        // Called for its note in `found`: the walk skips recorded files, so without this a change
        // still in its place would be told as lost.
        if (theirs) (void)players_own(file);
      }
    }
  }
  for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices}) {
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      const std::string path = files::path_text(item.path());
      // is_directory follows links, so links are ruled out first; a link to an empty folder is
      // told as a link by the next branch.
      if (item.is_directory() && !item.is_symlink() && fs::is_empty(item.path())) {
        // (One told to stay, or in such a folder.)
        const bool kept = std::any_of(judging.kept_empty.begin(), judging.kept_empty.end(), [&](const fs::path& told) {
          return files::relative_below(told, item.path()).has_value();
        });
        if (!kept) problems.push_back(path + " is a folder left empty");
      } else if (item.is_symlink() || (!item.is_directory() && !item.is_regular_file())) {
        problems.push_back(path + " is no file or folder an install makes");
      } else if (item.is_regular_file() && !recorded.contains(path) && !players_own(item.path())) {
        // The order of the conditions matters: players_own is asked only for files the record
        // doesn't list, so those already counted above aren't counted twice.
        problems.push_back(path + " is recorded by no installed package");
      }
    }
  }
  const auto once = [&](const fs::path& file, const std::string& what, bool more_allowed) {
    const auto at = found.find(file);
    if (at == found.end()) {
      problems.push_back(what + " is lost");
    } else if (at->second.size() > 1 && !more_allowed) {
      problems.push_back(what + " is there more than once");
    }
  };
  for (const auto& [file, bytes] : players) once(file, "the player's " + files::path_text(file), false);
  for (const PlayersEdit& edit : judging.edits) {
    const std::string shown = files::path_text(edit.path);
    switch (edit.edit) {
      case Edit::append: once(edit.path, "the line the player added to " + shown, false); break;
      case Edit::replace: once(edit.path, "what the player saved as " + shown, false); break;
      case Edit::empty:
        // An emptied file the operation had written is its own to take back;
        // one made anew where none stood is the player's.
        if (!edit.stood) once(edit.path, "the empty " + shown + " the player made", true);
        break;
    }
  }
  for (const auto& [file, bytes] : judging.theirs) {
    const std::string what = "what someone put at " + files::path_text(file);
    // No count, or one below 2, means put there once, and the usual rule holds. With a count of 3,
    // exactly three places have to be found: two would mean one was lost, four that one was
    // copied.
    const auto put = judging.times_put.find(file);
    if (put == judging.times_put.end() || put->second < 2) {
      once(file, what, false);
      continue;
    }
    // Put there again once the one put before was kept beside it: each
    // time kept, once.
    const auto at = found.find(file);
    const std::size_t kept = at == found.end() ? 0 : at->second.size();
    if (kept != static_cast<std::size_t>(put->second)) {
      problems.push_back(what + " " + std::to_string(put->second) + " times is found " + std::to_string(kept) +
                         " times");
    }
  }
  // Beside installed.toml: nothing but Korvex's own lasting files, and (told
  // below) nothing an operation leaves there while it runs.
  std::error_code no_folder;
  // The error code keeps a missing folder from throwing: the iterator is then at its end and there
  // is nothing to report, as when no install ever made the folder.
  for (const auto& item : fs::directory_iterator(dirs.record.parent_path(), no_folder)) {
    const std::string name = files::utf8_from_path(item.path().filename());
    const bool own = name == "installed.toml" || name == "installed.toml.lock" || name == "archive" || name == "stamps";
    // Names an operation uses while it runs are passed over here, because own_leftovers reports
    // them below and they would be told twice.
    if (!own && !while_running(name))
      problems.push_back(files::path_text(item.path()) + " is left beside installed.toml");
  }
  const auto left = own_leftovers(root);
  problems.insert(problems.end(), left.begin(), left.end());
  std::size_t outside_entries = 0;
  // Counts folders as well as files, at any depth, so even an empty folder made outside shows.
  for ([[maybe_unused]] const auto& item : fs::recursive_directory_iterator(outside(root))) ++outside_entries;
  auto kept = read_whole(outside(root) / OUTSIDE_FILE);
  if (outside_entries != 1 || !kept || *kept != OUTSIDE_BYTES) problems.push_back("the folder outside was touched");
  return problems;
}

// Goes through the subfolders too, so a temporary file left deep in `archive` or `stamps` is
// found, where crash_pc_problems looks only at the names directly beside the record.
std::vector<std::string> own_leftovers(const fs::path& root) {
  std::vector<std::string> problems;
  const fs::path packages = crash_dirs(root).record.parent_path();
  std::error_code error;
  // Stepping with an error code instead of ++ keeps a failure from throwing; the walk then ends
  // with the problems found so far, and a folder that doesn't exist gives none.
  for (auto item = fs::recursive_directory_iterator(packages, error); !error && item != fs::end(item);
       item.increment(error)) {
    const std::string name = files::utf8_from_path(item->path().filename());
    if (while_running(name)) {
      problems.push_back(files::path_text(item->path()) + " is left beside installed.toml");
    }
  }
  return problems;
}

}  // namespace korvex_content::testing
