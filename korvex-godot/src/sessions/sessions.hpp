// KorvexSessions: the twenty static methods of the host's front desk, one
// group of methods per file (games.cpp: games on this PC, starting, setup and
// compatibility reports; scenarios.cpp: the scenario list and plans;
// drafts.cpp: builder drafts, addons, devices and stacking; blocks.cpp: the
// block catalogue). The work is korvex-host's sessions services (and the
// addon runtime's device sources); the bodies only turn engine values into
// their records and their records into engine values. values.hpp holds the
// conversions they share.
#pragma once

#include "godot/binding.hpp"

namespace korvex_godot::sessions {

using godot::Array;
using godot::Dictionary;
using godot::String;

Array list_scenarios(const String& scenarios_dir, const String& routers_dir, const String& tools_dir);
Dictionary plan_scenario(const String& path, const String& routers_dir, const String& tools_dir);
Array list_games(const String& routers_dir, const String& tools_dir);
Array crash_reporters(const String& router, const String& routers_dir, const String& tools_dir);
String close_process(int64_t pid);
void report_compat(const String& router, bool works, const String& detail, const String& routers_dir,
                   const String& tools_dir);
String setup_game(const String& router, const String& routers_dir, const String& tools_dir);
String undo_setup(const String& router, const String& routers_dir, const String& tools_dir);
Array list_blocks(const String& routers_dir, const String& tools_dir);
Dictionary plan_draft(const Dictionary& draft, const String& routers_dir, const String& tools_dir);
String save_draft(const Dictionary& draft, const String& path);
Dictionary load_draft(const String& path);
Dictionary stack(const Array& items, const String& routers_dir, const String& addons_dir, const String& out_path);
Array list_addons(const String& addons_dir);
Array device_templates(const String& devices_dir);
Dictionary device_sources(const Array& devices, const String& devices_dir);
String save_devices(const String& path, const Array& devices);
String scenario_file_name(const String& name);
String start_game(const Dictionary& launch);
bool is_running(const String& exe);

}  // namespace korvex_godot::sessions
