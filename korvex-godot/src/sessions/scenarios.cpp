// The scenario list (list_scenarios) and the plans of a scenario file and of
// a builder draft (plan_scenario, plan_draft): korvex-host lists and plans;
// this file turns its records into engine values and prints its error lines.
#include "korvex/base/overloaded.hpp"
#include "korvex/host/sessions/plans.hpp"
#include "sessions/drafts.hpp"
#include "sessions/plan_values.hpp"
#include "sessions/sessions.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace hs = korvex_host::sessions;
using namespace godot::literals;

namespace {

// Has the same keys as listed_entry, so the list can be shown without asking which kind an entry
// is. A key added to one has to be added to the other.
Dictionary unreadable_entry(const hs::UnreadableScenario& file) {
  Dictionary d;
  d["path"_key] = path_string(file.path);
  // The scenario's own name couldn't be read, so the file name without its extension stands in:
  // "harbor.toml" is listed as "harbor".
  d["name"_key] = path_string(file.path.stem());
  d["description"_key] = "";
  // Set outright, while a readable scenario works it out from its problems. The file's error below
  // is then the one problem that explains it.
  d["playable"_key] = false;
  d["problems"_key] = packed({file.error});
  d["games"_key] = godot::PackedStringArray();
  d["ram_gb"_key] = 0.0;
  d["ram_warning"_key] = "";
  d["ownership"_key] = "";
  d["experience"_key] = Dictionary();
  d["cover"_key] = "";
  return d;
}

Dictionary listed_entry(const hs::ListedScenario& entry) {
  Dictionary d;
  d["path"_key] = path_string(entry.path);
  d["name"_key] = gstr(entry.name);
  d["description"_key] = gstr(entry.description);
  // Follows from the problems alone, so an entry with a RAM warning and no problems still counts
  // as playable.
  d["playable"_key] = entry.problems.empty();
  d["problems"_key] = packed(entry.problems);
  d["ownership"_key] = gstr(entry.ownership);
  d["experience"_key] = entry.experience ? experience_to_dictionary(*entry.experience) : Dictionary();
  d["cover"_key] = entry.cover ? path_string(*entry.cover) : String();
  d["games"_key] = packed(entry.games);
  d["ram_gb"_key] = entry.ram_gb;
  d["ram_warning"_key] = gstr(entry.ram_warning);
  return d;
}

// The result of a plan that couldn't be made has just these three keys, with the path as its name.
// Callers must look at "playable" or "problems" before they read the games, blocks or wiring of a
// plan.
Dictionary plan_failure(const String& path, const std::string& error) {
  Dictionary d;
  d["name"_key] = path;
  d["playable"_key] = false;
  d["problems"_key] = packed({error});
  return d;
}

}  // namespace

Array list_scenarios(const String& scenarios_dir, const String& routers_dir, const String& tools_dir) {
  const hs::ScenarioList listed = hs::list_scenarios(path_of(scenarios_dir), routers_dir.utf8(), tools_dir.utf8());
  // These errors don't end the listing. They are printed, and whatever scenarios were found still
  // go into the result.
  for (const std::string& error : listed.errors) ERR_PRINT(gstr(error));
  Array list;
  for (const auto& scenario : listed.scenarios) {
    // Each scenario is either listed or unreadable, and both handlers return a Dictionary, as
    // std::visit needs one common result type. Entries keep the order in which korvex-host lists
    // them.
    list.push_back(std::visit(korvex_base::Overloaded{
                                  [](const hs::ListedScenario& entry) { return listed_entry(entry); },
                                  [](const hs::UnreadableScenario& file) { return unreadable_entry(file); },
                              },
                              scenario));
  }
  return list;
}

Dictionary plan_scenario(const String& path, const String& routers_dir, const String& tools_dir) {
  auto planned = hs::plan_scenario(path_of(path), routers_dir.utf8(), tools_dir.utf8());
  if (!planned) return plan_failure(path, planned.error());
  // The shared view comes first and the keys below are added to it. None of them is a key the view
  // already uses, so nothing is overwritten.
  Dictionary d = plan_view_to_dictionary(planned->view);
  d["experience"_key] = planned->experience ? experience_to_dictionary(*planned->experience) : Dictionary();
  d["addons"_key] = packed(planned->addons);
  Array devices;
  for (const auto& device : planned->devices) devices.push_back(device_use_to_dictionary(device));
  d["devices"_key] = devices;
  return d;
}

Dictionary plan_draft(const Dictionary& draft, const String& routers_dir, const String& tools_dir) {
  // Goes through draft_of just as save_draft does, so the plan is made from the same record that
  // saving would write. There is no failure branch, as in plan_scenario, because the result always
  // holds a view, and its problems arrive in that view.
  const hs::DraftPlan planned = hs::plan_draft(draft_of(draft), routers_dir.utf8(), tools_dir.utf8());
  Dictionary d = plan_view_to_dictionary(planned.view);
  Array connections;
  for (const hs::DraftConnection& connection : planned.connections) {
    Dictionary c;
    c["to"_key] = gstr(connection.to);
    c["need"_key] = gstr(connection.need);
    c["from"_key] = gstr(connection.from);
    // True for a connection that was chosen. The key differs from the field's name because
    // explicit is a reserved word in C++.
    c["explicit"_key] = connection.chosen;
    connections.push_back(c);
  }
  d["connections"_key] = connections;
  d["ram_gb"_key] = planned.ram_gb;
  return d;
}

}  // namespace korvex_godot::sessions
