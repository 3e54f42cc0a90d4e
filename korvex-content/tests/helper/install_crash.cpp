// The crash test's PC: its folders, packages and operations, and the check
// that installed.toml and the files agree.
#include "helper/install_crash.hpp"

#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::testing {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

constexpr std::string_view OUTSIDE_FILE = "precious.txt";
constexpr std::string_view OUTSIDE_BYTES = "nothing may touch this";

fs::path outside(const fs::path& root) { return root / "outside"; }

std::string router_text(std::string_view version) {
  return "[router]\nid = \"yard\"\nname = \"Yard\"\nversion = \"" + std::string(version) +
         "\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"yard.w\"\nname = \"W\"\nkind = "
         "\"world\"\n";
}

korvex::Result<content::Package, std::string> crash_package(std::string_view version) {
  const std::string v(version);
  std::map<std::string, std::string> members = {
      {"package.toml", "[package]\nid = \"yard\"\nname = \"Yard\"\nversion = \"" + v + "\"\n"},
      {"routers/yard/router.toml", router_text(version)},
      {"addons/hud/init.lua", "-- hud " + v},
      {"addons/hud/ui/panel.lua", "-- panel " + v},
      {"scenarios/castle.toml", "[scenario]\nname = \"Castle " + v + "\"\n"},
      {"scenarios/castle.png", "picture " + v},
      {"devices/crane.lua", "-- crane " + v},
      // The same in both versions: an update sets it aside and writes it
      // again all the same.
      {"addons/hud/ui/same.lua", "-- the same in every version"},
      // In one version only: an update from it takes it out.
      {"addons/hud/only-" + v + ".lua", "-- only in " + v},
  };
  // A file of one version is a folder of the other, and the other way.
  if (version == "1") {
    members.emplace("addons/hud/shape", "-- shape, a file in 1");
    members.emplace("addons/hud/form/deep/a.lua", "-- form, a folder in 1");
  } else {
    members.emplace("addons/hud/shape/x.lua", "-- shape, a folder in 2");
    members.emplace("addons/hud/form", "-- form, a file in 2");
  }
  return content::parse_package(std::move(members));
}

bool big(CrashOperation operation) {
  return operation == CrashOperation::big_install || operation == CrashOperation::big_update ||
         operation == CrashOperation::big_remove;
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
  for (std::size_t i = 0; i < BIG_FILES; ++i) {
    const std::string folder = "addons/big/d" + std::to_string(i / 50) + "/";
    const std::string body = "-- file " + std::to_string(i) + " of version " + v + "\n" + std::string(400, 'x');
    if (version == "1" || i % 10 != 0) members.emplace(folder + "f" + std::to_string(i) + ".lua", body);
    if (version == "2" && i % 10 == 0) members.emplace(folder + "g" + std::to_string(i) + ".lua", body);
  }
  return members;
}

// The files of version 1 the player changed, and one of their own, with
// their bytes (update_changed).
std::map<fs::path, std::string> player_files(const fs::path& root, CrashOperation operation) {
  if (operation != CrashOperation::update_changed) return {};
  const content::ContentDirs dirs = crash_dirs(root);
  return {
      {dirs.addons / "hud" / "init.lua", "-- hud, changed by the player"},
      {dirs.addons / "hud" / "mine.lua", "-- the player's own"},
      {dirs.devices / "crane.lua", "-- crane, changed by the player"},
      {dirs.routers / "yard" / "router.toml", router_text("1") + "# the player's note\n"},
      {dirs.scenarios / "castle.png", "the player's picture"},
  };
}

// Whether `name` is `file`'s own or one an update keeps the player's file
// beside it as ("{name}.yours", "{name}.yours-{n}").
bool named_for(const fs::path& name, const fs::path& file) {
  const std::string own = files::path_text(file.filename());
  const std::string text = files::path_text(name.filename());
  return name.parent_path() == file.parent_path() &&
         (text == own || text == own + ".yours" || text.starts_with(own + ".yours-"));
}

}  // namespace

std::string_view crash_operation_word(CrashOperation operation) {
  switch (operation) {
    case CrashOperation::install: return "install";
    case CrashOperation::reinstall: return "reinstall";
    case CrashOperation::remove: return "remove";
    case CrashOperation::rollback: return "rollback";
    case CrashOperation::update_changed: return "update-changed";
    case CrashOperation::big_install: return "big-install";
    case CrashOperation::big_update: return "big-update";
    case CrashOperation::big_remove: return "big-remove";
  }
  return "";
}

std::optional<CrashOperation> crash_operation_of(std::string_view word) {
  for (CrashOperation operation :
       {CrashOperation::install, CrashOperation::reinstall, CrashOperation::remove, CrashOperation::rollback,
        CrashOperation::update_changed, CrashOperation::big_install, CrashOperation::big_update,
        CrashOperation::big_remove}) {
    if (crash_operation_word(operation) == word) return operation;
  }
  return std::nullopt;
}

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

korvex::Result<void, std::string> prepare_crash_pc(const fs::path& root, CrashOperation operation) {
  const content::ContentDirs dirs = crash_dirs(root);
  std::error_code error;
  for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices, outside(root)}) {
    fs::create_directories(folder, error);
    if (error) return korvex::Err{error.message()};
  }
  std::ofstream(outside(root) / OUTSIDE_FILE, std::ios::binary) << OUTSIDE_BYTES;
  for (std::string_view version : {"1", "2"}) {
    auto package = big(operation) ? content::parse_package(big_members(version)) : crash_package(version);
    if (!package) return korvex::Err{package.error()};
    if (auto written = content::write_package(*package, crash_package_file(root, version)); !written) {
      return korvex::Err{written.error()};
    }
  }
  std::vector<std::string_view> installed;
  if (operation == CrashOperation::reinstall || operation == CrashOperation::remove ||
      operation == CrashOperation::update_changed || operation == CrashOperation::big_update ||
      operation == CrashOperation::big_remove) {
    installed = {"1"};
  }
  if (operation == CrashOperation::rollback) installed = {"1", "2"};
  for (std::string_view version : installed) {
    auto done = content::install(crash_package_file(root, version), dirs, {}, {});
    if (!done) return korvex::Err{done.error()};
  }
  for (const auto& [path, bytes] : player_files(root, operation)) std::ofstream(path, std::ios::binary) << bytes;
  return korvex::ok();
}

korvex::Result<content::MessageLines, std::string> run_crash_operation(const fs::path& root, CrashOperation operation,
                                                                       const content::BeforeChange& before_change) {
  const content::ContentDirs dirs = crash_dirs(root);
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::big_install:
      return content::install(crash_package_file(root, "1"), dirs, {}, {}, before_change);
    case CrashOperation::reinstall:
    case CrashOperation::update_changed:
    case CrashOperation::big_update:
      return content::install(crash_package_file(root, "2"), dirs, {}, {}, before_change);
    case CrashOperation::remove:
    case CrashOperation::big_remove: return content::uninstall(CRASH_PACKAGE, dirs, before_change);
    case CrashOperation::rollback: return content::rollback(CRASH_PACKAGE, dirs, before_change);
  }
  return korvex::Err{std::string("no such operation")};
}

std::vector<std::string> crash_pc_problems(const fs::path& root, CrashOperation operation) {
  const content::ContentDirs dirs = crash_dirs(root);
  std::vector<std::string> problems;
  // A journal the operation wrote itself is never refused.
  if (auto told = content::settle_for_showing(dirs)) problems.push_back("told: " + *told);
  // Where each of the player's files is: theirs, and never an install's.
  const auto players = player_files(root, operation);
  std::map<fs::path, std::vector<fs::path>> found;
  const auto players_own = [&](const fs::path& path) {
    for (const auto& [file, bytes] : players) {
      if (!named_for(path, file)) continue;
      auto held = files::read_whole(path);
      if (held && *held == bytes) {
        found[file].push_back(path);
        return true;
      }
    }
    return false;
  };
  const auto entries = content::read_installed(dirs.record);
  std::set<std::string> recorded;
  for (const content::Installed& entry : entries) {
    // Either version is whole: every item and file of it in place.
    const std::vector<std::string> items =
        big(operation) ? std::vector<std::string>{"addon:big"}
                       : std::vector<std::string>{"router:yard", "scenario:castle.toml", "addon:hud", "device:crane"};
    if (entry.items != items) problems.push_back(entry.id + " " + entry.version + " doesn't list every item it has");
    if (big(operation) && entry.files.size() != big_members(entry.version).size() - 1) {
      problems.push_back(entry.id + " " + entry.version + " doesn't list every file it has");
    }
    for (const auto& [path, digest] : entry.files) {
      recorded.insert(path);
      auto bytes = files::read_whole(files::path_from_utf8(path));
      if (!bytes) {
        problems.push_back(entry.id + " records " + path + ", which isn't there");
      } else if (content::file_digest(*bytes) != digest) {
        // Only version 1, which the player changed, may record what they changed.
        const auto player = players.find(files::path_from_utf8(path));
        if (entry.version != "1" || player == players.end() || *bytes != player->second) {
          problems.push_back(entry.id + " records " + path + " with another digest");
        }
      }
    }
  }
  for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string path = files::path_text(entry.path());
      if (entry.is_directory() && !entry.is_symlink() && fs::is_empty(entry.path())) {
        problems.push_back(path + " is a folder left empty");
      } else if (entry.is_symlink() || (!entry.is_directory() && !entry.is_regular_file())) {
        problems.push_back(path + " is no file or folder an install makes");
      } else if (entry.is_regular_file() && !players_own(entry.path()) && !recorded.contains(path)) {
        problems.push_back(path + " is recorded by no installed package");
      }
    }
  }
  for (const auto& [file, bytes] : players) {
    const auto at = found.find(file);
    if (at == found.end()) {
      problems.push_back("the player's " + files::path_text(file) + " is lost");
    } else if (at->second.size() > 1) {
      problems.push_back("the player's " + files::path_text(file) + " is there more than once");
    }
  }
  for (const auto& entry : fs::directory_iterator(dirs.record.parent_path())) {
    const std::string name = files::utf8_from_path(entry.path().filename());
    if (name != "installed.toml" && name != "installed.toml.lock" && name != "archive" && name != "stamps") {
      problems.push_back(files::path_text(entry.path()) + " is left beside installed.toml");
    }
  }
  std::size_t outside_entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(outside(root))) ++outside_entries;
  auto kept = files::read_whole(outside(root) / OUTSIDE_FILE);
  if (outside_entries != 1 || !kept || *kept != OUTSIDE_BYTES) problems.push_back("the folder outside was touched");
  return problems;
}

}  // namespace korvex_content::testing
