// The games list (detection from games.hpp, setup journals, this PC's
// compatibility reports), crash reporters, closing and finding processes,
// starting a launch through the shell, and setup and undo through the setup
// runner (an undo in the game's folder detection finds).
#include "korvex/host/sessions/my_games.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "korvex/content/hub/compat.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/core/setup/setup_router.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/host/sessions/compat.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_host::sessions {

namespace fs = std::filesystem;
namespace kg = korvex_core::games;
namespace kr = korvex_core::registry;
namespace ks = korvex_core::setup;
namespace wp = korvex_platform::process;

namespace {

// The shell's answer is waited for this long; a later one is dropped.
constexpr std::chrono::milliseconds SHELL_WAIT{500};

std::string close_game_first(std::string_view game_exe) {
  return fmt::format("close the game first ({} is running)", game_exe);
}
std::string pid_out_of_range(int64_t pid) {
  return fmt::format("{} isn't a process id (they run from 1 to 4294967295)", pid);
}
std::string couldnt_undo_everything(std::string_view failures) {
  return fmt::format("couldn't undo everything: {}", failures);
}

// The installed routers, or none when the folder doesn't load.
kr::RouterRegistry routers_or_none(std::string_view routers_dir) {
  auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
  return loaded ? std::move(*loaded) : kr::RouterRegistry{};
}

// Whether the router's setup journal is on disk; ids that can't name a
// folder have none.
bool journal_exists(std::string_view router_id) {
  // Each step that fails means no journal, so the caller simply shows no undo. The file check
  // takes an error code for the same reason: an unreadable folder gives false and doesn't throw.
  auto root = ks::setup_dir();
  if (!root) return false;
  auto folder = ks::router_setup_folder(*root, router_id);
  if (!folder) return false;
  std::error_code error;
  return fs::is_regular_file(*folder / ks::JOURNAL_FILE, error);
}

}  // namespace

// Makes one row for each detected game, in the order detection gives them. The registry, the
// locations and the compatibility reports are read once before the loop and shared by the rows. A
// routers folder that doesn't load still gives a list, made with an empty registry.
std::vector<GameRow> list_games(std::string_view routers_dir, std::string_view tools_dir) {
  kr::RouterRegistry registry = routers_or_none(routers_dir);
  GameLocations where = game_locations(routers_dir, tools_dir);
  const auto reports = korvex_content::hub::read_reports(korvex_content::hub::compat_reports_path());
  std::vector<GameRow> rows;
  for (const ks::MyGame& game : detect_games(registry, where)) {
    // Null when the game has no router or its router isn't among the installed ones, so each use
    // below must allow for that.
    const korvex_core::manifest::RouterInfo* router =
        game.router ? kr::find_installed_router(registry, *game.router) : nullptr;
    GameRow row;
    row.name = game.name;
    row.router = game.router.value_or("");
    row.game_exe = router && router->game_exe ? *router->game_exe : "";
    // The app id is passed on only for games found through Steam; 0 marks the others.
    row.steam_app = game.found_by == kg::FoundBy::Steam ? game.app_id : 0;
    row.location = game.location;
    row.status = ks::status_word(game.status.kind);
    // Detail and requirements each belong to one status and stay empty for the rest, so a row
    // never shows a mismatch text beside another status.
    if (game.status.kind == ks::GameStatusKind::VersionMismatch) row.detail = game.status.mismatch;
    if (game.status.kind == ks::GameStatusKind::NeedsModLoader) row.requirements = game.status.missing;
    // Undo hangs on the journal on disk and not on the status, so a setup can still be undone when
    // detection now reports the game differently.
    row.can_undo = game.router ? journal_exists(*game.router) : false;
    row.compat = compat_text(router, where.steam_games, game, reports);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Looks for the router's game through the same detection as the games list and narrows the search
// to its folder.
std::vector<wp::CrashReporter> crash_reporters(std::string_view router, std::string_view routers_dir,
                                               std::string_view tools_dir) {
  kr::RouterRegistry registry = routers_or_none(routers_dir);
  auto games = detect_games(registry, game_locations(routers_dir, tools_dir));
  std::optional<std::string> folder;
  const ks::MyGame* game = game_of_router(games, router);
  if (game && game->location) folder = korvex_platform::files::path_text(kg::folder_of_location(*game->location));
  // The view points into the local folder text, which therefore has to live until the search
  // returns. With no detected game or no known location the search gets no folder.
  return wp::find_by_names(folder ? std::optional<std::string_view>(*folder) : std::nullopt);
}

// The range check must stay ahead of the cast to 32 bits: 4294967300 would become 4 and end a
// process nobody asked for. Zero and negative ids are refused by the same check.
korvex::Result<void, std::string> close_process(std::int64_t pid) {
  // An id past 32 bits would otherwise end whatever process its low bits name.
  if (pid < 1 || pid > int64_t(UINT32_MAX)) return korvex::Err{pid_out_of_range(pid)};
  auto ended = wp::terminate(uint32_t(pid));
  if (!ended) return korvex::Err{ended.error().text()};
  return korvex::ok();
}

// A process search that fails reads as not running, the same as one that finds nothing.
bool is_running(std::string_view exe) {
  auto pids = wp::find_by_exe_name(exe);
  return pids && !pids->empty();
}

// Handles the three results resolve_launch can give: a program with its arguments, a URL without
// any, or an error that is handed back and starts nothing. The shell is given at most SHELL_WAIT
// to answer.
korvex::Result<void, std::string> start_game(const ResolvedLaunch& launch) {
  std::string target;
  std::vector<std::string> args;
  if (const auto* program = std::get_if<LaunchProgram>(&launch)) {
    target = program->exe;
    args = program->args;
  } else if (const auto* url = std::get_if<LaunchUrl>(&launch)) {
    target = url->url;
  } else {
    const std::string& error = std::get<LaunchError>(launch).error;
    // An error with an empty text means there is nothing to start and nothing to tell, so it
    // counts as success.
    if (error.empty()) return korvex::ok();
    return korvex::Err{error};
  }
  auto started = wp::shell_start(target, args, SHELL_WAIT);
  if (!started) return korvex::Err{std::move(started).error()};
  return korvex::ok();
}

// Unlike the games list, setup stops when the routers folder doesn't load, because it can't go on
// without knowing the router. The notes pointer is handed to setup_router as it is.
korvex::Result<void, std::string> setup_game(std::string_view router, std::string_view routers_dir,
                                             std::string_view tools_dir, std::vector<std::string>* notes) {
  auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
  if (!loaded) return korvex::Err{std::move(loaded).error()};
  const kr::RouterRegistry& registry = *loaded;
  // The check comes before setup starts, so a running game is reported while nothing has been
  // changed yet. A router that isn't installed or names no game exe skips it, and setup_router
  // deals with the id.
  if (const auto* info = kr::find_installed_router(registry, router); info && info->game_exe) {
    if (is_running(*info->game_exe)) return korvex::Err{close_game_first(*info->game_exe)};
  }
  GameLocations where = game_locations(routers_dir, tools_dir);
  auto root = ks::setup_dir();
  if (!root) return korvex::Err{std::move(root).error()};
  auto expand = [&](std::string_view text) { return ks::expand_program_folders(where.program, text); };
  auto done = ks::setup_router(registry, std::string(router), where.steam_games, expand, where.program, *root, notes);
  if (!done) return korvex::Err{std::move(done).error()};
  return korvex::ok();
}

// The routers folder is read only inside the game lookup, so an undo that never asks for the
// game's folder doesn't depend on it. Unlike setup_game, this makes no check for a running game.
korvex::Result<void, std::string> undo_setup(std::string_view router, std::string_view routers_dir,
                                             std::string_view tools_dir) {
  const std::string id(router);
  // An id that can't name a folder has no journal: it is refused before any
  // path is made from it.
  if (!korvex_platform::files::join_name(fs::path("."), id)) return korvex::Err{ks::no_journal_text(id)};
  // Without a setup folder there can be no journal, so the answer is the same as for an id that
  // has none.
  auto root = ks::setup_dir();
  if (!root) return korvex::Err{ks::no_journal_text(id)};
  // The game's folder, looked for once a journal is found.
  auto game = [&]() -> korvex::Result<fs::path, std::string> {
    auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
    if (!loaded) return korvex::Err{std::move(loaded).error()};
    GameLocations where = game_locations(routers_dir, tools_dir);
    auto expand = [&](std::string_view text) { return ks::expand_program_folders(where.program, text); };
    return ks::detected_game_folder(*loaded, id, where.steam_games, expand);
  };
  // An error here is that of the undo as a whole and is returned unchanged. A value is the list of
  // single failures: an empty list is full success, and a filled one is reported below as an undo
  // that was only partly done.
  auto failures = ks::undo(id, *root, game);
  if (!failures) return korvex::Err{std::move(failures).error()};
  if (failures->empty()) return korvex::ok();
  std::string joined;
  for (const std::string& failure : *failures) {
    // The separator goes in front of each failure but the first, so two failures read "a; b" with
    // nothing trailing.
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  return korvex::Err{couldnt_undo_everything(joined)};
}

}  // namespace korvex_host::sessions
