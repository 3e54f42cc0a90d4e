// Crash notices: a crash record is a text file directly in the crashes folder
// of the user data folder, with the extension "txt"; a later record has a
// greater name. A record counts as told once an empty marker file with the
// same stem and the extension "seen" stands beside it. Each crash is told at
// most once, and a pile of old records never floods the player:
//
//   if (auto folder = crashes_dir())
//     if (auto notice = take_crash_notice(*folder)) show(notice->path, notice->text);
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvex_core::session {

// "crashes" in the user data folder; none without a user data folder.
std::optional<std::filesystem::path> crashes_dir();

// Whether nothing stands at the record's marker path (a failure to look counts
// as nothing there).
bool crash_record_unseen(const std::filesystem::path& record);

struct CrashNotice {
  std::filesystem::path path;
  std::string text;
};

// The newest untold record that reads, with its text; every untold record
// (those that don't read too) is then marked told. When no untold record reads
// (or the folder can't be listed) there is no notice and nothing is marked, so
// the records are offered again next time. Failures to write markers are
// ignored: the same notice then comes again.
std::optional<CrashNotice> take_crash_notice(const std::filesystem::path& folder);

}  // namespace korvex_core::session
