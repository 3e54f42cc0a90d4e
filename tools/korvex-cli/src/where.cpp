// The install root, the routers folders and `where`. Nothing here fails: a
// path that can't be learned is empty, a folder that isn't there is shown as
// missing. The install root is the first folder above the program's (a few
// levels up at most) that holds the engine project, so that the tool finds
// Korvex from any current folder, in a release and in a build of the tree.
#include "korvex/cli/where.hpp"

#include <system_error>

#include <fmt/format.h>

#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/module.hpp"
#include "korvex/platform/processes/program.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;

constexpr std::string_view MISSING = "  (missing)";
// What marks the install root, and where it was looked for when it isn't found.
const fs::path INSTALL_ROOT_MARK = fs::path("godot") / "project.godot";
constexpr std::string_view ROOT_SOUGHT = "as a folder holding {} above this program, in {}";
constexpr std::string_view PROGRAM_FOLDER_UNKNOWN = "beside this program, whose folder this system didn't tell";
// How many folders above the program's the install root is looked for in: a
// release's bin/ lies one below it, a build's build/<type>/tools/<program>/
// four; one more for a build that puts its programs in a folder per
// configuration.
constexpr int ROOT_LEVELS = 5;
// The guest SDK library and, in a build of the source tree, where the build
// puts it: its module's folder beside tools/, two above the program's.
constexpr std::string_view GUEST_LIBRARY = "korvex_guest_c";
constexpr std::string_view GUEST_LIBRARY_BUILT = "../../korvex-guest-c";
// The engine project's own addons and device templates, below the install root.
constexpr std::string_view ENGINE_ADDONS = "godot/addons_dev";
constexpr std::string_view ENGINE_DEVICES = "godot/devices";

fs::path current_folder() {
  std::error_code error;
  fs::path folder = fs::current_path(error);
  if (error) return {};
  return folder;
}

// The parts of a path as texts, with either slash separating them and a
// trailing separator dropped.
std::vector<std::string> parts_of(const fs::path& path) {
  std::string text = files::path_text(path);
  std::vector<std::string> parts;
  std::string part;
  bool rooted = !text.empty() && (text.front() == '/' || text.front() == '\\');
  if (rooted) parts.emplace_back("/");
  for (char c : text) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool something_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

// The platform's join, with "docs/making-routers.md" kept as written.
fs::path join(const fs::path& base, std::string_view relative) { return base / files::path_from_utf8(relative); }

}  // namespace

fs::path current_exe_folder() {
  std::optional<fs::path> file = korvex_platform::program_file();
  if (!file || !file->has_parent_path()) return {};
  return file->parent_path();
}

std::vector<fs::path> install_root_candidates(const fs::path& program_folder) {
  std::vector<fs::path> candidates;
  fs::path folder = program_folder;
  for (int level = 0; level < ROOT_LEVELS && !folder.empty(); ++level) {
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) break;
    candidates.push_back(parent);
    folder = std::move(parent);
  }
  return candidates;
}

std::optional<fs::path> install_root_beside(const fs::path& program_folder) {
  for (const fs::path& candidate : install_root_candidates(program_folder)) {
    std::error_code error;
    if (fs::is_regular_file(candidate / INSTALL_ROOT_MARK, error)) return candidate;
  }
  return std::nullopt;
}

std::string install_root_sought(const fs::path& program_folder) {
  const std::vector<fs::path> candidates = install_root_candidates(program_folder);
  if (candidates.empty()) return std::string(PROGRAM_FOLDER_UNKNOWN);
  std::string places;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) places += i + 1 == candidates.size() ? " and " : ", ";
    places += files::path_text(candidates[i]);
  }
  return fmt::format(ROOT_SOUGHT, files::path_text(INSTALL_ROOT_MARK), places);
}

fs::path find_install_root_from(const fs::path& program_folder, const fs::path& current) {
  return install_root_beside(program_folder).value_or(current);
}

namespace {

std::optional<fs::path>& install_root_in_place() {
  static std::optional<fs::path> root;
  return root;
}

}  // namespace

ScopedInstallRoot::ScopedInstallRoot(fs::path root) : previous_(std::move(install_root_in_place())) {
  install_root_in_place() = std::move(root);
}

ScopedInstallRoot::~ScopedInstallRoot() { install_root_in_place() = std::move(previous_); }

fs::path find_install_root() {
  if (const std::optional<fs::path>& root = install_root_in_place()) return *root;
  return find_install_root_from(current_exe_folder(), current_folder());
}

std::vector<korvex_core::games::SteamGame> steam_games_of(const std::optional<std::string>& steam_folder) {
  if (!steam_folder) return {};
  return korvex_core::games::steam_games(files::path_from_utf8(*steam_folder));
}

korvex_core::setup::ProgramFolders tool_folders() {
  return korvex_core::setup::ProgramFolders{find_install_root(), current_exe_folder(), {}};
}

korvex_core::setup::ProgramFolders setup_tool_folders() {
  const fs::path program = current_exe_folder();
  const std::optional<fs::path>& in_place = install_root_in_place();
  return korvex_core::setup::ProgramFolders{in_place ? *in_place : install_root_beside(program).value_or(fs::path()),
                                            program, install_root_sought(program)};
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error_a;
  std::error_code error_b;
  fs::path resolved_a = fs::canonical(a, error_a);
  fs::path resolved_b = fs::canonical(b, error_b);
  if (!error_a && !error_b) return parts_of(resolved_a) == parts_of(resolved_b);
  return parts_of(a) == parts_of(b);
}

std::vector<fs::path> routers_folders_from(const std::optional<fs::path>& given, const fs::path& install_root,
                                           const fs::path& current) {
  if (given) return {*given};
  fs::path installed = install_root / "routers";
  std::vector<fs::path> folders;
  if (current.empty()) {
    folders.emplace_back("routers");
  } else {
    fs::path own = current / "routers";
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(own, error)) && !same_folder(own, installed)) folders.push_back(own);
  }
  folders.push_back(installed);
  return folders;
}

std::vector<fs::path> routers_folders(const std::optional<fs::path>& given) {
  return routers_folders_from(given, find_install_root(), current_folder());
}

std::vector<fs::path> scenario_routers_folders_from(const std::optional<fs::path>& given, const fs::path& install_root,
                                                    const fs::path& current) {
  std::vector<fs::path> folders = routers_folders_from(given, install_root, current);
  const fs::path own = install_root / "routers";
  if (given && !same_folder(*given, own)) folders.push_back(own);
  return folders;
}

std::vector<fs::path> scenario_routers_folders(const std::optional<fs::path>& given) {
  return scenario_routers_folders_from(given, find_install_root(), current_folder());
}

std::vector<fs::path> content_folders_from(std::string_view own, std::string_view project, const fs::path& install_root,
                                           const fs::path& current) {
  std::vector<fs::path> folders;
  const fs::path installed = join(install_root, project);
  if (!current.empty()) {
    const fs::path here = current / files::path_from_utf8(own);
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(here, error)) && !same_folder(here, installed)) folders.push_back(here);
  }
  folders.push_back(installed);
  return folders;
}

std::vector<fs::path> addons_folders() {
  return content_folders_from("addons", ENGINE_ADDONS, find_install_root(), current_folder());
}

std::vector<fs::path> devices_folders() {
  return content_folders_from("devices", ENGINE_DEVICES, find_install_root(), current_folder());
}

std::string routers_folders_text(std::span<const fs::path> folders) {
  std::string text;
  for (const fs::path& folder : folders) {
    if (!text.empty()) text += " and ";
    text += files::path_text(folder);
  }
  return text;
}

void print_where(std::ostream& out, const fs::path& root, const fs::path& program, std::span<const fs::path> routers,
                 const fs::path& data) {
  auto line = [&out](std::string_view label, const fs::path& path) {
    out << fmt::format("{:16} {}{}\n", label, files::path_text(path), something_at(path) ? "" : MISSING);
  };
  fs::path installed_routers = root / "routers";
  line("korvex", root);
  line("programs", program);
  line("docs", root / "docs");
  line("start here", join(root, "docs/making-routers.md"));
  line("agent pack", root / "agent");
  line("routers", installed_routers);
  for (const fs::path& folder : routers) {
    if (!same_folder(folder, installed_routers)) line("your routers", folder);
  }
  line("kits", root / "kits");
  fs::path c_sdk = join(root, "sdk/c/korvex_guest.h");
  line("C/C++ SDK", something_at(c_sdk) ? c_sdk : join(root, "korvex-guest-c/include/korvex_guest.h"));
  fs::path csharp_sdk = join(root, "sdk/csharp/KorvexGuest.cs");
  line("C# SDK", something_at(csharp_sdk) ? csharp_sdk : join(root, "sdks/csharp/KorvexGuest.cs"));
  const std::string library = korvex_platform::module::library_file_name(GUEST_LIBRARY);
  const fs::path shipped = program / library;
  const fs::path built = (join(program, GUEST_LIBRARY_BUILT) / library).lexically_normal();
  line("guest SDK DLL", something_at(shipped) || !something_at(built) ? shipped : built);
  line("your data", data);
}

CommandResult run_where(std::ostream& out) {
  fs::path root = find_install_root();
  std::vector<fs::path> routers = routers_folders_from(std::nullopt, root, current_folder());
  print_where(out, root, current_exe_folder(), routers, files::user_data_folder().value_or(fs::path()));
  return korvex::ok();
}

}  // namespace korvex_cli
