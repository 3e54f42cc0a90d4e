// Crash notices: the crash records in the user's crashes folder, each shown
// once; a marker file beside a record says it was seen.
#include "korvex/core/session/crash_notices.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/platform/files/files.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CRASHES_FOLDER = "crashes";
constexpr std::string_view RECORD_EXTENSION = ".txt";
constexpr std::string_view MARKER_EXTENSION = ".seen";

fs::path marker_of(const fs::path& record) {
  fs::path marker = record;
  marker.replace_extension(MARKER_EXTENSION);
  return marker;
}

}  // namespace

std::optional<fs::path> crashes_dir() {
  auto folder = korvex_platform::files::user_data_folder();
  if (!folder) return std::nullopt;
  return *folder / CRASHES_FOLDER;
}

bool crash_record_unseen(const fs::path& record) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(marker_of(record), error);
  return error || status.type() == fs::file_type::not_found;
}

std::optional<CrashNotice> take_crash_notice(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> untold;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    // "x.txt" has the extension txt; ".txt" alone has none.
    const fs::path& path = it->path();
    if (path.extension() == RECORD_EXTENSION && crash_record_unseen(path)) untold.push_back(path);
  }
  std::sort(untold.begin(), untold.end());
  // The newest record that reads: one that doesn't (not UTF-8, a folder named
  // like a record, a link, a device or a pipe) must not hide the crashes
  // before it.
  std::optional<CrashNotice> notice;
  for (auto it = untold.rbegin(); it != untold.rend() && !notice; ++it) {
    auto text = files::read_kept_text_bare(*it, files::MAX_TEXT_FILE_BYTES);
    if (text) notice = CrashNotice{*it, std::move(*text)};
  }
  if (!notice) return std::nullopt;
  for (const fs::path& record : untold) (void)korvex_platform::files::write_whole(marker_of(record), "");
  return notice;
}

}  // namespace korvex_core::session
