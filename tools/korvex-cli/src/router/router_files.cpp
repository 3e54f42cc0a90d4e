// The texts `router new` writes into a new router's folder: router.toml per
// kit, router.lua (Unreal and Unity), MODLOG.md and notes.md. A slot is
// written @slot@; @slot:s@ marks one inside a TOML string, where the text is
// written with TOML's escapes so that any name or path reads back as given
// (comments, Lua and Markdown keep the text as it is). The pieces the kits'
// router.toml share (the [router] table's start, the NPC block) are written
// once and filled into their slots.
#include <string>

#include "korvex/cli/router/router_new.hpp"
#include "korvex/content/proposal/proposal.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/toml/write.hpp"

namespace korvex_cli {

namespace {

// The start of the [router] table every kit's router.toml opens with (its
// `units` line follows, the kit's own).
constexpr std::string_view ROUTER_TABLE = R"TEXT([router]
id = "@id:s@"
name = "@name:s@"
version = "0.1.0"
@game_exe_line@)TEXT";

// The NPC block of the kits that list the game's characters.
constexpr std::string_view NPC_BLOCK = R"TEXT([[block]]
id = "@id:s@.npcs"
name = "@name:s@'s NPCs"
kind = "npc_group"
description = "@name:s@'s characters near Korvex's camera, in Korvex's entity registry."
gives = ["entities"]
cost = { ram_gb = 0.0, gpu = "none" }
)TEXT";

// Used when the game is started by a path; a Steam game gets the shorter text built in
// launch_section_text. {game} stays in the written file as it is, because fill replaces @slot@
// only and leaves braces alone.
constexpr std::string_view LAUNCH = R"TEXT(# Started from its own folder; {game} is the folder [router.detect] finds.
[router.launch]
exe = "{game}/@exe:s@"
@extra@
[router.detect]
paths = ["@detect_path:s@"]
)TEXT";

// The slot @router_table@ stands directly before `units` because its text ends with a line break
// of its own; @setup_note@ before [router.setup] works the same way and may be empty. The order of
// the tables matters: in TOML, [block.bind] belongs to the last [[block]] above it, so the world's
// bind data must stay ahead of @npc_block@, and the commented entity rules behind it, where they
// join the NPC block once uncommented.
constexpr std::string_view TOML_UNREAL =
    R"TEXT(# Router for @name@, through Korvex's Unreal kit (kits/unreal). Made by `korvex-cli router new`.
# Fill in the [block.bind] data with Redira Ravoze (F4 in Korvex) or by hand (docs/router-api.md).
# `korvex-cli router check routers/@id@` says what still fails; `--live` tries it on the running game.

@router_table@units = { length = "cm", up_axis = "z", handedness = "left" }

@launch@
[[block]]
id = "@id:s@.world"
name = "@name:s@'s World"
kind = "world"
description = "@name:s@'s world, drawn by @name:s@ from Korvex's camera. Its ground and walls go into Korvex's Collision Hub."
gives = ["layer:color+depth", "collision"]
cost = { ram_gb = 4.0, gpu = "high", must_stay_awake = true }

[block.bind]
# map = "/Game/Maps/MyMap"         # the map the kit opens from the main menu (Redira Ravoze: "This map")
# player = "BP_PlayerCharacter_C"  # the player's class; the game is in its world once the player is one
# player_follows_camera = true     # for worlds that load around the player (World Partition)

@npc_block@
# One rule per kind of NPC (Redira Ravoze: "These are NPCs"). Without rules, every character is
# listed as a "character".
# [[block.bind.entity]]
# class = "BP_Zombie_C"
# kind = "zombie"
# health = "Health.Health"
# max_health = "Health.MaxHealth"
# spawn = "/Game/Zombies/BP_Zombie"

# One-click setup: UE4SS is a requirement the player installs; Korvex adds its kit and this router.
@setup_note@[router.setup]
installed_when = "@mods_folder:s@/KorvexKit/dlls/main.dll"

[[router.setup.require]]
name = "UE4SS"
check = "{game}/@project:s@/Binaries/Win64/ue4ss/UE4SS.dll"
guide = "Download UE4SS and unzip it into the game's @project:s@/Binaries/Win64 folder."
url = "@ue4ss_page:s@"

[[router.setup.step]]
copy = "{tools}/korvex_unreal.dll"
to = "@mods_folder:s@/KorvexKit/dlls/main.dll"

[[router.setup.step]]   # the kit's Lua (main.lua, router_api.lua, queries.lua)
copy = "{korvex}/kits/unreal/lua"
to = "@mods_folder:s@/KorvexKit/Scripts"

[[router.setup.step]]
copy = "{router}/router.toml"
to = "@mods_folder:s@/KorvexKit/Scripts/router.toml"

[[router.setup.step]]
copy = "{router}/router.lua"
to = "@mods_folder:s@/KorvexKit/Scripts/router.lua"

[[router.setup.step]]
add_line = "KorvexKit : 1"
to = "@mods_folder:s@/mods.txt"
)TEXT";

// Has no [router.setup] table, so the slots for the project, the mods folder and the setup note go
// unused here; fill ignores slots a text doesn't name. As in the Unreal text, the entity rules
// come last so that they attach to the NPC block when uncommented.
constexpr std::string_view TOML_UNITY =
    R"TEXT(# Router for @name@, through Korvex's Unity kit (kits/unity, a MelonLoader mod). Made by `korvex-cli router new`.
# Fill in the [block.bind] data with Redira Ravoze (F4 in Korvex) or by hand (docs/router-api.md,
# "On the Unity kit"). `korvex-cli router check routers/@id@` says what still fails; `--live` tries it
# on the running game. The kit goes into the game with kits/unity/install.ps1 for now (its mod is
# built against the game's own MelonLoader files).

@router_table@units = { length = "m", up_axis = "y", handedness = "left" }

@launch@
[[block]]
id = "@id:s@.world"
name = "@name:s@'s World"
kind = "world"
description = "@name:s@'s world, drawn by @name:s@ from Korvex's camera. Its ground goes into Korvex's Collision Hub."
gives = ["layer:color+depth", "collision"]
cost = { ram_gb = 3.0, gpu = "medium", must_stay_awake = true }

[block.bind]
# map = "Level01"                  # the scene the kit opens once the game has booted
# camera = "Main Camera"           # the camera whose picture reaches the screen (default: the main 3D camera)
# player = "PlayerController"      # a component class on the player (default: the GameObject tagged Player)

@npc_block@
# One rule per kind of NPC (Redira Ravoze: "These are NPCs"): `class` is a component's class name,
# `health` a field path on it. Without rules, anything with a NavMeshAgent is listed.
# [[block.bind.entity]]
# class = "EnemyAI"
# kind = "enemy"
# health = "m_Health"
# max_health = "m_MaxHealth"
# spawn = "Enemy"                  # a prefab the game has loaded, by name, or a Resources path
)TEXT";

// The one kit text without @npc_block@: it declares a single block. Its @launch@ carries the
// `args` line from SDK_EXTRA. In the comment lines the id and name stand without :s, since TOML
// escapes would only show up there as extra backslashes.
constexpr std::string_view TOML_SDK =
    R"TEXT(# Router for @name@, a program or plugin that joins Korvex through the guest SDK (docs/guest-sdk.md:
# Rust, C/C++ korvex_guest.h, C# KorvexGuest.cs). Made by `korvex-cli router new`.
# `korvex-cli router check routers/@id@` says what still fails (docs/block-manifest.md has every field);
# `korvex-cli router conform routers/@id@` checks what it sends, with the game running.

@router_table@units = { length = "m", up_axis = "y" }

# The program finds Korvex as `@id@` (its discovery id; [router.link] game_id changes it).
@launch@

[[block]]
id = "@id:s@.world"
name = "@name:s@"
kind = "world"
description = "What @name:s@ shows in Korvex."
# What it sends: a picture (layer:color+depth), "collision", "entities"; and what it reads:
# needs = ["collision", "input"]. A block that isn't a World plays in Korvex's playground.
gives = ["layer:color+depth"]
cost = { ram_gb = 0.5, gpu = "low" }
)TEXT";

// Each line is a Lua comment, so a new router.lua does nothing until someone uncomments part of
// it. That holds only while the name stays on one line, which refusal_of checks before the files
// are written.
constexpr std::string_view LUA_UNREAL =
    R"TEXT(-- @name@ router: only what router.toml's data can't say (docs/router-api.md).
--
-- The kit already gets the game into its world, finds the player, picks Korvex's
-- origin, lists characters and spawns. Add a block's functions here only when the
-- game needs more, for example a menu the kit must click through:
--
-- Router.block "@id@.world" {
--     enter = function()
--         local menu = Game.widget("WBP_MainMenu_C")
--         if menu then Game.call(menu, "OnPlayClicked") end
--     end,
-- }
)TEXT";

// The TEXT delimiter of the raw string is needed here: the sample command contains a closing
// parenthesis followed by a quote, which would end a plain raw string in the middle of the text.
constexpr std::string_view LUA_UNITY =
    R"TEXT(-- @name@ router: only what router.toml's data can't say (docs/router-api.md, "On the Unity kit").
--
-- The kit already opens bind.map, waits for the world, picks Korvex's origin, lists NPCs and
-- spawns. Add a block's functions here only when the game needs more, for example a menu to
-- click through. Try snippets on the running game first:
--   korvex-cli game lua "Game.find('MainMenu')" --game-id @id@
--
-- Router.block "@id@.world" {
--     enter = function()
--         local menu = Game.find("MainMenu")
--         if menu then menu:OnPlayClicked() end
--     end,
-- }
)TEXT";

// MODLOG.md in the form `router accept` keeps it: its heading, then one line
// per version, newest last, each "- date: version: what changed".
constexpr std::string_view MODLOG_FIRST_LINE = "- @today@: 0.1.0: Made with `korvex-cli router new`.\n";

// Written for each kit, with only the name and the kit's description filled in; the rest is left
// for the person who works on the router.
constexpr std::string_view NOTES = R"TEXT(# @name@: notes for whoever works on this router next

- **Game version that worked:** (build id, or the exe's sha256 from `korvex-cli my-games`)
- **Kit:** @kit_name@
- **Anti-cheat:** (none / an official offline mode / online-only parts to avoid)
- **Status:** started

## Gotchas

Numbered, newest last: what you saw, why, and the fix.

1. 

## Not tested

- 
)TEXT";

// Ends with a line break because launch_section_text appends it straight after the `steam_app`
// line, where the next table may follow.
constexpr std::string_view SDK_EXTRA = "args = []   # its command-line options\n";
// Stands in the paths until the real folder is known, giving for example
// {game}/<Project>/Binaries/Win64/ue4ss/Mods. Windows allows neither < nor > in a file name, so it
// can't be mistaken for a real folder.
constexpr std::string_view NO_PROJECT = "<Project>";
// Ends with a line break since its slot shares a line with [router.setup]; without it the table's
// heading would become part of the comment.
constexpr std::string_view SETUP_NOTE =
    "# Replace <Project> with the folder that holds Binaries/Win64 in the game's folder.\n";

// The text between the quotes of the TOML basic string of `text`.
std::string in_string(std::string_view text) {
  // Relies on format_string putting one quote at each end, so even an empty text is two characters
  // long and the subtraction can't wrap. C:\Games becomes "C:\\Games" with quotes, and C:\\Games
  // once they are cut off.
  std::string quoted = korvex_records::toml::format_string(text);
  return quoted.substr(1, quoted.size() - 2);
}

// `text` with every @name@ and @name:s@ of `slots` filled.
std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& slots) {
  // Goes through the text once and never looks again at what it inserted, so a router named `@id@`
  // keeps that name instead of getting the id in its place.
  std::string out;
  // The extra room only saves reallocations; longer values still fit, because the string grows.
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find('@', at);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('@', open + 1);
    if (close == std::string_view::npos) break;
    // The token is what stands between two @ signs. For @name:s@ it is `name:s`; the suffix sets
    // `quoted` and is removed, leaving `name` to look up.
    std::string_view token = text.substr(open + 1, close - open - 1);
    bool quoted = token.ends_with(":s");
    if (quoted) token.remove_suffix(2);
    const std::string* value = nullptr;
    // The loop runs to the end of the list, so if a name is there twice the later entry wins.
    for (const auto& [name, slot] : slots) {
      if (name == token) value = &slot;
    }
    // Only the text up to and including the first @ is copied, and the search resumes right after
    // it, so the second @ can still open a real slot. In `a@b @id@` the token `b ` is unknown:
    // `a@` is written, then `b ` and the id.
    if (value == nullptr) {  // an @ of the text itself
      out.append(text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    out.append(text.substr(at, open - at));
    out.append(quoted ? in_string(*value) : *value);
    at = close + 1;
  }
  // Copies what is left after the last slot, including a lone @ without a partner. If the text
  // ended with a slot, `at` equals its size and substr gives an empty piece.
  out.append(text.substr(at));
  return out;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kit is added. The last return only serves a value outside the enumeration.
std::string_view kit_name(RouterKit kit) {
  switch (kit) {
    case RouterKit::Unreal: return "Unreal (UE4SS)";
    case RouterKit::Unity: return "Unity (MelonLoader)";
    case RouterKit::Sdk: return "guest SDK (the program or plugin links Korvex's protocol)";
  }
  return "";
}

}  // namespace

// Gives the tables that start the game. `extra` is whole lines for the [router.launch] table, each
// with its line break, or empty.
std::string launch_section_text(const NewRouterPlan& plan, std::string_view extra) {
  // With a Steam app number the text has neither an `exe` nor a [router.detect] table, so the
  // plan's paths aren't used.
  if (plan.steam_app)
    return "[router.launch]\nsteam_app = " + std::to_string(*plan.steam_app) + "\n" + std::string(extra);
  // The program is taken from the most exact source there is: the path below the game's folder
  // found for an Unreal project, then the bare file name, then a name to be replaced by hand.
  std::string exe = plan.launch_exe ? *plan.launch_exe : plan.game_exe ? *plan.game_exe : std::string("Game.exe");
  return fill(LAUNCH, {{"exe", exe}, {"extra", std::string(extra)}, {"detect_path", plan.detect_path.value_or("")}});
}

// Touches no file, so router_new.cpp can call it twice for one plan: refusal_of reads the
// router.toml text, and run_router_new later writes the whole list in the order given here.
std::vector<std::pair<std::string, std::string>> router_file_texts(const NewRouterPlan& plan) {
  std::string project = plan.project ? *plan.project : std::string(NO_PROJECT);
  // Holds the whole line with its line break, or nothing, so a plan without a program name leaves
  // no blank line or empty key. format_string brings the quotes, which is why the slot has neither
  // quotes nor :s around it.
  std::string game_exe_line =
      plan.game_exe ? "game_exe = " + korvex_records::toml::format_string(*plan.game_exe) + "\n" : "";
  // The keys are views of string literals and the values own their text. Values that are finished
  // TOML, such as `launch`, must be used without :s, or their quotes and line breaks would be
  // escaped.
  std::vector<std::pair<std::string_view, std::string>> slots = {
      {"id", plan.id},
      {"name", plan.name},
      {"game_exe_line", game_exe_line},
      {"launch", launch_section_text(plan, plan.kit == RouterKit::Sdk ? SDK_EXTRA : "")},
      {"setup_note", plan.project ? "" : std::string(SETUP_NOTE)},
      {"project", project},
      {"mods_folder", "{game}/" + project + "/Binaries/Win64/ue4ss/Mods"},
      {"kit_name", std::string(kit_name(plan.kit))},
      {"ue4ss_page", std::string(UE4SS_RELEASES_PAGE)},
      {"today", korvex_content::publish::today_date_text()},
  };
  // The shared pieces are filled first, then stand as slots of their own.
  std::string router_table = fill(ROUTER_TABLE, slots);
  std::string npc_block = fill(NPC_BLOCK, slots);
  // Since fill doesn't search inserted text, a piece added here unfilled would leave its own
  // @id:s@ in the written file.
  slots.emplace_back("router_table", std::move(router_table));
  slots.emplace_back("npc_block", std::move(npc_block));
  std::vector<std::pair<std::string, std::string>> files;
  // This choice decides which files a router gets: the SDK kit has no router.lua, while the two
  // files after the switch are written for all kits.
  switch (plan.kit) {
    case RouterKit::Unreal:
      files.emplace_back("router.toml", fill(TOML_UNREAL, slots));
      files.emplace_back("router.lua", fill(LUA_UNREAL, slots));
      break;
    case RouterKit::Unity:
      files.emplace_back("router.toml", fill(TOML_UNITY, slots));
      files.emplace_back("router.lua", fill(LUA_UNITY, slots));
      break;
    case RouterKit::Sdk: files.emplace_back("router.toml", fill(TOML_SDK, slots)); break;
  }
  // The heading has its own placeholder for the name, filled by format; only the version line uses
  // @ slots.
  files.emplace_back("MODLOG.md", korvex_records::format(korvex_content::proposal::MODLOG_HEADER, plan.name) +
                                      fill(MODLOG_FIRST_LINE, slots));
  files.emplace_back("notes.md", fill(NOTES, slots));
  return files;
}

}  // namespace korvex_cli
