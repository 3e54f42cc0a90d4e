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

namespace {

Dictionary unreadable_entry(const hs::UnreadableScenario& file) {
  Dictionary d;
  d["path"] = path_string(file.path);
  d["name"] = path_string(file.path.stem());
  d["description"] = "";
  d["playable"] = false;
  d["problems"] = packed({file.error});
  d["games"] = godot::PackedStringArray();
  d["ram_gb"] = 0.0;
  d["ram_warning"] = "";
  d["ownership"] = "";
  d["experience"] = Dictionary();
  d["cover"] = "";
  return d;
}

Dictionary listed_entry(const hs::ListedScenario& entry) {
  Dictionary d;
  d["path"] = path_string(entry.path);
  d["name"] = gstr(entry.name);
  d["description"] = gstr(entry.description);
  d["playable"] = entry.problems.empty();
  d["problems"] = packed(entry.problems);
  d["ownership"] = gstr(entry.ownership);
  d["experience"] = entry.experience ? experience_to_dictionary(*entry.experience) : Dictionary();
  d["cover"] = entry.cover ? path_string(*entry.cover) : String();
  d["games"] = packed(entry.games);
  d["ram_gb"] = entry.ram_gb;
  d["ram_warning"] = gstr(entry.ram_warning);
  return d;
}

Dictionary plan_failure(const String& path, const std::string& error) {
  Dictionary d;
  d["name"] = path;
  d["playable"] = false;
  d["problems"] = packed({error});
  return d;
}

}  // namespace

Array list_scenarios(const String& scenarios_dir, const String& routers_dir, const String& tools_dir) {
  const hs::ScenarioList listed = hs::list_scenarios(path_of(scenarios_dir), routers_dir.utf8(), tools_dir.utf8());
  for (const std::string& error : listed.errors) ERR_PRINT(gstr(error));
  Array list;
  for (const auto& scenario : listed.scenarios) {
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
  Dictionary d = plan_view_to_dictionary(planned->view);
  d["experience"] = planned->experience ? experience_to_dictionary(*planned->experience) : Dictionary();
  d["addons"] = packed(planned->addons);
  Array devices;
  for (const auto& device : planned->devices) devices.push_back(device_use_to_dictionary(device));
  d["devices"] = devices;
  return d;
}

Dictionary plan_draft(const Dictionary& draft, const String& routers_dir, const String& tools_dir) {
  const hs::DraftPlan planned = hs::plan_draft(draft_of(draft), routers_dir.utf8(), tools_dir.utf8());
  Dictionary d = plan_view_to_dictionary(planned.view);
  Array connections;
  for (const hs::DraftConnection& connection : planned.connections) {
    Dictionary c;
    c["to"] = gstr(connection.to);
    c["need"] = gstr(connection.need);
    c["from"] = gstr(connection.from);
    c["explicit"] = connection.chosen;
    connections.push_back(c);
  }
  d["connections"] = connections;
  d["ram_gb"] = planned.ram_gb;
  return d;
}

}  // namespace korvex_godot::sessions
