// How `router.toml` is read into its records: every table's keys in their
// declared order, which keys must be present, and what an absent key becomes;
// with each table's and key's documentation for the router schema.
#pragma once

#include "korvex/core/block_settings/setting_record.hpp"
#include "korvex/core/in_place/content_list_record.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/manifest/recipe_record.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

// Ties the texts that `protocol` of `[router.link]` can hold to the enumerators of Protocol. The
// language wants an explicit specialization declared before the first use that would instantiate
// the general template, so this one stands ahead of the Link record. For the same reason keep the
// tables below in their order, with nested ones before the tables that hold them.
template <>
struct Words<korvex_core::manifest::Protocol> {
  static constexpr std::string_view name = "Protocol";
  static constexpr std::string_view doc = "Which protocol a router's game speaks.";
  // std::pair deduces its types from its arguments, so without the explicit string_view the first
  // half would be a plain `const char*`. The array's length follows from the entries.
  static constexpr std::array words = {
      std::pair{std::string_view("korvex"), korvex_core::manifest::Protocol::korvex},
      std::pair{std::string_view("builtin"), korvex_core::manifest::Protocol::builtin},
  };
  // Matched to `words` by position: index 0 explains "korvex", index 1 "builtin". The length is
  // written out here but deduced there, so a new protocol needs an entry at the same place in both
  // arrays and a 3 in this type.
  static constexpr std::array<std::string_view, 2> docs = {
      "The Korvex protocol (`schema/korvex.fidl`), spoken by every Korvex kit.",
      "Korvex's own blocks, drawn by Godot itself (no game to start).",
  };
};

// RouterInfo requires this table, so its two required keys are needed in any manifest. With just
// `length = "m"` and `up_axis = "y"`, handedness keeps its member initializer "right" and
// health_max stays none, which is different from a health of 0.
template <>
struct Record<korvex_core::manifest::Units> {
  using U = korvex_core::manifest::Units;
  static constexpr std::string_view name = "Units";
  // The fields form a tuple because the members they point to differ in type, here std::string and
  // std::optional<double>. The words listed in the docs are for people: the members are plain
  // texts, and from_toml checks shape and types only, so judging the words is left to validation.
  static constexpr auto fields = std::make_tuple(
      required("length", &U::length).doc("\"m\", \"cm\", \"mm\", \"in\", \"ft\", or \"unreal\" (= cm)."),
      required("up_axis", &U::up_axis).doc("\"x\", \"y\" or \"z\": which axis points up in the game."),
      optional("handedness", &U::handedness)
          .doc("\"right\" (Korvex, Godot, Minecraft) or \"left\" (Unity, Unreal).")
          .shows_default(),
      optional("health_max", &U::health_max)
          .doc("The game's health for a full-health human, so damage converts fairly.")
          .shows_default());
};

template <>
struct Record<korvex_core::manifest::Link> {
  using L = korvex_core::manifest::Link;
  static constexpr std::string_view name = "Link";
  // Both keys can be left out, which gives Protocol::korvex from the member initializer and no
  // game_id. An absent game_id is kept apart from an empty text, so code that falls back to the
  // router id should test for none.
  static constexpr auto fields =
      std::make_tuple(optional("protocol", &L::protocol),
                      optional("game_id", &L::game_id).doc("Discovery id, if it isn't the router id.").shows_default());
};

template <>
struct Record<korvex_core::manifest::Launch> {
  using L = korvex_core::manifest::Launch;
  static constexpr std::string_view name = "Launch";
  static constexpr std::string_view doc = "One way to start the game: through Steam, or a program with arguments.";
  // No key is required, so an empty `[router.launch]` still reads, as a present Launch with
  // nothing in it. The texts of `exe` and `args` can also hold `{setting.<id>}`, which
  // expand_setting_placeholders fills in later from the chosen settings. `exe` also serves
  // detection: without a Steam app or detection paths, detect_game looks for the game there.
  static constexpr auto fields = std::make_tuple(
      optional("steam_app", &L::steam_app).doc("Steam app id; Korvex opens `steam://rungameid/<id>`.").shows_default(),
      optional("exe", &L::exe)
          .doc("A program to start. `%NAME%` is replaced by that environment variable, `{game}` by the\n"
               "game's folder (found through `[router.detect]`), `{tools}` by the folder holding\n"
               "Korvex's own tools (such as mock-guest), `{korvex}` by Korvex's folder and `{router}` by\n"
               "the router's.")
          .shows_default(),
      optional("args", &L::args).doc("Arguments for `exe`, with the same replacements.").shows_default());
};

template <>
struct Record<korvex_core::manifest::AntiCheat> {
  using A = korvex_core::manifest::AntiCheat;
  static constexpr std::string_view name = "AntiCheat";
  static constexpr std::string_view doc =
      "A game's anti-cheat and the game's own official way to play with it off (Halo MCC's\n"
      "\"Anti-Cheat Disabled\" option). Korvex never disables, removes or fools anti-cheat itself.";
  // The table as a whole is optional in RouterInfo, but once it is written both its name and its
  // off_mode must be there. Absent `processes` and `modules` become empty lists, the same as lists
  // written empty. That `[router.launch]` really uses the mode is a relation between two tables,
  // which a list of fields can't express.
  static constexpr auto fields = std::make_tuple(
      required("name", &A::name).doc("What it's called, e.g. \"Easy Anti-Cheat\"."),
      required("off_mode", &A::off_mode)
          .doc("The game's own option that starts it with anti-cheat off, as players see it, e.g.\n"
               "\"Anti-Cheat Disabled (Mods and Limited Services)\". `[router.launch]` must start the game\n"
               "that way."),
      optional("processes", &A::processes)
          .doc("Programs whose running means the anti-cheat is on, e.g. \"EasyAntiCheat.exe\".")
          .shows_default(),
      optional("modules", &A::modules)
          .doc("DLLs whose presence in the game's process means the anti-cheat is on, e.g.\n"
               "\"EasyAntiCheat_x64.dll\".")
          .shows_default());
};

template <>
struct Record<korvex_core::manifest::Detect> {
  using D = korvex_core::manifest::Detect;
  static constexpr std::string_view name = "Detect";
  static constexpr std::string_view doc = "How to tell whether a game is installed.";
  // The two keys are not equal alternatives for detect_game: a Steam app, from here or else from
  // `[router.launch]`, decides alone. With both keys set and the app not fully installed, the game
  // counts as not found even when one of `paths` exists. Without an app the first path that exists
  // wins, so their order matters.
  static constexpr auto fields = std::make_tuple(
      optional("steam_app", &D::steam_app).doc("Installed if Steam has this app installed.").shows_default(),
      optional("paths", &D::paths)
          .doc("Installed if any of these files or folders exists (`%NAME%`, `{korvex}` and `{tools}`\n"
               "work). The one found (or the folder of a file found) is `{game}`.")
          .shows_default());
};

template <>
struct Record<korvex_core::manifest::RouterInfo> {
  using R = korvex_core::manifest::RouterInfo;
  static constexpr std::string_view name = "RouterInfo";
  // `link` is a plain member, so without its table it holds a default Link, while launch,
  // anticheat, detect and setup are std::optional and stay none. Defaults named in the docs of
  // `detect` and `license` are not filled in by the members either: an absent license reads as
  // none, not as "CC-BY-4.0", and the code using it has to supply the default.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id).doc("Short id, e.g. \"minecraft\" or \"skyrim\". Block ids start with it."),
      required("name", &R::name).doc("Name shown to players."),
      required("version", &R::version).doc("The router's own version (not the game's)."),
      optional("game_exe", &R::game_exe).doc("Executable of the game, e.g. \"SkyrimSE.exe\".").shows_default(),
      optional("tested_builds", &R::tested_builds)
          .doc("Game builds this router was tested with: \"sha256:<64 hex digits>\" of\n"
               "the game's exe. Other builds get disabled with a clear message.")
          .shows_default(),
      required("units", &R::units).doc("How the game's numbers convert to Korvex's units."),
      optional("link", &R::link).doc("How the game talks to Korvex."),
      optional("launch", &R::launch).doc("How Korvex starts the game when it isn't running yet."),
      optional("anticheat", &R::anticheat)
          .doc("The game's anti-cheat, for a game whose own launcher has an official mode with it off\n"
               "(VISION.md §10): Korvex starts it only in that mode (`[router.launch]`) and refuses to\n"
               "attach while the anti-cheat runs."),
      optional("detect", &R::detect)
          .doc("How Korvex finds out whether the game is installed (My Games). Default: the launch\n"
               "recipe's Steam app, or its program."),
      optional("setup", &R::setup)
          .doc("What the game needs so Korvex can fuse it, and how Korvex installs it (one-click setup)."),
      optional("contributors", &R::contributors)
          .doc("Everyone who improved the router (BUILD.md 6.1, \"build on what exists\"): names, kept\n"
               "through every version.")
          .shows_default(),
      optional("based_on", &R::based_on)
          .doc("The router this one continues, as `<router id>@<version>`, when it was published as a\n"
               "continuation of someone else's.")
          .shows_default(),
      optional("license", &R::license)
          .doc("The router's license: one that lets others improve it, with credit (default\n"
               "\"CC-BY-4.0\").")
          .shows_default());
};

template <>
struct Record<korvex_core::manifest::Cost> {
  using C = korvex_core::manifest::Cost;
  static constexpr std::string_view name = "Cost";
  static constexpr std::string_view doc = "What a block costs to run (declared; Korvex also measures it).";
  // An absent key takes its member's initializer: `ram_gb = 2.5` alone gives 2.5, "low" and false.
  // BlockManifest holds Cost as a plain member, so a block without a cost table gets 0, "low" and
  // false, and can't be told from one that declares exactly these.
  static constexpr auto fields =
      std::make_tuple(optional("ram_gb", &C::ram_gb).shows_default(),
                      optional("gpu", &C::gpu).doc("\"none\", \"low\", \"medium\" or \"high\".").shows_default(),
                      optional("must_stay_awake", &C::must_stay_awake)
                          .doc("True if the game can't be put to sleep while this block is used.")
                          .shows_default());
};

template <>
struct Record<korvex_core::manifest::EntityRule> {
  using E = korvex_core::manifest::EntityRule;
  static constexpr std::string_view name = "EntityRule";
  static constexpr std::string_view doc = "One kind of object a block lists as entities (`[[block.bind.entity]]`).";
  // `class` is a C++ keyword, so the member is called class_name; it is the one key in this header
  // whose text differs from its member. `class` and `is_a` are both optional, so their combination
  // isn't judged by shape. `health` and `max_health` hold field paths, not numbers. `team` is a
  // plain number, so leaving it out equals writing 0.
  static constexpr auto fields = std::make_tuple(
      optional("class", &E::class_name)
          .doc("Objects of exactly this class (its short name, e.g. `BP_Zombie_C`).")
          .shows_default(),
      optional("is_a", &E::is_a)
          .doc("Or objects of this class or any class made from it (its full path).")
          .shows_default(),
      required("kind", &E::kind).doc("What Korvex calls it, e.g. \"zombie\"."),
      optional("name", &E::name).doc("Name shown in Korvex (default: the class name made readable).").shows_default(),
      optional("health", &E::health).doc("Field path to its health, e.g. `Health.Health`.").shows_default(),
      optional("max_health", &E::max_health).doc("Field path to its full health.").shows_default(),
      optional("team", &E::team).shows_default(),
      optional("spawn", &E::spawn)
          .doc("The asset or class the kit spawns when Korvex asks for one of this kind.")
          .shows_default());
};

template <>
struct Record<korvex_core::manifest::Bind> {
  using B = korvex_core::manifest::Bind;
  static constexpr std::string_view name = "Bind";
  static constexpr std::string_view doc =
      "`[block.bind]`: the Router API's data (BUILD.md step 5.2, `docs/router-api.md`). Kits fill\n"
      "what they can from their engine's conventions; this says only what's different. The names\n"
      "mean the same on every kit: class names, field paths and asset paths as the game has them.";
  // The two switches are std::optional<bool> because their defaults differ: absent acts as false
  // for player_follows_camera but as true for hide_game_view. Code that reads them must apply that
  // itself, as none is what gets stored. An anchor holds exactly four numbers: `[10, 0, -5, 90]`
  // puts the origin at x 10, y 0, z -5 with a yaw of 90 degrees. World and NPC group keys share
  // this one table whatever the block's kind.
  static constexpr auto fields = std::make_tuple(
      optional("map", &B::map)
          .doc("World: the map (level, scene) the kit opens when the game isn't in it yet.")
          .shows_default(),
      optional("player", &B::player)
          .doc("World: the class of the game's own player character. The game is in its world once the\n"
               "player is one (default: any character).")
          .shows_default(),
      optional("player_follows_camera", &B::player_follows_camera)
          .doc("World: keep the game's own character under Korvex's camera, for games that load their\n"
               "world around it (default false).")
          .shows_default(),
      optional("hide_game_view", &B::hide_game_view)
          .doc("World: turn the game's own view off once Korvex shows the world (default true).")
          .shows_default(),
      optional("camera", &B::camera)
          .doc("World: the game camera Korvex's view is drawn with, by its object's name (default: the\n"
               "kit picks the game's main 3D camera).")
          .shows_default(),
      optional("anchor", &B::anchor)
          .doc("World: Korvex's origin in the game's own units and axes, `[x, y, z, yaw]` (yaw in\n"
               "degrees: the direction Korvex's forward faces). Default: the kit picks one (Lua `anchor`\n"
               "on kits that run router scripts).")
          .shows_default(),
      optional("entity", &B::entity).doc("NPC groups: which of the game's objects are this block's entities."));
};

template <>
struct Record<korvex_core::manifest::BlockManifest> {
  using B = korvex_core::manifest::BlockManifest;
  static constexpr std::string_view name = "BlockManifest";
  // `kind`, `needs` and `gives` are kept as written. A need such as "layer:color+depth" becomes a
  // port of kind layer with a detail when parse_port reads it, and parse_ports skips texts that
  // don't parse. The records for `content` and `setting` come from the included headers. `bind`
  // stays none without its table, which differs from an empty `[block.bind]`.
  static constexpr auto fields = std::make_tuple(
      required("id", &B::id).doc("\"<router id>.<name>\", e.g. \"skyrim.npcs\"."),
      required("name", &B::name).doc("Name on the block's card."),
      required("kind", &B::kind).doc("One of [`BLOCK_KINDS`]."),
      optional("description", &B::description).shows_default(),
      optional("needs", &B::needs).doc("Ports this block needs from others (or from Korvex).").shows_default(),
      optional("gives", &B::gives).doc("Ports this block offers.").shows_default(),
      optional("actions", &B::actions)
          .doc("Actions Lua and tools can call, e.g. \"stun\", \"set_health\".")
          .shows_default(),
      optional("cost", &B::cost),
      optional("docs", &B::docs)
          .doc("Path to a Markdown page about the block, relative to the manifest.")
          .shows_default(),
      optional("bind", &B::bind).doc("How the game's kit finds this block's things in the game (`[block.bind]`)."),
      optional("content", &B::content)
          .doc("What the block has (mobs, items, maps), read from the player's own game files while the\n"
               "game is closed (`[[block.content]]`, step 5.8).")
          .shows_default(),
      optional("setting", &B::setting)
          .doc("What players choose about the block on its card (`[[block.setting]]`): how many, which\n"
               "modpack, day or night (BUILD.md 7.6)."));
};

template <>
struct Record<korvex_core::manifest::RouterManifest> {
  using M = korvex_core::manifest::RouterManifest;
  static constexpr std::string_view name = "RouterManifest";
  static constexpr std::string_view doc = "A whole `router.toml`.";
  // `block` is singular because each `[[block]]` heading adds one entry to the list. A manifest
  // without blocks still reads and gives an empty list, while one without `[router]` is refused.
  // These fields cover shape only; parse_router_manifest validates the records after reading them.
  static constexpr auto fields = std::make_tuple(required("router", &M::router), optional("block", &M::block));
};

}  // namespace korvex_records::record
