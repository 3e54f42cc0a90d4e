// Scenario files: TOML text read into a Scenario and written back, saved
// whole, a file name made from a display name, and a folder's scenarios
// listed with the problem of each that fails to load.
#include "korvex/core/scenario/scenario_files.hpp"

#include <algorithm>
#include <system_error>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::scenario {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SCENARIO_EXTENSION = ".toml";
constexpr std::string_view FALLBACK_STEM = "scenario";

// Tests ASCII ranges only, so the result doesn't hang on the locale and the bytes of a UTF-8
// accented letter count as separators.
bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// The error is rendered to text without a path, as the text may not come from a file;
// load_scenario adds the path.
korvex::Result<Scenario, std::string> parse_scenario(std::string_view text) {
  auto scenario = Scenario::from_toml(text);
  if (!scenario) return korvex::Err{scenario.error().render()};
  return std::move(*scenario);
}

korvex::Result<Scenario, std::string> load_scenario(const fs::path& path) {
  auto text = files::read_text_file(path);
  if (!text) return korvex::Err{std::move(text).error()};
  auto scenario = parse_scenario(*text);
  // Only parse errors are wrapped with the path here; a read error is handed on as read_text_file
  // gave it.
  if (!scenario) return korvex::Err{files::content_error(path, scenario.error())};
  return scenario;
}

korvex::Result<std::string, std::string> scenario_to_toml(const Scenario& scenario) {
  auto body = Scenario::to_toml(scenario);
  if (!body) return body;
  std::string text;
  // The 2 is for the two line breaks that set the header apart from the records.
  text.reserve(SCENARIO_HEADER.size() + 2 + body->size());
  text += SCENARIO_HEADER;
  text += "\n\n";
  text += *body;
  return text;
}

korvex::Result<void, std::string> save_scenario(const fs::path& path, const Scenario& scenario) {
  // The text is complete before the file is touched, so a scenario that can't be written as TOML
  // leaves an existing file alone.
  auto text = scenario_to_toml(scenario);
  if (!text) return korvex::Err{std::move(text).error()};
  auto written = korvex_platform::files::write_whole(path, *text);
  if (!written) return korvex::Err{files::path_error(path, written.error())};
  return korvex::ok();
}

// Each run of other characters becomes one dash, with none at either end: "Rain & Fog (2)" gives
// `rain-fog-2.toml`. Different names can give the same file name, as "A B" and "A-B" do.
std::string scenario_file_name_of(std::string_view display_name) {
  std::string stem;
  for (char c : display_name) {
    if (is_ascii_letter_or_digit(c)) {
      stem += korvex_base::text::ascii_lower(c);
    } else if (!stem.empty() && stem.back() != '-') {
      stem += '-';
    }
  }
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  if (stem.empty()) stem = FALLBACK_STEM;
  return stem + std::string(SCENARIO_EXTENSION);
}

// A failed load stays in its entry as an error, so the result matches `paths` in length and order.
std::vector<ScenarioFile> load_each(const std::vector<fs::path>& paths) {
  std::vector<ScenarioFile> loaded;
  loaded.reserve(paths.size());
  for (const fs::path& path : paths) loaded.push_back({path, load_scenario(path)});
  return loaded;
}

korvex::Result<std::vector<ScenarioFile>, std::string> list_scenario_files(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return korvex::Err{files::path_error(folder, error.message())};
  std::vector<fs::path> paths;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    // Kept apart from `error` so that one entry whose type can't be read is skipped instead of
    // ending the listing.
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    // "x.toml" has the extension toml; ".toml" alone has none.
    if (it->path().extension() != SCENARIO_EXTENSION) continue;
    paths.push_back(it->path());
  }
  // Catches a failed step of the iterator, whether the loop left by its break or by reaching the
  // end; a partial list is not returned.
  if (error) return korvex::Err{files::path_error(folder, error.message())};
  // Directory iteration has no set order, so sorting keeps the list steady between calls.
  std::sort(paths.begin(), paths.end());
  return load_each(paths);
}

}  // namespace korvex_core::scenario
