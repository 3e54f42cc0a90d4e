// Drafts read and written, placed devices saved, and stacks made and written.
#include "korvex/host/sessions/drafts.hpp"

#include <fmt/format.h>

#include <system_error>

#include "korvex/base/text.hpp"
#include "korvex/core/experience/experience.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/core/session/stacking.hpp"
#include "korvex/host/sessions/addons.hpp"
#include "korvex/host/sessions/planning.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_host::sessions {

namespace fs = std::filesystem;
namespace ksc = korvex_core::scenario;
namespace kr = korvex_core::registry;

namespace {

// The refusal save_draft gives when the scenario's name is empty after trimming, so a name made
// only of spaces is refused too.
constexpr std::string_view NAME_FIRST = "give the scenario a name first";

bool blank(std::string_view text) { return korvex_base::text::trim(text).empty(); }

std::string file_error(std::string_view path, std::string_view error) { return fmt::format("{}: {}", path, error); }

// Makes the folder a scenario file goes into; the error is the system's text.
std::optional<std::string> make_parent(const fs::path& path) {
  // A bare file name such as "a.toml" has an empty parent path, so there is no folder to make and
  // that counts as success.
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code error;
  // The overload with an error code reports failure through it instead of throwing, and a folder
  // that already exists is no error, so saving again into the same place works.
  fs::create_directories(parent, error);
  if (error) return korvex_platform::files::os_error_text(uint32_t(error.value()));
  return std::nullopt;
}

}  // namespace

// Takes the draft by value, so the caller's draft stays as it was. The experience comes from the
// draft's TOML text alone: whatever experience the draft's scenario still holds is dropped first,
// so an edit that empties the text also removes the experience.
ksc::Scenario scenario_of(Draft draft) {
  ksc::Scenario scenario = std::move(draft.scenario);
  scenario.experience.reset();
  // Blank text is tested apart from parsing, so it leaves the scenario with no experience even
  // where the parser accepts it. Text that doesn't parse ends the same way and no error is
  // reported here.
  if (auto experience = korvex_core::experience::parse_experience(draft.experience_toml);
      experience && !blank(draft.experience_toml))
    scenario.experience = std::move(*experience);
  return scenario;
}

// Gives none when the scenario file doesn't load, and the reason is dropped. The loaded experience
// is also turned into TOML text, because scenario_of reads it back from that text and not from the
// scenario.
std::optional<Draft> load_draft(const fs::path& path) {
  auto loaded = ksc::load_scenario(path);
  if (!loaded) return std::nullopt;
  Draft draft{std::move(*loaded), {}};
  if (draft.scenario.experience)
    if (auto text = korvex_core::experience::experience_to_toml(*draft.scenario.experience))
      draft.experience_toml = std::move(*text);
  return draft;
}

// The name is checked before make_parent runs, so a draft without a name leaves no new folder on
// disk. The scenario written is the one scenario_of builds, the same one plan_draft plans.
korvex::Result<void, std::string> save_draft(const Draft& draft, const fs::path& path) {
  ksc::Scenario scenario = scenario_of(draft);
  if (blank(scenario.scenario.name)) return korvex::Err{std::string(NAME_FIRST)};
  if (auto failed = make_parent(path))
    return korvex::Err{file_error(korvex_platform::files::path_text(path.parent_path()), *failed)};
  return ksc::save_scenario(path, scenario);
}

// Loads the file, replaces its whole device list and writes it back, so the scenario's other parts
// come from the disk and not from an open draft. A file that doesn't load is an error and nothing
// is written. An empty list clears the devices.
korvex::Result<void, std::string> save_devices(const fs::path& path, std::vector<ksc::DeviceUse> devices) {
  auto loaded = ksc::load_scenario(path);
  if (!loaded) return korvex::Err{std::move(loaded).error()};
  loaded->device = std::move(devices);
  return ksc::save_scenario(path, *loaded);
}

// Loads each pick, stacks them into one scenario, plans the result and writes it to out_path only
// when no step gave a problem. Problems gather in the outcome instead of ending the run at the
// first one, so a caller can show several at once.
StackOutcome stack(const std::vector<StackPick>& picks, std::string_view routers_dir, const fs::path& addons_dir,
                   const std::string& out_path) {
  // A routers folder that doesn't load counts as one with no routers; the load error itself isn't
  // put into the problems.
  auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
  kr::RouterRegistry registry = loaded ? std::move(*loaded) : kr::RouterRegistry{};
  std::vector<std::string> addon_names;
  for (auto& addon : list_installed_addons(addons_dir)) addon_names.push_back(std::move(addon.name));
  StackOutcome outcome;
  std::vector<std::string>& problems = outcome.problems;
  std::vector<korvex_core::session::StackItem> pile;
  for (const StackPick& pick : picks) {
    // The text of a pick is a path for a scenario and is handed on unchanged for an add-on. A
    // scenario that doesn't load adds its error and the loop goes on, so the other picks are still
    // stacked and their problems are found in the same run.
    if (pick.kind == StackPick::Kind::scenario) {
      auto scenario = ksc::load_scenario(korvex_platform::files::path_from_utf8(pick.text));
      if (scenario)
        pile.push_back(korvex_core::session::StackItem::of_scenario(std::move(*scenario)));
      else
        problems.push_back(scenario.error());
    } else {
      pile.push_back(korvex_core::session::StackItem::of_addon(pick.text));
    }
  }
  auto stacked = korvex_core::session::stack_items(pile, registry, addon_names);
  problems.insert(problems.end(), stacked.problems.begin(), stacked.problems.end());
  outcome.notes = std::move(stacked.notes);
  // The notes and problems are already in the outcome here, so they reach the caller even when no
  // scenario could be made.
  if (!stacked.scenario) return outcome;
  // Set before the problem checks, so the outcome carries the stacked name also when nothing gets
  // written.
  outcome.name = stacked.scenario->scenario.name;
  // The plan is made only for a stack without problems so far. Its own problems, turned-off
  // routers of the stored feed included, join the list and stop the write below.
  if (problems.empty()) {
    auto plan = plan_world_with_feed(*stacked.scenario, registry);
    problems.insert(problems.end(), plan.problems.begin(), plan.problems.end());
  }
  if (!problems.empty()) return outcome;
  const fs::path file = korvex_platform::files::path_from_utf8(out_path);
  if (std::optional<std::string> failed = make_parent(file)) {
    problems.push_back(file_error(out_path, *failed));
  } else if (auto saved = ksc::save_scenario(file, *stacked.scenario); !saved) {
    problems.push_back(saved.error());
  } else {
    // Set only after the save succeeded, which makes it the sign that the file was written; the
    // two failing branches leave it untouched and add a problem instead.
    outcome.path = out_path;
  }
  return outcome;
}

}  // namespace korvex_host::sessions
