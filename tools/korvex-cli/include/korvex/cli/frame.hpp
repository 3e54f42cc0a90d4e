// The frame of korvex_cli: the command line in, one command chosen by its
// first word, its handler run, the result turned into output and the exit
// code. A handler gets the words after its command word, prints its normal
// output as it goes and gives success or one failure message, which the frame
// prints as "error: {}" on standard error (exit code 1). No command word, or
// a help word (help, -h, --help), prints the usage text (exit code 0); a word
// that is no command prints it on standard error (exit code 1), so that a
// misspelt command never passes in a script. -h or --help after a command
// word (before a lone --) prints that command's entries of the usage text
// (exit code 0) and runs nothing.
//
//   int code = korvex_cli::cli_main(args, std::cout, std::cerr);
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_cli {

// A handler's outcome: success, or one message without "error: " or line break.
using CommandResult = korvex::Result<void, std::string>;
using Words = std::span<const std::string>;

inline korvex::Err<std::string> failure(std::string message) { return korvex::Err<std::string>{std::move(message)}; }

// Runs one command line (without the program's own name); gives 0 or 1.
int cli_main(Words args, std::ostream& out, std::ostream& err);

// The argument errors commands share: a word the command doesn't take (with
// the section of the usage text that shows what it takes, when given), an
// option without its value, and a missing router folder.
std::string unexpected_argument(std::string_view word, std::string_view usage = {});
std::string expected_router_folder(std::string_view usage);
inline constexpr std::string_view ROUTERS_NEEDS_FOLDER = "--routers needs a folder";
inline constexpr std::string_view WAIT_NEEDS_SECONDS = "--wait needs seconds";

// The folder a command writes its output into (an --out folder, or the one
// an --out file goes in), made with its missing parents as every command
// makes it; an existing one is used as it is, and an empty path is the
// current folder. A failure is "{folder}: {the system's error}".
CommandResult make_output_folder(const std::filesystem::path& folder);

// The usage text, every line ending with a line feed.
std::string_view usage_text();

// The help of one command: a heading ("usage:", or the usage text's first
// line, which says what TARGET is, for a command that takes one), then the
// entries of `command` (the commands the usage text leaves out have entries
// of their own). When `words` (what follows the command word) name a sub-command that
// has entries, those alone; check-router gives router check's.
std::string command_usage_text(std::string_view command, Words words);

// The router section of the usage text: from the `router new` line through
// the `router accept` entry, without a line feed after its last line.
std::string_view router_usage_text();

// The `game` section of the usage text (from `game diff` through the `game`
// entry) and the `replay` paragraph, each without a line feed after its last line.
std::string_view game_usage_text();
std::string_view replay_usage_text();
// The `router conform` paragraph, without a line feed after its last line.
std::string_view conform_usage_text();

// The publishing section of the usage text: the 23 lines of `keys`, `package`,
// `feed` and `hub`, without a line feed after the last.
std::string_view publish_usage_text();

// The `schema` command over the schemas it is given (file name, JSON text),
// writing into `folder` (docs/schemas, relative to the current folder).
struct Schema {
  std::string file_name;
  std::string json;
};
CommandResult run_schema(Words args, std::span<const Schema> schemas, std::ostream& out);

}  // namespace korvex_cli
