// Making, appending and reading compatibility reports.
#include "korvex/content/hub/compat.hpp"

#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"

#include <system_error>

namespace korvex_content::hub {

namespace files = korvex_platform::files;

namespace {

constexpr std::string_view BROKE_LAST_TIME = "Broke last time on this PC: {}";
constexpr std::string_view IN_FILE = "{}: {}";
// One report is a line of a few hundred bytes, appended once per run checked:
// hundreds of thousands of them fit. The file is read only as a plain file
// of at most this.
constexpr std::uint64_t REPORTS_CAP = std::uint64_t{64} << 20;

// The text up to its `limit`-th character (a UTF-8 lead byte starts one).
std::string_view first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A continuation byte has 10 as its top two bits, so it is passed over uncounted: "é" (C3 A9)
    // counts once, at C3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut falls just before the lead byte of the first character too many, so no character is
    // split. With a limit of 2, "aéb" is cut at index 3 and keeps its first three bytes.
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

}  // namespace

std::string broke_last_time_text(std::string_view detail) { return korvex_records::format(BROKE_LAST_TIME, detail); }

Report new_report(std::string_view router, std::string_view router_version, std::string_view build, bool works,
                  std::string_view detail, std::chrono::system_clock::time_point now) {
  // A clock set before 1970 gives a negative count, which is stored as 0 below: cast to unsigned,
  // -1 would become 18446744073709551615.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return Report{.router = std::string(router),
                .router_version = std::string(router_version),
                .build = std::string(build),
                .works = works,
                .detail = std::string(first_characters(detail, DETAIL_LIMIT)),
                .korvex = std::string(KORVEX_VERSION),
                .at = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0};
}

// Without a user data folder the path is empty, which is the only sign of that failure.
std::filesystem::path compat_reports_path() {
  auto data = files::user_data_folder();
  if (!data) return {};
  return *data / "reports" / "compat.jsonl";
}

korvex::Result<void, std::string> append_report(const std::filesystem::path& path, const Report& report) {
  if (path.has_parent_path()) {
    std::error_code error;
    // A folder that already exists is no error here, so later appends pass through as the first
    // did.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return korvex::Err{error.message()};
  }
  // The line break goes out in the same append as the report, since read_reports splits the file
  // at it.
  auto appended = files::append_line(path, report_to_json(report) + "\n");
  if (!appended) {
    files::AppendFailure failure = std::move(appended).error();
    if (failure.opening) return korvex::Err{korvex_records::format(IN_FILE, files::path_text(path), failure.text)};
    return korvex::Err{std::move(failure.text)};
  }
  return korvex::ok();
}

// A file that can't be read gives an empty list, the same as one without reports, and a line that
// doesn't parse is skipped alone. The file's order is kept, which find_report relies on.
std::vector<Report> read_reports(const std::filesystem::path& path) {
  std::vector<Report> reports;
  auto text = files::read_kept_text_bare(path, REPORTS_CAP);
  if (!text) return reports;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line break has to end the loop here: npos + 1 wraps to 0, and the same
    // text would be read forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (auto report = Report::from_json(line)) reports.push_back(std::move(*report));
  }
  return reports;
}

// The search runs from the back, so of several reports on the same three values the one appended
// last wins. The pointer is into `reports` and holds only while that vector lives unchanged; null
// means no match.
const Report* find_report(const std::vector<Report>& reports, std::string_view router, std::string_view router_version,
                          std::string_view build) {
  for (auto report = reports.rbegin(); report != reports.rend(); ++report) {
    if (report->router == router && report->router_version == router_version && report->build == build) {
      return &*report;
    }
  }
  return nullptr;
}

std::string last_time_text(const Report* report) {
  if (report == nullptr) return {};
  if (report->works) return std::string(WORKED_LAST_TIME);
  return broke_last_time_text(report->detail);
}

}  // namespace korvex_content::hub
