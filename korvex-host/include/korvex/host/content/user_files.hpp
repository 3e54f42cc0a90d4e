// The player's own files that the content class reads and changes: the user
// settings, the one-time notice of a crash, and the signed feed kept beside
// the hubs' indexes, refreshed on a thread of its own that reports only
// through lines.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvex/content/hub/fetch.hpp"
#include "korvex/core/session/settings.hpp"
#include "korvex/host/line_sink.hpp"
#include "korvex/result.hpp"

namespace korvex_host::content {

// The settings of the user data folder: the defaults when there is none,
// with the note when the file is there but can't be used.
korvex_core::session::SettingsLoad user_settings();

// What to change of the stored settings; what isn't given stays.
struct SettingsChange {
  std::optional<std::vector<std::string>> hubs;
  std::optional<bool> compat_reports;
  std::optional<std::string> report_url;
  std::optional<std::string> update_url;
};
// The stored settings (the defaults when they don't read) with the change,
// written whole.
korvex::Result<void, std::string> save_user_settings(const SettingsChange& change);

// The notice of the newest crash record not seen yet, once; none without one.
std::optional<std::string> crash_notice();

// The feed beside each hub's index kept in the feed folder when `keys` sign
// it and it is newer; one line for `print` per hub that failed or brought a
// newer feed.
void refresh_hubs(const std::vector<std::string>& hubs, std::span<const std::string> keys,
                  const korvex_content::hub::GetFunction& get, const LineSink& print);

// Starts one detached thread that runs refresh_hubs with the maker's keys and
// the web, and returns at once; the thread shares nothing with the caller but
// `print`, which it calls from its own thread. A thread that can't start is
// said through `print` on the calling thread.
void refresh_feed(std::vector<std::string> hubs, LineSink print);

}  // namespace korvex_host::content
