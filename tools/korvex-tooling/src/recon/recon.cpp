// Game reconnaissance: the root folder (climbing out of an Unreal project's
// Binaries/Win64), the folder list three levels deep, then the engine table
// (first matching row wins), the anti-cheat and loader tables, the publisher
// block list and the program's digest. The walk lists each folder once and
// keeps every name it saw, so that a marker no folder names is passed over
// without asking the file system about it in every folder.
#include "korvex/tooling/recon/recon.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "korvex/platform/files/folder_entries.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/tooling/recon/executables.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_tooling::recon {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

// The root is level 0, so folders down to root/a/b/c are in the list. The names inside c are
// recorded too, but a folder among them is not entered or added.
constexpr int LEVELS = 3;

constexpr std::string_view NOT_ON_THIS_PC = "{} isn't on this PC";
constexpr std::string_view PAK_NOTE =
    "its content is in .pak files: read it through the running game (Korvex never unlocks encrypted paks)";
constexpr std::string_view ANTI_CHEAT_NOTE =
    "anti-cheat: Korvex only runs a game like this in its own launcher's official anti-cheat-off mode (e.g. Halo "
    "MCC's), and never disables, removes or fools anti-cheat (VISION.md §10, §11)";
constexpr std::string_view BLOCKLIST_NOTE =
    "{} is on Korvex's publisher blocklist (VISION.md §11): no router for it can be published";

constexpr std::string_view UNREAL_KIT =
    "Korvex's Unreal kit (through UE4SS): `korvex-cli router new <id> --kit unreal`";
constexpr std::string_view UNITY_KIT =
    "Korvex's Unity kit (through MelonLoader): `korvex-cli router new <id> --kit unity`";
constexpr std::string_view UNITY_MONO_KIT =
    "the Unity kit doesn't run Mono games yet: your own BepInEx or MelonLoader plugin with the C# guest SDK "
    "(KorvexGuest.cs): `korvex-cli router new <id> --kit sdk`";
constexpr std::string_view SOURCE_KIT =
    "no Source kit yet: your own server plugin with the C guest SDK (korvex_guest.h): `korvex-cli router new <id> "
    "--kit sdk`";
constexpr std::string_view BETHESDA_KIT =
    "no Bethesda kit yet: your own SKSE/F4SE/NVSE plugin with the C guest SDK (korvex_guest.h): `korvex-cli router "
    "new <id> --kit sdk`";
constexpr std::string_view GODOT_KIT = "no kit yet; if it's open source, the guest SDK (docs/guest-sdk.md)";
constexpr std::string_view NO_KIT = "no kit yet";
constexpr std::string_view JAVA_KIT = "Minecraft Java has the Fabric kit; other Java games: no kit yet";
constexpr std::string_view UNKNOWN_KIT =
    "no kit fits what recon can see: an open-source game links the guest SDK; a closed one needs your own plugin (a "
    "mod loader or DLL) with the guest SDK (`--kit sdk`; shared routers with program files need a verified author)";

// `marker` is the entry to look for and `name` is what the report shows. Both are views, so rows
// must point at text that outlives the tables, as string literals do.
struct Marker {
  std::string_view marker;
  std::string_view name;
};

// Each marker must be a single entry name, not a path with folders, because may_hold compares it
// with single names. Rows may share a `name`; add_markers reports it once, in table order.
constexpr Marker ANTI_CHEAT[] = {
    {"EasyAntiCheat", "Easy Anti-Cheat"},
    {"EasyAntiCheat_EOS", "Easy Anti-Cheat (EOS)"},
    {"start_protected_game.exe", "Easy Anti-Cheat (its launcher)"},
    {"BattlEye", "BattlEye"},
    {"BEService.exe", "BattlEye"},
    {"BEService_x64.exe", "BattlEye"},
    {"GameGuard", "nProtect GameGuard"},
    {"XIGNCODE", "XIGNCODE3"},
    {"PnkBstrA.exe", "PunkBuster"},
    {"mhyprot2.sys", "mhyprot"},
};

constexpr Marker LOADERS[] = {
    {"ue4ss", "UE4SS"},
    {"UE4SS.dll", "UE4SS"},
    {"UE4SS-settings.ini", "UE4SS"},
    {"MelonLoader", "MelonLoader"},
    {"BepInEx", "BepInEx"},
    {"doorstop_config.ini", "BepInEx (Doorstop)"},
    {"skse64_loader.exe", "SKSE64"},
    {"f4se_loader.exe", "F4SE"},
    {"nvse_loader.exe", "NVSE"},
    {"ScriptHookV.dll", "Script Hook V"},
    {"ReShade.ini", "ReShade"},
    {"dinput8.dll", "a DLL loader (dinput8.dll)"},
    {"KorvexKit", "Korvex's own kit"},
};

// These markers must be lower case: recon_folder lower-cases the program's name and compares it
// whole, so a capital here would never match.
constexpr Marker BLOCKLIST[] = {
    {"gta5.exe", "Take-Two (Rockstar)"},
    {"playgtav.exe", "Take-Two (Rockstar)"},
    {"gtaiv.exe", "Take-Two (Rockstar)"},
    {"gta_sa.exe", "Take-Two (Rockstar)"},
    {"rdr2.exe", "Take-Two (Rockstar)"},
    {"bully.exe", "Take-Two (Rockstar)"},
    {"mafia3definitiveedition.exe", "Take-Two (2K)"},
    {"borderlands3.exe", "Take-Two (2K)"},
    {"civilizationvi.exe", "Take-Two (2K)"},
};

bool present(const fs::path& path) {
  std::error_code error;
  // symlink_status doesn't follow links, so a link whose target is gone still counts as present.
  // `error` is read only after the call has set it, and a failed query counts as absent.
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

// The folders of the list and the lower-case names of every entry in them.
struct Walk {
  // The root comes first and shallower folders before deeper ones; unity_row relies on this when
  // it takes the first match.
  std::vector<fs::path> folders;
  std::unordered_set<std::string> names;

  // False only when no folder of the list can hold an entry of this name; a
  // name seen somewhere is then looked for folder by folder as before.
  bool may_hold(std::string_view name) const { return names.contains(korvex_base::text::to_lower(name)); }
};

// The root and every folder below it down to three levels, level by level, in
// listing order, each listed once: levels above the last are entered (never
// through a link), the last is only listed for its names.
Walk walk(const fs::path& root) {
  Walk found;
  found.folders.push_back(root);
  std::size_t level_start = 0;
  for (int level = 0; level <= LEVELS; ++level) {
    // Fixed before the inner loop, which appends this level's subfolders to the same vector. Those
    // new entries, from level_end on, form the next level.
    std::size_t level_end = found.folders.size();
    for (std::size_t i = level_start; i < level_end; ++i) {
      std::error_code error;
      // Folders are reached by index because push_back below may move the vector's storage. One
      // that can't be opened adds no names but stays in the list, so any_folder_has still asks
      // about it.
      fs::directory_iterator it(found.folders[i], error);
      if (error) continue;
      for (; it != fs::directory_iterator(); it.increment(error)) {
        // A listing that fails part way keeps the names gathered so far.
        if (error) break;
        found.names.insert(korvex_base::text::to_lower(files::path_text(it->path().filename())));
        if (level == LEVELS) continue;
        std::error_code kind_error;
        // Tested before is_directory, which follows links: a link to a folder would pass there,
        // and the walk could leave the game folder or go round in a loop. An entry whose kind
        // can't be read is skipped too.
        if (it->is_symlink(kind_error) || kind_error) continue;
        if (it->is_directory(kind_error) && !kind_error) found.folders.push_back(it->path());
      }
    }
    level_start = level_end;
  }
  return found;
}

bool walk_has(const Walk& walk, std::string_view name) {
  // The name set only rules names out; the file system has the last word. Where it tells case
  // apart, a name seen in another case passes the first test and fails the second.
  return walk.may_hold(name) && any_folder_has(walk.folders, name);
}

bool walk_has_suffix(const Walk& walk, std::span<const std::string_view> suffixes) {
  // Works on the recorded names alone, so suffixes must be lower case and a folder's name can
  // match as well as a file's.
  for (const std::string& name : walk.names) {
    for (std::string_view suffix : suffixes) {
      if (name.ends_with(suffix)) return true;
    }
  }
  return false;
}

bool root_has_suffix(const fs::path& root, std::string_view suffix) {
  // Only the root's own entries count here, unlike walk_has_suffix. The names are lower-cased for
  // the comparison, so the suffix must be lower case.
  for (const std::string& name : names_in(root)) {
    if (korvex_base::text::to_lower(name).ends_with(suffix)) return true;
  }
  return false;
}

void add_markers(std::span<const Marker> table, const Walk& folders, std::vector<std::string>& seen) {
  for (const Marker& row : table) {
    if (!walk_has(folders, row.marker)) continue;
    // Compares the shown name, not the marker: a game with both `BattlEye` and `BEService.exe`
    // lists BattlEye once.
    if (std::find(seen.begin(), seen.end(), row.name) == seen.end()) seen.emplace_back(row.name);
  }
}

// The root: three levels up from a game folder ending in Binaries/Win64.
fs::path root_of(const fs::path& game_folder) {
  fs::path win64 = game_folder;
  while (!win64.empty() && win64.filename().empty()) win64 = win64.parent_path();  // a trailing separator
  // `D:/Games/Foo/FooGame/Binaries/Win64` gives `D:/Games/Foo`. Both folder names must match in
  // exactly this case, or the given folder is used as it is.
  if (files::path_text(win64.filename()) != "Win64") return game_folder;
  fs::path binaries = win64.parent_path();
  if (binaries == win64 || files::path_text(binaries.filename()) != "Binaries") return game_folder;
  fs::path project = binaries.parent_path();
  // parent_path returns a root path unchanged, so equal paths mean there is nothing above. A
  // relative path can run out instead: `Binaries/Win64` leaves `project` empty. Either way the
  // given folder stands.
  if (project == binaries || project.empty()) return game_folder;
  fs::path root = project.parent_path();
  if (root == project || root.empty()) return game_folder;
  return root;
}

// Rows 1 and 2 of the engine table; false when neither matches.
bool unreal_row(Recon& found, const Walk& folders) {
  // Needs found.folder to be the game's root already, since projects are looked for directly below
  // it.
  auto project = unreal_project_exe(found.folder);
  if (!project) return false;
  fs::path program_folder = found.folder / files::path_from_utf8(project->project) / "Binaries" / "Win64";
  // A program the caller named is kept, and it is then also the one scanned when no log gives a
  // version.
  if (!found.exe) found.exe = program_folder / files::path_from_utf8(project->exe);
  auto version = unreal_version(program_folder, *found.exe);
  found.engine = version ? fmt::format("Unreal Engine {} (project `{}`)", *version, project->project)
                         : fmt::format("Unreal Engine (project `{}`)", project->project);
  found.kit = UNREAL_KIT;
  constexpr std::string_view PAK[] = {".pak"};
  if (walk_has_suffix(folders, PAK)) found.notes.emplace_back(PAK_NOTE);
  return true;
}

bool unity_row(Recon& found, const Walk& folders) {
  // Two lookups in the name set spare a game without either marker the file system queries in
  // every folder below.
  if (!folders.may_hold("globalgamemanagers") && !folders.may_hold("UnityPlayer.dll")) return false;
  const fs::path* match = nullptr;
  for (const fs::path& folder : folders.folders) {
    // Two kinds of folder match: a `_Data` folder holding globalgamemanagers, or the folder
    // UnityPlayer.dll lies in. The first in walk order wins, so a shallower one goes before a
    // deeper one.
    bool data = files::path_text(folder.filename()).ends_with("_Data") && present(folder / "globalgamemanagers");
    if (data || present(folder / "UnityPlayer.dll")) {
      match = &folder;
      break;
    }
  }
  if (match == nullptr) return false;
  fs::path data_folder = *match;
  // A match by UnityPlayer.dll is usually not the data folder itself, so its first entry ending in
  // `_Data` is taken. If there is none, the matched folder stands in for it.
  if (!present(*match / "globalgamemanagers")) {
    for (const std::string& name : names_in(*match)) {
      if (name.ends_with("_Data")) {
        data_folder = *match / files::path_from_utf8(name);
        break;
      }
    }
  }
  // GameAssembly.dll anywhere in the walked folders decides the backend; without it the game is
  // reported as Mono, and the kit below follows from that.
  std::string backend = walk_has(folders, "GameAssembly.dll") ? "IL2CPP" : "Mono";
  auto version = unity_version(data_folder / "globalgamemanagers");
  // The second file is read only when the first is missing or holds no version. If both fail, the
  // engine reads `Unity ? (Mono)` or `Unity ? (IL2CPP)`.
  if (!version) version = unity_version(data_folder / "data.unity3d");
  found.engine = fmt::format("Unity {} ({})", version.value_or("?"), backend);
  // The program is looked for in the root, not beside the data folder. It may stay unset, and
  // recon_folder then falls back to first_launch_exe.
  if (!found.exe) found.exe = unity_exe(found.folder, data_folder);
  found.kit = backend == "IL2CPP" ? UNITY_KIT : UNITY_MONO_KIT;
  return true;
}

void engine_and_kit(Recon& found, const Walk& folders) {
  // A row that returns false has written nothing to `found`, so the later rows start from a clean
  // result.
  if (unreal_row(found, folders) || unity_row(found, folders)) return;
  constexpr std::string_view VPK[] = {"_dir.vpk"};
  constexpr std::string_view BETHESDA[] = {".esm", ".ba2", ".bsa"};
  const fs::path& root = found.folder;
  auto row = [&found](std::string_view engine, std::string_view kit) {
    found.engine = engine;
    found.kit = kit;
  };
  if (walk_has(folders, "gameinfo.txt") || walk_has(folders, "gameinfo.gi") || walk_has_suffix(folders, VPK)) {
    // Any of three markers leads here, so gameinfo.gi is asked for again: it alone makes the
    // engine Source 2, even when gameinfo.txt is there too.
    row(walk_has(folders, "gameinfo.gi") ? "Source 2" : "Source", SOURCE_KIT);
  } else if (walk_has_suffix(folders, BETHESDA)) {
    row("Bethesda's Creation Engine", BETHESDA_KIT);
  } else if (root_has_suffix(root, ".pck")) {
    row("Godot", GODOT_KIT);
  } else if (exists_in(root, "data.win")) {
    row("GameMaker", NO_KIT);
  } else if (exists_in(root, "renpy")) {
    row("Ren'Py", NO_KIT);
  } else if (exists_in(root, "www/js/rpg_core.js") || exists_in(root, "js/rmmz_core.js")) {
    // These markers are paths with folders, which the walk's set of single names can't answer, so
    // the root is asked directly.
    row("RPG Maker MV/MZ", NO_KIT);
  } else if (root_has_suffix(root, ".jar")) {
    row("Java", JAVA_KIT);
  } else {
    // The last branch takes whatever is left, so engine and kit are set on every path through this
    // function.
    row("unknown", UNKNOWN_KIT);
  }
}

}  // namespace

bool any_folder_has(std::span<const fs::path> folders, std::string_view name) {
  // Converted once for all folders. The name may hold several parts, and an empty list of folders
  // gives false.
  fs::path relative = files::path_from_utf8(name);
  for (const fs::path& folder : folders) {
    if (present(folder / relative)) return true;
  }
  return false;
}

bool exists_in(const fs::path& folder, std::string_view relative) {
  return present(folder / files::path_from_utf8(relative));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Names keep their own case and the order of folder_entries; callers that compare without case
  // must lower them themselves.
  for (const fs::path& entry : korvex_platform::files::folder_entries(folder))
    names.push_back(files::path_text(entry.filename()));
  return names;
}

korvex::Result<Recon, std::string> recon_folder(const fs::path& path) {
  std::error_code error;
  // Follows links, unlike `present`, so a link whose target is gone is reported as not on this PC.
  // This is the one case that returns an error; later steps that find nothing just leave their
  // fields unset.
  fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    return korvex::Err<std::string>{fmt::format(NOT_ON_THIS_PC, files::path_text(path))};
  }
  Recon found;
  fs::path game_folder = path;
  if (!fs::is_directory(status)) {
    // A path to a file names the program outright: the engine rows and the fallback below fill
    // `exe` only when it is empty.
    found.exe = path;
    game_folder = path.has_parent_path() ? path.parent_path() : path;
  }
  found.folder = root_of(game_folder);
  // Must follow root_of: the walk covers the whole game from its root, and the engine, anti-cheat
  // and loader checks all share this one list.
  const Walk folders = walk(found.folder);
  engine_and_kit(found, folders);
  // Comes after the engine rows, which know better where their program lies; the first .exe in the
  // root is only a fallback.
  if (!found.exe) found.exe = first_launch_exe(found.folder);
  add_markers(ANTI_CHEAT, folders, found.anti_cheat);
  if (!found.anti_cheat.empty()) found.notes.emplace_back(ANTI_CHEAT_NOTE);
  add_markers(LOADERS, folders, found.loaders);
  // Without a program there is neither a block list check nor a digest, and the result is still
  // returned as a success.
  if (found.exe) {
    std::string name = korvex_base::text::to_lower(files::path_text(found.exe->filename()));
    for (const Marker& row : BLOCKLIST) {
      if (name == row.marker) found.notes.push_back(fmt::format(BLOCKLIST_NOTE, row.name));
    }
    auto digest = korvex_core::games::file_sha256(*found.exe);
    // A digest that can't be made leaves the field as it was and doesn't fail the reconnaissance.
    if (digest) found.exe_sha256 = *digest;
  }
  return found;
}

}  // namespace korvex_tooling::recon
