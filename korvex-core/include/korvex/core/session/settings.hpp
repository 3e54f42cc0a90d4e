// The user's settings (`settings.toml` in the user data folder): the hub
// indexes to fetch, whether compatibility reports are sent and where, and the
// release feed. Every key may be absent (it takes its default); keys the record
// doesn't have are skipped, so a file of a later version still loads.
//
//   auto loaded = load_user_settings();      // never fails: defaults, and a note when the file is broken
//   if (loaded.note) show(*loaded.note);
//   auto saved = save_user_settings(loaded.settings);   // written whole; an error text on failure
//
// How the record is read and written is declared in settings_record.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_records::record {
struct Error;
}

namespace korvex_core::session {

// The three addresses on the maker's web host.
inline constexpr std::string_view DEFAULT_HUB = "https://korvex.dev/korvex/hub/index.toml";
inline constexpr std::string_view DEFAULT_REPORT_URL = "https://korvex.dev/api/korvex/compat";
inline constexpr std::string_view DEFAULT_UPDATE_URL = "https://korvex.dev/korvex/releases/releases.toml";

// A default-made Settings holds the defaults.
struct Settings {
  std::vector<std::string> hubs{std::string(DEFAULT_HUB)};
  bool compat_reports = false;
  std::string report_url{DEFAULT_REPORT_URL};
  std::string update_url{DEFAULT_UPDATE_URL};
  bool operator==(const Settings&) const = default;

  // Reads a whole settings.toml text; the error carries the text.
  static korvex::Result<Settings, korvex_records::record::Error> from_toml(std::string_view text);
};

Settings default_settings();

// The text of a settings.toml: the four keys, always, one line each; or why
// the TOML writer refused a value.
korvex::Result<std::string, std::string> settings_to_toml(const Settings& settings);

// settings.toml in the user data folder; none when the platform knows no user
// data folder (then loading gives the defaults and saving fails).
std::optional<std::filesystem::path> settings_path();

struct SettingsLoad {
  Settings settings;
  // For the player, present only when the file is there but can't be used:
  // "{path}: {why}; using the defaults".
  std::optional<std::string> note;
};

// Loads the file at `path`. A missing file gives the defaults silently; a file
// that can't be read or isn't UTF-8 or doesn't read as settings gives the
// defaults and the note. The file is never changed.
SettingsLoad load_settings(const std::filesystem::path& path);

// Writes the settings whole (a temporary file in the same folder, then a
// rename), making the folder first. Errors: the system's text alone when the
// folder can't be made, the writer's text when rendering fails (nothing is
// written), "{path}: {why}" when the file can't be written (the old one stays
// whole).
korvex::Result<void, std::string> save_settings_file(const Settings& settings, const std::filesystem::path& path);

// The same two at settings_path().
SettingsLoad load_user_settings();
korvex::Result<void, std::string> save_user_settings(const Settings& settings);

// Why settings can't be saved on a system without a user data folder.
inline constexpr std::string_view NO_USER_DATA_FOLDER =
    "Korvex has no user data folder on this PC (set LOCALAPPDATA), so the settings can't be saved";

}  // namespace korvex_core::session
