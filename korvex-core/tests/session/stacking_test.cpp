// Stacking piles: the top's blocks kept as they are, lower blocks merged,
// renamed past clashes or left out with their wires, addons added once, and
// every note and problem worded for the player.
#include "korvex/core/session/stacking.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "support/manifest_builders.hpp"

namespace korvex_core::session {
namespace {

using scenario::BlockUse;
using scenario::DeviceUse;
using scenario::Scenario;
using scenario::WireSpec;
using testing::block;

// Two routers: Vein with a World, a Character and a group; Arc with its own
// World, Character and a drone group that needs the host's input.
registry::RouterRegistry stack_registry() {
  // In `block`, the list after the kind holds the ports a block gives and the last one those it
  // needs. Both Worlds give `collision`, which the two Characters and the drone need; the drone
  // needs `input` as well, which wires bring from `korvex`.
  registry::RouterRegistry r;
  manifest::RouterManifest vein = testing::valid_router("vein");
  vein.router.name = "Vein";
  auto world = block("vein.world", "world", {"collision"});
  // The display names differ from the ids on purpose, so the expected messages show which one is
  // used: "Vein City (Vein)" is the block's name followed by its router's name.
  world.name = "Vein City";
  auto hero = block("vein.hero", "character", {}, {"collision"});
  hero.name = "Hero";
  vein.block = {world, hero, block("vein.npcs", "npc_group")};

  manifest::RouterManifest arc = testing::valid_router("arc");
  arc.router.name = "Arc";
  auto cab = block("arc.cab", "world", {"collision"});
  cab.name = "Cabinet";
  auto racer = block("arc.racer", "character", {}, {"collision"});
  racer.name = "Racer";
  arc.block = {cab, racer, block("arc.drone", "npc_group", {}, {"collision", "input"})};

  // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
  // returns one.
  for (auto* m : {&vein, &arc}) EXPECT_TRUE(registry::add_installed_router(r, *m).has_value());
  return r;
}

// Without an instance a block goes by its own id, and wires name it that way, as in `from =
// "vein.world"`.
BlockUse use(std::string id, std::optional<std::string> instance = std::nullopt) {
  return BlockUse{.use = std::move(id), .instance = std::move(instance)};
}

// The lock that matters for stacking is "stacking"; other locks may stand beside it. `play_as`
// holds the instance name of the Character, not its block id.
experience::Experience titled(std::string title, std::vector<std::string> locks = {}, std::string play_as = {}) {
  experience::Experience e;
  e.title = std::move(title);
  e.locks = std::move(locks);
  e.play_as = std::move(play_as);
  return e;
}

// With no experience the scenario has no title, so the stack's name uses the scenario's own name,
// such as "Top" or "Low".
Scenario scenario_of(std::string name, std::vector<BlockUse> blocks, std::vector<WireSpec> wires = {},
                     std::optional<experience::Experience> experience = std::nullopt,
                     std::vector<std::string> addons = {}, std::vector<DeviceUse> devices = {}) {
  Scenario s;
  s.scenario.name = std::move(name);
  s.scenario.addons = std::move(addons);
  s.experience = std::move(experience);
  s.block = std::move(blocks);
  s.wire = std::move(wires);
  s.device = std::move(devices);
  return s;
}

StackItem item(Scenario s) { return StackItem::of_scenario(std::move(s)); }
StackItem addon(std::string name) { return StackItem::of_addon(std::move(name)); }

// Writes a block as `vein.hero as hero`, or as the bare id when it has no instance. An instance
// equal to the id would show as `arc.drone as arc.drone`, so the lists also check that it was
// removed.
std::vector<std::string> block_texts(const Scenario& s) {
  std::vector<std::string> out;
  for (const auto& b : s.block) out.push_back(b.instance ? b.use + " as " + *b.instance : b.use);
  return out;
}

// Keeps the order of the wires, so the expected lists fix the order as well as the ends.
std::vector<std::string> wire_texts(const Scenario& s) {
  std::vector<std::string> out;
  for (const auto& w : s.wire) out.push_back(fmt::format("{}: {} -> {}", w.port, w.from, w.to));
  return out;
}

// The usual top of a pile: it has a World, a Character chosen by `play_as`, a group, a wire, an
// addon and a device, so each kind of merging has something to meet. Its title "Base Run" differs
// from its name "Base", which shows that the title is the one used in names and messages.
const Scenario BASE = scenario_of("Base", {use("vein.world"), use("vein.hero", "hero"), use("vein.npcs", "crew")},
                                  {{.port = "collision", .from = "vein.world", .to = "hero"}},
                                  titled("Base Run", {}, "hero"), {"hud"}, {DeviceUse("door", {1, 2, 3})});

// A field left out of a case is an empty list or zero, and it is still compared. Leaving out
// `.notes` or `.problems` therefore says that there must be none.
struct Case {
  const char* name;
  // The first item is the top. It decides the World, the Character and the ending, so the same
  // items in another order are another case.
  std::vector<StackItem> pile;
  std::optional<std::string> stacked_name;  // none: no scenario
  // The top's blocks come first, then what each lower item adds. A lower block with the same id
  // and instance as one already there is merged into it. Another block under a taken name gets the
  // next free number: with `crew` and `crew_2` at the top, Mid's drone becomes `crew_3` and Low's
  // `crew_4`, while Low's `vein.npcs` named `crew_2` merges with the top's.
  std::vector<std::string> blocks;
  // A lower item's wire ends are looked up among that item's own blocks, not in the whole stack.
  // Mid wires `vein.world` to its drone but brings no `vein.world`, so the wire is dropped. In
  // "Racing" the wire from `me` goes with the Character left out, while `second` is the Hero
  // already played, so its wire becomes `hero -> crew`.
  std::vector<std::string> wires;
  // Each addon appears once, in the order in which it is first met, the top's own first.
  std::vector<std::string> addons;
  // Devices are added up and never merged: the same scenario twice, with one device each, gives 2.
  std::size_t devices;
  // Notes tell the player what was changed or left out, and a stack with only notes has no problem
  // to solve.
  std::vector<std::string> notes;
  // A problem doesn't stop the work: a locked item or a second World is reported and the scenario
  // is still built. Only an empty pile or an addon on top gives no scenario.
  std::vector<std::string> problems;
};

TEST(StackItems, Cases) {
  const auto registry = stack_registry();
  // A loose addon must be in this list, so `ghost` is a problem. One named by a scenario is taken
  // over without that check, which is why `uninstalled` ends up in the stack with no message.
  const std::vector<std::string> installed = {"hud", "radio"};
  const std::vector<std::string> base_blocks = {"vein.world", "vein.hero as hero", "vein.npcs as crew"};
  const std::vector<std::string> base_wires = {"collision: vein.world -> hero"};
  // A constant known at compile time, since fmt may check its format strings while compiling. The
  // pattern is filled with the title of the locked item.
  constexpr std::string_view locked =
      "{} can't be stacked with anything: its maker locked it (it's meant to be played alone)";

  // Clashes are settled on the name a block goes by, whether it is an instance or an id. In the
  // case of the lost instance the top's drone is called `vein.npcs`, so Low's plain `vein.npcs`
  // becomes `vein.npcs_2`. A top without a World makes no conflict: both lower Worlds stay, the
  // second renamed to `vein.world_2`, and `unknown.block`, which the registry lacks, is kept too.
  // A `play_as` of "zed" matches no block, so there is no Character to defend and Low's racer
  // stays.
  const Case cases[] = {
      {.name = "empty pile", .pile = {}, .problems = {"the stack is empty: add an Experience first"}},
      {.name = "addon on top ends the work",
       .pile = {addon("radio"), item(BASE), addon("missing")},
       .problems = {"`radio` is an addon, so it can't be first: the first item brings the World. Put an Experience "
                    "or a scenario on top"}},
      {.name = "lone locked scenario is only renamed",
       .pile = {item(scenario_of("Solo", {use("vein.world")}, {}, titled("Alone", {"stacking"})))},
       .stacked_name = "Alone",
       .blocks = {"vein.world"}},
      {.name = "blank title falls back to the scenario name",
       .pile = {item(scenario_of("Named", {use("vein.world")}, {}, titled(" \t\xE2\x80\x83")))},
       .stacked_name = "Named",
       .blocks = {"vein.world"}},
      {.name = "locked top in a pile of two",
       .pile = {item(scenario_of("Solo", {use("vein.world")}, {}, titled("Alone", {"stacking"}))), addon("hud")},
       .stacked_name = "Alone + hud",
       .blocks = {"vein.world"},
       .addons = {"hud"},
       .problems = {fmt::format(locked, "Alone")}},
      {.name = "locked lower item",
       .pile = {item(BASE), item(scenario_of("Lower", {}, {}, titled("Mine", {"remix", "stacking"})))},
       .stacked_name = "Base Run + Mine",
       .blocks = base_blocks,
       .wires = base_wires,
       .addons = {"hud"},
       .devices = 1,
       .notes = {"Mine's goals and ending are off: Base Run, at the top, decides how the game ends"},
       .problems = {fmt::format(locked, "Mine")}},
      {.name = "the same scenario twice merges all but devices",
       .pile = {item(BASE), item(BASE)},
       .stacked_name = "Base Run + Base Run",
       .blocks = base_blocks,
       .wires = base_wires,
       .addons = {"hud"},
       .devices = 2,
       .notes = {"Base Run's goals and ending are off: Base Run, at the top, decides how the game ends"}},
      {.name = "clashing instance names take the next free number and wires follow",
       .pile = {item(scenario_of("Top", {use("vein.world"), use("vein.npcs", "crew"), use("vein.npcs", "crew_2")})),
                item(scenario_of("Mid", {use("arc.drone", "crew")},
                                 {{.port = "collision", .from = "vein.world", .to = "crew"}})),
                item(scenario_of(
                    "Low", {use("arc.drone", "crew"), use("vein.npcs", "vein.npcs_2"), use("vein.npcs", "crew_2")},
                    {{.port = "input", .from = "korvex", .to = "crew"},
                     {.port = "pose", .from = "crew", .to = "vein.npcs_2"}}))},
       .stacked_name = "Top + Mid + Low",
       .blocks = {"vein.world", "vein.npcs as crew", "vein.npcs as crew_2", "arc.drone as crew_3",
                  "arc.drone as crew_4", "vein.npcs as vein.npcs_2"},
       .wires = {"input: korvex -> crew_4", "pose: crew_4 -> vein.npcs_2"}},
      {.name = "a renamed block whose name is its block id loses its instance",
       .pile = {item(scenario_of("Top", {use("vein.world"), use("arc.drone", "vein.npcs")})),
                item(scenario_of("Low", {use("vein.npcs"), use("arc.drone", "arc.drone")}))},
       .stacked_name = "Top + Low",
       .blocks = {"vein.world", "arc.drone as vein.npcs", "vein.npcs as vein.npcs_2", "arc.drone"}},
      {.name = "wires from korvex keep korvex, unknown ends are dropped",
       .pile = {item(BASE), item(scenario_of("Low", {use("arc.drone", "d")},
                                             {{.port = "input", .from = "korvex", .to = "d"},
                                              {.port = "collision", .from = "nowhere", .to = "d"},
                                              {.port = "collision", .from = "korvex", .to = "korvex"}}))},
       .stacked_name = "Base Run + Low",
       .blocks = {"vein.world", "vein.hero as hero", "vein.npcs as crew", "arc.drone as d"},
       .wires = {"collision: vein.world -> hero", "input: korvex -> d", "collision: korvex -> korvex"},
       .addons = {"hud"},
       .devices = 1},
      {.name = "another Character stays out with its wires",
       .pile = {item(BASE),
                item(scenario_of("Racing",
                                 {use("arc.racer", "me"), use("vein.npcs", "crew"), use("vein.hero", "second")},
                                 {{.port = "collision", .from = "vein.world", .to = "me"},
                                  {.port = "pose", .from = "me", .to = "crew"},
                                  {.port = "pose", .from = "second", .to = "crew"}}))},
       .stacked_name = "Base Run + Racing",
       .blocks = base_blocks,
       .wires = {"collision: vein.world -> hero", "pose: hero -> crew"},
       .addons = {"hud"},
       .devices = 1,
       .notes = {"You play as Hero (Vein), from Base Run; Racer (Arc), from Racing, stays out of the stack"}},
      {.name = "a second World is a problem and its wires drop",
       .pile = {item(BASE),
                item(scenario_of("Arcade", {use("arc.cab", "cab"), use("arc.drone", "d")},
                                 {{.port = "collision", .from = "cab", .to = "d"}})),
                item(scenario_of("Again", {use("arc.cab")}))},
       .stacked_name = "Base Run + Arcade + Again",
       .blocks = {"vein.world", "vein.hero as hero", "vein.npcs as crew", "arc.drone as d"},
       .wires = base_wires,
       .addons = {"hud"},
       .devices = 1,
       .problems = {"Base Run and Arcade each bring their own World: Vein City (Vein) and Cabinet (Arc). A stack "
                    "plays one World: remove one of them, or play them separately",
                    "Base Run and Again each bring their own World: Vein City (Vein) and Cabinet (Arc). A stack "
                    "plays one World: remove one of them, or play them separately"}},
      {.name = "a top without a World takes lower Worlds as plain blocks",
       .pile = {item(scenario_of("Empty", {use("vein.hero")})), item(scenario_of("W1", {use("vein.world")})),
                item(scenario_of("W2", {use("arc.cab", "vein.world"), use("unknown.block")}))},
       .stacked_name = "Empty + W1 + W2",
       .blocks = {"vein.hero", "vein.world", "arc.cab as vein.world_2", "unknown.block"}},
      {.name = "a play_as that names no Character leaves the stack without one",
       .pile = {item(scenario_of("Top", {use("vein.world"), use("vein.hero", "a")}, {}, titled("T", {}, "zed"))),
                item(scenario_of("Low", {use("arc.racer", "r")}))},
       .stacked_name = "T + Low",
       .blocks = {"vein.world", "vein.hero as a", "arc.racer as r"}},
      {.name = "addons missing, already present and new",
       .pile = {item(BASE), addon("hud"), addon("ghost"), addon("radio"), addon("radio"),
                item(scenario_of("Low", {}, {}, std::nullopt, {"hud", "uninstalled", "uninstalled"}))},
       .stacked_name = "Base Run + hud + ghost + radio + radio + Low",
       .blocks = base_blocks,
       .wires = base_wires,
       .addons = {"hud", "radio", "uninstalled"},
       .devices = 1,
       .problems = {"the addon `ghost` isn't installed"}},
  };

  for (const auto& c : cases) {
    // Adds the case name to each failure below, since the checks carry no text of their own.
    SCOPED_TRACE(c.name);
    const StackResult result = stack_items(c.pile, registry, installed);
    // Notes and problems come before the check for a scenario, so they are compared for the piles
    // that give none as well.
    EXPECT_EQ(result.notes, c.notes);
    EXPECT_EQ(result.problems, c.problems);
    // Both sides must agree on whether there is a scenario. A mismatch ends the whole test, not
    // just this case, because the lines below read both values.
    ASSERT_EQ(result.scenario.has_value(), c.stacked_name.has_value());
    if (!result.scenario) continue;
    EXPECT_EQ(result.scenario->scenario.name, *c.stacked_name);
    EXPECT_EQ(block_texts(*result.scenario), c.blocks);
    EXPECT_EQ(wire_texts(*result.scenario), c.wires);
    EXPECT_EQ(result.scenario->scenario.addons, c.addons);
    EXPECT_EQ(result.scenario->device.size(), c.devices);
  }
}

TEST(StackItems, OneScenarioComesBackWholeButForItsName) {
  // The list of installed addons is empty although BASE names `hud`, so the equality below also
  // shows that a scenario's own addons are kept without a look at that list.
  const StackResult result = stack_items({item(BASE)}, stack_registry(), {});
  ASSERT_TRUE(result.scenario);
  Scenario expected = BASE;
  // The title replaces the scenario's name, and this is the one difference allowed; the comparison
  // covers the experience, wires and devices too.
  expected.scenario.name = "Base Run";
  EXPECT_EQ(*result.scenario, expected);
}

TEST(StackItems, LowerBlocksKeepScreenAndSettings) {
  Scenario low = scenario_of("Low", {use("vein.npcs", "crew")});
  // Screen and settings are set on the lower item only, so in the renamed case below they can have
  // come from nowhere else.
  low.block[0].screen = scenario::Screen{.at = {1, 2, 3}, .width = 3, .yaw = 90};
  low.block[0].settings["count"] = block_settings::SettingValue::number(7);
  const StackResult result = stack_items({item(BASE), item(low)}, stack_registry(), {});
  ASSERT_TRUE(result.scenario);
  ASSERT_EQ(result.scenario->block.size(), 3u);  // same id and instance: merged
  Scenario other = scenario_of("Other", {use("arc.drone", "crew")});
  // Copies the instance, screen and settings, then changes the id alone. The name `crew` now
  // belongs to another block, so this one is renamed where the one above was merged.
  other.block[0] = low.block[0];
  other.block[0].use = "arc.drone";
  const StackResult renamed = stack_items({item(BASE), item(other)}, stack_registry(), {});
  ASSERT_EQ(renamed.scenario->block.size(), 4u);
  BlockUse expected = other.block[0];
  expected.instance = "crew_2";
  // Index 3 is the first place after BASE's three blocks. The whole block is compared, so a rename
  // may touch the instance and nothing else.
  EXPECT_EQ(renamed.scenario->block[3], expected);
}

TEST(TextOr, BlankMeansUnicodeWhiteSpace) {
  // The third text is a no-break space and an ideographic space in UTF-8, which a check for ASCII
  // white space would take for content. A text that isn't blank comes back untrimmed, as " x "
  // shows.
  const std::pair<const char*, const char*> cases[] = {
      {"", "fallback"}, {" \n\t", "fallback"}, {"\xC2\xA0\xE3\x80\x80", "fallback"}, {" x ", " x "}, {"x", "x"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(text_or(text, "fallback"), expected) << text;
}

TEST(MapWireEnd, KorvexMappedLeftOutAndUnknown) {
  // A name mapped to `std::nullopt` is a block left out of the stack, and a name not in the map is
  // unknown; both give no end, so the wire is dropped. The entry for "korvex" is there as a trap:
  // that name must come back as it is, even when the map says otherwise.
  const InstanceMap map = {{"a", "a_2"}, {"gone", std::nullopt}, {"korvex", "other"}};
  EXPECT_EQ(map_wire_end("korvex", map), "korvex");
  EXPECT_EQ(map_wire_end("a", map), "a_2");
  EXPECT_EQ(map_wire_end("gone", map), std::nullopt);
  EXPECT_EQ(map_wire_end("nobody", map), std::nullopt);
}

TEST(StackItems, StackedFixturePileWritesAndReadsBackEqualAndPlans) {
  const std::string folder = std::string(KORVEX_CORE_FIXTURES) + "/stack/";
  auto heist = scenario::load_scenario(folder + "heist.toml");
  auto guards = scenario::load_scenario(folder + "guards.toml");
  ASSERT_TRUE(heist) << heist.error();
  ASSERT_TRUE(guards) << guards.error();
  const auto registry = stack_registry();
  const StackResult result = stack_items({item(*heist), item(*guards), addon("radio")}, registry, {"hud", "radio"});
  // `front()` is reached only when the check fails, so the list then has at least one entry.
  ASSERT_TRUE(result.problems.empty()) << result.problems.front();
  ASSERT_TRUE(result.scenario);
  EXPECT_EQ(result.scenario->scenario.name, "The Vault Job + Guard Duty + radio");
  EXPECT_EQ(block_texts(*result.scenario),
            (std::vector<std::string>{"vein.world", "vein.hero as hero", "vein.npcs as crew", "arc.drone as crew_2"}));
  // The drone was renamed to `crew_2`, and both wires into it must carry the new name, or they
  // would end at the group called `crew`.
  EXPECT_EQ(wire_texts(*result.scenario),
            (std::vector<std::string>{"collision: vein.world -> hero", "collision: vein.world -> crew_2",
                                      "input: korvex -> crew_2"}));

  auto text = scenario::scenario_to_toml(*result.scenario);
  ASSERT_TRUE(text) << text.error();
  auto back = scenario::parse_scenario(*text);
  ASSERT_TRUE(back) << back.error();
  // The stacked scenario must survive being written and parsed, including the instance names made
  // up while stacking.
  EXPECT_EQ(*back, *result.scenario);

  // Plans the version that was read back, with the same registry, so the check covers what a saved
  // stack would give. The drone's needs, `collision` and `input`, are met by the two wires that
  // followed its rename.
  const auto plan = plan::plan_world(*back, registry);
  EXPECT_TRUE(plan.problems.empty()) << (plan.problems.empty() ? "" : plan.problems.front());
}

}  // namespace
}  // namespace korvex_core::session
