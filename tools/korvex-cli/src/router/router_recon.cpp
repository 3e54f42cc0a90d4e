// `router recon`: the looked-up style of options, the recon record, the Steam
// game whose install folder holds the recon folder, the existing router, and
// the text lines or the JSON object (members in key order).
#include "korvex/cli/router/router_recon.hpp"

#include <fmt/format.h>

#include "korvex/cli/router/looked_up.hpp"
#include "korvex/cli/router/router_new.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/base/text.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/tooling/recon/recon.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/records/json/writer.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/steam.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;
namespace games = korvex_core::games;
namespace text = korvex_base::text;

// Takes the path of a game's exe or folder and reports what a router for it would need to know,
// including whether one is already installed. The recon result feeds the Steam match, and the app
// id and exe name found so far form a plan that is looked up among the installed routers. Output
// comes last, so a missing operand or a failed recon leaves `out` untouched. Only those two end
// the command with a failure.
constexpr std::string_view EXPECTED_OPERAND = "expected the game's exe or folder";

// An empty list gives `none` as it stands; {"a", "b"} gives "a, b".
std::string joined_or(const std::vector<std::string>& names, std::string_view none) {
  return names.empty() ? std::string(none) : fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

// With no `steam_folder` the Steam search is skipped, so the plan carries no app id and the router
// lookup has only the exe name to go by.
CommandResult run_router_recon_with(Words args, const std::optional<std::string>& steam_folder, std::ostream& out) {
  if (!looked_up_operand(args)) return failure(std::string(EXPECTED_OPERAND));
  std::optional<fs::path> given_routers;
  if (auto routers = looked_up(args, "--routers")) given_routers = files::path_from_utf8(*routers);
  bool json = looked_up_flag(args, "--json");

  auto found = korvex_tooling::recon::recon_folder(files::path_from_utf8(args[0]));
  if (!found) return failure(found.error());

  std::optional<games::SteamGame> steam;
  if (steam_folder) {
    const std::string folder = files::path_text(found->folder);
    for (games::SteamGame& game : games::steam_games(files::path_from_utf8(*steam_folder))) {
      // The first install folder that contains the recon folder wins. The entry is moved from, so
      // the loop has to end right there.
      if (text::path_is_inside(folder, files::path_text(game.install_dir))) {
        steam = std::move(game);
        break;
      }
    }
  }

  NewRouterPlan plan;
  if (steam) plan.steam_app = steam->app_id;
  // Only the file name goes into the plan: `D:\Games\Cube\cube.exe` becomes `cube.exe`. A path
  // that ends in a separator has no file name and leaves the field unset.
  if (found->exe && found->exe->has_filename()) plan.game_exe = files::path_text(found->exe->filename());
  std::optional<ExistingRouter> existing;
  auto registry = korvex_core::registry::load_routers_folders(routers_folders(given_routers));
  // A registry that doesn't load isn't an error here; `existing` stays empty and the rest of the
  // report is still written.
  if (registry) existing = find_router_for_game(*registry, plan);

  if (json) {
    korvex_records::json::Writer w;
    auto strings = [&w](const std::vector<std::string>& list) {
      w.begin_array();
      for (const std::string& item : list) w.string(item);
      w.end_array();
    };
    w.begin_object();
    w.key("anti_cheat");
    strings(found->anti_cheat);
    w.key("engine");
    w.string(found->engine);
    w.key("exe");
    // Unknown values are written as null and their keys kept, so the object has the same members
    // for every game.
    found->exe ? w.string(files::path_text(*found->exe)) : w.null();
    w.key("exe_sha256");
    found->exe_sha256 ? w.string(*found->exe_sha256) : w.null();
    w.key("existing_router");
    existing ? w.string(existing->id) : w.null();
    w.key("folder");
    w.string(files::path_text(found->folder));
    w.key("kit");
    w.string(found->kit);
    w.key("loaders");
    strings(found->loaders);
    w.key("notes");
    strings(found->notes);
    w.key("steam_app");
    steam ? w.unsigned_integer(steam->app_id) : w.null();
    w.key("steam_build");
    steam ? w.string(steam->build_id) : w.null();
    w.end_object();
    out << w.take() << "\n";
    return korvex::ok();
  }

  out << "game:      " << files::path_text(found->folder) << "\n";
  // Unlike the JSON form, the text form drops the line of an unknown program, Steam game or build
  // hash.
  if (found->exe) out << "program:   " << files::path_text(*found->exe) << "\n";
  out << "engine:    " << found->engine << "\n";
  out << "kit:       " << found->kit << "\n";
  out << "anti-cheat: " << joined_or(found->anti_cheat, "none seen") << "\n";
  out << "loaders:   " << joined_or(found->loaders, "none installed") << "\n";
  if (steam) out << fmt::format("steam:     app {} ({}), build {}\n", steam->app_id, steam->name, steam->build_id);
  if (found->exe_sha256) out << fmt::format("build:     {}  (for tested_builds)\n", *found->exe_sha256);
  if (existing) {
    // The arguments are numbered because the router's id appears twice in the text.
    out << fmt::format(
        "router:    `{0}` already exists ({1}): improve it (`korvex-cli router get {0} --out <folder>`), don't make "
        "a second\n",
        existing->id, existing->reason);
  } else {
    out << "router:    none installed for it (check the content hub too)\n";
  }
  for (const std::string& note : found->notes) out << "note:      " << note << "\n";
  return korvex::ok();
}

CommandResult run_router_recon(Words args, std::ostream& out) {
  return run_router_recon_with(args, korvex_platform::steam_folder(), out);
}

}  // namespace korvex_cli
