/*
 * Pins what reading a router manifest from TOML gives: the exact message and key path when it
 * fails, the values and defaults when it succeeds. The first tests send tables of cases through
 * RouterManifest::from_toml, which reads types and keys but does not judge the values. Later ones
 * use parse_router_manifest, which renders its errors as text and goes on to check rules, and
 * load_router_manifest, which puts the file's path in front. A reading error ends the work at
 * once, while the rule checks can report several problems, one on each line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "korvex/core/manifest/load.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/testing/timing.hpp"

namespace korvex_core::manifest {
namespace {

using block_settings::SettingKind;
using block_settings::SettingValue;

// A [router] table with its four required keys, for texts that add to it.
const std::string ROUTER =
    "[router]\nid = \"vein\"\nname = \"Vein\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\" }\n";
// The three keys a block must have. The text ends inside the [[block]] entry, so keys appended to
// it belong to that block, and appending BLOCK once more opens the next one.
const std::string BLOCK = "[[block]]\nid = \"vein.w\"\nname = \"W\"\nkind = \"world\"\n";
// Listed in the order of the struct's fields, not sorted, as the unknown-key message does. The
// array form fills the fields in the same order, so `units` is the sixth of 14 elements.
const std::string ROUTER_KEYS =
    "one of `id`, `name`, `version`, `game_exe`, `tested_builds`, `units`, `link`, `launch`, `anticheat`, `detect`, "
    "`setup`, `contributors`, `based_on`, `license`";
// `kind` stands fourth, so a setting written as an array needs at least four elements.
const std::string SETTING_KEYS =
    "one of `id`, `name`, `description`, `kind`, `choices`, `choices_from`, `default`, `min`, `max`";

// A text that must not read. `key_path` holds key names without list positions: a bad team in an
// entity rule gives block, bind, entity, team, whichever entry it stands in. For a missing key the
// path ends at the table that lacks it, and it is empty for a problem at the root.
struct Failure {
  const char* name;
  std::string text;
  std::string message;
  std::vector<std::string> key_path;
};

// A text that reads after all ends this helper at the ASSERT, so the cases after it do not run,
// though the calling test goes on. A wrong message or path is only recorded and the loop
// continues.
void expect_failures(const std::vector<Failure>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = RouterManifest::from_toml(c.text);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().message, c.message);
    EXPECT_EQ(manifest.error().key_path, c.key_path);
  }
}

// A text that must read, and a look at the result. The manifest lives for one turn of the loop in
// expect_readings, so `check` must not keep a reference to it.
struct Reading {
  const char* name;
  std::string text;
  std::function<void(const RouterManifest&)> check;
};

void expect_readings(const std::vector<Reading>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = RouterManifest::from_toml(c.text);
    // Has to stop here on an error: there would be no manifest to hand to the check.
    ASSERT_TRUE(manifest.has_value()) << manifest.error().render();
    c.check(*manifest);
  }
}

// In the array form the length in the message is the index of the first required field left
// unfilled, not the number of elements. Three elements fill id, name and version; game_exe and
// tested_builds may be left out, but units at index 5 may not, hence length 5. One element leaves
// name at index 1, hence length 1. A date-time reaches the struct as a table with one private key,
// so it fails as an unknown key and not as a wrong type.
TEST(RouterReading, RootAndRouterTable) {
  // Keys are visited in sorted order, whatever their order in the text: `zzz` comes after `id`, so
  // the bad id is reported, and `aaa` comes before it, so the unknown key is. Missing keys are
  // looked for after the present ones, in field order, so a text without name and units names
  // `name`. At the root `block` sorts before `router`, and the unknown `zz` in a block hides the
  // router's missing name.
  expect_failures({
      {"empty text", "", "missing field `router`", {}},
      {"blocks only", BLOCK, "missing field `router`", {}},
      {"unknown root key", "# a\n# b\nfoo = 1\n", "unknown field `foo`, expected `router` or `block`", {}},
      {"blocks at the root", "blocks = 1\n" + ROUTER, "unknown field `blocks`, expected `router` or `block`", {}},
      {"only units", "[router]\nunits = { length = \"m\", up_axis = \"y\" }\n", "missing field `id`", {"router"}},
      {"id alone", "[router]\nid = \"a\"\n", "missing field `name`", {"router"}},
      {"no units", "[router]\nid = \"a\"\nname = \"A\"\nversion = \"1\"\n", "missing field `units`", {"router"}},
      {"no name, no units", "[router]\nid = \"a\"\nversion = \"1\"\n", "missing field `name`", {"router"}},
      {"key ID", ROUTER + "ID = \"x\"\n", "unknown field `ID`, expected " + ROUTER_KEYS, {"router"}},
      {"unknown key sorts after a bad id",
       "[router]\nzzz = 1\nid = 5\n",
       "invalid type: integer `5`, expected a string",
       {"router", "id"}},
      {"unknown key sorts before a bad id",
       "[router]\naaa = 1\nid = 5\n",
       "unknown field `aaa`, expected " + ROUTER_KEYS,
       {"router"}},
      {"unknown key before missing id",
       "[router]\nbogus = 1\n",
       "unknown field `bogus`, expected " + ROUTER_KEYS,
       {"router"}},
      {"block is read before router",
       "[router]\nid = \"a\"\n[[block]]\nid = \"a.b\"\nname = \"B\"\nkind = \"world\"\nzz = 1\n",
       "unknown field `zz`, expected one of `id`, `name`, `kind`, `description`, `needs`, `gives`, `actions`, `cost`, "
       "`docs`, `bind`, `content`, `setting`",
       {"block"}},
      {"tested builds as one text",
       ROUTER + "tested_builds = \"x\"\n",
       "invalid type: string \"x\", expected a sequence",
       {"router", "tested_builds"}},
      {"contributor number",
       ROUTER + "contributors = [\"a\", 3]\n",
       "invalid type: integer `3`, expected a string",
       {"router", "contributors"}},
      {"link as text",
       ROUTER + "link = \"korvex\"\n",
       "invalid type: string \"korvex\", expected struct Link",
       {"router", "link"}},
      {"router as text", "router = \"x\"\n", "invalid type: string \"x\", expected struct RouterInfo", {"router"}},
      {"block as one table", ROUTER + "[block]\nid = \"x\"\n", "invalid type: map, expected a sequence", {"block"}},
      {"router array of three",
       "router = [\"a\", \"A\", \"1\"]\n",
       "invalid length 5, expected struct RouterInfo with 14 elements",
       {"router"}},
      {"router array of one",
       "router = [\"a\"]\n",
       "invalid length 1, expected struct RouterInfo with 14 elements",
       {"router"}},
      {"version wrong and aa",
       ROUTER.substr(0, ROUTER.find("version")) + "version = 1\naa = 1\n" +
           "units = { length = \"m\", up_axis = \"y\" }\n",
       "unknown field `aa`, expected " + ROUTER_KEYS,
       {"router"}},
      {"date-time as router",
       "router = 2024-05-01\n",
       "unknown field `$__toml_private_datetime`, expected " + ROUTER_KEYS,
       {"router"}},
  });
  // The same table in its accepted forms. The array of six stops after units and leaves the other
  // eight fields at their defaults.
  expect_readings({
      {"four required keys", ROUTER,
       [](const RouterManifest& m) {
         EXPECT_EQ(m.router.id, "vein");
         EXPECT_FALSE(m.router.game_exe || m.router.launch || m.router.anticheat || m.router.detect || m.router.setup ||
                      m.router.based_on || m.router.license);
         EXPECT_TRUE(m.router.tested_builds.empty() && m.router.contributors.empty() && m.block.empty());
         // Defaults that are values and not just unset: without [router.link] the protocol is
         // korvex, and units without handedness are right-handed.
         EXPECT_EQ(m.router.link, (Link{Protocol::korvex, std::nullopt}));
         EXPECT_EQ(m.router.units.handedness, "right");
       }},
      {"dotted keys and inline router",
       "router.id = \"vein\"\nrouter.name = \"Vein\"\nrouter.version = \"1\"\nrouter.units.length = \"m\"\n"
       "router.units.up_axis = \"y\"\n",
       [](const RouterManifest& m) { EXPECT_EQ(m.router.units.up_axis, "y"); }},
      {"array form", "router = [\"vein\", \"Vein\", \"1\", \"V.exe\", [], {length = \"m\", up_axis = \"y\"}]\n",
       [](const RouterManifest& m) {
         EXPECT_EQ(m.router.game_exe, "V.exe");
         EXPECT_EQ(m.router.units.length, "m");
       }},
  });
}

// A protocol reads from a string or from a table with exactly one key whose value is empty, so
// `"builtin"` and `{ builtin = {} }` mean the same. Each way of missing that form has its own
// message: no key, two keys, a filled array, a value that is no table.
TEST(RouterReading, DetectLinkLaunch) {
  // steam_app is a u32. -1 and 4294967296 lie one past either end and are refused as wrong values;
  // a text and 440.0 are refused as wrong types, though the float is a whole number. `args` sorts
  // before `steam_app`, so with both wrong the 5 is reported.
  expect_failures({
      {"protocol with a capital",
       ROUTER + "[router.link]\nprotocol = \"Korvex\"\n",
       "unknown variant `Korvex`, expected `korvex` or `builtin`",
       {"router", "link", "protocol"}},
      {"protocol number",
       ROUTER + "[router.link]\nprotocol = 1\n",
       "wanted string or table",
       {"router", "link", "protocol"}},
      {"protocol empty table",
       ROUTER + "[router.link]\nprotocol = {}\n",
       "wanted exactly 1 element, found 0 elements",
       {"router", "link", "protocol"}},
      {"protocol two keys",
       ROUTER + "[router.link]\nprotocol = { korvex = {}, builtin = {} }\n",
       "wanted exactly 1 element, more than 1 element",
       {"router", "link", "protocol"}},
      {"protocol non-empty",
       ROUTER + "[router.link]\nprotocol = { builtin = [1] }\n",
       "expected empty array",
       {"router", "link", "protocol"}},
      {"protocol other value",
       ROUTER + "[router.link]\nprotocol = { builtin = 1 }\n",
       "expected table, found integer `1`",
       {"router", "link", "protocol"}},
      {"steam app -1",
       ROUTER + "[router.launch]\nsteam_app = -1\n",
       "invalid value: integer `-1`, expected u32",
       {"router", "launch", "steam_app"}},
      {"steam app too big",
       ROUTER + "[router.detect]\nsteam_app = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32",
       {"router", "detect", "steam_app"}},
      {"steam app text",
       ROUTER + "[router.launch]\nsteam_app = \"440\"\n",
       "invalid type: string \"440\", expected u32",
       {"router", "launch", "steam_app"}},
      {"steam app float",
       ROUTER + "[router.launch]\nsteam_app = 440.0\n",
       "invalid type: floating point `440.0`, expected u32",
       {"router", "launch", "steam_app"}},
      {"key app",
       ROUTER + "[router.launch]\napp = 1\n",
       "unknown field `app`, expected one of `steam_app`, `exe`, `args`",
       {"router", "launch"}},
      {"key path",
       ROUTER + "[router.detect]\npath = 1\n",
       "unknown field `path`, expected `steam_app` or `paths`",
       {"router", "detect"}},
      {"Steam_App",
       ROUTER + "[router.detect]\nSteam_App = 1\n",
       "unknown field `Steam_App`, expected `steam_app` or `paths`",
       {"router", "detect"}},
      {"paths as one text",
       ROUTER + "[router.detect]\npaths = \"a\"\n",
       "invalid type: string \"a\", expected a sequence",
       {"router", "detect", "paths"}},
      {"paths with a number",
       ROUTER + "[router.detect]\npaths = [\"a\", 2]\n",
       "invalid type: integer `2`, expected a string",
       {"router", "detect", "paths"}},
      {"args sorts before steam_app",
       ROUTER + "[router.launch]\nsteam_app = \"x\"\nargs = 5\n",
       "invalid type: integer `5`, expected a sequence",
       {"router", "launch", "args"}},
  });
  expect_readings({
      {"empty tables", ROUTER + "[router.detect]\n[router.link]\n[router.launch]\n",
       [](const RouterManifest& m) {
         // An optional without a value is not equal to Detect{}, so this also proves that an empty
         // header gives a table that is present. The launch check below does the same.
         EXPECT_EQ(m.router.detect, Detect{});
         EXPECT_EQ(m.router.link, Link{});
         EXPECT_EQ(m.router.launch, Launch{});
       }},
      {"builtin and its table form", ROUTER + "[router.link]\nprotocol = { builtin = {} }\n",
       [](const RouterManifest& m) { EXPECT_EQ(m.router.link.protocol, Protocol::builtin); }},
      {"bounds of steam app", ROUTER + "[router.detect]\nsteam_app = 0\n[router.launch]\nsteam_app = 4294967295\n",
       [](const RouterManifest& m) {
         // 0 is read like other numbers, and 4294967295 is the largest a u32 holds.
         EXPECT_EQ(m.router.detect->steam_app, 0u);
         EXPECT_EQ(m.router.launch->steam_app, 4294967295u);
       }},
      {"placeholders stay verbatim",
       ROUTER + "[router.launch]\nexe = \"{game}/a.exe\"\nargs = [\"%PROGRAMFILES%\", \"{setting.x}\", "
                "\"%PROGRAMFILES%\"]\n",
       [](const RouterManifest& m) {
         // Reading neither expands placeholders nor drops repeats: the three arguments come back
         // in order, the doubled one twice.
         EXPECT_EQ(m.router.launch->args,
                   (std::vector<std::string>{"%PROGRAMFILES%", "{setting.x}", "%PROGRAMFILES%"}));
       }},
      {"launch array form",
       ROUTER.substr(0, ROUTER.find("units")) + "launch = [1, \"a\"]\n" + ROUTER.substr(ROUTER.find("units")),
       [](const RouterManifest& m) { EXPECT_EQ(m.router.launch, (Launch{.steam_app = 1, .exe = "a"})); }},
  });
}

TEST(RouterReading, UnitsAndAntiCheat) {
  // Stops before `units`, so that each case can write it in its own way: under a header, inline,
  // as an array or as a number.
  const std::string head = "[router]\nid = \"vein\"\nname = \"Vein\"\nversion = \"1\"\n";
  // length and up_axis are required, the last two are not. An array of one fills length and leaves
  // up_axis at index 1, hence the length 1 in its message.
  const std::string units_keys = "one of `length`, `up_axis`, `handedness`, `health_max`";
  // Two cases carry the same wrong handedness and differ in the unknown key beside it. `hz` sorts
  // after `handedness`, so the wrong type is reported; `ha` sorts before it, so the unknown key
  // is. An unknown key also comes ahead of a missing one, since missing keys are looked for last.
  expect_failures({
      {"units without up_axis",
       head + "[router.units]\nlength = \"m\"\n",
       "missing field `up_axis`",
       {"router", "units"}},
      {"empty units", head + "[router.units]\n", "missing field `length`", {"router", "units"}},
      {"health max text",
       head + "[router.units]\nlength = \"m\"\nup_axis = \"y\"\nhealth_max = \"x\"\n",
       "invalid type: string \"x\", expected f64",
       {"router", "units", "health_max"}},
      {"bad handedness before a later key",
       head + "[router.units]\nlength = \"m\"\nup_axis = \"y\"\nhandedness = 1\nhz = 1\n",
       "invalid type: integer `1`, expected a string",
       {"router", "units", "handedness"}},
      {"unknown key before handedness",
       head + "[router.units]\nlength = \"m\"\nup_axis = \"y\"\nhandedness = 1\nha = 1\n",
       "unknown field `ha`, expected " + units_keys,
       {"router", "units"}},
      {"unknown key before a missing one",
       head + "[router.units]\nlength = \"m\"\nbad = 1\n",
       "unknown field `bad`, expected " + units_keys,
       {"router", "units"}},
      {"units as a number",
       head + "units = 5\n",
       "invalid type: integer `5`, expected struct Units",
       {"router", "units"}},
      {"units array of one",
       head + "units = [\"m\"]\n",
       "invalid length 1, expected struct Units with 4 elements",
       {"router", "units"}},
      {"empty anticheat", ROUTER + "[router.anticheat]\n", "missing field `name`", {"router", "anticheat"}},
      {"anticheat without off_mode",
       ROUTER + "[router.anticheat]\nname = \"EAC\"\n",
       "missing field `off_mode`",
       {"router", "anticheat"}},
      {"anticheat key exe",
       ROUTER + "[router.anticheat]\nname = \"EAC\"\noff_mode = \"x\"\nexe = 1\n",
       "unknown field `exe`, expected one of `name`, `off_mode`, `processes`, `modules`",
       {"router", "anticheat"}},
      {"processes as text",
       ROUTER + "[router.anticheat]\nname = \"EAC\"\noff_mode = \"x\"\nprocesses = \"a.exe\"\n",
       "invalid type: string \"a.exe\", expected a sequence",
       {"router", "anticheat", "processes"}},
      {"module number",
       ROUTER + "[router.anticheat]\nname = \"EAC\"\noff_mode = \"x\"\nmodules = [1]\n",
       "invalid type: integer `1`, expected a string",
       {"router", "anticheat", "modules"}},
  });
  expect_readings({
      {"inline units", head + "units = { length = \"cm\", up_axis = \"z\", handedness = \"left\" }\n",
       [](const RouterManifest& m) {
         EXPECT_EQ(m.router.units, (Units{"cm", "z", "left", std::nullopt}));
       }},
      {"integer health", head + "[router.units]\nlength = \"CM\"\nup_axis = \"y\"\nhealth_max = 100\n",
       [](const RouterManifest& m) {
         // An integer is accepted where an f64 is wanted, and 100 becomes 100.0; a number in
         // quotes is not converted.
         EXPECT_EQ(m.router.units.health_max, 100.0);
         // The reader checks that length is a text, not which unit it names, so capitals stay as
         // written.
         EXPECT_EQ(m.router.units.length, "CM");
       }},
      {"anticheat names only", ROUTER + "[router.anticheat]\nname = \"EAC\"\noff_mode = \"Off\"\n",
       [](const RouterManifest& m) {
         // processes and modules may be left out and are then empty lists.
         EXPECT_EQ(m.router.anticheat, (AntiCheat{"EAC", "Off", {}, {}}));
       }},
  });
}

TEST(RouterReading, Blocks) {
  // `kind` is the third key, so a block written as an array of two fails with length 2.
  const std::string block_keys =
      "one of `id`, `name`, `kind`, `description`, `needs`, `gives`, `actions`, `cost`, `docs`, `bind`, `content`, "
      "`setting`";
  // In an entity rule `kind` alone is required. The positional rule `["C"]` fills class, may leave
  // out is_a, and lacks kind at index 2, so the message says length 2 although one element was
  // given.
  const std::string rule_keys = "one of `class`, `is_a`, `kind`, `name`, `health`, `max_health`, `team`, `spawn`";
  // The order rule holds inside blocks too: next to a wrong `kind`, `zz` is reached too late to be
  // reported and `bb` comes first. The case with `block` as an array puts that key before ROUTER,
  // because after the [router] header it would be read as a key of that table. The anchor is a
  // plain array of four, so its message gives the real number of elements, 3.
  expect_failures({
      {"block without id, name, kind", ROUTER + "[[block]]\ndescription = \"d\"\n", "missing field `id`", {"block"}},
      {"block without kind", ROUTER + "[[block]]\nid = \"a\"\nname = \"A\"\n", "missing field `kind`", {"block"}},
      {"key Name", ROUTER + BLOCK + "Name = \"x\"\n", "unknown field `Name`, expected " + block_keys, {"block"}},
      {"kind integer after an unknown key",
       ROUTER + "[[block]]\nid = \"a\"\nname = \"A\"\nkind = 1\nzz = 1\n",
       "invalid type: integer `1`, expected a string",
       {"block", "kind"}},
      {"unknown key sorts before kind",
       ROUTER + "[[block]]\nid = \"a\"\nname = \"A\"\nkind = 1\nbb = 1\n",
       "unknown field `bb`, expected " + block_keys,
       {"block"}},
      {"gpu integer",
       ROUTER + BLOCK + "cost = { gpu = 3 }\n",
       "invalid type: integer `3`, expected a string",
       {"block", "cost", "gpu"}},
      {"ram text",
       ROUTER + BLOCK + "cost = { ram_gb = \"4\" }\n",
       "invalid type: string \"4\", expected f64",
       {"block", "cost", "ram_gb"}},
      {"cost integer",
       ROUTER + BLOCK + "cost = 3\n",
       "invalid type: integer `3`, expected struct Cost",
       {"block", "cost"}},
      {"cost key",
       ROUTER + BLOCK + "cost = { vram_gb = 1 }\n",
       "unknown field `vram_gb`, expected one of `ram_gb`, `gpu`, `must_stay_awake`",
       {"block", "cost"}},
      {"bind key",
       ROUTER + BLOCK + "[block.bind]\nlevel = \"x\"\n",
       "unknown field `level`, expected one of `map`, `player`, `player_follows_camera`, `hide_game_view`, `camera`, "
       "`anchor`, `entity`",
       {"block", "bind"}},
      {"anchor of three",
       ROUTER + BLOCK + "[block.bind]\nanchor = [1, 2, 3]\n",
       "invalid length 3, expected an array of length 4",
       {"block", "bind", "anchor"}},
      {"anchor text",
       ROUTER + BLOCK + "[block.bind]\nanchor = \"x\"\n",
       "invalid type: string \"x\", expected an array of length 4",
       {"block", "bind", "anchor"}},
      {"hide game view text",
       ROUTER + BLOCK + "[block.bind]\nhide_game_view = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean",
       {"block", "bind", "hide_game_view"}},
      {"team -1",
       ROUTER + BLOCK + "[[block.bind.entity]]\nkind = \"z\"\nteam = -1\n",
       "invalid value: integer `-1`, expected u32",
       {"block", "bind", "entity", "team"}},
      {"team too big",
       ROUTER + BLOCK + "[[block.bind.entity]]\nkind = \"z\"\nteam = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32",
       {"block", "bind", "entity", "team"}},
      {"team text",
       ROUTER + BLOCK + "[[block.bind.entity]]\nkind = \"z\"\nteam = \"1\"\n",
       "invalid type: string \"1\", expected u32",
       {"block", "bind", "entity", "team"}},
      {"rule without kind",
       ROUTER + BLOCK + "[[block.bind.entity]]\nclass = \"C\"\n",
       "missing field `kind`",
       {"block", "bind", "entity"}},
      {"rule key Class",
       ROUTER + BLOCK + "[[block.bind.entity]]\nClass = \"C\"\nkind = \"z\"\n",
       "unknown field `Class`, expected " + rule_keys,
       {"block", "bind", "entity"}},
      {"positional rule of one",
       ROUTER + BLOCK + "[block.bind]\nentity = [[\"C\"]]\n",
       "invalid length 2, expected struct EntityRule with 8 elements",
       {"block", "bind", "entity"}},
      {"needs number",
       ROUTER + BLOCK + "needs = [\"pose\", 1]\n",
       "invalid type: integer `1`, expected a string",
       {"block", "needs"}},
      {"needs text",
       ROUTER + BLOCK + "needs = \"pose\"\n",
       "invalid type: string \"pose\", expected a sequence",
       {"block", "needs"}},
      {"block array of two",
       "block = [[\"a\", \"A\"]]\n" + ROUTER,
       "invalid length 2, expected struct BlockManifest with 12 elements",
       {"block"}},
      {"content without keys",
       ROUTER + BLOCK + "[[block.content]]\nwhat = \"mobs\"\nfile = \"{game}\"\n",
       "missing field `keys`",
       {"block", "content"}},
  });
  expect_readings({
      {"minimal block", ROUTER + BLOCK,
       [](const RouterManifest& m) {
         // The checks below use entry 0, so the test must stop if the list is empty.
         ASSERT_EQ(m.block.size(), 1u);
         const BlockManifest& b = m.block[0];
         EXPECT_EQ(b.description, "");
         EXPECT_TRUE(b.needs.empty() && b.gives.empty() && b.actions.empty() && b.content.empty() && b.setting.empty());
         // A block without `cost` still has one, with these defaults: 0, low and false.
         EXPECT_EQ(b.cost, (Cost{0, "low", false}));
         EXPECT_FALSE(b.docs || b.bind);
       }},
      {"cost forms",
       ROUTER + BLOCK + "cost = { gpu = \"high\" }\n" + BLOCK + "cost = { ram_gb = 4 }\n" + BLOCK + "cost = [2.5]\n" +
           BLOCK + "cost = [1, \"none\", true, \"dropped\"]\n" + BLOCK + "cost = []\n",
       [](const RouterManifest& m) {
         // Five blocks, each with another form of cost. What a table or a short array leaves out
         // takes its default, so `[2.5]` gives 2.5, low and false, and `[]` gives all three
         // defaults. The fourth element in `[1, "none", true, "dropped"]` has no field to go to
         // and is ignored without an error.
         EXPECT_EQ(m.block[0].cost, (Cost{0, "high", false}));
         EXPECT_EQ(m.block[1].cost, (Cost{4, "low", false}));
         EXPECT_EQ(m.block[2].cost, (Cost{2.5, "low", false}));
         EXPECT_EQ(m.block[3].cost, (Cost{1, "none", true}));
         EXPECT_EQ(m.block[4].cost, Cost{});
       }},
      {"bind",
       ROUTER + BLOCK +
           "docs = \"\"\n[block.bind]\nhide_game_view = false\nanchor = [10, 0, -5, 90, \"x\"]\n"
           "[[block.bind.entity]]\nkind = \"zombie\"\n"
           "[[block.bind.entity]]\nclass = \"C\"\nkind = \"z\"\nteam = 4294967295\n",
       [](const RouterManifest& m) {
         const BlockManifest& b = m.block[0];
         // An empty text counts as written: docs is set here, while the minimal block above leaves
         // it unset.
         EXPECT_EQ(b.docs, "");
         ASSERT_TRUE(b.bind.has_value());
         // A written false must stay apart from a key left out: this optional holds false, and the
         // one on the next line holds nothing.
         EXPECT_EQ(b.bind->hide_game_view, false);
         EXPECT_FALSE(b.bind->player_follows_camera.has_value());
         // Four elements fill the anchor and the fifth is ignored, even though it is a text. Too
         // few elements are an error, too many are not.
         EXPECT_EQ(b.bind->anchor, (std::array<double, 4>{10, 0, -5, 90}));
         ASSERT_EQ(b.bind->entity.size(), 2u);
         EXPECT_EQ(b.bind->entity[0], (EntityRule{.kind = "zombie"}));
         EXPECT_EQ(b.bind->entity[1].team, 4294967295u);
       }},
      {"inline rules and positional rule",
       ROUTER + BLOCK + "[block.bind]\nentity = [{ class = \"C\", kind = \"z\" }, [\"D\", \"\", \"y\"]]\n",
       [](const RouterManifest& m) {
         const auto& rules = m.block[0].bind->entity;
         EXPECT_EQ(rules[0], (EntityRule{.class_name = "C", .kind = "z"}));
         // The positional rule has to fill is_a, here with an empty text, to reach kind in the
         // third place.
         EXPECT_EQ(rules[1], (EntityRule{.class_name = "D", .is_a = "", .kind = "y"}));
       }},
      {"empty bind forms", ROUTER + BLOCK + "bind = []\n" + BLOCK + "[block.bind]\n",
       [](const RouterManifest& m) {
         // Nothing in a bind is required, so an empty array and an empty header both read, and to
         // the same value. Both are set, unlike the bind of a block that has none.
         EXPECT_EQ(m.block[0].bind, Bind{});
         EXPECT_EQ(m.block[1].bind, Bind{});
       }},
  });
}

TEST(RouterReading, Settings) {
  // Ends inside a new [[block.setting]] entry, so each case goes on with that setting's keys.
  // Cases that write `setting` as an array start from ROUTER + BLOCK instead.
  const std::string head = ROUTER + BLOCK + "[[block.setting]]\n";
  // `default` tries a boolean, a number and a text in turn of type; an array or a table fits none
  // of them, and the message then names no expected type. A setting of two elements fills id and
  // name, may leave out description, and lacks kind at index 3, hence length 3. When id and kind
  // are both missing, id is named, as it is the earlier field.
  expect_failures({
      {"missing id and kind", head + "name = \"N\"\n", "missing field `id`", {"block", "setting"}},
      {"key label",
       head + "id = \"a\"\nname = \"N\"\nkind = \"toggle\"\nlabel = \"x\"\n",
       "unknown field `label`, expected " + SETTING_KEYS,
       {"block", "setting"}},
      {"key Kind",
       head + "id = \"a\"\nname = \"N\"\nKind = \"toggle\"\n",
       "unknown field `Kind`, expected " + SETTING_KEYS,
       {"block", "setting"}},
      {"kind Toggle",
       head + "id = \"a\"\nname = \"N\"\nkind = \"Toggle\"\n",
       "unknown variant `Toggle`, expected one of `choice`, `number`, `toggle`, `text`",
       {"block", "setting", "kind"}},
      {"kind 1", head + "id = \"a\"\nname = \"N\"\nkind = 1\n", "wanted string or table", {"block", "setting", "kind"}},
      {"max text",
       head + "id = \"a\"\nname = \"N\"\nkind = \"number\"\nmax = \"10\"\n",
       "invalid type: string \"10\", expected f64",
       {"block", "setting", "max"}},
      {"default array",
       head + "id = \"a\"\nname = \"N\"\nkind = \"text\"\ndefault = [1]\n",
       "data did not match any variant of untagged enum SettingValue",
       {"block", "setting", "default"}},
      {"default table",
       head + "id = \"a\"\nname = \"N\"\nkind = \"text\"\ndefault = { a = 1 }\n",
       "data did not match any variant of untagged enum SettingValue",
       {"block", "setting", "default"}},
      {"choices text",
       head + "id = \"a\"\nname = \"N\"\nkind = \"choice\"\nchoices = \"x\"\n",
       "invalid type: string \"x\", expected a sequence",
       {"block", "setting", "choices"}},
      {"choice number",
       head + "id = \"a\"\nname = \"N\"\nkind = \"choice\"\nchoices = [\"x\", 2]\n",
       "invalid type: integer `2`, expected a string",
       {"block", "setting", "choices"}},
      {"setting of two",
       ROUTER + BLOCK + "setting = [[\"a\", \"N\"]]\n",
       "invalid length 3, expected struct Setting with 9 elements",
       {"block", "setting"}},
      {"setting text",
       ROUTER + BLOCK + "setting = [\"a\"]\n",
       "invalid type: string \"a\", expected struct Setting",
       {"block", "setting"}},
  });
  // `value` goes in as raw TOML, so a text brings its own quotes. The kind stays `number` even for
  // a boolean or a text default: reading does not hold the two against each other.
  auto with_default = [&](const std::string& value) {
    return head + "id = \"a\"\nname = \"N\"\nkind = \"number\"\ndefault = " + value + "\n";
  };
  // Gives back a copy of the first setting's default. The cases below capture this by reference,
  // which holds because expect_readings runs them before the test returns.
  auto default_of = [](const RouterManifest& m) { return m.block[0].setting[0].default_value; };
  // The type in the TOML text decides what the default becomes: 3 and 2.5 both give numbers, while
  // 3 in quotes stays a text and is not converted.
  expect_readings({
      {"minimal", head + "id = \"a\"\nname = \"N\"\nkind = \"toggle\"\n",
       [](const RouterManifest& m) {
         EXPECT_EQ(m.block[0].setting[0],
                   (block_settings::Setting{.id = "a", .name = "N", .kind = SettingKind::toggle}));
       }},
      {"kind table form", head + "id = \"a\"\nname = \"N\"\nkind = { toggle = {} }\nmin = 0\nmax = 10\n",
       [](const RouterManifest& m) {
         // The kind takes the same two forms as the protocol of a link, a name or a table with
         // that name as its one key. The integer bounds 0 and 10 become doubles.
         EXPECT_EQ(m.block[0].setting[0].kind, SettingKind::toggle);
         EXPECT_EQ(m.block[0].setting[0].min, 0.0);
         EXPECT_EQ(m.block[0].setting[0].max, 10.0);
       }},
      {"default true", with_default("true"),
       [&](const RouterManifest& m) { EXPECT_EQ(default_of(m), SettingValue::toggle(true)); }},
      {"default 3", with_default("3"),
       [&](const RouterManifest& m) { EXPECT_EQ(default_of(m), SettingValue::number(3)); }},
      {"default 2.5", with_default("2.5"),
       [&](const RouterManifest& m) { EXPECT_EQ(default_of(m), SettingValue::number(2.5)); }},
      {"default text", with_default("\"3\""),
       [&](const RouterManifest& m) { EXPECT_EQ(default_of(m), SettingValue::text("3")); }},
      {"positional of four", ROUTER + BLOCK + "setting = [[\"a\", \"N\", \"d\", \"number\"]]\n",
       [](const RouterManifest& m) {
         EXPECT_EQ(m.block[0].setting[0],
                   (block_settings::Setting{.id = "a", .name = "N", .description = "d", .kind = SettingKind::number}));
       }},
  });
}

TEST(RouterReading, SetupRecipe) {
  // `to` is the only required key and stands last, so a step written as an array needs all three
  // elements, and two fail with length 2.
  const std::string step_keys = "one of `copy`, `add_line`, `to`";
  // Where two values of one entry are wrong, sorted order decides again: add_line comes before
  // copy and check before name, so both cases report the 2 although the 1 stands first in the
  // text. `[router.setup.step]` in single brackets makes a table, not a list of one, and is
  // refused. A requirement of two elements lacks guide at index 2; the fourth field may be left
  // out.
  expect_failures({
      {"no installed_when",
       ROUTER + "[router.setup]\n[[router.setup.step]]\ncopy = \"a\"\nto = \"b\"\n",
       "missing field `installed_when`",
       {"router", "setup"}},
      {"unknown key before a missing one",
       ROUTER + "[router.setup]\nbogus = 1\n",
       "unknown field `bogus`, expected one of `installed_when`, `require`, `step`",
       {"router", "setup"}},
      {"require without check and guide",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\n[[router.setup.require]]\nname = \"UE4SS\"\n",
       "missing field `check`",
       {"router", "setup", "require"}},
      {"step without to",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\n[[router.setup.step]]\ncopy = \"a\"\n",
       "missing field `to`",
       {"router", "setup", "step"}},
      {"step key note",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\n[[router.setup.step]]\nto = \"a\"\nnote = \"n\"\n",
       "unknown field `note`, expected " + step_keys,
       {"router", "setup", "step"}},
      {"step key Copy",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\n[[router.setup.step]]\nto = \"a\"\nCopy = \"n\"\n",
       "unknown field `Copy`, expected " + step_keys,
       {"router", "setup", "step"}},
      {"single step table",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\n[router.setup.step]\nto = \"a\"\n",
       "invalid type: map, expected a sequence",
       {"router", "setup", "step"}},
      {"numbers in a step",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\n[[router.setup.step]]\ncopy = 1\nadd_line = 2\nto = \"a\"\n",
       "invalid type: integer `2`, expected a string",
       {"router", "setup", "step", "add_line"}},
      {"numbers in a requirement",
       ROUTER +
           "[router.setup]\ninstalled_when = \"x\"\n[[router.setup.require]]\nname = 1\ncheck = 2\nguide = \"g\"\n",
       "invalid type: integer `2`, expected a string",
       {"router", "setup", "require", "check"}},
      {"step of two",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\nstep = [[\"a\", \"b\"]]\n",
       "invalid length 2, expected struct Step with 3 elements",
       {"router", "setup", "step"}},
      {"requirement of two",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\nrequire = [[\"a\", \"b\"]]\n",
       "invalid length 2, expected struct Require with 4 elements",
       {"router", "setup", "require"}},
  });
  // The lone space in installed_when is kept as it is: at this stage a blank text is as good as
  // another.
  expect_readings({
      {"only installed_when", ROUTER + "[router.setup]\ninstalled_when = \" \"\n",
       [](const RouterManifest& m) { EXPECT_EQ(m.router.setup, (setup::Recipe{.installed_when = " "})); }},
      {"steps as written",
       ROUTER +
           "[router.setup]\ninstalled_when = \"{game}/k.dll\"\n"
           "[[router.setup.require]]\nname = \"UE4SS 3.0.1\"\ncheck = \"{game}/ue4ss.dll\"\nguide = \"Unzip it\"\n"
           "[[router.setup.step]]\ncopy = \"{korvex}/kit\"\nadd_line = \"{setting.x} \"\nto = \"{game}/mods.txt\"\n"
           "[[router.setup.step]]\nto = \"x\"\n",
       [](const RouterManifest& m) {
         const setup::Recipe& r = *m.router.setup;
         EXPECT_EQ(r.require,
                   (std::vector<setup::Require>{{"UE4SS 3.0.1", "{game}/ue4ss.dll", "Unzip it", std::nullopt}}));
         // Reading accepts a step with both copy and add_line, and one with neither. The space at
         // the end of the added line is kept, as are the placeholders.
         EXPECT_EQ(r.step[0], (setup::Step{"{korvex}/kit", "{setting.x} ", "{game}/mods.txt"}));
         EXPECT_EQ(r.step[1], (setup::Step{std::nullopt, std::nullopt, "x"}));
       }},
      {"positional requirement and step",
       ROUTER + "[router.setup]\ninstalled_when = \"x\"\n"
                "require = [[\"n\", \"c\", \"g\"]]\nstep = [[\"a\", \"b\", \"c\"]]\n",
       [](const RouterManifest& m) {
         EXPECT_EQ(m.router.setup->require[0], (setup::Require{"n", "c", "g", std::nullopt}));
         EXPECT_EQ(m.router.setup->step[0], (setup::Step{"a", "b", "c"}));
       }},
  });
}

// The rendered form: the heading with line and column, the numbered line and
// the carets under the offending text, then the message.
TEST(RouterReading, RenderedErrors) {
  // `rendered` is either the whole error or just its beginning; the loop below tells the two apart
  // by how the text ends.
  struct Case {
    const char* name;
    std::string text;
    std::string rendered;
  };
  std::string long_text = ROUTER;
  for (int i = 0; i < 4; ++i) long_text += "# filler\n";
  long_text += "[router.launch]\nsteam_app = -1\n";
  const Case cases[] = {
      {"unknown key at line 3", "# a\n# b\nfoo = 1\n",
       "TOML parse error at line 3, column 1\n  |\n3 | foo = 1\n  | ^^^\n"
       "unknown field `foo`, expected `router` or `block`\n"},
      {"gutter of line 11", long_text,
       "TOML parse error at line 11, column 13\n   |\n11 | steam_app = -1\n   |             ^^\n"
       "invalid value: integer `-1`, expected u32\n"},
      {"second block", ROUTER + BLOCK + "[[block]]\nid = \"vein.x\"\nname = 5\nkind = \"world\"\n",
       "TOML parse error at line 12, column 8\n   |\n12 | name = 5\n   |        ^\n"
       "invalid type: integer `5`, expected a string\n"},
      {"empty text", "", "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `router`\n"},
      {"missing key at its table's header", "[router]\nid = \"a\"\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [router]\n  | ^^^^^^^^\nmissing field `name`\n"},
      {"nothing after the last equals sign",
       "x = 1\ny = ", "TOML parse error at line 2, column 5\n  |\n2 | y = \n  |     ^\n"},
      {"syntax error", "[router]\nid = = 1\n", "TOML parse error at line 2, column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Here the error is one finished text, where from_toml gives the message and the key path
    // apart.
    auto manifest = parse_router_manifest(c.text);
    ASSERT_FALSE(manifest.has_value());
    // Syntax errors carry the TOML reader's own wording: only their place is pinned here.
    bool syntax = c.rendered.find("TOML parse error") == 0 && c.rendered.find_last_of('\n') != c.rendered.size() - 1;
    // An expected text that ends in its carets is the case with nothing after the equals sign. It
    // is compared as a beginning, like the `id = = 1` case, which stops before the column number.
    bool place_only = syntax || c.rendered.ends_with("^\n");
    if (place_only) {
      EXPECT_TRUE(manifest.error().starts_with(c.rendered)) << manifest.error();
    } else {
      EXPECT_EQ(manifest.error(), c.rendered);
    }
  }
}

// The rules checked after reading name the line of what they are about: a
// key's value, an element of a list, an entry of [[block]] or of a list of
// tables, a key of an inline table; the whole file's problem names none.
TEST(RouterReading, RuleProblemsNameTheirLine) {
  const std::string head =
      "[router]\nid = \"vein\"\nname = \"Vein\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\" }\n";
  const std::string world = "\n[[block]]\nid = \"vein.world\"\nname = \"W\"\nkind = \"world\"\n";
  struct Case {
    const char* name;
    std::string text;
    std::string problems;
  };
  const Case cases[] = {
      {"a bad block id in the second block",
       head + world + "\n[[block]]\nname = \"N\"\nid = \"vein.NPCs\"\nkind = \"npc_group\"\n",
       "line 14: block `vein.NPCs`: block ids look like `vein.<name>` (lowercase, digits, `_`, `-`)"},
      {"a wrong kind", head + world + "\n[[block]]\nid = \"vein.npcs\"\nname = \"N\"\n\nkind = \"npcs\"\n",
       "line 16: block `vein.npcs`: kind `npcs` must be one of world, character, npc_group, system, items"},
      {"an unknown setting in the second argument",
       head + "[router.launch]\nexe = \"C:/Game/game.exe\"\nargs = [\n  \"-a\",\n  \"-q={setting.quality}\",\n]\n" +
           world,
       "line 10: [router.launch] uses {setting.quality}, but no block declares a setting `quality` "
       "([[block.setting]])"},
      {"a key of an inline table, and a port in a list",
       head + world + "gives = [\"collision\",\n  \"Layer\"]\ncost = { ram_gb = 1, gpu = \"huge\" }\n",
       "line 12: block `vein.world`: unknown port type `Layer` in `Layer` (known: collision, pose, input, layer, "
       "audio, "
       "state, entities, events, steering)\nline 13: block `vein.world`: cost.gpu `huge` must be none, low, medium or "
       "high"},
      {"a router without blocks, and its id", "# a router\n" + head + "id_note = 1\n",
       ""},  // an unknown key is a reading error, not a rule
      {"no blocks", "\n" + head, "the router has no [[block]] entries"},
      {"an id after a comment",
       "# a router\n\n" + std::string("[router]\nid = \"Vein\"\nname = \"V\"\nversion = \"1\"\n") +
           "units = { length = \"m\", up_axis = \"y\" }\n" + world,
       "line 4: router id `Vein` must be lowercase letters, digits, `_` or `-`\nline 10: block `vein.world`: block ids "
       "look like `Vein.<name>` (lowercase, digits, `_`, `-`)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_router_manifest(c.text);
    ASSERT_FALSE(manifest.has_value());
    // No expected problems means that the text already fails in reading. The rules are then not
    // reached, and the error has the TOML heading instead of `line N:`.
    if (c.problems.empty()) {
      EXPECT_TRUE(manifest.error().starts_with("TOML parse error")) << manifest.error();
      continue;
    }
    EXPECT_EQ(manifest.error(), c.problems);
  }
}

// A router whose every block has a problem reads in time that grows with its
// size, as the plain parse of its text does: every problem takes its line
// from one map of the text's lines, never from a count of the text before
// it. Judged by the processor time of the read of N and 16 N blocks beside
// that of their parse, so a busy machine weighs on both alike; were each
// line counted again, the read of 16 N would cost some 16 times more again.
TEST(RouterReading, ProblemLinesCostWhatTheTextDoes) {
  // Five lines of header, then five for each block: an empty line, the header, id, name and kind.
  // The kind `npcs` is not an allowed one, so every block adds one problem.
  const auto router = [](int blocks) {
    std::string text =
        "[router]\nid = \"vein\"\nname = \"Vein\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\" }\n";
    for (int i = 0; i < blocks; ++i) {
      text += "\n[[block]]\nid = \"vein.b" + std::to_string(i) + "\"\nname = \"B\"\nkind = \"npcs\"\n";
    }
    return text;
  };
  // The processor time of one run of `work`, the best of three measures,
  // each of as many runs as last 100 ms: a system may count a thread's time
  // in steps of 10 or 16 ms (Windows), which one short run would read as none
  // and a measure of three steps as a third more or less than it took.
  const auto cpu = [](const std::function<void()>& work) {
    double best = std::numeric_limits<double>::max();
    for (int measure = 0; measure < 3; ++measure) {
      const auto start = korvex_testing::thread_cpu_time();
      std::int64_t runs = 0;
      auto used = std::chrono::nanoseconds::zero();
      // `used` starts at zero, so the work runs at least once and the division below never has
      // zero runs.
      while (used < std::chrono::milliseconds(100)) {
        work();
        ++runs;
        used = korvex_testing::thread_cpu_time() - start;
      }
      // The smallest of the measures is kept, since disturbances add time to a run.
      best = std::min(best, static_cast<double>(used.count()) / static_cast<double>(runs));
    }
    return best;
  };
  constexpr int SMALL = 500;
  // 500 blocks against 8000.
  constexpr int BIG = SMALL * 16;
  const std::string small = router(SMALL);
  const std::string big = router(BIG);
  const auto read = [](const std::string& text, int blocks) {
    auto manifest = parse_router_manifest(text);
    ASSERT_FALSE(manifest.has_value());
    const std::string last = "line " + std::to_string(5 * blocks + 5) + ": block `vein.b" + std::to_string(blocks - 1) +
                             "`: kind `npcs` must be one of";
    EXPECT_NE(manifest.error().find(last), std::string::npos) << last;
  };
  const auto parse = [](const std::string& text) { ASSERT_TRUE(korvex_records::toml::parse(text).has_value()); };
  // Dividing the time for the big text by that for the small one removes the speed of the machine;
  // what is left is how the cost grows with the size.
  const double parse_growth = cpu([&] { parse(big); }) / cpu([&] { parse(small); });
  const double read_growth = cpu([&] { read(big, BIG); }) / cpu([&] { read(small, SMALL); });
  // With costs that follow the size both growths are near 16, so the limit is near 48. Counting
  // lines anew for each problem would push the read towards 16 * 16 = 256. The factor 3 leaves
  // room for noise between the two.
  EXPECT_LT(read_growth, 3 * parse_growth)
      << "reading 16 times the blocks grew " << read_growth << " times, their parse " << parse_growth << " times";
}

}  // namespace
}  // namespace korvex_core::manifest

namespace korvex_core::manifest {
namespace {

// Each file of fixtures/invalid gives, joined by line feeds, the problems of
// the .expected file beside it.
TEST(ValidationFixtures, EveryProblemText) {
  // KORVEX_CORE_FIXTURES has to be defined as a text with the fixture folder when this is
  // compiled.
  const std::filesystem::path folder = std::filesystem::path(KORVEX_CORE_FIXTURES) / "invalid";
  int checked = 0;
  for (const char* name :
       {"router_checks", "block_checks", "launch_builtin", "launch_both", "launch_empty", "numbers_not_finite"}) {
    SCOPED_TRACE(name);
    std::ifstream expected_file(folder / (std::string(name) + ".expected"));
    std::stringstream expected;
    expected << expected_file.rdbuf();
    std::string want = expected.str();
    // A missing .expected file reads as an empty text. Stopping here gives a clear failure and
    // keeps pop_back from running on an empty string, which is undefined.
    ASSERT_FALSE(want.empty());
    want.pop_back();  // the file's last line feed
    const std::filesystem::path path = folder / (std::string(name) + ".toml");
    auto manifest = load_router_manifest(path);
    ASSERT_FALSE(manifest.has_value());
    // Problems in the content start on the line after the path. The path is compared as
    // path.string() writes it, so the separators are those of the system.
    EXPECT_EQ(manifest.error(), path.string() + ":\n" + want);
    ++checked;
  }
  // A name added to the list above needs this number raised with it.
  EXPECT_EQ(checked, 6);
}

TEST(LoadRouterManifest, FileErrorsStartWithThePath) {
  const std::filesystem::path folder = std::filesystem::path(KORVEX_CORE_FIXTURES);
  // Errors about the file itself follow the path on the same line, after a colon and a space,
  // unlike the problems in the fixtures above.
  auto missing = load_router_manifest(folder / "nope.toml");
  ASSERT_FALSE(missing.has_value());
  // 2 is a missing file on both systems; its text is the system's own.
  EXPECT_EQ(missing.error(), (folder / "nope.toml").string() + ": " + korvex_platform::files::os_error_text(2));
  // Bytes that are not UTF-8 are reported for the file as a whole, without a line or a column.
  auto not_utf8 = load_router_manifest(folder / "not_utf8.toml");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error(), (folder / "not_utf8.toml").string() + ": stream did not contain valid UTF-8");
  // The counterpart to the two refusals: a sound file loads through the same call, and its id
  // shows that its content was read.
  auto good = load_router_manifest(folder / "routers" / "router.toml");
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(good->router.id, "korvex");
}

}  // namespace
}  // namespace korvex_core::manifest
