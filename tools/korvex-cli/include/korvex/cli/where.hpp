// Where Korvex's folders are: the program folder, the install root (a
// release's folder, or the top of a source tree two levels above the build
// output), the routers folders that router commands read, and the `where`
// command that prints them all.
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

// The install root: the program folder's parent, else its grandparent, that
// holds godot/project.godot as a regular file; else the current folder (empty
// when even that can't be learned).
fs::path find_install_root();
fs::path find_install_root_from(const fs::path& program_folder, const fs::path& current_folder);
// The install root beside the program folder only; none when neither holds it.
std::optional<fs::path> install_root_beside(const fs::path& program_folder);
// Where install_root_beside looks, said for an error.
std::string install_root_sought(const fs::path& program_folder);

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
