// Games on this PC (list_games, crash_reporters, close_process, is_running),
// starting a game (start_game), setup and undo (setup_game, undo_setup) and
// compatibility reports (report_compat): detection comes from korvex-host,
// setup from the setup runner, processes from the platform layer; this file
// only turns their results into engine values.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <system_error>

#include "korvex/content/hub/compat.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/core/setup/setup_router.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/win/files.hpp"
#include "korvex/win/process.hpp"
#include "sessions/sessions.hpp"
#include "sessions/texts.hpp"
#include "sessions/values.hpp"
#include "sessions/compat.hpp"

namespace korvex_godot::sessions {

namespace fs = std::filesystem;
namespace kg = korvex_core::games;
namespace kr = korvex_core::registry;
namespace ks = korvex_core::setup;
namespace hs = korvex_host::sessions;
namespace wp = korvex_win::process;
using godot::Variant;

namespace {

// The shell's answer is waited for this long; a later one is dropped.
constexpr std::chrono::milliseconds SHELL_WAIT{500};

// The installed routers, or none when the folder doesn't load.
kr::RouterRegistry routers_or_none(const String& routers_dir) {
  auto loaded = kr::load_installed_routers(path_of(routers_dir));
  return loaded ? std::move(*loaded) : kr::RouterRegistry{};
}

Dictionary requirement_dictionary(const ks::MissingRequirement& requirement) {
  Dictionary d;
  d["name"] = gstr(requirement.name);
  d["guide"] = gstr(requirement.guide);
  d["url"] = gstr(requirement.url.value_or(""));
  return d;
}

// Whether the router's setup journal is on disk; ids that can't name a
// folder have none.
bool journal_exists(std::string_view router_id) {
  auto root = ks::setup_dir();
  if (!root) return false;
  auto folder = ks::router_setup_folder(*root, router_id);
  if (!folder) return false;
  std::error_code error;
  return fs::is_regular_file(*folder / ks::JOURNAL_FILE, error);
}

}  // namespace

Array list_games(const String& routers_dir, const String& tools_dir) {
  kr::RouterRegistry registry = routers_or_none(routers_dir);
  hs::GameLocations where = hs::game_locations(routers_dir.utf8(), tools_dir.utf8());
  const auto reports = korvex_content::hub::read_reports(korvex_content::hub::compat_reports_path());
  Array games;
  for (const kg::MyGame& game : hs::detect_games(registry, where)) {
    const korvex_core::manifest::RouterInfo* router =
        game.router ? kr::find_installed_router(registry, *game.router) : nullptr;
    Array requirements;
    if (game.status.kind == kg::GameStatusKind::NeedsModLoader)
      for (const auto& missing : game.status.missing) requirements.push_back(requirement_dictionary(missing));
    Dictionary d;
    d["name"] = gstr(game.name);
    d["router"] = gstr(game.router.value_or(""));
    d["game_exe"] = gstr(router && router->game_exe ? *router->game_exe : "");
    d["steam_app"] = int64_t(game.found_by == kg::FoundBy::Steam ? game.app_id : 0);
    d["location"] = game.location ? path_string(*game.location) : String();
    d["status"] = gstr(kg::status_word(game.status.kind));
    d["detail"] = gstr(game.status.kind == kg::GameStatusKind::VersionMismatch ? game.status.mismatch : "");
    d["requirements"] = requirements;
    d["can_undo"] = game.router ? journal_exists(*game.router) : false;
    d["compat"] = gstr(compat_text(router, where.steam_games, game, reports));
    games.push_back(d);
  }
  return games;
}

Array crash_reporters(const String& router, const String& routers_dir, const String& tools_dir) {
  kr::RouterRegistry registry = routers_or_none(routers_dir);
  auto games = hs::detect_games(registry, hs::game_locations(routers_dir.utf8(), tools_dir.utf8()));
  std::optional<std::string> folder;
  const kg::MyGame* game = hs::game_of_router(games, router.utf8());
  if (game && game->location) folder = korvex_win::files::path_text(kg::folder_of_location(*game->location));
  Array found;
  for (const wp::CrashReporter& reporter :
       wp::find_by_names(folder ? std::optional<std::string_view>(*folder) : std::nullopt)) {
    Dictionary d;
    d["pid"] = int64_t(reporter.pid);
    d["exe"] = gstr(reporter.exe);
    d["path"] = gstr(reporter.path.value_or(""));
    found.push_back(d);
  }
  return found;
}

String close_process(int64_t pid) {
  // The engine's int is wider than a process id: an id outside the 32-bit
  // range would otherwise end whichever process its low bits name.
  if (pid < 1 || pid > int64_t(UINT32_MAX)) return gstr(texts::pid_out_of_range(pid));
  auto ended = wp::terminate(uint32_t(pid));
  return ended ? String() : gstr(ended.error().text());
}

bool is_running(const String& exe) {
  auto pids = wp::find_by_exe_name(exe.utf8());
  return pids && !pids->empty();
}

String start_game(const Dictionary& launch) {
  const std::string kind = text_at(launch, "kind");
  std::string target;
  std::vector<std::string> args;
  if (kind == "program") {
    if (launch.has("args")) args = texts_of(launch.get("args", Variant()));
    target = text_at(launch, "exe");
  } else if (kind == "url") {
    target = text_at(launch, "url");
  } else {
    return gstr(text_at(launch, "error"));
  }
  auto started = wp::shell_start(target, args, SHELL_WAIT);
  return started ? String() : gstr(started.error());
}

String setup_game(const String& router, const String& routers_dir, const String& tools_dir) {
  auto loaded = kr::load_installed_routers(path_of(routers_dir));
  if (!loaded) return gstr(loaded.error());
  const kr::RouterRegistry& registry = *loaded;
  const std::string id = router.utf8();
  if (const auto* info = kr::find_installed_router(registry, id); info && info->game_exe) {
    auto running = wp::find_by_exe_name(*info->game_exe);
    if (running && !running->empty()) return gstr(texts::close_game_first(*info->game_exe));
  }
  hs::GameLocations where = hs::game_locations(routers_dir.utf8(), tools_dir.utf8());
  auto root = ks::setup_dir();
  if (!root) return gstr(root.error());
  auto expand = [&](std::string_view text) { return ks::expand_program_folders(where.program, text); };
  auto done = ks::setup_router(registry, id, where.steam_games, expand, where.program, *root);
  return done ? String() : gstr(done.error());
}

String undo_setup(const String& router) {
  const std::string id = router.utf8();
  // An id that can't name a folder has no journal: it is refused before any
  // path is made from it.
  if (!korvex_win::files::join_name(fs::path("."), id)) return gstr(ks::no_journal_text(id));
  auto root = ks::setup_dir();
  if (!root) return gstr(ks::no_journal_text(id));
  auto failures = ks::undo(id, *root);
  if (!failures) return gstr(failures.error());
  if (failures->empty()) return String();
  std::string joined;
  for (const std::string& failure : *failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  return gstr(texts::couldnt_undo_everything(joined));
}

}  // namespace korvex_godot::sessions
