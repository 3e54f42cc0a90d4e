/*
 * Plans the wiring of small scenarios against one made-up registry and compares the outcome as
 * text. Each case gives block uses and wires, which go into a Scenario; the planner turns it and
 * the registry into a plan, whose lines and problems are then formatted and compared in full,
 * order included. The registry is shared by the cases and only read, so what differs between them
 * is just the uses and wires.
 */
#include <gtest/gtest.h>

#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/wiring.hpp"
#include "support/manifest_builders.hpp"

namespace korvex_core::scenario {
namespace {

using testing::block;

// Files each manifest under its own id, the key a block use refers to. A second manifest with the
// same id would replace the first.
registry::RouterRegistry registry_of(std::vector<manifest::BlockManifest> blocks) {
  registry::RouterRegistry r;
  for (auto& b : blocks) r.blocks[b.id] = b;
  return r;
}

// Without an instance the use goes by its block id, which is why using `g.world` twice without one
// is a clash.
BlockUse use(std::string id, std::optional<std::string> instance = std::nullopt) {
  return BlockUse{.use = std::move(id), .instance = std::move(instance)};
}

std::vector<std::string> line_texts(const WiringPlan& plan) {
  std::vector<std::string> texts;
  for (const auto& line : plan.lines) texts.push_back(format_wiring_line(line));
  return texts;
}

struct Case {
  const char* name;
  std::vector<BlockUse> uses;
  std::vector<WireSpec> wires;
  // One line for each need that got a source, in the order of the uses and, within a use, of the
  // block's needs.
  std::vector<std::string> lines;
  // Problems with wires come before those with unmet needs.
  std::vector<std::string> problems;
};

TEST(PlanScenarioWiring, Cases) {
  // The first list of a block is what it gives, the second what it needs. The need `Bogus` of
  // `g.cam` leads to neither a line nor a problem in the case that uses it.
  auto registry = registry_of({
      block("g.world", "world", {"collision", "layer:color+depth"}),
      block("g.player", "character", {}, {"collision", "input", "layer"}),
      block("g.npcs", "npc_group", {"layer:color", "entities"}, {"pose"}),
      block("g.cam", "system", {}, {"layer:color", "steering", "Bogus"}),
      block("g.bare", "system", {"layer"}),
  });
  // A need without detail takes any detail: `layer` accepts layer:color+depth. A need with detail
  // wants exactly that one, so `layer:color` is met neither by layer:color+depth nor by plain
  // `layer`. [chosen] marks a source picked by a wire. A refused wire only adds a problem and the
  // need is filled as if it weren't there: in "wire checks" the wire from `ghost` fails, yet
  // `player` still gets `layer` from `world`. The port is checked before the target, so layer:X is
  // reported for its detail although `b` isn't in the scenario.
  const Case cases[] = {
      {"collision comes from the hub, not the world",
       {use("g.world", "world"), use("g.player", "player")},
       {},
       {"player collision <- Korvex (collision hub)", "player input <- Korvex",
        "player layer <- world (layer:color+depth)"},
       {}},
      {"a wire takes collision from the world",
       {use("g.world", "world"), use("g.player", "player")},
       {{"collision", "world", "player"}},
       {"player collision <- world (collision) [chosen]", "player input <- Korvex",
        "player layer <- world (layer:color+depth)"},
       {}},
      {"ambiguous and missing",
       {use("g.world", "world"), use("g.npcs", "npcs"), use("g.player", "player")},
       {},
       {"player collision <- Korvex (collision hub)", "player input <- Korvex"},
       {"`npcs` needs `pose`, but no block in the scenario gives it",
        "`player` needs `layer` and several blocks give it (world, npcs); pick one with a [[wire]]"}},
      {"a wire settles the ambiguity",
       {use("g.world", "world"), use("g.npcs", "npcs"), use("g.player", "player")},
       {{"layer", "world", "npcs"}, {"layer", "world", "player"}},
       {"player collision <- Korvex (collision hub)", "player input <- Korvex",
        "player layer <- world (layer:color+depth) [chosen]"},
       {"[[wire]]: `npcs` doesn't need `layer`", "`npcs` needs `pose`, but no block in the scenario gives it"}},
      {"detail must match exactly",
       {use("g.world", "world"), use("g.cam", "cam"), use("g.bare", "bare")},
       {},
       {"cam steering <- Korvex"},
       {"`cam` needs `layer:color`, but no block in the scenario gives it"}},
      {"used twice and not installed",
       {use("g.world"), use("g.world"), use("x.nope", "n")},
       {},
       {},
       {"`g.world` is used twice; give the second one an `instance = \"...\"` name",
        "no installed router has the block `x.nope` (is its router installed?)"}},
      {"wire checks",
       {use("g.world", "world"), use("g.player", "player")},
       {{"po:se", "world", "player"},
        {"pose", "korvex", "ghost"},
        {"pose", "korvex", "player"},
        {"input", "korvex", "player"},
        {"layer", "ghost", "player"},
        {"layer:color", "world", "player"}},
       {"player collision <- Korvex (collision hub)", "player input <- Korvex [chosen]",
        "player layer <- world (layer:color+depth)"},
       {"[[wire]] to `player`: unknown port type `po` in `po:se` (known: collision, pose, input, layer, audio, state, "
        "entities, events, steering)",
        "[[wire]] goes to `ghost`, which isn't in the scenario", "[[wire]]: `player` doesn't need `pose`",
        "[[wire]]: `ghost` doesn't give `layer` (or isn't in the scenario)",
        "[[wire]]: `player` doesn't need `layer:color`"}},
      {"host can't provide pose",
       {use("g.npcs", "npcs")},
       {{"pose", "korvex", "npcs"}},
       {},
       {"[[wire]]: Korvex can't provide `pose`", "`npcs` needs `pose`, but no block in the scenario gives it"}},
      {"later wire wins",
       {use("g.world", "world"), use("g.bare", "bare"), use("g.player", "player")},
       {{"layer", "world", "player"}, {"layer", "bare", "player"}},
       {"player collision <- Korvex (collision hub)", "player input <- Korvex",
        "player layer <- bare (layer) [chosen]"},
       {}},
      {"no block uses",
       {},
       {{"layer", "a", "b"}, {"layer:X", "a", "b"}},
       {},
       {"[[wire]] goes to `b`, which isn't in the scenario",
        "[[wire]] to `b`: port detail `X` in `layer:X` must be lowercase letters, digits, `_`, `+` or `-`"}},
  };
  // Neither comparison ends the loop, so one run shows the lines and the problems of every failing
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.block = c.uses;
    s.wire = c.wires;
    auto plan = plan_scenario_wiring(s, registry);
    EXPECT_EQ(line_texts(plan), c.lines);
    EXPECT_EQ(problem_texts(plan.problems), c.problems);
  }
}

}  // namespace
}  // namespace korvex_core::scenario
