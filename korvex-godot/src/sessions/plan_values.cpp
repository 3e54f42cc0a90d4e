// A world plan as engine values. Launch recipes are resolved here with the
// router's placeholders; the Steam libraries are scanned at most once per
// call, and only when a recipe uses the game's folder.
#include "sessions/plan_values.hpp"

#include <optional>
#include <variant>

#include "korvex/core/manifest/port.hpp"
#include "korvex/core/scenario/wiring.hpp"
#include "korvex/core/setup/placeholders_for.hpp"
#include "korvex/core/source_filter.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/host/sessions/launch.hpp"
#include "sessions/texts.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace kp = korvex_core::plan;
namespace km = korvex_core::manifest;
namespace hs = korvex_host::sessions;
using godot::Array;
using godot::Dictionary;

namespace {

Dictionary filter_to_dictionary(const korvex_core::SourceFilter& filter) {
  Dictionary d;
  d[filter.mode == korvex_core::SourceFilter::Mode::only ? "only" : "except"] = packed(filter.names);
  return d;
}

Dictionary anticheat_of(const korvex_core::registry::RouterRegistry& registry, const std::string& router_id) {
  Dictionary d;
  const km::RouterInfo* router = korvex_core::registry::find_installed_router(registry, router_id);
  if (!router || !router->anticheat) return d;
  d["name"] = gstr(router->anticheat->name);
  d["off_mode"] = gstr(router->anticheat->off_mode);
  d["processes"] = packed(router->anticheat->processes);
  d["modules"] = packed(router->anticheat->modules);
  return d;
}

Dictionary launch_to_dictionary(const hs::ResolvedLaunch& resolved) {
  Dictionary d;
  if (const auto* url = std::get_if<hs::LaunchUrl>(&resolved)) {
    d["kind"] = "url";
    d["url"] = gstr(url->url);
    d["how"] = gstr(hs::launch_how(*url));
  } else if (const auto* program = std::get_if<hs::LaunchProgram>(&resolved)) {
    d["kind"] = "program";
    d["exe"] = gstr(program->exe);
    d["args"] = packed(program->args);
    d["how"] = gstr(hs::launch_how(*program));
  } else {
    d["kind"] = "error";
    d["error"] = gstr(std::get<hs::LaunchError>(resolved).error);
  }
  return d;
}

bool steered(const kp::WorldPlan& plan, const kp::PlannedGame& game) {
  for (const auto& line : plan.wiring.lines) {
    if (line.port.kind != km::PortKind::steering) continue;
    for (const std::string& instance : game.blocks)
      if (instance == line.instance) return true;
  }
  return false;
}

}  // namespace

Dictionary world_plan_to_dictionary(const kp::WorldPlan& plan, const korvex_core::registry::RouterRegistry& registry,
                                    std::string_view routers_dir, std::string_view tools_dir) {
  const auto program = hs::program_folders(routers_dir, tools_dir);
  Dictionary d;
  d["name"] = gstr(plan.name);
  d["description"] = gstr(plan.description);
  d["playable"] = plan.playable();
  d["problems"] = packed(plan.problems);
  d["world"] = gstr(plan.world.value_or(""));
  d["character"] = gstr(plan.character.value_or(""));

  std::vector<std::string> wiring;
  for (const auto& line : plan.wiring.lines) wiring.push_back(korvex_core::scenario::format_wiring_line(line));
  for (const auto& source : plan.collision_sources)
    wiring.push_back(texts::collision_source_line(source.instance, source.source));
  for (const auto& consumer : plan.collision_consumers)
    wiring.push_back(
        texts::collision_consumer_line(consumer.instance, korvex_core::collision_filter_text(consumer.filter)));
  for (const auto& source : plan.entity_sources)
    wiring.push_back(texts::entity_source_line(source.instance, source.source));
  d["wiring"] = packed(wiring);

  Array blocks;
  for (const auto& block : plan.blocks) {
    Dictionary b;
    b["instance"] = gstr(block.instance);
    b["block"] = gstr(block.block);
    b["name"] = gstr(block.name);
    b["kind"] = gstr(block.kind);
    b["router"] = gstr(block.router);
    b["actions"] = packed(block.actions);
    blocks.push_back(b);
  }
  d["blocks"] = blocks;

  std::optional<std::vector<korvex_core::games::SteamGame>> steam;  // scanned once, when first needed
  Array games;
  for (const auto& game : plan.games) {
    Dictionary g;
    g["router"] = gstr(game.router);
    g["name"] = gstr(game.name);
    g["protocol"] = game.protocol == km::Protocol::builtin ? "builtin" : "korvex";
    g["game_id"] = gstr(game.game_id);
    g["game_exe"] = gstr(game.game_exe.value_or(""));
    g["meters_per_unit"] = game.meters_per_unit;
    g["blocks"] = packed(game.blocks);
    g["screen"] = game.screen ? screen_to_dictionary(*game.screen) : Dictionary();
    g["steered"] = steered(plan, game);
    g["collision_source"] = gstr(game.collision_source.value_or(""));
    g["collision_consumer"] = gstr(game.collision_consumer ? game.collision_consumer->instance : "");
    g["collision_filter"] =
        game.collision_consumer ? filter_to_dictionary(game.collision_consumer->filter) : Dictionary();
    g["collision_wait_for"] = gstr(game.collision_wait_for.value_or(""));
    g["entities_source"] = gstr(game.entities_source.value_or(""));
    g["anticheat"] = anticheat_of(registry, game.router);
    Dictionary settings;
    for (const auto& [id, value] : game.settings) settings[gstr(id)] = gstr(value);
    g["settings"] = settings;
    if (!game.launch) {
      Dictionary none;
      none["kind"] = "none";
      g["launch"] = none;
    } else {
      korvex_core::setup::Placeholders holders;
      if (hs::launch_uses_game(*game.launch)) {
        if (!steam) steam = hs::this_pc_steam_games();
        holders = korvex_core::setup::placeholders_for(program, registry, game.router, *steam);
      } else {
        holders = korvex_core::setup::Placeholders::make(program, registry, game.router, "");
      }
      g["launch"] = launch_to_dictionary(hs::resolve_launch(*game.launch, holders));
    }
    games.push_back(g);
  }
  d["games"] = games;
  return d;
}

}  // namespace korvex_godot::sessions
