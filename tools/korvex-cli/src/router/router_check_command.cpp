// `router check FOLDER [--routers DIR] [--live] [--wait S] [--json]` (also
// `check-router`): its scanned words, what it gathers for the check, the live
// test in which the kit inside the running game tries the router too, and the
// printed report, whose verdict is the command's.
#include "korvex/cli/game/kit_question.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/steam.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace conformance = korvex_tooling::conformance;
using korvex_records::format;

constexpr std::string_view LIVE_UNREADABLE = "can't read router.toml";
// Paired with a question that got no reply; the kit replying with a refusal gets the next text
// instead.
constexpr std::string_view LIVE_ASK_FIX = "start the game with its kit installed (korvex-cli setup), and close Korvex";
constexpr std::string_view LIVE_REFUSED_FIX = "the kit can't test this router";
constexpr std::string_view LIVE_NOT_TRIED =
    "not tried on the running game (add --live with the game running and Korvex closed)";
constexpr float DEFAULT_WAIT = 20.0f;

// The scanned words. An unset routers is handed on as it is, so routers_folders decides what a
// missing --routers means.
struct CheckArgs {
  fs::path folder;
  std::optional<fs::path> routers;
  bool live = false;
  bool json = false;
  float wait = DEFAULT_WAIT;
};

// Scans left to right, so options may stand before or after the folder, and a repeated option
// keeps its last value. The first word that matches no option becomes the folder; a second one is
// refused.
korvex::Result<CheckArgs, std::string> read_check_args(Words args) {
  CheckArgs read;
  std::optional<std::string> operand;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--live") {
      read.live = true;
    } else if (word == "--json") {
      read.json = true;
    } else if (word == "--routers") {
      // The next word is taken as the folder whatever it looks like, so `--routers --live` names a
      // folder called --live and leaves live off.
      if (i + 1 == args.size()) return failure(std::string(ROUTERS_NEEDS_FOLDER));
      read.routers = files::path_from_utf8(args[++i]);
    } else if (word == "--wait") {
      // The bounds test comes first so that args[i + 1] is never read past the end. A missing
      // value and an unparsable one both end in the same error.
      const auto seconds = i + 1 < args.size() ? parse_seconds_value(args[i + 1]) : std::nullopt;
      if (!seconds) return failure(std::string(WAIT_NEEDS_SECONDS));
      read.wait = *seconds;
      // Steps over the value; otherwise the 5 in `--wait 5` would be scanned next as the router
      // folder.
      ++i;
    } else if (!operand) {
      operand = word;
    } else {
      return failure(unexpected_argument(word));
    }
  }
  if (!operand) return failure(expected_router_folder(router_usage_text()));
  read.folder = files::path_from_utf8(*operand);
  // The manifest's own path works too: routers/a/router.toml becomes routers/a.
  if (read.folder.filename() == "router.toml") read.folder = read.folder.parent_path();
  return read;
}

// The kit's own test of the router in the running game, as lines.
void live_lines(CheckReport& report, const fs::path& folder, float wait, std::string_view discovery) {
  const fs::path file = folder / "router.toml";
  // The file is read twice: the raw text is what gets sent to the kit, while the parsed manifest
  // only supplies the game id below.
  auto text = korvex_platform::files::read_text_file(file);
  auto manifest = korvex_core::manifest::load_router_manifest(file);
  if (!text || !manifest) {
    conformance::push_check_line(report, CheckLine{"live", std::string(LIVE_UNREADABLE), {}, CheckStatus::fail});
    return;
  }
  // A router whose link names no game id is asked for under its own id.
  const std::string game_id = manifest->router.link.game_id.value_or(manifest->router.id);
  auto answer = ask_running_kit(game_id, discovery, "test " + *text, wait, std::nullopt, QuestionKind::CarriesFile);
  // Here no answer came back at all, so the error is the asking side's; below, the kit did answer
  // but with a refusal, and its own text becomes the line.
  if (!answer) {
    conformance::push_check_line(report, conformance::check_line_with_fix("live", answer.error(), LIVE_ASK_FIX));
    return;
  }
  if (!answer->ok) {
    conformance::push_check_line(report, conformance::check_line_with_fix("live", answer->text, LIVE_REFUSED_FIX));
    return;
  }
  // One answer can add several lines to the report, each counting towards the verdict like the
  // earlier checks.
  for (CheckLine& line : live_answer_lines(answer->text)) conformance::push_check_line(report, std::move(line));
}

}  // namespace

// Takes the Steam folder and the discovery name from the caller instead of looking them up.
// Unreadable arguments return before any check runs or anything is printed.
CommandResult run_router_check_command_with(Words args, const CheckSurroundings& surroundings, std::ostream& out) {
  auto read = read_check_args(args);
  if (!read) return failure(std::move(read).error());
  const std::vector<fs::path> folders = routers_folders(read->routers);
  CheckReport report =
      run_router_check(read->folder, folders, steam_games_of(surroundings.steam_folder), tool_folders());
  if (read->live) {
    // The live test comes last because it depends on the report so far: after a failed check the
    // kit isn't asked, and no live line is added even though --live was given.
    if (all_checks_passed(report)) live_lines(report, read->folder, read->wait, surroundings.discovery);
  } else {
    conformance::push_check_line(report, conformance::note_check_line("live", LIVE_NOT_TRIED));
  }
  return print_check_report(report, read->json, out);
}

CommandResult run_router_check_command(Words args, std::ostream& out) {
  return run_router_check_command_with(
      args, CheckSurroundings{korvex_platform::steam_folder(), std::string(korvex_protocol::names::DISCOVERY_NAME)},
      out);
}

}  // namespace korvex_cli
