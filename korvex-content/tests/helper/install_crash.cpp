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
  };
  return content::parse_package(std::move(members));
}

}  // namespace

std::string_view crash_operation_word(CrashOperation operation) {
  switch (operation) {
    case CrashOperation::install: return "install";
    case CrashOperation::reinstall: return "reinstall";
    case CrashOperation::remove: return "remove";
    case CrashOperation::rollback: return "rollback";
  }
  return "";
}

std::optional<CrashOperation> crash_operation_of(std::string_view word) {
  for (CrashOperation operation :
       {CrashOperation::install, CrashOperation::reinstall, CrashOperation::remove, CrashOperation::rollback}) {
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
    auto package = crash_package(version);
    if (!package) return korvex::Err{package.error()};
    if (auto written = content::write_package(*package, crash_package_file(root, version)); !written) {
      return korvex::Err{written.error()};
    }
  }
  std::vector<std::string_view> installed;
  if (operation == CrashOperation::reinstall || operation == CrashOperation::remove) installed = {"1"};
  if (operation == CrashOperation::rollback) installed = {"1", "2"};
  for (std::string_view version : installed) {
    auto done = content::install(crash_package_file(root, version), dirs, {}, {});
    if (!done) return korvex::Err{done.error()};
  }
  return korvex::ok();
}

korvex::Result<content::MessageLines, std::string> run_crash_operation(const fs::path& root, CrashOperation operation,
                                                                       const content::BeforeChange& before_change) {
  const content::ContentDirs dirs = crash_dirs(root);
  switch (operation) {
    case CrashOperation::install: return content::install(crash_package_file(root, "1"), dirs, {}, {}, before_change);
    case CrashOperation::reinstall: return content::install(crash_package_file(root, "2"), dirs, {}, {}, before_change);
    case CrashOperation::remove: return content::uninstall(CRASH_PACKAGE, dirs, before_change);
    case CrashOperation::rollback: return content::rollback(CRASH_PACKAGE, dirs, before_change);
  }
  return korvex::Err{std::string("no such operation")};
}

std::vector<std::string> crash_pc_problems(const fs::path& root) {
  const content::ContentDirs dirs = crash_dirs(root);
  std::vector<std::string> problems;
  // A journal the operation wrote itself is never refused.
  if (auto told = content::settle_for_showing(dirs)) problems.push_back("told: " + *told);
  const auto entries = content::read_installed(dirs.record);
  std::set<std::string> recorded;
  for (const content::Installed& entry : entries) {
    for (const auto& [path, digest] : entry.files) {
      recorded.insert(path);
      auto bytes = files::read_whole(files::path_from_utf8(path));
      if (!bytes) {
        problems.push_back(entry.id + " records " + path + ", which isn't there");
      } else if (content::file_digest(*bytes) != digest) {
        problems.push_back(entry.id + " records " + path + " with another digest");
      }
    }
  }
  for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string path = files::path_text(entry.path());
      if (entry.is_symlink() || (!entry.is_directory() && !entry.is_regular_file())) {
        problems.push_back(path + " is no file or folder an install makes");
      } else if (entry.is_regular_file() && !recorded.contains(path)) {
        problems.push_back(path + " is recorded by no installed package");
      }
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
