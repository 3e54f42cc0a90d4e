// conformance.toml: the last result of a router's conformance tests, kept in
// the router's folder beside router.toml and tied to the router's files by a
// fingerprint. `router conform` writes it after every run; `router check` (on
// a folder) and `hub add` (on the routers inside a package) judge it against
// the router's present files, so only routers with a passing, current report
// are published.
//
//   Report report{.pass = report_passes(lines), .date = today};
//   for (const CheckLine& line : lines) report.line.push_back(conformance_line_of(line));
//   auto saved = write_conformance_report(folder, std::move(report));   // sets `files`
//
//   ConformanceStatus status = conformance_status_of_folder(folder);
//   if (auto problem = conformance_problem_text(router_id, status)) ...
//
// Reading and judging never fail: a report that is absent, unreadable or not
// a report judges as Missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/tooling/conformance/check_lines.hpp"
#include "korvex/result.hpp"

namespace korvex_tooling::conformance {

inline constexpr std::string_view REPORT_FILE = "conformance.toml";

// The two comment lines the file begins with (147 bytes, each ending in a
// line feed); the TOML text of the report follows them.
inline constexpr std::string_view REPORT_HEADER =
    "# Written by `korvex-cli router conform`: the conformance tests' last result for\n"
    "# this router's files. Publishing the router needs a passing one.\n";

// The advice every problem text ends with; {} is the router's id.
inline constexpr std::string_view CONFORM_ADVICE =
    "run `korvex-cli router conform {}` with the game running (Korvex closed), then package it again";
// Where a router's folder is said to be when the caller names none: where it
// is installed.
inline constexpr std::string_view INSTALLED_ROUTER_FOLDER = "routers/{}";
inline constexpr std::string_view CONFORMANCE_FAILED =
    "router `{}` failed its conformance tests ({}): fix what they said, then {}";
inline constexpr std::string_view CONFORMANCE_CHANGED = "router `{}` changed since its conformance tests ran ({}): {}";
inline constexpr std::string_view CONFORMANCE_MISSING = "router `{}` has no conformance report: {}";

// One check line as it is stored: "ok", "FAIL" or "note", what and detail.
struct Line {
  std::string status;
  std::string what;
  std::string detail;
  bool operator==(const Line&) const = default;
};

// The whole file.
struct Report {
  bool pass = false;       // no check line failed
  std::string files;       // the fingerprint of the router's files at test time
  std::string date;        // the day of the run, as the writer gives it
  std::string korvex;      // the program version that ran the tests
  std::vector<Line> line;  // in the order of the report
  bool operator==(const Report&) const = default;
};

// The judgement of a report against the router's present files. Passed,
// Failed and Changed carry the report's date; Missing carries nothing.
struct ConformanceStatus {
  enum Kind : std::uint8_t { Passed, Failed, Changed, Missing };
  Kind kind = Missing;
  std::string date;
  bool operator==(const ConformanceStatus&) const = default;
};

// One file of a router: its path relative to the router's folder ("/"
// between parts) and its bytes.
struct RouterFile {
  std::string path;
  std::string bytes;
  bool operator==(const RouterFile&) const = default;
};

// The stored form of a check line; the fix is not stored.
Line conformance_line_of(const CheckLine& line);

// The report as the file's text: the header, then the TOML of the report.
// Fails only with the TOML writer's text.
korvex::Result<std::string, std::string> conformance_report_text(const Report& report);

// Sets the report's `files` to the fingerprint of the folder's files
// (Markdown files left out) and writes conformance.toml whole, replacing any
// earlier one. Errors: the TOML writer's text, or "{path}: {why}" when the
// file can't be written (nothing is written then, and an earlier report stays).
korvex::Result<void, std::string> write_conformance_report(const std::filesystem::path& folder, Report report);

// The report of a file's text; none when the text isn't UTF-8, isn't TOML or
// isn't a report. Keys the report doesn't name are ignored.
std::optional<Report> read_conformance_report(std::string_view text);

// Judges the report in `folder` against the folder's files.
ConformanceStatus conformance_status_of_folder(const std::filesystem::path& folder);

// The same for a router held as entries (a package's contents): only the
// entries whose path begins with `prefix` belong to the router, with the
// prefix taken off; the report is the entry left as exactly conformance.toml.
ConformanceStatus conformance_status_of_files(std::span<const RouterFile> entries, std::string_view prefix);

// Missing for no report or one that doesn't read; Passed or Failed (by its
// `pass`) when its `files` equals either fingerprint; Changed otherwise.
ConformanceStatus judge_conformance_report(std::optional<std::string_view> report_text,
                                           std::string_view fingerprint_without_markdown,
                                           std::string_view fingerprint_with_markdown);

// The message of a judgement that isn't Passed; none for Passed. Its advice
// names `folder` (as the user typed it) to run the tests in, else the
// router's installed folder "routers/<id>".
std::optional<std::string> conformance_problem_text(std::string_view router_id, const ConformanceStatus& status,
                                                    std::string_view folder = {});

// The SHA-256, as 64 lower-case hex digits, of the router's files in path
// order, each as its path, a zero byte, its length as 8 little-endian bytes
// and its bytes, with line ends made line feeds. conformance.toml at the top
// is left out, and with `leave_out_markdown` every "*.md" in any letter case.
std::string router_files_fingerprint(std::span<const RouterFile> entries, bool leave_out_markdown);

// Every file under `folder`, links followed and each folder visited once
// however many links lead to it. What can't be listed or read is left out.
std::vector<RouterFile> list_router_files(const std::filesystem::path& folder);

}  // namespace korvex_tooling::conformance
