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
using namespace godot::literals;

namespace {

Dictionary filter_to_dictionary(const korvex_core::SourceFilter& filter) {
  Dictionary d;
  // The mode is the key and the names are its value, so a filter that lets through only "floor"
  // becomes {"only": ["floor"]}. There is always exactly one key, and any mode other than only is
  // written as "except".
  d[filter.mode == korvex_core::SourceFilter::Mode::only ? "only" : "except"] = packed(filter.names);
  return d;
}

Dictionary anticheat_to_dictionary(const std::optional<km::AntiCheat>& anticheat) {
  Dictionary d;
  // No anticheat gives an empty Dictionary, so the game's "anticheat" key is there either way and
  // a reader checks whether it is empty.
  if (!anticheat) return d;
  d["name"_key] = gstr(anticheat->name);
  d["off_mode"_key] = gstr(anticheat->off_mode);
  d["processes"_key] = packed(anticheat->processes);
  d["modules"_key] = packed(anticheat->modules);
  return d;
}

// Sets a kind on every path, because launch_of in games.cpp turns a launch without one into an
// error. The "exe", "args", "url" and "error" keys must also keep the names that launch_of reads.
Dictionary launch_to_dictionary(const std::optional<hs::ResolvedLaunch>& resolved) {
  Dictionary d;
  if (!resolved) {
    d["kind"_key] = LAUNCH_NONE;
    return d;
  }
  // There is one handler for each kind of launch and no catch-all, so a new kind in ResolvedLaunch
  // stops the build here until it gets its own.
  std::visit(korvex_base::Overloaded{
                 [&](const hs::LaunchUrl& url) {
                   d["kind"_key] = LAUNCH_URL;
                   d["url"_key] = gstr(url.url);
                   // Describes the launch for the reader of the plan. start_game doesn't read it
                   // back, so changing it doesn't change what is started.
                   d["how"_key] = gstr(hs::launch_how(url));
                 },
                 [&](const hs::LaunchProgram& program) {
                   d["kind"_key] = LAUNCH_PROGRAM;
                   d["exe"_key] = gstr(program.exe);
                   d["args"_key] = packed(program.args);
                   d["how"_key] = gstr(hs::launch_how(program));
                 },
                 [&](const hs::LaunchError& error) {
                   d["kind"_key] = LAUNCH_ERROR;
                   d["error"_key] = gstr(error.error);
                 },
             },
             *resolved);
  return d;
}

}  // namespace

// Optional texts are written as "" and optional records as empty Dictionaries, so the set of keys
// is the same for every plan. plan_scenario and plan_draft add their own keys to the result.
Dictionary plan_view_to_dictionary(const hs::PlanView& view) {
  const kp::WorldPlan& plan = view.plan;
  Dictionary d;
  d["name"_key] = gstr(plan.name);
  d["description"_key] = gstr(plan.description);
  d["playable"_key] = plan.playable();
  d["problems"_key] = packed(plan.problems);
  d["world"_key] = gstr(plan.world.value_or(""));
  d["character"_key] = gstr(plan.character.value_or(""));
  d["wiring"_key] = packed(view.wiring);

  Array blocks;
  for (const auto& block : plan.blocks) {
    Dictionary b;
    b["instance"_key] = gstr(block.instance);
    b["block"_key] = gstr(block.block);
    b["name"_key] = gstr(block.name);
    b["kind"_key] = gstr(block.kind);
    b["router"_key] = gstr(block.router);
    b["actions"_key] = packed(block.actions);
    blocks.push_back(b);
  }
  d["blocks"_key] = blocks;

  Array games;
  // The two lists run in parallel: entry i of each describes the same game. The loop stops at the
  // end of the shorter one, so with 3 planned games and 2 views only the first 2 are written and
  // neither list is read past its end.
  for (size_t i = 0; i < plan.games.size() && i < view.games.size(); ++i) {
    const kp::PlannedGame& game = plan.games[i];
    const hs::PlannedGameView& shown = view.games[i];
    Dictionary g;
    g["router"_key] = gstr(game.router);
    g["name"_key] = gstr(game.name);
    g["protocol"_key] = game.protocol == km::Protocol::builtin ? "builtin" : "korvex";
    g["game_id"_key] = gstr(game.game_id);
    g["game_exe"_key] = gstr(game.game_exe.value_or(""));
    g["meters_per_unit"_key] = game.meters_per_unit;
    g["blocks"_key] = packed(game.blocks);
    g["screen"_key] = game.screen ? screen_to_dictionary(*game.screen) : Dictionary();
    g["steered"_key] = shown.steered;
    g["collision_source"_key] = gstr(game.collision_source.value_or(""));
    // The consumer and its filter come from one optional, so "collision_consumer" and
    // "collision_filter" are either both filled or both empty.
    g["collision_consumer"_key] = gstr(game.collision_consumer ? game.collision_consumer->instance : "");
    g["collision_filter"_key] =
        game.collision_consumer ? filter_to_dictionary(game.collision_consumer->filter) : Dictionary();
    g["collision_wait_for"_key] = gstr(game.collision_wait_for.value_or(""));
    g["entities_source"_key] = gstr(game.entities_source.value_or(""));
    g["anticheat"_key] = anticheat_to_dictionary(shown.anticheat);
    Dictionary settings;
    // Values are texts here whatever the setting holds, unlike the draft's settings, which keep
    // bools and numbers as such.
    for (const auto& [id, value] : game.settings) settings[gstr(id)] = gstr(value);
    g["settings"_key] = settings;
    g["launch"_key] = launch_to_dictionary(shown.launch);
    games.push_back(g);
  }
  d["games"_key] = games;
  return d;
}

}  // namespace korvex_godot::sessions
