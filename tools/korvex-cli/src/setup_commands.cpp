// `setup` and `my-games`: the routers of the routers folders, the Steam games
// and the tool folders handed to the core's setup (and its undo, which finds
// the game the same way) and games lists.
#include "korvex/cli/setup_commands.hpp"

#include <fmt/format.h>

#include "korvex/cli/where.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/setup_router.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/files/steam.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;
namespace games = korvex_core::games;
namespace setup = korvex_core::setup;

constexpr std::string_view EXPECTED_ROUTER_ID = "expected a router id, e.g. `vein`";

games::PathExpander expander_for(const setup::ProgramFolders& program) {
  return [program](std::string_view text) { return setup::expand_program_folders(program, text); };
}

// A failure's text with the run's notes after it, one line each.
std::string with_notes(const std::string& error, const std::vector<std::string>& notes) {
  std::string text = error;
  for (const std::string& note : notes) text += "\n" + note;
  return text;
}

}  // namespace

CommandResult run_setup_with(Words args, const std::optional<std::string>& steam_folder, std::ostream& out) {
  bool undo = false;
  std::optional<fs::path> routers;
  std::optional<std::string> router_id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--undo") {
      undo = true;
    } else if (args[i] == "--routers") {
      if (i + 1 >= args.size()) return failure(std::string(ROUTERS_NEEDS_FOLDER));
      routers = files::path_from_utf8(args[++i]);
    } else if (!router_id) {
      router_id = args[i];
    } else {
      return failure(unexpected_argument(args[i]));
    }
  }
  if (!router_id) return failure(std::string(EXPECTED_ROUTER_ID));

  if (undo) {
    auto root = setup::setup_dir();
    if (!root) return failure(root.error());
    // Undo acts in the game's folder the router's detection finds, looked
    // for once there is a journal; a running game isn't looked for.
    auto game = [&]() -> korvex::Result<fs::path, std::string> {
      auto registry = korvex_core::registry::load_routers_folders(routers_folders(routers));
      if (!registry) return korvex::Err{std::move(registry).error()};
      setup::ProgramFolders program = setup_tool_folders();
      return setup::detected_game_folder(*registry, *router_id, steam_games_of(steam_folder), expander_for(program));
    };
    auto left = setup::undo(*router_id, *root, game);
    if (!left) return failure(left.error());
    if (!left->empty()) return failure(fmt::format("couldn't undo everything:\n  {}", fmt::join(*left, "\n  ")));
    out << fmt::format("Undid Korvex's setup of `{}`\n", *router_id);
    return korvex::ok();
  }

  std::vector<fs::path> folders = routers_folders(routers);
  auto registry = korvex_core::registry::load_routers_folders(folders);
  if (!registry) return failure(registry.error());
  const auto* router = korvex_core::registry::find_installed_router(*registry, *router_id);
  if (router != nullptr && router->game_exe) {
    auto running = korvex_platform::process::find_by_exe_name(*router->game_exe);
    if (running && !running->empty())
      return failure(fmt::format("{} is running; close the game first", *router->game_exe));
  }
  std::vector<games::SteamGame> steam = steam_games_of(steam_folder);
  setup::ProgramFolders program = setup_tool_folders();
  auto root = setup::setup_dir();
  if (!root) return failure(root.error());
  // What the run tells beside its result (a journal set aside on the way)
  // follows the command's own line: its error's, in the error's text, so
  // that nothing is printed before a failure, or the "Set up" line.
  std::vector<std::string> notes;
  auto changes = setup::setup_router(*registry, *router_id, steam, expander_for(program), program, *root, &notes);
  if (!changes) return failure(with_notes(changes.error(), notes));
  auto journal_folder = files::join_name(*root, *router_id);
  fs::path shown = journal_folder ? *journal_folder : *root / files::path_from_utf8(*router_id);
  out << fmt::format("Set up `{}` ({} changes journaled in {})\n", *router_id, *changes, files::path_text(shown));
  for (const std::string& note : notes) out << note << "\n";
  return korvex::ok();
}

CommandResult run_my_games_with(Words args, const std::optional<std::string>& steam_folder, std::ostream& out) {
  std::optional<fs::path> routers;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--routers") {
      if (i + 1 >= args.size()) return failure(std::string(ROUTERS_NEEDS_FOLDER));
      routers = files::path_from_utf8(args[++i]);
    } else {
      return failure(unexpected_argument(args[i]));
    }
  }
  std::vector<fs::path> folders = routers_folders(routers);
  auto registry = korvex_core::registry::load_routers_folders(folders);
  if (!registry) return failure(registry.error());
  std::vector<games::SteamGame> steam = steam_games_of(steam_folder);
  if (!steam_folder) {
    out << "Steam: not found\n";
  } else {
    out << fmt::format("Steam: {} ({} apps)\n", *steam_folder, steam.size());
  }
  setup::ProgramFolders program = tool_folders();
  for (const setup::MyGame& game : setup::my_games(*registry, steam, program, expander_for(program))) {
    std::string router = game.router ? fmt::format("router `{}`", *game.router) : std::string();
    std::string detail;
    if (game.status.kind == setup::GameStatusKind::VersionMismatch) detail = fmt::format(" ({})", game.status.mismatch);
    out << fmt::format("  {:28} {:18} {}{}\n", game.name, setup::status_word(game.status.kind), router, detail);
  }
  return korvex::ok();
}

CommandResult run_setup_command(Words args, std::ostream& out) {
  return run_setup_with(args, korvex_platform::steam_folder(), out);
}

CommandResult run_my_games(Words args, std::ostream& out) {
  return run_my_games_with(args, korvex_platform::steam_folder(), out);
}

}  // namespace korvex_cli
