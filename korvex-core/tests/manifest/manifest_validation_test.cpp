/*
 * Checks router manifest validation by damaging a manifest that passes. A table row holds a change
 * and the complete list of problems it must cause; run applies the change to a new valid_router
 * and compares the validator's answer with that list, order and wording included. The rows
 * therefore lean on two things: the builder's manifest has no problem of its own, which the first
 * test pins, and its first block is `vein.world`. The last tests call the smaller functions
 * directly: joining problems, length units and the anti-cheat refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "korvex/core/manifest/validate.hpp"
#include "support/manifest_builders.hpp"

namespace korvex_core::manifest {
namespace {

using testing::block;
using testing::valid_router;

// Exactly as many digits as a tested build needs. The rows with 63 and 65 digits miss that length
// by one on either side.
const std::string HEX64(64, 'a');

// One row of a table. An empty problems list means that the changed manifest must still be valid.
struct Case {
  const char* name;
  // The rows pass generic lambdas, each of its own type; std::function gives them one type, so
  // they fit in one vector.
  std::function<void(RouterManifest&)> change;
  std::vector<std::string> problems;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Failures in the loop all point at the same EXPECT line, so the trace adds the name of the
    // row.
    SCOPED_TRACE(c.name);
    // A new manifest for each row keeps one row's change out of the next.
    RouterManifest m = valid_router();
    c.change(m);
    // Comparing whole lists makes a missing, an extra or a misplaced problem fail alike. A row
    // must therefore list side effects of its change too.
    EXPECT_EQ(validate_router_manifest(m), c.problems);
  }
}

// The baseline of both tables: if the builder's manifest gets a problem, rows there fail for
// reasons that have nothing to do with their change.
TEST(ValidateRouterManifest, ValidRouterHasNoProblem) { EXPECT_TRUE(validate_router_manifest(valid_router()).empty()); }

// Blank counts as empty beyond ASCII: the name row holds a space and the ideographic space U+3000.
// A based_on is split at its first @, so `vein@1@2` passes with the version `1@2`, while `vein@`
// followed by blanks has no version and fails.
TEST(ValidateRouterManifest, RouterChecks) {
  // The placeholder rows at the end show how a text is scanned: each `{setting.` starts a name
  // that runs to the next closing brace. In `{setting.{setting.b}}` the outer start gives the name
  // `{setting.b` and the inner one gives `b`, so both are reported. Without a closing brace the
  // name runs to the end of the text.
  run({
      {"bad id",
       [](auto& m) {
         m.router.id = "Vein";
         // Block ids must start with the router's id, so the block is renamed along with it.
         // Otherwise the row would also get a block id problem.
         m.block[0].id = "Vein.world";
       },
       {"router id `Vein` must be lowercase letters, digits, `_` or `-`"}},
      {"empty id",
       [](auto& m) {
         m.router.id = "";
         // An empty router id still leaves the dot in front of the block's name.
         m.block[0].id = ".world";
       },
       {"router id `` must be lowercase letters, digits, `_` or `-`"}},
      {"blank name", [](auto& m) { m.router.name = " \u3000"; }, {"router name is empty"}},
      {"tested builds",
       [](auto& m) {
         // Two of the five pass: the digits may be upper case, and HEX64 is valid as it stands.
         // The other three are reported in the order they are listed.
         m.router.tested_builds = {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'),
                                   "sha256:" + std::string(65, 'a'), "md5:" + HEX64, "sha256:" + HEX64};
       },
       {"tested build `sha256:" + std::string(63, 'a') + "` must look like `sha256:` followed by 64 hex digits",
        "tested build `sha256:" + std::string(65, 'a') + "` must look like `sha256:` followed by 64 hex digits",
        "tested build `md5:" + HEX64 + "` must look like `sha256:` followed by 64 hex digits"}},
      {"units",
       [](auto& m) { m.router.units = {.length = "CM", .up_axis = "Y", .handedness = "Left", .health_max = 0}; },
       {"units.length `CM` must be one of m, cm, mm, in, ft, unreal", "units.up_axis `Y` must be x, y or z",
        "units.handedness `Left` must be left or right", "units.health_max must be positive"}},
      {"health max not a number",
       [](auto& m) { m.router.units.health_max = NAN; },
       {"units.health_max must be a finite number"}},
      {"health max infinite",
       [](auto& m) { m.router.units.health_max = INFINITY; },
       {"units.health_max must be a finite number"}},
      {"health max below all",
       [](auto& m) { m.router.units.health_max = -INFINITY; },
       {"units.health_max must be a finite number"}},
      {"blank game id", [](auto& m) { m.router.link.game_id = "  "; }, {"link.game_id is empty"}},
      {"empty launch", [](auto& m) { m.router.launch = Launch{}; }, {"[router.launch] needs steam_app or exe"}},
      {"launch both",
       [](auto& m) { m.router.launch = Launch{.steam_app = 1, .exe = "a.exe"}; },
       {"[router.launch] has both steam_app and exe; keep one"}},
      {"args without exe",
       [](auto& m) { m.router.launch = Launch{.steam_app = 1, .args = {"-x"}}; },
       {"[router.launch] args only work with exe"}},
      {"builtin launch keeps the placeholder check",
       [](auto& m) {
         m.router.link.protocol = Protocol::builtin;
         // Both steam_app and exe are set, but a builtin router gets the sentence about removing
         // the launch instead of the one about keeping one. The unknown setting is still reported
         // after it.
         m.router.launch = Launch{.steam_app = 1, .exe = "a", .args = {"{setting.q}"}};
       },
       {"a builtin router has no game to launch; remove [router.launch]",
        "[router.launch] uses {setting.q}, but no block declares a setting `q` ([[block.setting]])"}},
      {"anticheat with steam launch",
       [](auto& m) {
         m.router.launch = Launch{.steam_app = 7};
         // A name of one space counts as missing. The off_mode is filled in, so the last problem
         // can quote it.
         m.router.anticheat = AntiCheat{.name = " ", .off_mode = "No EAC"};
       },
       {"[router.anticheat] needs its name and off_mode (the game's own option that turns it off)",
        "[router.anticheat] needs processes or modules: how Korvex tells it's running (it refuses to attach then)",
        "[router.anticheat]: [router.launch] must start the game in its official anti-cheat-off mode (\"No EAC\") "
        "with exe and args; steam_app starts the default mode"}},
      {"anticheat with exe and no args",
       [](auto& m) {
         m.router.launch = Launch{.exe = "game.exe"};
         // Modules alone are enough to recognise the anti-cheat, and an exe launch is accepted
         // here without args.
         m.router.anticheat = AntiCheat{.name = "EAC", .off_mode = "Off", .modules = {"eac.dll"}};
       },
       {}},
      {"empty detect", [](auto& m) { m.router.detect = Detect{}; }, {"[router.detect] needs steam_app or paths"}},
      {"game without detect, once",
       [](auto& m) {
         // {game} occurs three times, in exe and in both args, but is reported once. The row needs
         // the valid router to have no detect.
         m.router.launch = Launch{.exe = "{game}/a.exe", .args = {"{game}", "x{game}"}};
       },
       {"[router.launch] uses {game}, the game's folder, which Korvex finds through [router.detect]; add "
        "[router.detect] with the game's steam_app or paths (e.g. paths = [\"%PROGRAMFILES%/MyGame/MyGame.exe\"])"}},
      {"game with empty detect",
       [](auto& m) {
         m.router.launch = Launch{.exe = "{game}/a.exe"};
         // An empty detect is reported for itself, and the {game} problem isn't added on top.
         m.router.detect = Detect{};
       },
       {"[router.detect] needs steam_app or paths"}},
      {"setup recipe",
       [](auto& m) {
         // Steps are counted from 1, so the valid first step isn't mentioned and the others are 2
         // and 3. In step 3 the copy is an empty text but still counts as given, so the step has
         // both kinds.
         m.router.setup =
             setup::Recipe{.installed_when = " \t",
                           .step = {{.copy = "a", .to = "b"}, {.to = "c"}, {.copy = "", .add_line = "x", .to = "d"}}};
       },
       {"[router.setup] installed_when is empty", "setup step 2: needs copy or add_line",
        "setup step 3: has both copy and add_line; keep one"}},
      {"based_on forms",
       [](auto& m) { m.router.based_on = "vein@  "; },
       {"based_on `vein@  ` must look like `<router id>@<version>`, e.g. `vein@0.3.0`"}},
      {"based_on uppercase",
       [](auto& m) { m.router.based_on = "Vein@1"; },
       {"based_on `Vein@1` must look like `<router id>@<version>`, e.g. `vein@0.3.0`"}},
      {"based_on without at",
       [](auto& m) { m.router.based_on = "vein"; },
       {"based_on `vein` must look like `<router id>@<version>`, e.g. `vein@0.3.0`"}},
      {"based_on version after first at", [](auto& m) { m.router.based_on = "vein@1@2"; }, {}},
      {"contributors once",
       [](auto& m) {
         // Two of the three names are blank, and they share one problem.
         m.router.contributors = {"a", "", " "};
       },
       {"contributors has an empty name"}},
      {"no blocks", [](auto& m) { m.block.clear(); }, {"the router has no [[block]] entries"}},
      {"unclosed placeholder",
       [](auto& m) { m.router.launch = Launch{.exe = "a.exe", .args = {"{setting.quality"}}; },
       {"[router.launch] uses {setting.quality}, but no block declares a setting `quality` ([[block.setting]])"}},
      {"every placeholder of a text",
       [](auto& m) { m.router.launch = Launch{.exe = "{setting.a}{setting.{setting.b}}"}; },
       {"[router.launch] uses {setting.a}, but no block declares a setting `a` ([[block.setting]])",
        "[router.launch] uses {setting.{setting.b}, but no block declares a setting `{setting.b` ([[block.setting]])",
        "[router.launch] uses {setting.b}, but no block declares a setting `b` ([[block.setting]])"}},
  });
}

// A setting without a problem of its own as long as the id is lower case, so a row that uses it
// tests only the id or where the setting is declared.
block_settings::Setting toggle(std::string id) {
  block_settings::Setting s{.id = std::move(id), .name = "Q", .kind = block_settings::SettingKind::toggle};
  s.default_value = block_settings::SettingValue::toggle(true);
  return s;
}

// Setting problems lead the list, ahead of those about the kind. In the row of a block listed
// twice, the copy repeats the id of the first block and nothing else is reported.
TEST(ValidateRouterManifest, BlockChecks) {
  run({
      {"setting twice, launch satisfied",
       [](auto& m) {
         m.block[0].setting = {toggle("quality")};
         m.block.push_back(block("vein.hero", "character"));
         m.block[1].setting = {toggle("quality")};
         // The placeholder names a declared setting, so the launch adds no problem. What remains
         // is the repeat, reported at the second block although each block on its own is fine.
         m.router.launch = Launch{.exe = "a.exe", .args = {"{setting.quality}"}};
       },
       {"block `vein.hero`: setting `quality` is declared twice in the router (launch recipes name settings by id)"}},
      {"setting problems come first",
       [](auto& m) {
         // The upper-case id is the only fault of this setting; the kind set below it gives the
         // second problem.
         auto bad = toggle("Q");
         m.block[0].setting = {bad};
         m.block[0].kind = "World";
       },
       {"block `vein.world` setting `Q`: the id may only have lowercase letters, digits and _",
        "block `vein.world`: kind `World` must be one of world, character, npc_group, system, items"}},
      {"block twice", [](auto& m) { m.block.push_back(m.block[0]); }, {"block `vein.world` is listed twice"}},
      {"block ids",
       [](auto& m) {
         // Replaces the whole list, so `vein.world` is gone. The five ids fail for different
         // reasons: an upper-case letter, another router's prefix, a second dot, no dot at all and
         // nothing after the dot.
         m.block = {block("vein.Main", "world"), block("other.main", "system"), block("vein.main.extra", "system"),
                    block("vein", "system"), block("vein.", "system")};
       },
       {"block `vein.Main`: block ids look like `vein.<name>` (lowercase, digits, `_`, `-`)",
        "block `other.main`: block ids look like `vein.<name>` (lowercase, digits, `_`, `-`)",
        "block `vein.main.extra`: block ids look like `vein.<name>` (lowercase, digits, `_`, `-`)",
        "block `vein`: block ids look like `vein.<name>` (lowercase, digits, `_`, `-`)",
        "block `vein.`: block ids look like `vein.<name>` (lowercase, digits, `_`, `-`)"}},
      {"ports, needs first",
       [](auto& m) {
         m.block[0].gives = {"Layer"};
         // The colon promises a detail and none follows, so the detail is an empty text and is
         // refused. needs is checked before gives, although gives is set first here.
         m.block[0].needs = {"layer:"};
       },
       {"block `vein.world`: port detail `` in `layer:` must be lowercase letters, digits, `_`, `+` or `-`",
        "block `vein.world`: unknown port type `Layer` in `Layer` (known: collision, pose, input, layer, audio, state, "
        "entities, events, steering)"}},
      {"actions",
       [](auto& m) {
         // `stun` passes; the other action has upper-case letters and a space.
         m.block[0].actions = {"stun", "Set Health"};
       },
       {"block `vein.world`: action `Set Health` must be lowercase letters, digits, `_` or `-`"}},
      {"cost",
       [](auto& m) { m.block[0].cost = {.ram_gb = -1, .gpu = "extreme"}; },
       {"block `vein.world`: cost.ram_gb can't be negative",
        "block `vein.world`: cost.gpu `extreme` must be none, low, medium or high"}},
      {"costs that are not finite",
       [](auto& m) {
         // NaN compares false with every number, so a test for below zero alone would let it
         // through. The -INFINITY row expects the finite sentence and not the one about negative
         // costs, so finiteness is decided first.
         m.block[0].cost.ram_gb = NAN;
         m.block.push_back(block("vein.b", "system"));
         m.block[1].cost.ram_gb = INFINITY;
         m.block.push_back(block("vein.c", "system"));
         m.block[2].cost.ram_gb = -INFINITY;
       },
       {"block `vein.world`: cost.ram_gb must be a finite number",
        "block `vein.b`: cost.ram_gb must be a finite number", "block `vein.c`: cost.ram_gb must be a finite number"}},
      {"anchor not finite",
       [](auto& m) {
         // Two of the four numbers are bad, but the anchor is reported once as a whole.
         m.block[0].bind = Bind{.anchor = std::array<double, 4>{0, NAN, 0, INFINITY}};
       },
       {"block `vein.world`: bind.anchor must be four finite numbers"}},
      {"bind on a character",
       [](auto& m) {
         m.block[0].kind = "character";
         // Being set is what counts, not the value: player_follows_camera is false and the anchor
         // is four zeros, yet both are reported. The problems follow a fixed order, from map to
         // anchor.
         m.block[0].bind = Bind{.map = "m",
                                .player = "p",
                                .player_follows_camera = false,
                                .hide_game_view = true,
                                .camera = "c",
                                .anchor = std::array<double, 4>{}};
       },
       {"block `vein.world`: bind.map only works on a world block",
        "block `vein.world`: bind.player only works on a world block",
        "block `vein.world`: bind.player_follows_camera only works on a world block",
        "block `vein.world`: bind.hide_game_view only works on a world block",
        "block `vein.world`: bind.camera only works on a world block",
        "block `vein.world`: bind.anchor only works on a world block"}},
      {"entity rules on npc group",
       [](auto& m) {
         auto npcs = block("vein.npcs", "npc_group", {"entities"});
         // An npc_group may list entities, unlike the fields in the row above, provided that it
         // gives `entities`.
         npcs.bind =
             Bind{.entity = {EntityRule{.class_name = "BP_Zombie_C", .kind = "zombie", .health = "Health.Health"}}};
         m.block.push_back(npcs);
       },
       {}},
      {"entities with a detail do not count",
       [](auto& m) {
         // With a detail the port is `entities:x`, which isn't the plain `entities` that the rule
         // asks for.
         auto npcs = block("vein.npcs", "npc_group", {"entities:x"});
         npcs.bind = Bind{.entity = {EntityRule{.is_a = "/Game/Z", .kind = "zombie"}}};
         m.block.push_back(npcs);
       },
       {"block `vein.npcs`: bind.entity lists entities, so the block must give `entities`"}},
      {"entity rules",
       [](auto& m) {
         auto npcs = block("vein.npcs", "npc_group", {"entities"});
         // Rules are counted from 1. A field path is made of names joined by single dots:
         // `Health..Health`, `.Max` and `Max.` have an empty part and `1Health` starts with a
         // digit, while `_hé.x2` passes. Rules 1 and 2 both spawn, but `Zombie` and `zombie` are
         // different kinds; rule 3 repeats the `zombie` of rule 2 and is reported. Both rat rules
         // pass because only the last one spawns.
         npcs.bind = Bind{.entity = {
                              EntityRule{.class_name = "A",
                                         .is_a = "B",
                                         .kind = "Zombie",
                                         .health = "Health..Health",
                                         .max_health = ".Max",
                                         .spawn = "s"},
                              EntityRule{.kind = "zombie", .health = "1Health", .max_health = "Max.", .spawn = "s"},
                              EntityRule{.class_name = "C", .kind = "zombie", .health = "_h\xc3\xa9.x2", .spawn = "t"},
                              EntityRule{.class_name = "D", .kind = "rat"},
                              EntityRule{.class_name = "E", .kind = "rat", .spawn = "u"},
                          }};
         m.block.push_back(npcs);
       },
       {"block `vein.npcs`: bind.entity 1 has both class and is_a; keep one",
        "block `vein.npcs`: bind.entity 1: kind `Zombie` must be lowercase letters, digits, `_` or `-`",
        "block `vein.npcs`: bind.entity 1: health must be a field path like `Health.Health`",
        "block `vein.npcs`: bind.entity 1: max_health must be a field path like `Health.Health`",
        "block `vein.npcs`: bind.entity 2 needs class or is_a",
        "block `vein.npcs`: bind.entity 2: health must be a field path like `Health.Health`",
        "block `vein.npcs`: bind.entity 2: max_health must be a field path like `Health.Health`",
        "block `vein.npcs`: bind.entity 3: two entities spawn kind `zombie`"}},
      {"content lists",
       [](auto& m) {
         // `C:Games` has a drive but no slash after it, which Windows reads relative to the
         // current folder of that drive, so it isn't a full path. `**` has two stars and `name`
         // has none, and both break the rule of exactly one. The other three entries pass: a
         // placeholder, a drive with a root, and a network share. The file problem comes last
         // although file stands second in the entry.
         m.block[0].content = {{.what = " ", .file = "C:Games", .keys = "**", .name = "name"},
                               {.what = "mobs", .file = "%APPDATA%/x", .keys = "*.json", .icon = "*.png"},
                               {.what = "maps", .file = "C:\\Games\\maps", .keys = "*"},
                               {.what = "mods", .file = "\\\\server\\share", .keys = "*"}};
       },
       {"block `vein.world`: content.what is empty (say what the list is, e.g. \"mobs\")",
        "block `vein.world`: content.keys `**` needs exactly one `*` (it matches each item's id)",
        "block `vein.world`: content.name `name` needs exactly one `*` (it matches each item's id)",
        "block `vein.world`: content.file `C:Games` must start with a placeholder ({game}, %APPDATA%, ...) or be a "
        "full "
        "path"}},
      {"docs outside the router folder",
       [](auto& m) {
         // The path climbs out of the router's folder. `docs/b.md` below it stays inside and
         // passes, and the path with a drive is refused as well.
         m.block[0].docs = "../../secret.md";
         m.block.push_back(block("vein.b", "system"));
         m.block[1].docs = "docs/b.md";
         m.block.push_back(block("vein.c", "system"));
         m.block[2].docs = "C:\\x.md";
       },
       {"block `vein.world`: docs `../../secret.md` must be a path inside the router's folder",
        "block `vein.c`: docs `C:\\x.md` must be a path inside the router's folder"}},
  });
}

// The newline only separates: one problem stands alone without a trailing newline, and no problems
// give an empty text.
TEST(ValidateRouterManifest, JoinedProblems) {
  EXPECT_EQ(join_problems({}), "");
  EXPECT_EQ(join_problems({"a"}), "a");
  EXPECT_EQ(join_problems({"a", "b"}), "a\nb");
}

TEST(IsLengthUnit, ExactWords) {
  for (const char* unit : {"m", "cm", "mm", "in", "ft", "unreal"}) EXPECT_TRUE(is_length_unit(unit));
  // Neither case nor blanks are forgiven, so ` m` is not `m`.
  for (const char* unit : {"M", "meter", "", " m"}) EXPECT_FALSE(is_length_unit(unit));
  // EXPECT_EQ compares doubles exactly, so a factor that is merely close to 0.3048 would fail.
  EXPECT_EQ(meters_per_unit("ft"), 0.3048);
  EXPECT_EQ(meters_per_unit("unreal"), 0.01);
  // An unknown unit gives 1.0, as if it were metres, and no error. A caller that must notice a
  // wrong word has to ask is_length_unit.
  EXPECT_EQ(meters_per_unit("yards"), 1.0);
}

TEST(AnticheatRefusal, MatchesIgnoringAsciiCase) {
  // The first process is listed twice so that the refusal below can show that it names it once.
  AntiCheat eac{.name = "Easy Anti-Cheat",
                .off_mode = "Anti-Cheat Disabled",
                .processes = {"EasyAntiCheat.exe", "EasyAntiCheat.exe", "Other.exe"},
                .modules = {"EasyAntiCheat_x64.dll"}};
  EXPECT_FALSE(anticheat_refusal(eac, "vein", {"explorer.exe"}, {"kernel32.dll"}).has_value());
  // The names match in another case, but the sentence uses the spelling of the manifest, processes
  // before modules. Other.exe isn't running and isn't named.
  EXPECT_EQ(anticheat_refusal(eac, "vein", {"easyanticheat.EXE"}, {"EASYANTICHEAT_X64.DLL"}),
            "vein is running with Easy Anti-Cheat on (EasyAntiCheat.exe, EasyAntiCheat_x64.dll). Korvex only uses it "
            "in its own \"Anti-Cheat Disabled\" mode: close it and let Korvex start it.");
  // The whole name has to match: a longer name that merely begins with a listed one is not a hit.
  EXPECT_FALSE(anticheat_refusal(eac, "vein", {"EasyAntiCheat.exe.bak"}, {}).has_value());
}

}  // namespace
}  // namespace korvex_core::manifest
