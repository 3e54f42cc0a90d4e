// run_router_check, step by step in the order its lines appear: router.toml
// and its docs files, router.lua, the other routers and this router among
// them, one plays line per block, then (for a game's router) a detection path
// that starts from two folders, the game on this PC and its anti-cheat, the
// launch recipe, setup (its steps held to setup's own path rule, then whether
// it is done), the content lists and the conformance record.
//
// The content lists are read through a cache folder of the check's own: made
// new in the system's temporary folder (a name that is taken, by a folder, a
// file or a link, is never entered: the next name is tried), readable by its
// owner only, and removed at the end, so nothing another user planted there is
// written into or emptied.
#include "korvex/cli/router/router_check.hpp"

#include <algorithm>
#include <variant>

#include "korvex/base/file_names.hpp"
#include "korvex/base/system.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/content/in_place/block_lists.hpp"
#include "korvex/tooling/conformance/report.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/core/manifest/launch_settings.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/manifest/recipe.hpp"
#include "korvex/core/plan/router_tool.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/tooling/recon/recon.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/placeholders_for.hpp"
#include "korvex/core/setup/run.hpp"
#include "korvex/host/sessions/launch.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace conformance = korvex_tooling::conformance;
namespace manifest_ns = korvex_core::manifest;
namespace plan = korvex_core::plan;
namespace registry_ns = korvex_core::registry;
namespace setup = korvex_core::setup;
namespace in_place = korvex_content::in_place;
namespace sessions = korvex_host::sessions;
using conformance::check_line_with_fix;
using conformance::note_check_line;
using conformance::passed_check_line;
using korvex_records::format;

constexpr std::string_view PAGE_PATHS = "docs/block-manifest.md, \"Paths and placeholders\"";

constexpr std::string_view MANIFEST_FIX = "fix the lines named above; docs/block-manifest.md lists every field";
constexpr std::string_view DOCS_FIX = "add the files, or remove `docs`";
// The last two places are the block count and its plural ending, so one block reads `1 block` and
// two read `2 blocks`.
constexpr std::string_view MANIFEST_VALID = "{} \"{}\" v{}, {} block{}";
constexpr std::string_view LUA_FIX =
    "docs/router-api.md lists every Game and Router function (types: docs/types/router-api.lua)";
constexpr std::string_view LUA_READS = "Lua 5.4, {} lines, only Router API names";
constexpr std::string_view OTHERS_FIX = "{} must hold valid routers";
constexpr std::string_view ALSO_INSTALLED = "`{}` is also installed in {}: this copy is checked in its place";
constexpr std::string_view ID_FIX = "block ids must be unique across routers";
constexpr std::string_view PLAYS_FIX = "check its `needs` and `gives` (docs/block-manifest.md, \"Ports\")";
constexpr std::string_view NO_OWN_ROUTERS =
    "Korvex's own routers, with its playground `korvex.playground`, aren't in {}: there's no World to play it in";
constexpr std::string_view NO_OWN_ROUTERS_FIX =
    "`korvex-cli where` shows where Korvex's routers are; --routers DIR reads DIR alone, so leave it out or name "
    "that folder";
constexpr std::string_view GAME_NOT_FOUND = "the game isn't found on this PC";
constexpr std::string_view NO_DETECT = "no [router.detect]: Korvex looks for the launch program or Steam app";
constexpr std::string_view NO_STEAM_APP = "Steam doesn't have app {} installed";
constexpr std::string_view NO_PATH = "none of {} exists";
constexpr std::string_view ANTI_CHEAT_UNDECLARED =
    "the game ships {}: Korvex runs such a game only in its own official anti-cheat-off mode; declare it in "
    "[router.anticheat] (name, off_mode, processes or modules) and start it that way in [router.launch]. Games "
    "without such a mode aren't supported";
constexpr std::string_view ANTI_CHEAT_DECLARED =
    "{} ships with it; Korvex starts it in \"{}\" and refuses to attach while {} runs";
constexpr std::string_view NO_LAUNCH = "no [router.launch]: players start the game themselves";
constexpr std::string_view CLIMBS_OUT =
    "`{}` climbs out of a placeholder's folder with `..`, which breaks on another PC";
// A text that goes through format doubles the braces it wants to print: `{{game}}` comes out as
// `{game}`. One that is used as it stands, such as USES_GAME, writes them once. Changing how a
// text is used means changing its braces.
constexpr std::string_view CLIMBS_OUT_FIX =
    "for the game's own folder use {{game}} (found through [router.detect]); see {}";
constexpr std::string_view TWO_ROOTS =
    "`{}` starts from two folders: {} stands for a whole folder, so it only begins a path";
constexpr std::string_view TWO_ROOTS_FIX = "start it from the one folder the file lies in, e.g. `{}` ({})";
constexpr std::string_view OPENS = "Korvex opens {}";
constexpr std::string_view USES_GAME = "uses {game}, and the game isn't found on this PC";
constexpr std::string_view SEE_PATHS = "see {}";
constexpr std::string_view PROGRAM_OK = "{}, {} argument{}";
constexpr std::string_view NOT_FULL_PATH = "`{}` isn't a full path, so it depends on the folder Korvex runs in";
constexpr std::string_view NOT_FULL_PATH_FIX =
    "start it from a placeholder: {{game}}/... for the game's own folder, {{tools}}/... for Korvex's tools ({})";
constexpr std::string_view PROGRAM_MISSING = "{} doesn't exist";
constexpr std::string_view PROGRAM_MISSING_FIX = "check the program's name and folder inside the game's folder";
constexpr std::string_view PROGRAM_ELSEWHERE = "{} (not on this PC)";
// What to do about the steps setup refuses, one clause for each kind of
// problem there is, then where paths are explained.
constexpr std::string_view SETUP_PATHS_FIX = "{} ({})";
// This text, COPIES_ONLY_FROM and NAME_FOLDERS are joined and then put into SETUP_PATHS_FIX as a
// value, which format doesn't read again, so their braces stay single.
constexpr std::string_view WRITES_ONLY_IN_GAME = "a step writes only inside {game}";
constexpr std::string_view COPIES_ONLY_FROM = "a step copies only from {router}, {korvex}, {tools} or {game}";
constexpr std::string_view FILL_IN_NAME = "fill in what `router new` left in angle brackets ({})";
constexpr std::string_view RENAME = "rename `{}`: {}";
constexpr std::string_view NAME_FOLDERS =
    "name its folders through {game}, {router}, {korvex}, {tools} or a %VARIABLE%";
// What {game} stands for when the game isn't on this PC: the rule judges the
// recipe's texts all the same.
constexpr std::string_view GAME_STAND_IN = "{game}";
constexpr std::string_view SETUP_DONE = "done on this PC";
constexpr std::string_view SETUP_MISSING = "the player must first install: {}";
constexpr std::string_view SETUP_NOT_DONE = "not done yet on this PC: `korvex-cli setup {}` or Set up in My Games";
constexpr std::string_view LIST_WHAT = "{} lists its {}";
constexpr std::string_view LIST_NOT_HERE = "{} isn't on this PC, so it can't be checked here";
constexpr std::string_view LIST_FIX =
    "content lists read plain JSON, text, folders and zip/jar entries (docs/block-manifest.md, \"[[block.content]]\")";
constexpr std::string_view LIST_READ = "{} read in place: {}";
constexpr std::string_view LIST_ICONS = "; {} with icons";
constexpr std::string_view LIST_EMPTY = "`{}` matched nothing in {}";
constexpr std::string_view LIST_EMPTY_FIX = "it starts with: {} (keys needs one `*` for each item's id)";

// Formatted once with the router's folder; the result is then a value in the texts below that name
// a command.
constexpr std::string_view CONFORM_COMMAND = "`korvex-cli router conform {}` with the game running and Korvex closed";
constexpr std::string_view CONFORM_PASSED = "passed on {}";
constexpr std::string_view CONFORM_FAILED = "these files failed the conformance tests on {}";
constexpr std::string_view CONFORM_FAILED_FIX = "fix what they said (conformance.toml lists it), then {}";
constexpr std::string_view CONFORM_CHANGED = "the router changed since the tests ran on {}; run {} before publishing";
constexpr std::string_view CONFORM_MISSING = "not run yet; run {} before publishing";

// Names listed for a content list that passed; the count beside them covers the others too.
constexpr std::size_t NAMES_SHOWN = 5;
// Entries quoted when a list's keys match nothing, so the author can compare the keys with what
// the file holds.
constexpr std::size_t ENTRIES_SHOWN = 6;
// Names tried for the cache folder before the check reads without a cache.
constexpr int CACHE_NAMES_TRIED = 100;

// Zero takes the plural ending too: `0 blocks`.
std::string_view plural(std::size_t count) { return count == 1 ? "" : "s"; }

// For a failure whose detail already says what to do, so the fix stays empty.
CheckLine fail_without_fix(std::string_view what, std::string_view detail) {
  return CheckLine{std::string(what), std::string(detail), {}, CheckStatus::fail};
}

// The check's own cache folder for the content lists: made new, never an
// existing one and never through a link, readable by its owner only.
class CacheFolder {
 public:
  // Keeps the first name under which it could make the folder itself. Without a temporary folder,
  // a usable name or a successful try, path_ stays empty and the lists are read without a cache.
  explicit CacheFolder(std::string_view router_id) {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return;
    // The process id in the name lets two checks that run at once start from different names.
    const std::string base = format(CHECK_CACHE_NAME, korvex_base::system::current_process_id(), router_id);
    // Attempt 0 is the plain name; after it come `-1`, `-2` and so on up to `-99`.
    for (int attempt = 0; attempt < CACHE_NAMES_TRIED; ++attempt) {
      auto path = files::join_name(temporary, attempt == 0 ? base : format("{}-{}", base, attempt));
      // A number at its end won't mend a name that can't be joined, so the other attempts are
      // given up too.
      if (!path) return;
      // create_directory makes the folder only where nothing stands: an
      // existing folder, file or link (to anything) answers false or fails.
      if (!fs::create_directory(*path, error) || error) continue;
      fs::permissions(*path, fs::perms::owner_all, fs::perm_options::replace, error);
      // Set only after this object made the folder. The destructor relies on that: it removes
      // everything under path_.
      path_ = std::move(*path);
      return;
    }
  }
  ~CacheFolder() {
    if (!path_) return;
    std::error_code error;
    fs::remove_all(*path_, error);  // a failure leaves it behind, silently
  }
  // A copy would remove the same folder a second time, perhaps while the first object still uses
  // it.
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;
  // Empty when no folder could be made, which read_content_list takes as having no cache.
  const std::optional<fs::path>& path() const { return path_; }

 private:
  std::optional<fs::path> path_;
};

// The block that non-World blocks are planned with: the first block, in
// block-id order, of kind "world" from the program's own router `korvex`.
std::optional<std::string> world_block(const registry_ns::RouterRegistry& registry) {
  for (const auto& [id, block] : registry.blocks) {
    if (block.kind != "world") continue;
    // The kind alone isn't enough: another router may bring a World too, and the blocks are to be
    // tried in the one that comes with Korvex.
    const manifest_ns::RouterInfo* router = registry_ns::find_router_of_block(registry, id);
    if (router != nullptr && router->id == "korvex") return id;
  }
  return std::nullopt;
}

bool lists_instance(const std::vector<plan::InstanceSource>& sources, std::string_view instance) {
  return std::any_of(sources.begin(), sources.end(),
                     [&](const plan::InstanceSource& source) { return source.instance == instance; });
}

CheckLine plays_line(const manifest_ns::BlockManifest& block, const std::optional<std::string>& world,
                     const registry_ns::RouterRegistry& registry, std::string_view routers_text) {
  // Without Korvex's own routers a block that isn't a World can't be played:
  // say where they were looked for, not that a scenario lacks a World.
  if (block.kind != "world" && !world) {
    return check_line_with_fix(format("{} plays in a World", block.id), format(NO_OWN_ROUTERS, routers_text),
                               NO_OWN_ROUTERS_FIX);
  }
  // Nothing is started: a scenario with just the needed blocks is made up and planned, and the
  // plan's problems and wiring tell whether and how the block would play.
  korvex_core::scenario::Scenario scenario;
  scenario.scenario.name = format("router check: {}", block.id);
  const bool is_world = block.kind == "world";
  const auto use_of = [](const std::string& id) {
    korvex_core::scenario::BlockUse use;
    use.use = id;
    // With the block's id as its instance name, the plan's sources, wiring and character can be
    // looked up by block.id below.
    use.instance = id;
    return use;
  };
  // A block of kind `world` is the World itself, so Korvex's own isn't added beside it.
  if (!is_world && world) scenario.block.push_back(use_of(*world));
  scenario.block.push_back(use_of(block.id));
  const plan::WorldPlan planned = plan::plan_world(scenario, registry);

  const std::string what = is_world ? format("{} plays as the World", block.id)
                                    : format("{} plays in {}", block.id, world.value_or("a World"));
  // Problems of the whole plan go on this one line, so the facts below come from a plan without
  // problems.
  if (!planned.problems.empty())
    return check_line_with_fix(what, korvex_records::text::join(planned.problems, "; "), PLAYS_FIX);

  std::vector<std::string> facts;
  if (lists_instance(planned.entity_sources, block.id))
    facts.emplace_back("its entities reach Korvex's entity registry");
  if (lists_instance(planned.collision_sources, block.id))
    facts.emplace_back("its collision reaches the Collision Hub");
  // The start of the port's name decides, so `layer` counts and a longer name that begins with it
  // does too.
  if (std::any_of(block.gives.begin(), block.gives.end(),
                  [](const std::string& port) { return port.starts_with("layer"); })) {
    facts.emplace_back("Korvex draws its picture");
  }
  // Facts and sources are joined by commas inside their part, and the parts by semicolons. A block
  // that has none of them still passes, with an empty detail.
  std::vector<std::string> parts;
  if (!facts.empty()) parts.push_back(korvex_records::text::join(facts, ", "));
  const std::vector<std::string> sources = plan::port_source_text(planned.wiring.lines, block.id);
  if (!sources.empty()) parts.push_back("gets " + korvex_records::text::join(sources, ", "));
  if (planned.character == block.id) parts.emplace_back("the player plays as it");
  return passed_check_line(what, korvex_records::text::join(parts, "; "));
}

// A game that isn't found is a note, not a failure: the router may be right and the game just not
// installed here. When a router gives both a Steam app and paths, the app is the one named.
CheckLine game_not_found_line(const manifest_ns::RouterInfo& router) {
  if (!router.detect) return note_check_line(GAME_NOT_FOUND, NO_DETECT);
  if (router.detect->steam_app) return note_check_line(GAME_NOT_FOUND, format(NO_STEAM_APP, *router.detect->steam_app));
  return note_check_line(GAME_NOT_FOUND, format(NO_PATH, korvex_records::text::join(router.detect->paths, ", ")));
}

void anti_cheat_lines(CheckReport& report, const manifest_ns::RouterInfo& router, const fs::path& game_folder) {
  // The router is held to what recon finds in the game's folder, so a game without anti-cheat gets
  // no line, whatever the router declares.
  auto recon = korvex_tooling::recon::recon_folder(game_folder);
  if (!recon || recon->anti_cheat.empty()) return;
  const std::string products = korvex_records::text::join(recon->anti_cheat, ", ");
  if (!router.anticheat) {
    push_check_line(report, fail_without_fix("anti-cheat", format(ANTI_CHEAT_UNDECLARED, products)));
    return;
  }
  push_check_line(report, passed_check_line("anti-cheat", format(ANTI_CHEAT_DECLARED, products,
                                                                 router.anticheat->off_mode, router.anticheat->name)));
}

// The first of the recipe's exe and args that climbs out of a placeholder's folder.
std::optional<std::string> climbing_text(const manifest_ns::Launch& launch) {
  // Looks for `..` right behind the `}` and a separator of either kind. `{game}/../x.exe` is
  // caught; `{game}/bin/../x.exe` isn't, since its `..` leads back into the game's folder.
  const auto climbs = [](std::string_view text) {
    return text.find("}/..") != std::string_view::npos || text.find("}\\..") != std::string_view::npos;
  };
  if (launch.exe && climbs(*launch.exe)) return *launch.exe;
  for (const std::string& arg : launch.args) {
    if (climbs(arg)) return arg;
  }
  return std::nullopt;
}

// A folder placeholder that stands past the start of a path, where it would
// put one folder inside another ("{korvex}/{tools}/x.exe"): where the last
// such one begins (each "{" past the start judged as the recipe judges a
// path's first characters).
std::optional<std::size_t> inner_placeholder(std::string_view path) {
  // Goes from the end towards the start. In `{korvex}/{tools}/x.exe` the last `{` stands at 9 and
  // begins a folder placeholder, so the answer is 9. A brace that begins something else is passed
  // over. `at > 0` leaves a placeholder at the very start alone and keeps `at - 1` from wrapping.
  for (std::size_t at = path.rfind('{'); at != std::string_view::npos && at > 0; at = path.rfind('{', at - 1)) {
    if (setup::path_anchor(path.substr(at)) != setup::PathAnchor::other) return at;
  }
  return std::nullopt;
}

// The line for a path of the recipe with two folders at its start, or none.
std::optional<CheckLine> two_roots_line(std::string_view what, std::string_view path) {
  const std::optional<std::size_t> inner = inner_placeholder(path);
  if (!inner) return std::nullopt;
  // For `{korvex}/{tools}/x.exe`, rest is `{tools}/x.exe` and placeholder is `{tools}`. The fix
  // offers rest as the path to write instead.
  const std::string_view rest = path.substr(*inner);
  const std::string_view placeholder = rest.substr(0, rest.find('}') + 1);
  return check_line_with_fix(what, format(TWO_ROOTS, path, placeholder), format(TWO_ROOTS_FIX, rest, PAGE_PATHS));
}

bool names_existing_file(const fs::path& path) {
  std::error_code error;
  // An error counts as no file, and a folder of that name doesn't count either.
  return fs::is_regular_file(path, error);
}

// Judges the recipe's text first and then what resolve_launch makes of it: a URL, an error or a
// program. Faults that lie in the recipe fail; what can't be judged because the game isn't here is
// a note.
CheckLine launch_line(const manifest_ns::RouterManifest& manifest, const registry_ns::RouterRegistry& registry,
                      const std::vector<korvex_core::games::SteamGame>& steam, const setup::ProgramFolders& tools,
                      bool game_found) {
  if (!manifest.router.launch) return note_check_line("launch", NO_LAUNCH);
  // Setting placeholders are filled with the settings' defaults, since the check has no player's
  // choices to go by. When that fails, the recipe is judged as it was written.
  auto expanded =
      manifest_ns::expand_setting_placeholders(*manifest.router.launch, plan::collect_setting_defaults(manifest));
  const manifest_ns::Launch launch = expanded ? std::move(*expanded) : *manifest.router.launch;
  // This test and the one for two folders look for the placeholders' own braces, so they must come
  // before resolve_launch puts real folders in their place.
  if (auto text = climbing_text(launch)) {
    return check_line_with_fix("launch", format(CLIMBS_OUT, *text), format(CLIMBS_OUT_FIX, PAGE_PATHS));
  }
  if (launch.exe) {
    if (auto line = two_roots_line("launch", *launch.exe)) return std::move(*line);
  }
  const setup::Placeholders holders = setup::placeholders_for(tools, registry, manifest.router.id, steam);
  const sessions::ResolvedLaunch resolved = sessions::resolve_launch(launch, holders);
  if (const auto* url = std::get_if<sessions::LaunchUrl>(&resolved)) {
    return passed_check_line("launch", format(OPENS, url->url));
  }
  if (const auto* error = std::get_if<sessions::LaunchError>(&resolved)) {
    // Where the game isn't installed, an error about {game} is to be expected. With the game
    // found, the same error fails the check.
    if (!game_found && sessions::uses_game_placeholder(error->error)) return note_check_line("launch", USES_GAME);
    return check_line_with_fix("launch", error->error, format(SEE_PATHS, PAGE_PATHS));
  }
  const auto& program = std::get<sessions::LaunchProgram>(resolved);
  const fs::path exe = files::path_from_utf8(program.exe);
  // Tested before looking for the file: a relative path would be looked up from the folder the
  // check runs in and might be found there by chance.
  if (!exe.is_absolute()) {
    return check_line_with_fix("launch", format(NOT_FULL_PATH, program.exe), format(NOT_FULL_PATH_FIX, PAGE_PATHS));
  }
  if (names_existing_file(exe)) {
    return passed_check_line("launch",
                             format(PROGRAM_OK, program.exe, program.args.size(), plural(program.args.size())));
  }
  // A missing program fails just where the game was found, since there it should exist. Elsewhere
  // its path is shown as a note.
  if (game_found) return check_line_with_fix("launch", format(PROGRAM_MISSING, program.exe), PROGRAM_MISSING_FIX);
  return note_check_line("launch", format(PROGRAM_ELSEWHERE, program.exe));
}

// What mends one step's path problem: the folder it must lie in, or the name
// to fill in or change, with why Windows refuses it.
std::string setup_path_fix(const setup::StepPathProblem& problem) {
  using Kind = setup::StepPathProblem::Kind;
  // The kinds with one fixed answer return here. A name problem goes on below, where the name
  // itself decides between filling in and renaming.
  switch (problem.kind) {
    case Kind::writes_outside: return std::string(WRITES_ONLY_IN_GAME);
    case Kind::copies_from_outside: return std::string(COPIES_ONLY_FROM);
    case Kind::unexpanded: return std::string(NAME_FOLDERS);
    case Kind::name: break;
  }
  // A `<` with a `>` somewhere after it, as in `<mod>`, is taken for a blank to fill in; Windows
  // allows neither character in a name. `a>b<c` has no `>` after its `<`, so it gets the rename
  // advice.
  const std::size_t open = problem.name.find('<');
  if (open != std::string::npos && problem.name.find('>', open) != std::string::npos) {
    return format(FILL_IN_NAME, problem.name);
  }
  return format(RENAME, problem.name, korvex_base::file_names::name_fault_reason(problem.fault));
}

// The recipe's steps held to setup's own path rule, whether or not the game is
// on this PC: a step setup would refuse fails here.
std::optional<CheckLine> setup_paths_line(const manifest_ns::RouterManifest& manifest,
                                          const registry_ns::RouterRegistry& registry,
                                          const setup::ProgramFolders& tools,
                                          const std::optional<fs::path>& game_folder) {
  // Steps that keep the path rule add no line either; setup_line tells how far setup has come.
  if (!manifest.router.setup) return std::nullopt;
  setup::Placeholders holders = setup::Placeholders::make(
      tools, registry, manifest.router.id, game_folder ? files::utf8_from_path(*game_folder) : std::string());
  // Set after make, over the value it gave. With the text `{game}` as the game's folder, a step
  // that writes to `{game}/mods` still lies inside it, and one that writes elsewhere still lies
  // outside.
  if (!game_folder) holders.game = files::path_from_utf8(GAME_STAND_IN);
  const std::vector<setup::StepPathProblem> problems =
      setup::recipe_path_problems(*manifest.router.setup, holders, setup::process_variable);
  if (problems.empty()) return std::nullopt;
  std::vector<std::string> texts;
  std::vector<std::string> fixes;
  for (const setup::StepPathProblem& problem : problems) {
    texts.push_back(problem.text);
    std::string fix = setup_path_fix(problem);
    // Two steps with the same fault give two texts but one fix. The fixes keep the order in which
    // they first came up.
    if (std::find(fixes.begin(), fixes.end(), fix) == fixes.end()) fixes.push_back(std::move(fix));
  }
  return check_line_with_fix("setup", korvex_records::text::join(texts, "; "),
                             format(SETUP_PATHS_FIX, korvex_records::text::join(fixes, "; "), PAGE_PATHS));
}

std::optional<CheckLine> setup_line(const manifest_ns::RouterManifest& manifest,
                                    const registry_ns::RouterRegistry& registry, const setup::ProgramFolders& tools,
                                    const std::optional<fs::path>& game_folder) {
  // How far setup has come can't be told without the game's folder, so there is no line then;
  // setup_paths_line judges the steps regardless.
  if (!manifest.router.setup || !game_folder) return std::nullopt;
  const setup::Placeholders holders =
      setup::Placeholders::make(tools, registry, manifest.router.id, files::utf8_from_path(*game_folder));
  const setup::InstallState state = setup::check_installed(*manifest.router.setup, holders, setup::process_variable);
  // Anything short of a finished setup is a note, because it depends on this PC and not on the
  // router. nothing_missing leaves the switch for the last line: nothing stands in the way of
  // setup, it just hasn't been done.
  switch (state.kind) {
    case setup::InstallKind::installed: return passed_check_line("setup", SETUP_DONE);
    case setup::InstallKind::missing: {
      std::vector<std::string> names;
      for (const auto& missing : state.missing) names.push_back(missing.name);
      return note_check_line("setup", format(SETUP_MISSING, korvex_records::text::join(names, ", ")));
    }
    case setup::InstallKind::nothing_missing: break;
  }
  return note_check_line("setup", format(SETUP_NOT_DONE, manifest.router.id));
}

CheckLine content_list_line(const manifest_ns::BlockManifest& block, std::size_t index,
                            const korvex_core::in_place::ContentList& list, const setup::Placeholders& holders,
                            const std::optional<fs::path>& cache) {
  const std::string what = format(LIST_WHAT, block.id, list.what);
  auto path = setup::expand_placeholders(holders, list.file, setup::process_variable);
  // Up to the point where the file is known to exist, trouble is a note, since it may come from
  // this PC. After that, a list that can't be read or matches nothing is a failure.
  if (!path) return note_check_line(what, path.error());
  std::error_code error;
  // An error while looking, such as a denied access, counts as the file not being here.
  const fs::file_status status = fs::status(files::path_from_utf8(*path), error);
  if (error || !fs::exists(status)) return note_check_line(what, format(LIST_NOT_HERE, *path));
  auto contents = in_place::read_content_list(cache, block.id, index, list, *path);
  if (!contents) return check_line_with_fix(what, contents.error(), LIST_FIX);
  // The file was read, but the keys don't fit it. The detail repeats the keys, and the fix shows
  // the file's first entries to write them by.
  if (contents->items.empty()) {
    return check_line_with_fix(
        what, format(LIST_EMPTY, list.keys, *path),
        format(LIST_EMPTY_FIX, korvex_records::text::join(in_place::first_entries(list, *path, ENTRIES_SHOWN), ", ")));
  }
  return passed_check_line(what, contents_detail(*contents, list.icon.has_value()));
}

void content_list_lines(CheckReport& report, const manifest_ns::RouterManifest& manifest,
                        const registry_ns::RouterRegistry& registry, const setup::ProgramFolders& tools,
                        const std::optional<fs::path>& game_folder) {
  // Without this test, a router that has no content lists would still have a cache folder made and
  // removed.
  const bool any = std::any_of(manifest.block.begin(), manifest.block.end(),
                               [](const manifest_ns::BlockManifest& block) { return !block.content.empty(); });
  if (!any) return;
  // One folder serves the lists of all the router's blocks. It lives until this method returns, so
  // it is there for the last list and gone before the conformance line.
  const CacheFolder cache(manifest.router.id);
  const setup::Placeholders holders = setup::Placeholders::make(
      tools, registry, manifest.router.id, game_folder ? files::utf8_from_path(*game_folder) : std::string());
  for (const manifest_ns::BlockManifest& block : manifest.block) {
    // The index goes to read_content_list with the block's id, which tells two lists of one block
    // apart.
    for (std::size_t i = 0; i < block.content.size(); ++i) {
      push_check_line(report, content_list_line(block, i, block.content[i], holders, cache.path()));
    }
  }
}

CheckLine conformance_line(const fs::path& folder) {
  // Made up front, since each answer but `passed` names the command.
  const std::string command = format(CONFORM_COMMAND, files::path_text(folder));
  const conformance::ConformanceStatus status = conformance::conformance_status_of_folder(folder);
  switch (status.kind) {
    case conformance::ConformanceStatus::Passed:
      return passed_check_line("conformance", format(CONFORM_PASSED, status.date));
    case conformance::ConformanceStatus::Failed:
      return check_line_with_fix("conformance", format(CONFORM_FAILED, status.date),
                                 format(CONFORM_FAILED_FIX, command));
    // Only a recorded failure fails the check. A router that changed since its tests, or that was
    // never tested, gets a note, so it can be checked while it is still being worked on.
    case conformance::ConformanceStatus::Changed:
      return note_check_line("conformance", format(CONFORM_CHANGED, status.date, command));
    case conformance::ConformanceStatus::Missing: break;
  }
  return note_check_line("conformance", format(CONFORM_MISSING, command));
}

}  // namespace

// The checker gets the script together with the block ids the manifest declares, in the manifest's
// order, so the two can be held against each other.
std::vector<korvex_tooling::lua_check::ApiProblem> router_lua_problems(std::string_view lua,
                                                                       const manifest_ns::RouterManifest& manifest) {
  std::vector<std::string> ids;
  ids.reserve(manifest.block.size());
  for (const manifest_ns::BlockManifest& block : manifest.block) ids.push_back(block.id);
  return korvex_tooling::lua_check::check_router_script(lua, ids);
}

std::string contents_detail(const in_place::Contents& contents, bool with_icons) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < contents.items.size() && i < NAMES_SHOWN; ++i) names.push_back(contents.items[i].name);
  // `cut` is the number of items left out of contents.items. With 500 kept and 20 cut, the text
  // says 520 and then names the first five.
  std::string detail = format(LIST_READ, contents.items.size() + contents.cut, korvex_records::text::join(names, ", "));
  if (with_icons) {
    // Counted among the items in contents.items, so `cut` doesn't enter into this number.
    const auto icons = std::count_if(contents.items.begin(), contents.items.end(),
                                     [](const in_place::Item& item) { return item.icon.has_value(); });
    detail += format(LIST_ICONS, icons);
  }
  return detail;
}

// Two lines count as 2 with or without a final line feed, a lone line feed counts as 1 and an
// empty text as 0.
std::size_t text_line_count(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && !text.ends_with('\n') ? 1 : 0);
}

// Three failures end the report early: a manifest that can't be loaded, other routers that can't
// be read and a router that can't be registered, because the later steps need the manifest and the
// registry. After other failures the check goes on, so an author sees them in one run. The order
// of the steps is the order of the lines.
CheckReport run_router_check(const fs::path& folder, std::span<const fs::path> routers_folders,
                             const std::vector<korvex_core::games::SteamGame>& steam,
                             const setup::ProgramFolders& tools) {
  CheckReport report;
  const std::string routers_text = routers_folders_text(routers_folders);

  auto manifest = manifest_ns::load_router_manifest(folder / "router.toml");
  if (!manifest) {
    push_check_line(report, check_line_with_fix("router.toml", manifest.error(), MANIFEST_FIX));
    return report;
  }
  const manifest_ns::RouterInfo& router = manifest->router;

  // The blocks' problems are gathered first, so router.toml gets one line: the joined problems or
  // the valid one, not both.
  std::vector<std::string> docs_problems;
  for (const manifest_ns::BlockManifest& block : manifest->block) {
    if (auto problem = plan::check_block_docs(folder, block)) docs_problems.push_back(std::move(*problem));
  }
  if (!docs_problems.empty()) {
    push_check_line(report,
                    check_line_with_fix("router.toml", korvex_records::text::join(docs_problems, "; "), DOCS_FIX));
  } else {
    const std::size_t blocks = manifest->block.size();
    push_check_line(report, passed_check_line("router.toml is valid", format(MANIFEST_VALID, router.id, router.name,
                                                                             router.version, blocks, plural(blocks))));
  }

  // A router without a router.lua gets no line for it.
  if (auto lua = korvex_platform::files::read_text_file(folder / "router.lua")) {
    std::vector<std::string> problems;
    for (const auto& problem : router_lua_problems(*lua, *manifest)) {
      // The problems end up joined on one check line, so each carries its own line number in the
      // script.
      problems.push_back(format("line {}: {}", problem.line, problem.text));
    }
    if (!problems.empty()) {
      push_check_line(report, check_line_with_fix("router.lua", korvex_records::text::join(problems, "; "), LUA_FIX));
    } else {
      push_check_line(report, passed_check_line("router.lua reads", format(LUA_READS, text_line_count(*lua))));
    }
  }

  // Loaded after this router's own files were judged, so a fault in another router doesn't hide
  // what was found here.
  auto registry = registry_ns::load_routers_folders(routers_folders);
  if (!registry) {
    push_check_line(report,
                    check_line_with_fix("the other routers", registry.error(), format(OTHERS_FIX, routers_text)));
    return report;
  }
  bool registered = false;
  // An id that isn't installed yet is registered below. If this very folder is the installed one,
  // it is in the registry already and must not be added twice. If another folder holds the id,
  // that copy is taken out first, so its blocks don't clash with this one's.
  if (const auto installed = registry->folders.find(router.id); installed != registry->folders.end()) {
    if (same_folder(installed->second, folder)) {
      registered = true;
    } else {
      push_check_line(report, note_check_line("router id", format(ALSO_INSTALLED, router.id, routers_text)));
      // `installed` points into the registry, so it must not be used after this. router.id belongs
      // to the manifest and stays valid.
      registry_ns::remove_router(*registry, router.id);
    }
  }
  if (!registered) {
    if (auto added = registry_ns::register_router(*registry, *manifest, folder); !added) {
      push_check_line(report, check_line_with_fix("router id", added.error(), ID_FIX));
      return report;
    }
  }

  // Looked up after registration, so when the router being checked is `korvex` itself, its own
  // World is found.
  const std::optional<std::string> world = world_block(*registry);
  for (const manifest_ns::BlockManifest& block : manifest->block) {
    push_check_line(report, plays_line(block, world, *registry, routers_text));
  }
  // The steps below deal with a game on this PC: finding it, starting it and setting it up. A
  // builtin router's report is complete here.
  if (router.link.protocol == manifest_ns::Protocol::builtin) return report;

  if (router.detect) {
    for (const std::string& path : router.detect->paths) {
      // A path that starts from one folder adds nothing; each one with two gets a line of its own.
      if (auto line = two_roots_line("detect", path)) push_check_line(report, std::move(*line));
    }
  }
  // Holds `tools` by reference, which works because `tools` outlives this call.
  const auto expander = [&tools](std::string_view text) { return setup::expand_program_folders(tools, text); };
  // Found once and handed to the steps below, several of which give a note instead of a failure,
  // or no line, when it is empty.
  const std::optional<fs::path> game_folder = korvex_core::games::game_folder(router, steam, expander);
  if (!game_folder) {
    push_check_line(report, game_not_found_line(router));
  } else {
    push_check_line(report, passed_check_line("the game is on this PC", files::path_text(*game_folder)));
    anti_cheat_lines(report, router, *game_folder);
  }
  push_check_line(report, launch_line(*manifest, *registry, steam, tools, game_folder.has_value()));
  // Judged with or without the game. With the game found, setup_line can add its own line, so one
  // recipe may have two lines named `setup`.
  if (auto line = setup_paths_line(*manifest, *registry, tools, game_folder)) push_check_line(report, std::move(*line));
  if (auto line = setup_line(*manifest, *registry, tools, game_folder)) push_check_line(report, std::move(*line));
  content_list_lines(report, *manifest, *registry, tools, game_folder);
  push_check_line(report, conformance_line(folder));
  return report;
}

}  // namespace korvex_cli
