// This PC's compatibility reports: made when a player says whether a router
// worked with a game, appended as one JSON line each to `compat.jsonl` in the
// reports folder, and read back for the games list ("Worked last time on this
// PC"). A report is appended in one write, line feed included, so a crash never
// leaves a line that the next report joins; a line that doesn't read is
// skipped.
//
//   auto report = hub::new_report("my.router", "1.2", build, true, "");
//   if (auto added = hub::append_report(hub::compat_reports_path(), report); !added) log(added.error());
//   auto reports = hub::read_reports(hub::compat_reports_path());
//   show(hub::last_time_text(hub::find_report(reports, "my.router", "1.2", build)));
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/hub/report.hpp"
#include "korvex/result.hpp"

namespace korvex_content::hub {

// The version of Korvex that reports carry.
inline constexpr std::string_view KORVEX_VERSION = "0.1.0";
// The most of the player's words a report keeps, in Unicode scalar values.
inline constexpr std::size_t DETAIL_LIMIT = 300;

inline constexpr std::string_view WORKED_LAST_TIME = "Worked last time on this PC";
std::string broke_last_time_text(std::string_view detail);  // "Broke last time on this PC: {}"

// A report made `now` (whole seconds since 1970; 0 before it), the detail cut
// after DETAIL_LIMIT characters.
Report new_report(std::string_view router, std::string_view router_version, std::string_view build, bool works,
                  std::string_view detail,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "reports/compat.jsonl" in the user data folder; empty when there is none.
std::filesystem::path compat_reports_path();

// Appends the report as one line, creating the folder and file when missing.
// Errors: the system's text, or "{}: {}" with the file when it can't be opened.
korvex::Result<void, std::string> append_report(const std::filesystem::path& path, const Report& report);

// The reports of the file in file order; lines that don't read are skipped,
// a missing or unreadable file has none, nor has a link, a device or a pipe
// in its place or a file over 64 MB.
std::vector<Report> read_reports(const std::filesystem::path& path);

// The last report on this router version and build, or none.
const Report* find_report(const std::vector<Report>& reports, std::string_view router, std::string_view router_version,
                          std::string_view build);

// The games list's text of a report: empty for none.
std::string last_time_text(const Report* report);

}  // namespace korvex_content::hub
