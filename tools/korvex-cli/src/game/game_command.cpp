// `game` asking a kit: the options read in order, the question made from the
// words (a `test` question carries a whole router.toml), the kit asked, and
// its answer printed.
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "korvex/cli/game/game_command.hpp"
#include "korvex/cli/game/kit_question.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {
namespace {

namespace files = korvex_platform::files;

constexpr std::string_view TEST_NEEDS_FILE = "test needs a router.toml";
constexpr std::string_view GAME_ID_NEEDED = "--game-id is needed (the game's id, e.g. vein or fake)";
constexpr std::string_view EXPECTED_COMMAND = "expected a command\n";
constexpr float WAIT_DEFAULT = 20.0f;
// A spawned program still has to start up and connect before it can answer, hence the longer wait;
// `--wait` overrides either default.
constexpr float WAIT_WITH_SPAWN = 90.0f;

std::string needs_value_text(std::string_view option) { return fmt::format("{} needs a value", option); }

struct GameArgs {
  std::vector<std::string> words;
  std::optional<std::string> game_id;
  std::string discovery{korvex_protocol::names::DISCOVERY_NAME};
  std::optional<float> wait;
  std::optional<std::string> spawn;
  std::vector<std::string> spawn_args;
  bool json = false;
  bool detailed = false;
};

// `text` is this function's own view, and `take_word` moves it past each word it returns; an empty
// word means the end. "a b" gives two pieces, blank text none.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::string_view word; !(word = korvex_records::text::take_word(text)).empty();) pieces.emplace_back(word);
  return pieces;
}

// Options may stand before, between or after the words. Anything that isn't a known option, even
// one starting with "--", is kept as a word and becomes part of the question. A repeated option
// takes its last value, and a second `--args` replaces the first list.
korvex::Result<GameArgs, std::string> read_args(Words args) {
  GameArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takes_value =
        arg == "--game-id" || arg == "--discovery" || arg == "--wait" || arg == "--spawn" || arg == "--args";
    if (takes_value) {
      if (i + 1 >= args.size()) return failure(needs_value_text(arg));
      // Moving `i` on here keeps the value from being read again as a word or an option. It is
      // taken as it stands, even when it starts with "--".
      const std::string& value = args[++i];
      if (arg == "--game-id") {
        parsed.game_id = value;
      } else if (arg == "--discovery") {
        parsed.discovery = value;
      } else if (arg == "--wait") {
        parsed.wait = parse_seconds_value(value);
        if (!parsed.wait) return failure(std::string(WAIT_NEEDS_SECONDS));
      } else if (arg == "--spawn") {
        parsed.spawn = value;
      } else {
        parsed.spawn_args = split_white_space(value);
      }
    } else if (arg == "--json") {
      parsed.json = true;
    } else if (arg == "--detailed") {
      parsed.detailed = true;
    } else {
      parsed.words.push_back(arg);
    }
  }
  return korvex::Ok{std::move(parsed)};
}

}  // namespace

CommandResult run_game_command(Words args, std::ostream& out) {
  // `diff` compares two files and asks no kit, so it leaves before `read_args`, which would take
  // its `--router` and `--all` for words of a question.
  if (!args.empty() && args[0] == "diff") return run_game_diff(args.subspan(1), out);
  auto parsed = read_args(args);
  if (!parsed) return failure(parsed.error());
  GameArgs& game = *parsed;

  std::string question;
  // The words are joined by single spaces: `find door` typed as two arguments gives "find door".
  for (const std::string& word : game.words) question += (question.empty() ? "" : " ") + word;
  QuestionKind kind = QuestionKind::Plain;
  if (!game.words.empty() && game.words[0] == "test") {
    if (game.words.size() < 2) return failure(std::string(TEST_NEEDS_FILE));
    std::filesystem::path file = files::path_from_utf8(game.words[1]);
    std::error_code error;
    // The form with an error code doesn't throw: a path that doesn't exist counts as no folder,
    // and `read_text` then reports it with its name.
    if (std::filesystem::is_directory(file, error)) file /= "router.toml";
    auto text = files::read_text(file);
    if (!text) return failure(fmt::format("{}: {}", files::path_text(file), text.error()));
    // The file's text takes the place of the joined words, so the kit gets the contents and not
    // the path. `CarriesFile` makes an overlong question an error; a plain one is shortened, and a
    // shortened router.toml would no longer be the file under test.
    question = "test " + *text;
    kind = QuestionKind::CarriesFile;
  }
  if (question.empty()) return failure(fmt::format("{}{}", EXPECTED_COMMAND, game_usage_text()));
  if (!game.game_id) return failure(std::string(GAME_ID_NEEDED));
  const float wait = game.wait.value_or(game.spawn ? WAIT_WITH_SPAWN : WAIT_DEFAULT);

  std::optional<SpawnRequest> spawn;
  if (game.spawn) spawn = SpawnRequest{*game.spawn, game.spawn_args};
  auto answer = ask_running_kit(*game.game_id, game.discovery, question, wait, spawn, kind);
  if (!answer) return failure(answer.error());
  // Two layers of failure: above, no answer came; here the kit did answer, but with an error whose
  // text is passed on.
  if (!answer->ok) return failure(answer->text);
  if (game.json) {
    // The answer goes out exactly as received, before any parsing, so `--json` also works for text
    // that `kit_answer_lines` would refuse.
    out << answer->text << "\n";
    return korvex::ok();
  }
  std::string_view rest = question;
  // The command is read back from the question, not from `words[0]`, so "find door" given as one
  // quoted argument still prints in the form for `find`. Only the view `rest` moves; `question` is
  // unchanged.
  const std::string_view command = korvex_records::text::take_word(rest);
  auto lines = kit_answer_lines(command, answer->text, game.detailed);
  if (!lines) return failure(lines.error());
  for (const std::string& line : *lines) out << line << "\n";
  return korvex::ok();
}

}  // namespace korvex_cli
