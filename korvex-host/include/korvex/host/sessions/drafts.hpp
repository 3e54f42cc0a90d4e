// Builder drafts, placed devices and stacking, as files: a draft is a
// scenario whose experience is still the text the builder shows; drafts and
// stacks are written whole from the record, and only once rendering has
// succeeded, into a folder made for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/scenario/scenario.hpp"
#include "korvex/result.hpp"

namespace korvex_host::sessions {

struct Draft {
  korvex_core::scenario::Scenario scenario;  // its experience is read from experience_toml
  std::string experience_toml;
};

// The draft's scenario: the experience text read when it isn't blank and
// reads; otherwise the scenario has none. Never fails.
korvex_core::scenario::Scenario scenario_of(Draft draft);

// The scenario file as a draft; none when it doesn't read.
std::optional<Draft> load_draft(const std::filesystem::path& path);

// Writes the draft's scenario; a blank name is refused first.
korvex::Result<void, std::string> save_draft(const Draft& draft, const std::filesystem::path& path);

// Rewrites the scenario file with `devices` in place of its devices.
korvex::Result<void, std::string> save_devices(const std::filesystem::path& path,
                                               std::vector<korvex_core::scenario::DeviceUse> devices);

// One thing to stack: a scenario file or an installed addon by name.
struct StackPick {
  enum class Kind { scenario, addon };
  Kind kind = Kind::scenario;
  std::string text;  // the scenario's path, or the addon's name
};

struct StackOutcome {
  std::vector<std::string> problems;  // none: the stack is playable and was written
  std::vector<std::string> notes;
  std::string name;  // the stacked scenario's; empty when nothing stacked
  std::string path;  // the file written; empty when none was
};

// Stacks the picks, the lowest first, and writes the stack to `out_path`
// when it stacks and plans without a problem.
StackOutcome stack(const std::vector<StackPick>& picks, std::string_view routers_dir,
                   const std::filesystem::path& addons_dir, const std::string& out_path);

}  // namespace korvex_host::sessions
