// The dispatcher of korvex_cli: every command word in one table, the TARGET
// and main-window steps of the process and window commands, the `schema`
// command, and the output folder the writing commands make.
#include <array>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "korvex/cli/agent.hpp"
#include "korvex/cli/check_scenario.hpp"
#include "korvex/cli/frame.hpp"
#include "korvex/cli/game/game_command.hpp"
#include "korvex/cli/host_test.hpp"
#include "korvex/cli/kb_search.hpp"
#include "korvex/cli/process_tools.hpp"
#include "korvex/cli/publish/feed_command.hpp"
#include "korvex/cli/publish/hub_command.hpp"
#include "korvex/cli/publish/keys_command.hpp"
#include "korvex/cli/publish/package_command.hpp"
#include "korvex/cli/release/release.hpp"
#include "korvex/cli/replay.hpp"
#include "korvex/cli/schemas.hpp"
#include "korvex/cli/router/router_command.hpp"
#include "korvex/cli/selftest.hpp"
#include "korvex/cli/setup_commands.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/cli/window_tools.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/windows/window.hpp"

namespace korvex_cli {

namespace {

namespace window = korvex_platform::window;

using Handler = std::function<CommandResult(Words, std::ostream&)>;

// A process command: the TARGET resolved first, then the handler.
Handler on_process(std::function<CommandResult(Words, std::uint32_t, std::ostream&)> handler) {
  // The handler is captured by copy because the returned function is kept in the command table,
  // long after this parameter is gone.
  return [handler](Words args, std::ostream& out) -> CommandResult {
    auto pid = resolve_target(args);
    if (!pid) return failure(pid.error());
    return handler(args, *pid, out);
  };
}

// A window command: the TARGET, then its main window, then the handler.
Handler on_window(std::function<CommandResult(Words, window::Window, std::ostream&)> handler) {
  // Each step needs the one before: the window is looked up from the process id. A failure at
  // either step returns its error, and the handler doesn't run.
  return [handler](Words args, std::ostream& out) -> CommandResult {
    auto pid = resolve_target(args);
    if (!pid) return failure(pid.error());
    auto main = window::require_main_window(*pid);
    if (!main) return failure(main.error());
    return handler(args, *main, out);
  };
}

// The word is a view, so it must refer to text that lives as long as the table, as the string
// literals below do.
struct Command {
  std::string_view word;
  Handler handler;
};

// Built on the first call and then shared by later ones. Lambdas fit functions that take fewer
// arguments to the one Handler shape. cli_main takes the first entry whose word is equal, so a
// second entry with the same word would never run.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"kb", run_kb_search},
      {"hub", run_hub_command},
      {"eco", on_process([](Words args, std::uint32_t pid, std::ostream&) { return run_eco(args, pid); })},
      {"game", run_game_command},
      {"keys", run_keys_command},
      {"feed", run_feed_command},
      {"info", on_process([](Words, std::uint32_t pid, std::ostream& out) { return run_info(pid, out); })},
      {"move", on_window([](Words args, window::Window main, std::ostream&) { return run_move(args, main); })},
      {"agent", run_agent_command},
      {"where", [](Words, std::ostream& out) { return run_where(out); }},
      {"setup", run_setup_command},
      {"router", run_router_command},
      {"schema",
       [](Words args, std::ostream& out) {
         // run_schema takes a span, so the schemas need a local that lives until it returns.
         const std::vector<Schema> schemas = write_schemas();
         return run_schema(args, schemas, out);
       }},
      {"replay", run_replay},
      {"resume", on_process([](Words, std::uint32_t pid, std::ostream&) { return run_resume(pid); })},
      {"record", on_process(run_record)},
      {"package", run_package_command},
      {"release", [](Words args, std::ostream& out) { return run_release_command(args, out); }},
      {"suspend", on_process([](Words, std::uint32_t pid, std::ostream&) { return run_suspend(pid); })},
      {"selftest", run_selftest_command},
      {"my-games", run_my_games},
      {"priority", on_process([](Words args, std::uint32_t pid, std::ostream&) { return run_priority(args, pid); })},
      {"host-test", run_host_test_command},
      {"offscreen", on_window([](Words, window::Window main, std::ostream& out) { return run_offscreen(main, out); })},
      {"check-router",
       [](Words args, std::ostream& out) {
         // `check-router a b` runs as `router check a b`: the router command gets the words
         // `check`, `a`, `b`. The vector owns them for the length of the call.
         std::vector<std::string> with_check{"check"};
         with_check.insert(with_check.end(), args.begin(), args.end());
         return run_router_command(with_check, out);
       }},
      {"check-scenario", run_check_scenario},
  };
  return table;
}

// Applied to the first word alone. The bare word `help` after a command is passed on as an
// ordinary argument.
bool is_help_word(std::string_view word) { return word == "help" || word == "-h" || word == "--help"; }

// Whether the words after a command word ask for its help: -h or --help
// before a lone "--" (what follows that is a program's own).
bool asks_for_help(Words words) {
  // The order of the words decides: `x --help -- tool` asks for help, while `x -- tool --help`
  // stops at the `--` and goes to the handler.
  for (const std::string& word : words) {
    if (word == "--") return false;
    if (word == "-h" || word == "--help") return true;
  }
  return false;
}

}  // namespace

// Returns 0 for help and for a command that succeeds, and 1 for a failed command or an unknown
// word. Usage goes to out when asked for or when there are no arguments, and to err when the
// command word is unknown.
int cli_main(Words args, std::ostream& out, std::ostream& err) {
  if (args.empty() || is_help_word(args[0])) {
    out << usage_text();
    out.flush();
    return 0;
  }
  for (const Command& command : commands()) {
    if (args[0] != command.word) continue;
    const Words words = args.subspan(1);
    // Checked before the handler runs, so help works without a valid TARGET or any other argument
    // the command needs.
    if (asks_for_help(words)) {
      out << command_usage_text(command.word, words);
      out.flush();
      return 0;
    }
    CommandResult result = command.handler(words, out);
    // Flushed before the error is written, so that what the command printed comes ahead of its
    // error when both streams show in one place.
    out.flush();
    if (!result) {
      err << "error: " << result.error() << "\n";
      err.flush();
      return 1;
    }
    return 0;
  }
  // Reached only when no table entry matched, because a matching entry returns from inside the
  // loop.
  err << usage_text();
  err.flush();
  return 1;
}

// Makes missing parent folders as well, and a folder that already exists is fine.
CommandResult make_output_folder(const std::filesystem::path& folder) {
  namespace files = korvex_platform::files;
  // An empty path, such as parent_path() gives for a bare file name, leaves nothing to make.
  if (folder.empty()) return korvex::ok();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The error code decides, not the return value: create_directories also returns false when the
  // folder was already there.
  if (error) {
    return failure(fmt::format("{}: {}", files::path_text(folder),
                               files::os_error_text(static_cast<std::uint32_t>(error.value()))));
  }
  return korvex::ok();
}

// Without `--write` the schemas are only printed and no file is touched. With it, each one is
// written under docs/schemas relative to the current folder.
CommandResult run_schema(Words args, std::span<const Schema> schemas, std::ostream& out) {
  namespace files = korvex_platform::files;
  bool write = false;
  // The flag counts wherever it stands among the words.
  for (const std::string& arg : args) write = write || arg == "--write";
  if (!write) {
    for (const Schema& schema : schemas) out << schema.file_name << ":\n" << schema.json << "\n";
    return korvex::ok();
  }
  // The first failure ends the loop, and the files written before it stay in place.
  for (const Schema& schema : schemas) {
    // "docs/schemas" as one part: on Windows only the file name is joined with a backslash.
    std::filesystem::path folder = std::filesystem::path("docs/schemas");
    std::error_code error;
    // Repeated for each schema without harm, since an existing folder is no error.
    std::filesystem::create_directories(folder, error);
    if (error) return failure(files::os_error_text(static_cast<std::uint32_t>(error.value())));
    std::filesystem::path file = folder / files::path_from_utf8(schema.file_name);
    auto written = files::write_whole(file, schema.json);
    if (!written) return failure(fmt::format("{}: {}", files::path_text(file), written.error()));
    out << "wrote " << files::path_text(file) << "\n";
  }
  return korvex::ok();
}

}  // namespace korvex_cli
