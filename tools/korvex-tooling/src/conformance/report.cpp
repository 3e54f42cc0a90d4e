// conformance.toml: the text written, the reading that never fails (anything
// wrong reads as no report), the listing of a router's folder, the fingerprint
// of its files and the judgement of a report against them.
//
// The fingerprint feeds one SHA-256 with each kept file in path order: the
// path, a zero byte, the length of the file's bytes with every CR LF and every
// lone CR made LF, as 8 little-endian bytes, then those bytes. So a router
// whose text files changed only their line ends keeps its fingerprint.
#include "korvex/tooling/conformance/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "korvex/base/text.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/tooling/conformance/report_record.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/digest.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/folder_listing.hpp"

namespace files = korvex_platform::files;

namespace korvex_tooling::conformance {

namespace {

namespace fs = std::filesystem;
namespace record = korvex_records::record;
namespace win_files = korvex_platform::files;

// A file as the fingerprint takes it: the path with "/" between parts, the
// bytes borrowed from the caller's entry.
struct Kept {
  std::string path;
  std::string_view bytes;
};

bool is_markdown(std::string_view path) {
  constexpr std::string_view SUFFIX = ".md";
  if (path.size() < SUFFIX.size()) return false;
  std::string_view tail = path.substr(path.size() - SUFFIX.size());
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

// The bytes with every CR LF pair and every other CR made one LF.
std::string normalised_line_ends(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      out.push_back(bytes[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  return out;
}

std::array<char, 8> little_endian(std::uint64_t value) {
  std::array<char, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The two fingerprints a judgement compares with: without and with Markdown.
struct Fingerprints {
  std::string without_markdown;
  std::string with_markdown;
};

Fingerprints fingerprints_of(std::span<const RouterFile> entries) {
  return {router_files_fingerprint(entries, true), router_files_fingerprint(entries, false)};
}

}  // namespace

Line conformance_line_of(const CheckLine& line) {
  return Line{std::string(stored_status_word(line.status)), line.what, line.detail};
}

korvex::Result<std::string, std::string> conformance_report_text(const Report& report) {
  auto toml = record::to_toml(report);
  if (!toml) return korvex::Err{std::move(toml).error()};
  std::string text(REPORT_HEADER);
  text += *toml;
  return text;
}

korvex::Result<void, std::string> write_conformance_report(const fs::path& folder, Report report) {
  const std::vector<RouterFile> router_files = list_router_files(folder);
  report.files = router_files_fingerprint(router_files, true);
  auto text = conformance_report_text(report);
  if (!text) return korvex::Err{std::move(text).error()};
  const fs::path path = folder / REPORT_FILE;
  auto written = win_files::write_whole(path, *text);
  if (!written) return korvex::Err{korvex_platform::files::path_error(path, written.error())};
  return korvex::ok();
}

std::optional<Report> read_conformance_report(std::string_view text) {
  if (!korvex_base::utf8::is_valid(text)) return std::nullopt;
  auto report = record::from_toml<Report>(text);
  if (!report) return std::nullopt;
  return std::move(*report);
}

ConformanceStatus judge_conformance_report(std::optional<std::string_view> report_text,
                                           std::string_view fingerprint_without_markdown,
                                           std::string_view fingerprint_with_markdown) {
  if (!report_text) return {};
  std::optional<Report> report = read_conformance_report(*report_text);
  if (!report) return {};
  if (report->files == fingerprint_without_markdown || report->files == fingerprint_with_markdown) {
    return {report->pass ? ConformanceStatus::Passed : ConformanceStatus::Failed, std::move(report->date)};
  }
  return {ConformanceStatus::Changed, std::move(report->date)};
}

ConformanceStatus conformance_status_of_folder(const fs::path& folder) {
  const std::vector<RouterFile> router_files = list_router_files(folder);
  const Fingerprints fingerprints = fingerprints_of(router_files);
  // The report as the listing found it: the file at the top named exactly so.
  const auto report = std::find_if(router_files.begin(), router_files.end(),
                                   [](const RouterFile& file) { return file.path == REPORT_FILE; });
  std::optional<std::string_view> text;
  if (report != router_files.end()) text = report->bytes;
  return judge_conformance_report(text, fingerprints.without_markdown, fingerprints.with_markdown);
}

ConformanceStatus conformance_status_of_files(std::span<const RouterFile> entries, std::string_view prefix) {
  std::vector<RouterFile> router_files;
  for (const RouterFile& entry : entries) {
    if (entry.path.starts_with(prefix)) router_files.push_back({entry.path.substr(prefix.size()), entry.bytes});
  }
  const Fingerprints fingerprints = fingerprints_of(router_files);
  std::optional<std::string_view> text;
  for (const RouterFile& file : router_files) {
    if (file.path == REPORT_FILE) text = file.bytes;
  }
  return judge_conformance_report(text, fingerprints.without_markdown, fingerprints.with_markdown);
}

std::optional<std::string> conformance_problem_text(std::string_view router_id, const ConformanceStatus& status,
                                                    std::string_view folder) {
  const std::string advice = fmt::format(
      CONFORM_ADVICE, folder.empty() ? fmt::format(INSTALLED_ROUTER_FOLDER, router_id) : std::string(folder));
  switch (status.kind) {
    case ConformanceStatus::Passed: return std::nullopt;
    case ConformanceStatus::Failed: return fmt::format(CONFORMANCE_FAILED, router_id, status.date, advice);
    case ConformanceStatus::Changed: return fmt::format(CONFORMANCE_CHANGED, router_id, status.date, advice);
    case ConformanceStatus::Missing: break;
  }
  return fmt::format(CONFORMANCE_MISSING, router_id, advice);
}

std::string router_files_fingerprint(std::span<const RouterFile> entries, bool leave_out_markdown) {
  std::vector<Kept> kept;
  kept.reserve(entries.size());
  for (const RouterFile& entry : entries) {
    std::string path = korvex_base::text::with_slashes(entry.path);
    if (path == REPORT_FILE || (leave_out_markdown && is_markdown(path))) continue;
    kept.push_back({std::move(path), entry.bytes});
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.bytes < b.bytes;
  });
  korvex_records::Sha256 digest;
  for (const Kept& file : kept) {
    const std::string content = normalised_line_ends(file.bytes);
    const std::array<char, 8> length = little_endian(content.size());
    digest.add(file.path);
    digest.add(std::string_view("\0", 1));
    digest.add(std::string_view(length.data(), length.size()));
    digest.add(content);
  }
  return korvex_records::hex_text(std::move(digest).finish());
}

std::vector<RouterFile> list_router_files(const fs::path& folder) {
  std::vector<RouterFile> found;
  // Folders still to list, each with its path relative to `folder`, and the
  // folders listed so far by their resolved path: a link back to a folder
  // already listed (a cycle, or two links to one folder) is not listed again.
  std::vector<std::pair<fs::path, std::string>> stack{{folder, std::string()}};
  std::set<fs::path> listed;
  while (!stack.empty()) {
    auto [current, relative] = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    const fs::path resolved = fs::canonical(current, error);
    if (!listed.insert(error ? current : resolved).second) continue;
    std::vector<win_files::FolderEntry> entries;
    auto done = win_files::list_folder(current, [&](const win_files::FolderEntry& entry) { entries.push_back(entry); });
    if (!done) continue;
    for (const win_files::FolderEntry& entry : entries) {
      const fs::path path = current / entry.name;
      const std::string name = korvex_base::text::with_slashes(win_files::path_text(entry.name));
      std::string entry_relative = relative.empty() ? name : relative + "/" + name;
      bool is_folder = entry.kind == win_files::EntryKind::folder;
      if (entry.kind == win_files::EntryKind::link) is_folder = fs::is_directory(path, error);
      if (is_folder) {
        stack.emplace_back(path, std::move(entry_relative));
        continue;
      }
      if (entry.kind == win_files::EntryKind::other) continue;
      auto bytes = win_files::read_whole(path);
      if (!bytes) continue;
      found.push_back({std::move(entry_relative), std::move(*bytes)});
    }
  }
  return found;
}

}  // namespace korvex_tooling::conformance
