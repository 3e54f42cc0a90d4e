// The user settings read and changed, the crash notice taken once, and the
// feed refresh: one detached thread per call that reports only through the
// caller's line sink.
#include "korvex/host/content/user_files.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/core/session/crash_notices.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_host::content {

namespace fs = std::filesystem;
namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
namespace session = korvex_core::session;
using korvex_records::format;

namespace {

constexpr std::string_view CRASH_NOTICE = "Korvex closed unexpectedly last time ({}). The report is in {}";
constexpr std::string_view EXIT_CODE_PREFIX = "exit code: ";
constexpr std::string_view FEED_ERROR = "[content] feed from {}: {}";
constexpr std::string_view NEW_FEED = "[content] new feed {} from {}";
constexpr std::string_view FEED_THREAD_FAILED = "[content] the feed refresh couldn't start: {}";

// The record's second line without the "exit code: " before the code.
std::string exit_code_of(std::string_view text) {
  // The text "crash\nexit code: 5\r\nmore" gives "5"; a text with no line break gives an empty
  // code, and the notice then shows empty parentheses.
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return {};
  std::string_view line = text.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  // With Windows line ends a carriage return would otherwise stay before the closing parenthesis
  // of the notice.
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (line.starts_with(EXIT_CODE_PREFIX)) line.remove_prefix(EXIT_CODE_PREFIX.size());
  return std::string(line);
}

}  // namespace

// Without a user data folder this gives a default-made load and reads no file.
session::SettingsLoad user_settings() {
  const auto path = session::settings_path();
  return path ? session::load_settings(*path) : session::SettingsLoad{};
}

korvex::Result<void, std::string> save_user_settings(const SettingsChange& change) {
  const auto path = session::settings_path();
  if (!path) return korvex::Err{std::string(session::NO_USER_DATA_FOLDER)};
  // The stored settings are read afresh and only the fields the change holds are replaced, so
  // saving one setting keeps the others as they are on disk.
  session::Settings stored = session::load_settings(*path).settings;
  if (change.hubs) stored.hubs = *change.hubs;
  if (change.compat_reports) stored.compat_reports = *change.compat_reports;
  if (change.report_url) stored.report_url = *change.report_url;
  if (change.update_url) stored.update_url = *change.update_url;
  return session::save_settings_file(stored, *path);
}

std::optional<std::string> crash_notice() {
  const auto folder = session::crashes_dir();
  if (!folder) return std::nullopt;
  const auto notice = session::take_crash_notice(*folder);
  if (!notice) return std::nullopt;
  return format(CRASH_NOTICE, exit_code_of(notice->text), korvex_platform::files::path_text(notice->path));
}

// Asks the hubs one after another on the calling thread. A hub's failure, returned or thrown as a
// standard exception, becomes a line and the next hub is still asked; a feed that didn't change
// prints nothing.
void refresh_hubs(const std::vector<std::string>& hubs, std::span<const std::string> keys, const hub::GetFunction& get,
                  const LineSink& print) {
  const fs::path folder = publish::feed_dir();
  const std::vector<std::string_view> key_views(keys.begin(), keys.end());
  for (const std::string& location : hubs) {
    try {
      auto stored = hub::fetch_feed(get, location, folder, key_views);
      if (!stored) {
        print(format(FEED_ERROR, location, stored.error()));
      } else if (stored->changed) {
        print(format(NEW_FEED, stored->feed.sequence, location));
      }
    } catch (const std::exception& e) {
      print(format(FEED_ERROR, location, e.what()));
    }
  }
}

// Returns without waiting for the hubs. The detached thread calls `print`, perhaps long after the
// return, so whatever the sink refers to must outlive that thread and bear calls from it.
void refresh_feed(std::vector<std::string> hubs, LineSink print) {
  std::vector<std::string> keys;
  for (const publish::OfficialSigner& signer : publish::OFFICIAL_SIGNERS) keys.emplace_back(signer.key);
  try {
    // The thread owns its copies and shares nothing with the caller but the sink.
    std::thread([hubs = std::move(hubs), keys = std::move(keys), print]() noexcept {
      try {
        // refresh_hubs catches only inside its loop; what it throws before that, or from `print`
        // while reporting a failure, must end here, since an exception leaving a noexcept function
        // ends the whole process.
        refresh_hubs(hubs, keys, hub::web_get(), print);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The sink was copied, not moved, into the thread's function, so it can still report here that
    // the system gave no thread.
    print(format(FEED_THREAD_FAILED, e.what()));
  }
}

}  // namespace korvex_host::content
