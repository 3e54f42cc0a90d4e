// Where Korvex's folders are: the program folder, the install root (a
// release's folder one above its bin/, or the top of a source tree a few
// levels above the build output), the routers folders that router commands
// read, and the `where` command that prints them all.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/setup/placeholders.hpp"

namespace korvex_cli {

namespace fs = std::filesystem;

// The folder of the running program; empty when it can't be learned.
fs::path current_exe_folder();

// The install root: the nearest of the program folder's parent and the
// folders above it (five at most) that holds godot/project.godot as a
// regular file; else the current folder (empty when even that can't be
// learned).
fs::path find_install_root();
fs::path find_install_root_from(const fs::path& program_folder, const fs::path& current_folder);
// The folders looked at, nearest first.
std::vector<fs::path> install_root_candidates(const fs::path& program_folder);
// The install root above the program folder only; none when none holds it.
std::optional<fs::path> install_root_beside(const fs::path& program_folder);
// Where install_root_beside looks, said for an error.
std::string install_root_sought(const fs::path& program_folder);

// Puts another install root in place of the one found, for as long as it
// lives: tests run the commands in-process against a Korvex of their own.
class ScopedInstallRoot {
 public:
  explicit ScopedInstallRoot(fs::path root);
  ~ScopedInstallRoot();
  ScopedInstallRoot(const ScopedInstallRoot&) = delete;
  ScopedInstallRoot& operator=(const ScopedInstallRoot&) = delete;

 private:
  std::optional<fs::path> previous_;
};

// The install root ("{korvex}") and the program folder ("{tools}").
korvex_core::setup::ProgramFolders tool_folders();
// The same for setting a game up, which changes the game's folder: the
// install root only beside the program, never the current folder (empty
// when it isn't there, and a setup step naming "{korvex}" then says where it
// was looked for).
korvex_core::setup::ProgramFolders setup_tool_folders();

// The folders router commands read: the --routers folder alone; else the
// current folder's routers (when it is a real folder and not the install
// root's) followed by the install root's routers.
std::vector<fs::path> routers_folders(const std::optional<fs::path>& given);
std::vector<fs::path> routers_folders_from(const std::optional<fs::path>& given, const fs::path& install_root,
                                           const fs::path& current_folder);

// The folders a scenario is planned with: routers_folders, and after a
// --routers folder Korvex's own (the install root's routers) as well, unless
// that is the folder given: a scenario always has Korvex's playground.
std::vector<fs::path> scenario_routers_folders(const std::optional<fs::path>& given);
std::vector<fs::path> scenario_routers_folders_from(const std::optional<fs::path>& given, const fs::path& install_root,
                                                    const fs::path& current_folder);

// Where a scenario's addons and device types are looked for: the current
// folder's `own` folder (addons, devices) when it is a real folder, then the
// engine project's (`project` below the install root: godot/addons_dev, the
// folder its addon runner reads, and godot/devices).
std::vector<fs::path> content_folders_from(std::string_view own, std::string_view project, const fs::path& install_root,
                                           const fs::path& current_folder);
std::vector<fs::path> addons_folders();
std::vector<fs::path> devices_folders();

// Whether two paths name one folder: their canonical forms when both resolve,
// else the paths as given, compared part by part (either slash, a trailing
// separator ignored, letters exactly).
bool same_folder(const fs::path& a, const fs::path& b);

// The installed Steam games of the Steam folder's libraries; none without a
// Steam folder.
std::vector<korvex_core::games::SteamGame> steam_games_of(const std::optional<std::string>& steam_folder);

// The folders as display text joined with " and ".
std::string routers_folders_text(std::span<const fs::path> folders);

// The `where` lines for the given folders; `data` is the user data folder.
void print_where(std::ostream& out, const fs::path& install_root, const fs::path& program_folder,
                 std::span<const fs::path> routers, const fs::path& data);

// The `where` command: its arguments are ignored; it always succeeds.
CommandResult run_where(std::ostream& out);

}  // namespace korvex_cli
