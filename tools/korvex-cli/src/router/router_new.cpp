// `router new`: reads its options (scanned style), finds what it can about the
// game (its folder through Steam or the given program, the Unreal project
// folder above it), refuses a game that already has a router, then makes the
// folder and writes the four files. The id is joined to the routers folder
// through the checked join, so that no id makes or writes a folder outside it,
// and nothing is written that the router loader would refuse: one such router
// would stop every command that loads its routers folder.
#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "korvex/cli/process_tools.hpp"
#include "korvex/cli/router/router_new.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/tooling/recon/executables.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/manifest/validate.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/steam.hpp"
#include "korvex/base/text.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;

constexpr std::string_view KIT_NEEDED =
    "--kit is needed: unreal (through UE4SS), unity (through MelonLoader) or sdk (your program or plugin uses the "
    "guest SDK); `korvex-cli router recon <game folder>` says which fits";
constexpr std::string_view GAME_NEEDED = "--steam-app or --exe is needed, so Korvex can find and start the game";
constexpr std::string_view STEAM_APP_NEEDS_NUMBER = "--steam-app needs a number";
constexpr std::string_view NO_PROJECT_NOTE =
    "note: the game's Unreal project folder wasn't found; replace <Project> in router.toml";
// Each of these takes a value. A word added here also needs its own branch in read_options, whose
// last `else` stores the value as the routers folder.
constexpr std::string_view OPTIONS[] = {"--name", "--kit", "--steam-app", "--exe", "--routers"};
constexpr std::string_view NAME_CONTROL =
    "--name can't hold a line break or another control character: the name goes into the comments and headings of "
    "the router's files";
constexpr std::string_view WOULDNT_LOAD = "the router.toml it would write doesn't load, so nothing was written:\n{}";

// An empty field means the option wasn't given. Which ones are required is decided in
// run_router_new, not while reading.
struct NewOptions {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<RouterKit> kit;
  std::optional<std::uint32_t> steam_app;
  std::optional<std::string> exe;
  std::optional<std::string> routers;
};

// An option given twice keeps its last value, while a second bare word is refused, since only one
// id fits. The word after an option is taken as its value whatever it looks like, so `--name
// --kit` sets the name to `--kit`.
korvex::Result<NewOptions, std::string> read_options(Words args) {
  NewOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    bool option = false;
    for (std::string_view known : OPTIONS) option = option || word == known;
    if (option) {
      // Must stand before the ++i below, which would otherwise read past the last word.
      if (i + 1 >= args.size()) return failure(fmt::format("{} needs a value", word));
      const std::string& value = args[++i];
      if (word == "--name") {
        options.name = value;
      } else if (word == "--kit") {
        auto kit = parse_kit_word(value);
        if (!kit) return failure(kit.error());
        options.kit = *kit;
      } else if (word == "--steam-app") {
        auto app = parse_pid(value);
        if (!app) return failure(std::string(STEAM_APP_NEEDS_NUMBER));
        options.steam_app = *app;
      } else if (word == "--exe") {
        options.exe = value;
      } else {
        options.routers = value;
      }
    } else if (!word.starts_with("--") && !options.id) {
      options.id = word;
    } else {
      // Reached by an unknown option as well as by a bare word after the id.
      return failure(unexpected_argument(word, router_usage_text()));
    }
  }
  return options;
}

// A C0 or C1 control character, or DEL: each would end a comment's line or
// start one of its own.
bool has_control_character(std::string_view text) {
  // Works on the bytes of UTF-8 text. The cast matters where char is signed: the bytes of an
  // accented letter would be negative there and count as below 0x20.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// What the router loader would say of the router made from `plan`: its id
// and name by the manifest's own rules, then the whole router.toml text.
std::optional<std::string> refusal_of(const NewRouterPlan& plan) {
  // An empty result means no objection. The name gets its own check because it also goes into
  // comments, Lua and Markdown, which parsing router.toml can't judge.
  if (auto problem = korvex_core::manifest::router_id_problem(plan.id)) return problem;
  if (auto problem = korvex_core::manifest::router_name_problem(plan.name)) return problem;
  if (has_control_character(plan.name)) return std::string(NAME_CONTROL);
  for (const auto& [name, text] : router_file_texts(plan)) {
    if (name != "router.toml") continue;
    auto loaded = korvex_core::manifest::parse_router_manifest(text);
    if (!loaded) return fmt::format(WOULDNT_LOAD, loaded.error());
  }
  return std::nullopt;
}

// A Windows drive path ("C:/Games/x.exe", "C:\Games\x.exe"): a full path
// whatever system the tool runs on, since routers are for Windows games.
bool is_drive_path(std::string_view text) {
  // The length test guards the three reads behind it. `C:x.exe` is not a full path, as it depends
  // on the drive's current folder, and gives false.
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '/' || text[2] == '\\');
}

// The program's full path: a relative one from the current folder, "." and
// ".." resolved; a full one as given.
fs::path full_program_path(const fs::path& exe, std::string_view text, const fs::path& current) {
  // Off Windows, is_absolute says no to `C:/Games/x.exe`, so the text itself is tested too;
  // otherwise the current folder would be put in front of it. From /home/a, `../b/x.exe` becomes
  // /home/b/x.exe.
  if (exe.is_absolute() || is_drive_path(text)) return exe;
  return (current / exe).lexically_normal();
}

// The program's file name: a drive path's last part after either separator.
std::optional<std::string> program_name(const fs::path& exe, std::string_view text) {
  if (is_drive_path(text)) {
    // A separator is sure to be found, since a drive path has one as its third character.
    // `C:\Games\x.exe` gives x.exe, and `C:/Games/` gives no name.
    const std::string_view name = text.substr(text.find_last_of("/\\") + 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  if (!exe.has_filename()) return std::nullopt;
  return files::path_text(exe.filename());
}

// Uses the error_code form so that a current folder that can't be read gives an empty path instead
// of an exception.
fs::path current_folder() {
  std::error_code error;
  fs::path folder = fs::current_path(error);
  return error ? fs::path() : folder;
}

// The number in the launch table comes first; the detect table is asked only when launch has none.
std::optional<std::uint32_t> steam_app_of(const korvex_core::manifest::RouterInfo& router) {
  if (router.launch && router.launch->steam_app) return router.launch->steam_app;
  if (router.detect) return router.detect->steam_app;
  return std::nullopt;
}

}  // namespace

// The same id counts before the same game. After that the first router in the registry's order
// that shares the Steam app or the program name is returned, with the reason as text for the
// message.
std::optional<ExistingRouter> find_router_for_game(const korvex_core::registry::RouterRegistry& registry,
                                                   const NewRouterPlan& plan) {
  if (registry.routers.contains(plan.id)) {
    return ExistingRouter{plan.id, fmt::format("a router with the id `{}` exists", plan.id)};
  }
  for (const auto& [id, router] : registry.routers) {
    // The first test is needed because two empty optionals compare equal: without it, a plan
    // without a Steam app would match the first router that has none either.
    if (plan.steam_app && steam_app_of(router) == plan.steam_app) {
      return ExistingRouter{id, fmt::format("it's for Steam app {}", *plan.steam_app)};
    }
    if (plan.game_exe && router.game_exe && korvex_base::text::ascii_iequal(*router.game_exe, *plan.game_exe)) {
      return ExistingRouter{id, fmt::format("it's for {}", *plan.game_exe)};
    }
  }
  return std::nullopt;
}

// Words are compared exactly, in lower case. `protocol` is accepted as a second word for the SDK
// kit but isn't listed in the error.
korvex::Result<RouterKit, std::string> parse_kit_word(std::string_view word) {
  if (word == "unreal") return RouterKit::Unreal;
  if (word == "unity") return RouterKit::Unity;
  if (word == "sdk" || word == "protocol") return RouterKit::Sdk;
  return failure(fmt::format("unknown kit `{}` (known: unreal, unity, sdk)", word));
}

// The placeholder must be closed: `{korvex}/x.exe` and `%APPDATA%/x.exe` count, `{korvex/x.exe`
// doesn't. The second search starts at 1 so that the opening % isn't taken for the closing one.
bool starts_with_placeholder(std::string_view path) {
  if (path.starts_with('{')) return path.find('}') != std::string_view::npos;
  if (path.starts_with('%')) return path.find('%', 1) != std::string_view::npos;
  return false;
}

// Writes a path below the install root as {korvex}/..., so it doesn't depend on where that root
// is. With the root C:/Korvex, C:/Korvex/games/x.exe becomes {korvex}/games/x.exe.
std::string recipe_form(const fs::path& path, const fs::path& install_root) {
  std::string text;
  fs::path relative;
  bool inside = false;
  if (!install_root.empty()) {
    // Compares whole path parts, not characters, so C:/Korvex2/x.exe isn't taken to be inside
    // C:/Korvex. The form with both ends also stops in time when the path is shorter than the
    // root.
    auto [root_end, path_at] = std::mismatch(install_root.begin(), install_root.end(), path.begin(), path.end());
    // A trailing separator of the root leaves an empty last part.
    if (root_end != install_root.end() && root_end->empty() && std::next(root_end) == install_root.end()) {
      root_end = install_root.end();
    }
    if (root_end == install_root.end()) {
      inside = true;
      for (auto part = path_at; part != path.end(); ++part) relative /= *part;
    }
  }
  text = inside ? "{korvex}/" + files::path_text(relative) : files::path_text(path);
  return korvex_base::text::with_slashes(text);
}

// The checks all come before create_directories, so a refused command leaves the disk as it was.
CommandResult run_router_new(Words args, std::ostream& out) {
  auto options = read_options(args);
  if (!options) return failure(options.error());
  if (!options->id) return failure(fmt::format("expected the new router's id\n{}", router_usage_text()));
  if (!options->kit) return failure(std::string(KIT_NEEDED));
  if (!options->steam_app && !options->exe) return failure(std::string(GAME_NEEDED));

  NewRouterPlan plan;
  plan.id = *options->id;
  plan.name = options->name.value_or(plan.id);
  plan.kit = *options->kit;
  plan.steam_app = options->steam_app;
  fs::path current = current_folder();
  fs::path root = find_install_root();

  // Stays empty when the game can't be located, which is no error: only the search for an Unreal
  // project needs it.
  std::optional<fs::path> game_folder;
  // The app number decides when both options are given; --exe isn't read then.
  if (plan.steam_app) {
    if (auto steam = korvex_platform::steam_folder()) {
      for (const auto& game : korvex_core::games::steam_games(files::path_from_utf8(*steam))) {
        if (game.app_id == *plan.steam_app) {
          game_folder = game.install_dir;
          break;
        }
      }
    }
  } else {
    fs::path exe = files::path_from_utf8(*options->exe);
    if (starts_with_placeholder(*options->exe)) {
      // Already in recipe form: kept as written (one placeholder begins a
      // path), its folder found through the placeholder's when it can be.
      plan.detect_path = korvex_base::text::with_slashes(*options->exe);
      // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken. A
      // path that ends with a slash gives an empty name, and game_exe stays unset.
      const std::string name = plan.detect_path->substr(plan.detect_path->rfind('/') + 1);
      if (!name.empty()) plan.game_exe = name;
      if (auto expanded = korvex_core::setup::expand_program_folders(tool_folders(), *options->exe)) {
        game_folder = files::path_from_utf8(*expanded).parent_path();
      }
    } else {
      plan.game_exe = program_name(exe, *options->exe);
      const fs::path full = full_program_path(exe, *options->exe, current);
      plan.detect_path = recipe_form(full, root);
      game_folder = full.parent_path();
    }
  }

  // Climbs from the program's folder towards the drive's root, because the program may lie several
  // folders below the one that holds the project, for example in MyGame/Binaries/Win64.
  if (plan.kit == RouterKit::Unreal && game_folder) {
    for (fs::path folder = *game_folder; !folder.empty(); folder = folder.parent_path()) {
      if (auto found = korvex_tooling::recon::unreal_project_exe(folder)) {
        plan.project = found->project;
        if (!plan.game_exe) plan.game_exe = found->exe;
        // Both paths change together: detect_path now names the folder where the search succeeded,
        // and launch_exe is the program's path below it, as the `{game}/` in the launch text
        // expects. A Steam plan needs neither.
        if (!plan.steam_app) {
          plan.detect_path = recipe_form(folder, root);
          plan.launch_exe = found->project + "/Binaries/Win64/" + found->exe;
        }
        break;
      }
      // The parent of a root folder is that root itself, so the loop's own condition would never
      // end it.
      if (folder == folder.parent_path()) break;
    }
  }

  std::optional<fs::path> given_routers;
  if (options->routers) given_routers = files::path_from_utf8(*options->routers);
  auto registry = korvex_core::registry::load_routers_folders(routers_folders(given_routers));
  if (!registry) return failure(registry.error());
  // Runs after the search above because that may have filled in game_exe, one of the things
  // routers are compared by.
  if (auto existing = find_router_for_game(*registry, plan)) {
    auto folder = korvex_core::registry::router_folder_of(*registry, existing->id);
    std::string folder_text = folder ? files::path_text(*folder) : std::string();
    return failure(fmt::format(
        "this game already has a router: `{0}` in {1} ({2}). Improve that one instead (`korvex-cli router check {1}` "
        "shows what fails); a new router for the same game would split the work",
        existing->id, folder_text, existing->reason));
  }

  auto folder = files::join_name(given_routers.value_or(fs::path("routers")), plan.id);
  if (!folder) return failure(folder.error());
  // Has to stay ahead of create_directories, or a refused plan would leave an empty folder behind.
  if (auto refusal = refusal_of(plan)) return failure(std::move(*refusal));
  std::error_code error;
  // symlink_status doesn't follow links, so a link whose target is gone also counts as existing.
  // For a missing folder it may set `error`, which create_directories clears when it succeeds.
  if (fs::exists(fs::symlink_status(*folder, error)))
    return failure(fmt::format("{} already exists", files::path_text(*folder)));
  fs::create_directories(*folder, error);
  if (error) {
    return failure(fmt::format("{}: {}", files::path_text(*folder),
                               files::os_error_text(static_cast<std::uint32_t>(error.value()))));
  }
  // Makes the texts again from the plan that refusal_of accepted, so `plan` must not change in
  // between. A write that fails ends the command at once; files already reported as written stay.
  for (const auto& [name, text] : router_file_texts(plan)) {
    fs::path file = *folder / name;
    auto written = files::write_whole(file, text);
    if (!written) return failure(fmt::format("{}: {}", files::path_text(file), written.error()));
    out << "wrote " << files::path_text(file) << "\n";
  }
  if (plan.kit == RouterKit::Unreal && !plan.project) out << NO_PROJECT_NOTE << "\n";
  out << fmt::format("next: fill [block.bind] (Redira Ravoze, F4, or by hand), then `korvex-cli router check {}`\n",
                     files::path_text(*folder));
  return korvex::ok();
}

}  // namespace korvex_cli
