// Scenario files: one scenario per TOML file in a scenarios folder. Reading a
// file or a text into a `Scenario`, rendering a scenario as the text the
// builder saves (a header comment, a blank line, the body), saving it whole,
// naming a file after a display name, and listing a folder with every file read.
//
//   auto scenario = load_scenario(path);          // "{path}: {why}" or "{path}:\n{TOML error}"
//   auto saved = save_scenario(path, *scenario);  // nothing is written when rendering fails
//   auto listed = list_scenario_files(folder);    // A.toml, a.toml, b.toml: byte order
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/scenario/scenario.hpp"
#include "korvex/result.hpp"

namespace korvex_core::scenario {

// The first line of every scenario file the builder writes (a TOML comment).
inline constexpr std::string_view SCENARIO_HEADER =
    "# Made with Korvex's scenario builder. Format: docs/block-manifest.md";

// Reads the whole file as UTF-8 and parses it. Errors start with the path:
// "{path}: {why}" when the file can't be read, "{path}:\n{error}" when its
// content is refused.
korvex::Result<Scenario, std::string> load_scenario(const std::filesystem::path& path);

// Reads a scenario from its text; the error is the rendered TOML error
// ("TOML parse error at line {}, column {}", the line, the marks, the message).
korvex::Result<Scenario, std::string> parse_scenario(std::string_view text);

// The file text of a scenario: SCENARIO_HEADER, an empty line, then the body.
// When the TOML writer refuses a value the error says why, and there is no
// text: a caller must not write anything then.
korvex::Result<std::string, std::string> scenario_to_toml(const Scenario& scenario);

// Renders the scenario and writes the file whole (a temporary file, then a
// rename). A rendering failure writes nothing and gives the writer's error; a
// failed write gives "{path}: {why}" and leaves the old file as it was.
korvex::Result<void, std::string> save_scenario(const std::filesystem::path& path, const Scenario& scenario);

// The file name ("….toml") the builder gives a scenario of this display name:
// ASCII letters (in lower case) and digits kept, every run of other characters
// one "-" between them, "scenario" when nothing is kept.
std::string scenario_file_name_of(std::string_view display_name);

// One file of a listing: its path and what loading it gave.
struct ScenarioFile {
  std::filesystem::path path;
  korvex::Result<Scenario, std::string> scenario;
};

// Every file directly in the folder whose extension is exactly "toml", in
// ascending path order, each loaded (a file that fails carries its error). The
// listing fails as a whole only when the folder can't be listed.
korvex::Result<std::vector<ScenarioFile>, std::string> list_scenario_files(const std::filesystem::path& folder);

// Loads each path, in the order given.
std::vector<ScenarioFile> load_each(const std::vector<std::filesystem::path>& paths);

}  // namespace korvex_core::scenario
