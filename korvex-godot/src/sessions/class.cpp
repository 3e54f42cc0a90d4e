// Registers KorvexSessions: an Object with no constructor and twenty static
// methods in the order scripts know them, each reachable through both call
// forms of the binding's call frame (which refuses a wrong argument count or
// type before the body runs, and reports a body's broken invariant once,
// naming the class and the method).
#include "korvex/godot/classes.hpp"
#include "sessions/sessions.hpp"

namespace korvex_godot {

namespace {

void bind(godot::ClassBuilder& b) {
  using namespace sessions;
  b.method("list_scenarios", &list_scenarios, {"scenarios_dir", "routers_dir", "tools_dir"});
  b.method("plan_scenario", &plan_scenario, {"path", "routers_dir", "tools_dir"});
  b.method("list_games", &list_games, {"routers_dir", "tools_dir"});
  b.method("crash_reporters", &crash_reporters, {"router", "routers_dir", "tools_dir"});
  b.method("close_process", &close_process, {"pid"}).on_refusal(godot::refusal_sentence);
  b.method("report_compat", &report_compat, {"router", "works", "detail", "routers_dir", "tools_dir"});
  b.method("setup_game", &setup_game, {"router", "routers_dir", "tools_dir"}).on_refusal(godot::refusal_sentence);
  b.method("undo_setup", &undo_setup, {"router", "routers_dir", "tools_dir"}).on_refusal(godot::refusal_sentence);
  b.method("list_blocks", &list_blocks, {"routers_dir", "tools_dir"});
  b.method("plan_draft", &plan_draft, {"draft", "routers_dir", "tools_dir"});
  b.method("save_draft", &save_draft, {"draft", "path"}).on_refusal(godot::refusal_sentence);
  b.method("load_draft", &load_draft, {"path"});
  b.method("stack", &stack, {"items", "routers_dir", "addons_dir", "out_path"});
  b.method("list_addons", &list_addons, {"addons_dir"});
  b.method("device_templates", &device_templates, {"devices_dir"});
  b.method("device_sources", &device_sources, {"devices", "devices_dir"});
  b.method("save_devices", &save_devices, {"path", "devices"}).on_refusal(godot::refusal_sentence);
  b.method("scenario_file_name", &scenario_file_name, {"name"});
  b.method("start_game", &start_game, {"launch"}).on_refusal(godot::refusal_sentence);
  b.method("is_running", &is_running, {"exe"});
}

}  // namespace

godot::ClassRecord sessions_class() {
  return {"KorvexSessions", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, &bind, {}, false};
}

}  // namespace korvex_godot
