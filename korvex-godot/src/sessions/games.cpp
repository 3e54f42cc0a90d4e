// Games on this PC (list_games, crash_reporters, close_process, is_running),
// starting a game (start_game), setup and undo (setup_game, undo_setup) and
// compatibility reports (report_compat): the work is korvex-host's; this file
// only turns engine values into its records and its records into engine values.
#include <string>
#include <vector>

#include "korvex/host/sessions/compat.hpp"
#include "korvex/host/sessions/my_games.hpp"
#include "korvex/godot/texts.hpp"
#include "sessions/plan_values.hpp"
#include "sessions/sessions.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace hs = korvex_host::sessions;
using godot::Variant;
using namespace godot::literals;

namespace {

Dictionary requirement_dictionary(const korvex_core::setup::MissingRequirement& requirement) {
  Dictionary d;
  d["name"_key] = gstr(requirement.name);
  d["guide"_key] = gstr(requirement.guide);
  d["url"_key] = gstr(requirement.url.value_or(""));
  return d;
}

String error_or_empty(const korvex::Result<void, std::string>& done) { return done ? String() : gstr(done.error()); }

// A launch without a kind start_game knows, as the error that names the kinds.
hs::LaunchError unknown_kind(std::string_view problem) {
  return hs::LaunchError{texts::launch_kinds(problem, LAUNCH_PROGRAM, LAUNCH_URL, LAUNCH_NONE, LAUNCH_ERROR)};
}

// The launch Dictionary of a plan's game as start_game takes it back: a
// program with its arguments, an address, no launch recipe (nothing to
// start) or the plan's error (a sentence of its own when the plan gave none);
// a kind that is missing, isn't a text or is none of these is an error of its
// own, never a start that did nothing.
hs::ResolvedLaunch launch_of(const Dictionary& launch) {
  if (!launch.has("kind")) return unknown_kind(texts::LAUNCH_WITHOUT_KIND);
  const Variant given = launch.get("kind", Variant());
  if (!is_type(given, Variant::STRING) && !is_type(given, Variant::STRING_NAME))
    return unknown_kind(texts::LAUNCH_KIND_NOT_TEXT);
  const std::string kind = text_of(given, godot::value_of("kind"));
  if (kind == LAUNCH_PROGRAM) {
    std::vector<std::string> args;
    if (launch.has("args")) args = texts_of(launch.get("args", Variant()), godot::value_of("args"));
    return hs::LaunchProgram{text_at(launch, "exe"), std::move(args)};
  }
  if (kind == LAUNCH_URL) return hs::LaunchUrl{text_at(launch, "url")};
  if (kind == LAUNCH_NONE) return hs::LaunchError{text_at(launch, "error")};
  if (kind == LAUNCH_ERROR) {
    // An error is never a start that did nothing, said or not.
    std::string error = text_at(launch, "error");
    if (error.empty()) error = texts::LAUNCH_ERROR_WITHOUT_TEXT;
    return hs::LaunchError{std::move(error)};
  }
  return unknown_kind(texts::launch_kind_unknown(kind));
}

}  // namespace

Array list_games(const String& routers_dir, const String& tools_dir) {
  Array games;
  for (const hs::GameRow& game : hs::list_games(routers_dir.utf8(), tools_dir.utf8())) {
    Array requirements;
    for (const auto& missing : game.requirements) requirements.push_back(requirement_dictionary(missing));
    Dictionary d;
    d["name"_key] = gstr(game.name);
    d["router"_key] = gstr(game.router);
    d["game_exe"_key] = gstr(game.game_exe);
    d["steam_app"_key] = int64_t(game.steam_app);
    d["location"_key] = game.location ? path_string(*game.location) : String();
    d["status"_key] = gstr(game.status);
    d["detail"_key] = gstr(game.detail);
    d["requirements"_key] = requirements;
    d["can_undo"_key] = game.can_undo;
    d["compat"_key] = gstr(game.compat);
    games.push_back(d);
  }
  return games;
}

Array crash_reporters(const String& router, const String& routers_dir, const String& tools_dir) {
  Array found;
  for (const auto& reporter : hs::crash_reporters(router.utf8(), routers_dir.utf8(), tools_dir.utf8())) {
    Dictionary d;
    d["pid"_key] = int64_t(reporter.pid);
    d["exe"_key] = gstr(reporter.exe);
    d["path"_key] = gstr(reporter.path.value_or(""));
    found.push_back(d);
  }
  return found;
}

String close_process(int64_t pid) { return error_or_empty(hs::close_process(pid)); }

bool is_running(const String& exe) { return hs::is_running(exe.utf8()); }

String start_game(const Dictionary& launch) { return error_or_empty(hs::start_game(launch_of(launch))); }

String setup_game(const String& router, const String& routers_dir, const String& tools_dir) {
  // A journal the run set aside is said once, as a warning, whether the
  // setup then succeeds or fails: the result stays the setup's own.
  std::vector<std::string> notes;
  auto done = hs::setup_game(router.utf8(), routers_dir.utf8(), tools_dir.utf8(), &notes);
  for (const std::string& note : notes) WARN_PRINT(gstr(note));
  return error_or_empty(done);
}

String undo_setup(const String& router, const String& routers_dir, const String& tools_dir) {
  return error_or_empty(hs::undo_setup(router.utf8(), routers_dir.utf8(), tools_dir.utf8()));
}

void report_compat(const String& router, bool works, const String& detail, const String& routers_dir,
                   const String& tools_dir) {
  const hs::CompatLines lines{[](const std::string& line) { WARN_PRINT(gstr(line)); },
                              [](const std::string& line) { godot::UtilityFunctions::print(gstr(line)); }};
  hs::report_compat(router.utf8(), works, detail.utf8(), routers_dir.utf8(), tools_dir.utf8(), lines);
}

}  // namespace korvex_godot::sessions
