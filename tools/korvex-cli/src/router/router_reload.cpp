// The hot reload: one pass (read, check, ask the kit) and the --watch loop
// over the two files' last-write times.
#include "korvex/cli/router/router_reload.hpp"

#include <array>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "korvex/cli/game/kit_question.hpp"
#include "korvex/cli/router/looked_up.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

// Sends a folder's router.toml, and router.lua when it can be read, to a running kit as one
// question and prints the outcome. Each pass reads both files afresh, parses the manifest, checks
// the script against it and only then asks. Problems in the files and refusals by the kit are
// printed rather than returned, so a watch outlives a half-finished edit. ReloadSurroundings
// supplies the discovery name and the pause between looks, and a pause that returns false ends the
// watch.
constexpr std::string_view NEEDS_FOLDER = "expected a router FOLDER";
constexpr std::string_view NOT_SENT = "not sent:\n{}\n";
constexpr std::string_view LUA_PROBLEM = "router.lua line {}: {}";
constexpr std::string_view RELOADED = "reloaded in `{}`: router.toml{}\n";
constexpr std::string_view REFUSED = "the kit refused it: {}\n";
constexpr std::string_view COULD_NOT_ASK = "couldn't ask `{}`: {}\n";
constexpr std::string_view LUA_SEPARATOR = "\n--- router.lua ---\n";
constexpr float DEFAULT_WAIT = 20.0f;
constexpr auto LOOK_EVERY = std::chrono::milliseconds(400);

using Stamps = std::array<std::optional<fs::file_time_type>, 2>;

// A file whose time can't be read keeps an empty slot, so creating or deleting router.lua changes
// the result just as saving it does. The order of the names is fixed, because two results are
// compared slot by slot.
Stamps stamps_of(const fs::path& folder) {
  Stamps stamps;
  const std::array<std::string_view, 2> names = {"router.toml", "router.lua"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::error_code error;
    // The error_code form keeps a missing file from throwing.
    const auto time = fs::last_write_time(folder / names[i], error);
    if (!error) stamps[i] = time;
  }
  return stamps;
}

// One pass; an error only when router.toml can't be read.
CommandResult reload_pass(const fs::path& folder, Words args, float wait, std::string_view discovery,
                          std::ostream& out) {
  auto toml = korvex_platform::files::read_text_file(folder / "router.toml");
  if (!toml) return failure(std::move(toml).error());
  // A router.lua that can't be read counts as absent: its checks are skipped and the manifest is
  // sent alone.
  auto lua = korvex_platform::files::read_text_file(folder / "router.lua");
  auto manifest = korvex_core::manifest::parse_router_manifest(*toml);
  if (!manifest) {
    out << format(NOT_SENT, manifest.error());
    return korvex::ok();
  }
  if (lua) {
    // Every problem is gathered before printing, so one pass shows them all.
    std::vector<std::string> problems;
    for (const auto& problem : router_lua_problems(*lua, *manifest)) {
      problems.push_back(format(LUA_PROBLEM, problem.line, problem.text));
    }
    if (!problems.empty()) {
      out << format(NOT_SENT, korvex_records::text::join(problems, "\n"));
      return korvex::ok();
    }
  }
  // The option wins, then the manifest's link, then the router's own id. With no option and no
  // linked id, router `vein` asks the game `vein`.
  const std::string game_id =
      looked_up(args, "--game-id").value_or(manifest->router.link.game_id.value_or(manifest->router.id));
  // The separator is added only with a script: manifest `T` and script `L` give `reload T`, the
  // separator line, then `L`.
  std::string question = "reload " + *toml;
  if (lua) question += std::string(LUA_SEPARATOR) + *lua;
  auto answer = ask_running_kit(game_id, discovery, question, wait, std::nullopt, QuestionKind::CarriesFile);
  // An error here means no answer was obtained; an answer whose `ok` is false is the kit's own
  // refusal, with its reason in `text`.
  if (!answer) {
    out << format(COULD_NOT_ASK, game_id, answer.error());
  } else if (answer->ok) {
    out << format(RELOADED, game_id, lua ? " and router.lua" : "");
  } else {
    out << format(REFUSED, answer->text);
  }
  return korvex::ok();
}

}  // namespace

// A missing, unparsable or NaN value falls back to 20 seconds. NaN needs its own test because it
// compares false with every number.
float reload_wait_seconds(Words args) {
  const auto given = looked_up(args, "--wait");
  if (!given) return DEFAULT_WAIT;
  const auto seconds = parse_seconds_value(*given);
  return seconds && !std::isnan(*seconds) ? *seconds : DEFAULT_WAIT;
}

CommandResult run_router_reload_with(Words args, const ReloadSurroundings& surroundings, std::ostream& out) {
  const auto operand = looked_up_operand(args);
  if (!operand) return failure(std::string(NEEDS_FOLDER));
  const fs::path folder = files::path_from_utf8(*operand);
  const bool watch = looked_up_flag(args, "--watch");
  const float wait = reload_wait_seconds(args);
  while (true) {
    // The times are taken before the pass reads the files. A save during the pass then differs
    // from `before` and starts another pass; taken afterwards, that save would go unnoticed.
    const Stamps before = stamps_of(folder);
    if (auto pass = reload_pass(folder, args, wait, surroundings.discovery, out); !pass) return pass;
    // The watch may now wait for a long time, so the result is pushed out first.
    out.flush();
    if (!watch) return korvex::ok();
    while (stamps_of(folder) == before) {
      if (!surroundings.pause()) return korvex::ok();
    }
  }
}

CommandResult run_router_reload(Words args, std::ostream& out) {
  const ReloadSurroundings surroundings{std::string(korvex_protocol::names::DISCOVERY_NAME), [] {
                                          // This pause never returns false, so a watch started
                                          // here ends only when a pass returns an error or the
                                          // process is stopped.
                                          std::this_thread::sleep_for(LOOK_EVERY);
                                          return true;
                                        }};
  return run_router_reload_with(args, surroundings, out);
}

}  // namespace korvex_cli
