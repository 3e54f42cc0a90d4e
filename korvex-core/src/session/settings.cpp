// The user's settings file: read into Settings (a missing or broken file gives
// the defaults and a note saying why), written whole as TOML.
#include "korvex/core/session/settings.hpp"

#include <fmt/format.h>
#include <system_error>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/session/settings_record.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/platform/files/files.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::session {

namespace fs = std::filesystem;
namespace record = korvex_records::record;

namespace {

constexpr std::string_view SETTINGS_FILE = "settings.toml";
constexpr std::string_view USING_DEFAULTS = "{}: {}; using the defaults";

// For the path `a/settings.toml` and the reason `bad value`, the note ends in `settings.toml: bad
// value; using the defaults`.
std::string defaults_note(const fs::path& path, std::string_view why) {
  return fmt::format(USING_DEFAULTS, files::display_path(path), why);
}

// Looks at the entry itself without following links, so a dangling link counts as present. The
// error code is dropped because the type already tells: a failure other than absence gives a type
// other than not_found, hence false.
bool is_missing(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

}  // namespace

korvex::Result<Settings, record::Error> Settings::from_toml(std::string_view text) {
  return record::from_toml<Settings>(text);
}

Settings default_settings() { return Settings{}; }

korvex::Result<std::string, std::string> settings_to_toml(const Settings& settings) {
  return record::to_toml(settings);
}

std::optional<fs::path> settings_path() {
  auto folder = korvex_platform::files::user_data_folder();
  if (!folder) return std::nullopt;
  return *folder / SETTINGS_FILE;
}

SettingsLoad load_settings(const fs::path& path) {
  // A plain file only: a link, a device or a pipe in its place is refused with a note.
  auto text = files::read_kept_text_bare(path, files::MAX_TEXT_FILE_BYTES);
  if (!text) {
    // Asked only once the read has failed. An absent file is no fault, so it gives the defaults
    // without a note; whatever else stops the read gets one.
    if (is_missing(path)) return {default_settings(), std::nullopt};
    return {default_settings(), defaults_note(path, text.error())};
  }
  auto settings = Settings::from_toml(*text);
  // One parse error drops the whole file: the caller gets either all of its settings or plain
  // defaults, never a mix.
  if (!settings) return {default_settings(), defaults_note(path, settings.error().render())};
  return {std::move(*settings), std::nullopt};
}

korvex::Result<void, std::string> save_settings_file(const Settings& settings, const fs::path& path) {
  // A bare file name has no parent, so there is no folder to make. A folder that already exists is
  // not an error.
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return korvex::Err{error.message()};
  }
  // Turned into text before the file is touched, so settings that can't be written as TOML leave
  // the old file as it was.
  auto text = settings_to_toml(settings);
  if (!text) return korvex::Err{std::move(text).error()};
  auto written = korvex_platform::files::write_whole(path, *text);
  if (!written) return korvex::Err{files::path_error(path, written.error())};
  return korvex::ok();
}

// Without a user data folder this gives the defaults and no note, just as for an absent file.
SettingsLoad load_user_settings() {
  auto path = settings_path();
  if (!path) return {default_settings(), std::nullopt};
  return load_settings(*path);
}

// Unlike loading, a missing user data folder is an error here, since the settings would otherwise
// be lost silently.
korvex::Result<void, std::string> save_user_settings(const Settings& settings) {
  auto path = settings_path();
  if (!path) return korvex::Err{std::string(NO_USER_DATA_FOLDER)};
  return save_settings_file(settings, *path);
}

}  // namespace korvex_core::session
