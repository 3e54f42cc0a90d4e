// `router conform`: its words, the router's manifest, the run, the stored
// report and the printed one (as text, each line as the run decides it).
#include "korvex/cli/conform/conform_command.hpp"

#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "korvex/cli/game/kit_question.hpp"
#include "korvex/cli/check_report/check_report.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/tooling/conformance/report.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/version.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {

namespace {

namespace cf = korvex_tooling::conformance;

// Carries its own line end, so the caller writes it to err as it is.
std::string couldnt_save(std::string_view error) { return fmt::format("couldn't save the report: {}\n", error); }

// A wait that is a number, finite, not negative and short enough for a deadline.
std::optional<float> wait_seconds(std::string_view text) {
  const std::optional<float> value = parse_seconds_value(text);
  // The isfinite test is needed beside the range tests: NaN compares false both with `< 0` and
  // with the upper limit, so it would pass them.
  if (!value || !std::isfinite(*value) || *value < 0 || *value > LONGEST_WAIT_SECONDS) return std::nullopt;
  return value;
}

}  // namespace

// Options may stand before or after the folder, and a repeated `--wait` keeps the last value. A
// second folder is an error, as is none at all.
korvex::Result<ConformArgs, std::string> parse_conform_args(Words words) {
  ConformArgs args;
  std::optional<std::string> folder;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--start") {
      args.start = true;
    } else if (word == "--json") {
      args.json = true;
    } else if (word == "--wait") {
      if (i + 1 >= words.size()) return failure(std::string(WAIT_NEEDS_SECONDS));
      // Moving the index on consumes the value. In `--wait 5 r` the loop continues at `r`, so `5`
      // isn't taken for the folder.
      auto seconds = wait_seconds(words[++i]);
      if (!seconds) return failure(std::string(WAIT_NEEDS_SECONDS));
      args.wait = *seconds;
    } else if (folder) {
      return failure(unexpected_argument(word, conform_usage_text()));
    } else {
      folder = word;
    }
  }
  if (!folder) return failure(expected_router_folder(conform_usage_text()));
  args.folder = korvex_platform::files::path_from_utf8(*folder);
  return korvex::Ok{std::move(args)};
}

// The words override the start and wait of the options passed in. The `decided` callback is
// replaced only for text output; with `--json` the caller's own stays.
CommandResult run_conform_with(Words words, conform::ConformanceOptions options, std::ostream& out, std::ostream& err) {
  auto args = parse_conform_args(words);
  if (!args) return failure(std::move(args).error());
  auto manifest = korvex_core::manifest::load_router_manifest(args->folder / "router.toml");
  if (!manifest) return failure(std::move(manifest).error());
  options.start = args->start;
  options.wait = args->wait;
  // As text, each line is printed as soon as it is decided; JSON is one object at the end.
  if (!args->json) {
    // Holds out by reference, so it must not be called after this function returns.
    options.decided = [&out](const cf::CheckLine& line) {
      out << check_line_text(line);
      out.flush();
    };
  }
  auto run = conform::run_conformance_tests(args->folder, *manifest, options);
  if (!run) return failure(std::move(run).error());
  const cf::CheckReport& lines = run->lines;

  cf::Report report;
  report.pass = cf::report_passes(lines);
  report.date = korvex_content::publish::today_date_text();
  report.korvex = std::string(korvex::PRODUCT_VERSION);
  for (const cf::CheckLine& line : lines) report.line.push_back(cf::conformance_line_of(line));
  // A report that can't be saved is only mentioned on err; the command's result still comes from
  // the checks.
  if (auto saved = cf::write_conformance_report(args->folder, std::move(report)); !saved) {
    err << couldnt_save(saved.error());
  }
  if (!run->game_connected) err << NEVER_CONNECTED << "\n";
  err.flush();
  // The text form has already printed its lines during the run, so only the summary is left;
  // printing the full report would show each line twice.
  if (args->json) return print_check_report(lines, true, out);
  return print_check_summary(lines, out);
}

// Notes go to the standard error stream, which keeps them out of the JSON written to out.
CommandResult run_conform_command(Words words, std::ostream& out) {
  return run_conform_with(words, conform::ConformanceOptions{}, out, std::cerr);
}

}  // namespace korvex_cli
