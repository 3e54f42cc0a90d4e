// A plan view of korvex-host as engine values.
#include "sessions/plan_values.hpp"

#include <variant>

#include "korvex/base/overloaded.hpp"
#include "korvex/host/sessions/launch.hpp"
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

Dictionary anticheat_to_dictionary(const std::optional<km::AntiCheat>& anticheat) {
  Dictionary d;
  if (!anticheat) return d;
  d["name"] = gstr(anticheat->name);
  d["off_mode"] = gstr(anticheat->off_mode);
  d["processes"] = packed(anticheat->processes);
  d["modules"] = packed(anticheat->modules);
  return d;
}

Dictionary launch_to_dictionary(const std::optional<hs::ResolvedLaunch>& resolved) {
  Dictionary d;
  if (!resolved) {
    d["kind"] = LAUNCH_NONE;
    return d;
  }
  std::visit(korvex_base::Overloaded{
                 [&](const hs::LaunchUrl& url) {
                   d["kind"] = LAUNCH_URL;
                   d["url"] = gstr(url.url);
                   d["how"] = gstr(hs::launch_how(url));
                 },
                 [&](const hs::LaunchProgram& program) {
                   d["kind"] = LAUNCH_PROGRAM;
                   d["exe"] = gstr(program.exe);
                   d["args"] = packed(program.args);
                   d["how"] = gstr(hs::launch_how(program));
                 },
                 [&](const hs::LaunchError& error) {
                   d["kind"] = LAUNCH_ERROR;
                   d["error"] = gstr(error.error);
                 },
             },
             *resolved);
  return d;
}

}  // namespace

Dictionary plan_view_to_dictionary(const hs::PlanView& view) {
  const kp::WorldPlan& plan = view.plan;
  Dictionary d;
  d["name"] = gstr(plan.name);
  d["description"] = gstr(plan.description);
  d["playable"] = plan.playable();
  d["problems"] = packed(plan.problems);
  d["world"] = gstr(plan.world.value_or(""));
  d["character"] = gstr(plan.character.value_or(""));
  d["wiring"] = packed(view.wiring);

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

  Array games;
  for (size_t i = 0; i < plan.games.size() && i < view.games.size(); ++i) {
    const kp::PlannedGame& game = plan.games[i];
    const hs::PlannedGameView& shown = view.games[i];
    Dictionary g;
    g["router"] = gstr(game.router);
    g["name"] = gstr(game.name);
    g["protocol"] = game.protocol == km::Protocol::builtin ? "builtin" : "korvex";
    g["game_id"] = gstr(game.game_id);
    g["game_exe"] = gstr(game.game_exe.value_or(""));
    g["meters_per_unit"] = game.meters_per_unit;
    g["blocks"] = packed(game.blocks);
    g["screen"] = game.screen ? screen_to_dictionary(*game.screen) : Dictionary();
    g["steered"] = shown.steered;
    g["collision_source"] = gstr(game.collision_source.value_or(""));
    g["collision_consumer"] = gstr(game.collision_consumer ? game.collision_consumer->instance : "");
    g["collision_filter"] =
        game.collision_consumer ? filter_to_dictionary(game.collision_consumer->filter) : Dictionary();
    g["collision_wait_for"] = gstr(game.collision_wait_for.value_or(""));
    g["entities_source"] = gstr(game.entities_source.value_or(""));
    g["anticheat"] = anticheat_to_dictionary(shown.anticheat);
    Dictionary settings;
    for (const auto& [id, value] : game.settings) settings[gstr(id)] = gstr(value);
    g["settings"] = settings;
    g["launch"] = launch_to_dictionary(shown.launch);
    games.push_back(g);
  }
  d["games"] = games;
  return d;
}

}  // namespace korvex_godot::sessions
