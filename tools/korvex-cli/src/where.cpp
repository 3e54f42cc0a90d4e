// The install root, the routers folders and `where`. Nothing here fails: a
// path that can't be learned is empty, a folder that isn't there is shown as
// missing.
#include "korvex/cli/where.hpp"

#include <system_error>

#include <fmt/format.h>

#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/program.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;

constexpr std::string_view MISSING = "  (missing)";
// What marks the install root, and where it was looked for when it isn't found.
const fs::path INSTALL_ROOT_MARK = fs::path("godot") / "project.godot";
constexpr std::string_view ROOT_SOUGHT = "as a folder holding {} beside this program, in {} and in {}";
constexpr std::string_view PROGRAM_FOLDER_UNKNOWN = "beside this program, whose folder this system didn't tell";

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

std::optional<fs::path> install_root_beside(const fs::path& program_folder) {
  if (program_folder.empty()) return std::nullopt;
  fs::path parent = program_folder.parent_path();
  for (const fs::path& candidate : {parent, parent.parent_path()}) {
    if (candidate.empty()) continue;
    std::error_code error;
    if (fs::is_regular_file(candidate / INSTALL_ROOT_MARK, error)) return candidate;
  }
  return std::nullopt;
}

std::string install_root_sought(const fs::path& program_folder) {
  if (program_folder.empty()) return std::string(PROGRAM_FOLDER_UNKNOWN);
  const fs::path parent = program_folder.parent_path();
  return fmt::format(ROOT_SOUGHT, files::path_text(INSTALL_ROOT_MARK), files::path_text(parent),
                     files::path_text(parent.parent_path()));
}

fs::path find_install_root_from(const fs::path& program_folder, const fs::path& current) {
  return install_root_beside(program_folder).value_or(current);
}

fs::path find_install_root() { return find_install_root_from(current_exe_folder(), current_folder()); }

std::vector<korvex_core::games::SteamGame> steam_games_of(const std::optional<std::string>& steam_folder) {
  if (!steam_folder) return {};
  return korvex_core::games::steam_games(files::path_from_utf8(*steam_folder));
}

korvex_core::setup::ProgramFolders tool_folders() {
  return korvex_core::setup::ProgramFolders{find_install_root(), current_exe_folder(), {}};
}

korvex_core::setup::ProgramFolders setup_tool_folders() {
  const fs::path program = current_exe_folder();
  return korvex_core::setup::ProgramFolders{install_root_beside(program).value_or(fs::path()), program,
                                            install_root_sought(program)};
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
  line("guest SDK DLL", program / "korvex_guest_c.dll");
  line("your data", data);
}

CommandResult run_where(std::ostream& out) {
  fs::path root = find_install_root();
  std::vector<fs::path> routers = routers_folders_from(std::nullopt, root, current_folder());
  print_where(out, root, current_exe_folder(), routers, files::user_data_folder().value_or(fs::path()));
  return korvex::ok();
}

}  // namespace korvex_cli
