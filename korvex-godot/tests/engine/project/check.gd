# The extension's ten classes as the engine sees them, run headless:
#
#   godot --headless --path PROJECT --script res://check.gd -- FIXTURES SCRATCH
#
# Each class's methods (name, argument count, static and const flags),
# properties and signals against the table of the specification; the
# abstract classes refused by the engine; every class with instances created
# and its defaults read; and a few calls end to end: KorvexStudio opening,
# editing and saving a router.toml copied into SCRATCH, KorvexSessions listing
# the games of FIXTURES/routers, KorvexCore's greeting, a view that finds no
# RenderingDevice, and a call with a wrong argument count, which the binding
# refuses (one line on the error output) and which gives no result.
#
# Prints "FAIL: ..." for each difference and "checked: N" at the end; quits
# with 0 when nothing failed, else 1.
extends SceneTree

const FLAG_CONST := 4
const FLAG_STATIC := 32

# Method rows: [name, argument count, static, const]; const null where the
# specification leaves it open.
const CLASSES := {
	"KorvexCore": {
		"parent": "Object", "abstract": true,
		"methods": [
			["hello", 0, true, false], ["version", 0, true, false],
			["suspend_process", 1, true, false], ["resume_process", 1, true, false],
		],
		"properties": [], "signals": [],
	},
	"KorvexSessions": {
		"parent": "Object", "abstract": true,
		"methods": [
			["list_scenarios", 3, true, false], ["plan_scenario", 3, true, false],
			["list_games", 2, true, false], ["crash_reporters", 3, true, false],
			["close_process", 1, true, false], ["report_compat", 5, true, false],
			["setup_game", 3, true, false], ["undo_setup", 3, true, false],
			["list_blocks", 2, true, false], ["plan_draft", 3, true, false],
			["save_draft", 2, true, false], ["load_draft", 1, true, false],
			["stack", 4, true, false], ["list_addons", 1, true, false],
			["device_templates", 1, true, false], ["device_sources", 2, true, false],
			["save_devices", 2, true, false], ["scenario_file_name", 1, true, false],
			["start_game", 1, true, false], ["is_running", 1, true, false],
		],
		"properties": [], "signals": [],
	},
	"KorvexContent": {
		"parent": "Object", "abstract": true,
		"methods": [
			["list_packages", 4, true, false], ["install", 5, true, false],
			["uninstall", 2, true, false], ["rollback", 2, true, false],
			["pin", 3, true, false], ["community_routers", 2, true, false],
			["list_installed", 1, true, false], ["save_scenario", 5, true, false],
			["extension", 0, true, false], ["crash_notice", 0, true, false],
			["settings", 0, true, false], ["save_settings", 1, true, false],
			["refresh_feed", 1, true, false],
		],
		"properties": [], "signals": [],
	},
	"KorvexStudio": {
		"parent": "RefCounted", "abstract": false,
		"methods": [
			["router_file", 2, true, false], ["open", 1, false, false], ["save", 1, false, false],
			["get_path", 0, false, true], ["text", 0, false, true], ["is_dirty", 0, false, true],
			["problems", 0, false, true], ["world_bind", 0, false, true],
			["set_world", 2, false, false], ["entities", 0, false, true],
			["add_entity", 1, false, false], ["remove_entity", 1, false, false],
		],
		"properties": [], "signals": [],
	},
	"KorvexScheduler": {
		"parent": "Node", "abstract": false,
		"methods": [
			["setup", 2, false, null], ["watch", 2, false, null], ["sleep_game", 1, false, null],
			["wake_game", 1, false, null], ["get_games", 0, false, null],
			["get_ram_override_gb", 0, false, true], ["set_ram_override_gb", 1, false, false],
		],
		"properties": [["ram_override_gb", TYPE_FLOAT]],
		"signals": [["game_slept", ["router", "reason"]], ["game_woke", ["router"]]],
	},
	"KorvexEntityRegistry": {
		"parent": "Node3D", "abstract": false,
		"methods": [
			["set_debug_visible", 1, false, false], ["is_debug_visible", 0, false, true],
			["get_stats", 0, false, true], ["get_entities", 1, false, true],
			["get_entities_near", 2, false, true], ["get_entity", 1, false, true],
		],
		"properties": [],
		"signals": [["entity_appeared", ["id", "source"]], ["entity_gone", ["id", "source"]]],
	},
	"KorvexBench": {
		"parent": "Node", "abstract": false,
		"methods": [
			["watch", 2, false, false], ["start", 0, false, false], ["is_running", 0, false, true],
			["stop", 1, false, false], ["get_summary", 0, false, true], ["get_frame_stats", 0, false, true],
			["get_spread", 2, false, true], ["wake_test", 2, false, false],
			["get_title", 0, false, true], ["set_title", 1, false, false],
			["get_interval_s", 0, false, true], ["set_interval_s", 1, false, false],
		],
		"properties": [["title", TYPE_STRING], ["interval_s", TYPE_FLOAT]],
		"signals": [["wake_measured", ["game", "seconds"]]],
	},
	"KorvexCollisionHub": {
		"parent": "Node3D", "abstract": false,
		"methods": [
			["set_debug_visible", 1, false, false], ["is_debug_visible", 0, false, true],
			["get_stats", 0, false, true],
		],
		"properties": [], "signals": [],
	},
	"KorvexLua": {
		"parent": "Node", "abstract": false,
		"methods": [
			["get_addons_dir", 0, false, true], ["set_addons_dir", 1, false, false],
			["get_entity_registry", 0, false, true], ["set_entity_registry", 1, false, false],
			["get_only_addons", 0, false, true], ["set_only_addons", 1, false, false],
			["get_limit_addons", 0, false, true], ["set_limit_addons", 1, false, false],
			["get_tools", 0, false, true], ["fire_tool", 5, false, false], ["send_signal", 1, false, false],
			["set_blocks", 1, false, false], ["get_addons", 0, false, true], ["set_sources", 1, false, false],
			["reload_now", 0, false, false],
		],
		"properties": [
			["addons_dir", TYPE_STRING], ["entity_registry", TYPE_OBJECT],
			["only_addons", TYPE_PACKED_STRING_ARRAY], ["limit_addons", TYPE_BOOL],
		],
		"signals": [
			["prop_spawn_requested", ["id", "shape", "position", "color", "velocity"]],
			["message_logged", ["addon", "is_error", "text"]],
			["entity_action_requested", ["addon", "entity", "action", "args"]],
			["steer_requested", ["addon", "entity", "target"]],
			["game_sleep_requested", ["addon", "router", "sleep"]],
			["toast_requested", ["addon", "text", "seconds"]],
			["hud_text_requested", ["addon", "key", "text", "remove"]],
			["signal_sent", ["name"]],
			["finish_requested", ["addon", "won", "text"]],
		],
	},
	"KorvexGuestView": {
		"parent": "Node3D", "abstract": false,
		"methods": [
			["get_game_id", 0, false, true], ["set_game_id", 1, false, false],
			["get_depth_scale", 0, false, true], ["set_depth_scale", 1, false, false],
			["get_collision_source", 0, false, true], ["set_collision_source", 1, false, false],
			["get_collision_consumer", 0, false, true], ["set_collision_consumer", 1, false, false],
			["get_collision_filter", 0, false, true], ["set_collision_filter", 1, false, false],
			["get_collision_wait_for", 0, false, true], ["set_collision_wait_for", 1, false, false],
			["get_entities_source", 0, false, true], ["set_entities_source", 1, false, false],
			["get_possess", 0, false, true], ["set_possess", 1, false, false],
			["get_screen", 0, false, true], ["set_screen", 1, false, false],
			["get_screen_input", 0, false, true], ["set_screen_input", 1, false, false],
			["get_anticheat", 0, false, true], ["set_anticheat", 1, false, false],
			["get_settings", 0, false, true], ["set_settings", 1, false, false],
			["get_status", 0, false, true], ["get_link_state", 0, false, true],
			["request_spawn", 2, false, false], ["request_action", 3, false, false],
			["get_request_result", 1, false, true], ["record_to", 1, false, false],
			["stop_recording", 0, false, false], ["query", 1, false, false],
			["get_query_reply", 1, false, false], ["place_at", 1, false, false],
			["is_possessing", 0, false, true], ["set_look", 2, false, false], ["get_look", 0, false, true],
			["get_screen_texture", 0, false, true], ["send_key", 2, false, false],
			["send_mouse_button", 2, false, false], ["get_view", 0, false, true],
			["get_mesh_list", 0, false, true], ["get_mesh_stats", 0, false, true],
			["sleep_game", 0, false, false], ["wake_game", 0, false, false], ["is_asleep", 0, false, true],
			["set_sound", 2, false, false], ["get_sound", 0, false, true],
			["set_stage", 4, false, false], ["get_guest_pid", 0, false, true],
			["get_guest_pose", 0, false, true], ["get_stats", 0, false, true],
			["get_depth_image", 0, false, true], ["on_frame_post_draw", 0, false, false],
		],
		"properties": [
			["game_id", TYPE_STRING], ["depth_scale", TYPE_FLOAT], ["collision_source", TYPE_STRING],
			["collision_consumer", TYPE_STRING], ["collision_filter", TYPE_DICTIONARY],
			["collision_wait_for", TYPE_STRING], ["entities_source", TYPE_STRING], ["possess", TYPE_BOOL],
			["screen", TYPE_BOOL], ["screen_input", TYPE_BOOL], ["anticheat", TYPE_DICTIONARY],
			["settings", TYPE_DICTIONARY],
		],
		"signals": [["status_changed", ["status"]]],
	},
}

# What a new instance holds: [class, property or getter method, value].
var defaults := [
	["KorvexGuestView", "game_id", "fake.cube"], ["KorvexGuestView", "depth_scale", 1.0],
	["KorvexGuestView", "collision_source", ""], ["KorvexGuestView", "collision_consumer", ""],
	["KorvexGuestView", "collision_filter", {}], ["KorvexGuestView", "collision_wait_for", ""],
	["KorvexGuestView", "entities_source", ""], ["KorvexGuestView", "possess", false],
	["KorvexGuestView", "screen", false], ["KorvexGuestView", "screen_input", false],
	["KorvexGuestView", "anticheat", {}], ["KorvexGuestView", "settings", {}],
	["KorvexGuestView", "get_status()", ""], ["KorvexGuestView", "get_link_state()", "error"],
	["KorvexBench", "title", ""], ["KorvexBench", "interval_s", 1.0], ["KorvexBench", "is_running()", false],
	["KorvexScheduler", "ram_override_gb", -1.0], ["KorvexScheduler", "get_games()", []],
	["KorvexLua", "addons_dir", "res://addons_dev"], ["KorvexLua", "only_addons", PackedStringArray()],
	["KorvexLua", "limit_addons", false], ["KorvexLua", "entity_registry", null],
	["KorvexEntityRegistry", "is_debug_visible()", false], ["KorvexCollisionHub", "is_debug_visible()", false],
	["KorvexStudio", "get_path()", ""], ["KorvexStudio", "text()", ""], ["KorvexStudio", "is_dirty()", false],
	["KorvexStudio", "problems()", PackedStringArray()],
]

var failures := 0
var checks := 0
var view: Node3D
var statuses := []


func check(ok: bool, what: String) -> void:
	checks += 1
	if not ok:
		failures += 1
		print("FAIL: ", what)


func _initialize() -> void:
	var args := OS.get_cmdline_user_args()
	if args.size() != 2:
		print("FAIL: usage: -- FIXTURES SCRATCH")
		quit(2)
		return
	for klass in CLASSES:
		check_class(klass, CLASSES[klass])
	check_defaults()
	check_studio(args[0], args[1])
	check_sessions(args[0])
	check_core()
	check_refused_call()
	# The view becomes ready with the first frame.
	view = KorvexGuestView.new()
	view.status_changed.connect(func(s): statuses.append(s))
	root.add_child(view)


func _process(_delta: float) -> bool:
	check_view_without_device()
	print("checked: ", checks)
	quit(1 if failures > 0 else 0)
	return false


func check_class(klass: String, want: Dictionary) -> void:
	check(ClassDB.class_exists(klass), klass + " is registered")
	if not ClassDB.class_exists(klass):
		return
	check(ClassDB.get_parent_class(klass) == want["parent"], klass + " derives from " + want["parent"])
	check(ClassDB.can_instantiate(klass) != want["abstract"], klass + (" is abstract" if want["abstract"] else " can be created"))

	var methods := {}
	for m in ClassDB.class_get_method_list(klass, true):
		methods[m["name"]] = m
	var names := []
	for row in want["methods"]:
		names.append(row[0])
		if not methods.has(row[0]):
			check(false, klass + "." + row[0] + " is registered")
			continue
		var m: Dictionary = methods[row[0]]
		check(m["args"].size() == row[1], "%s.%s takes %d arguments, not %d" % [klass, row[0], row[1], m["args"].size()])
		check(((m["flags"] & FLAG_STATIC) != 0) == row[2], "%s.%s is%s static" % [klass, row[0], "" if row[2] else " not"])
		if row[3] != null:
			check(((m["flags"] & FLAG_CONST) != 0) == row[3], "%s.%s is%s const" % [klass, row[0], "" if row[3] else " not"])
	for name in methods:
		check(names.has(name), klass + " has no method " + name + " beyond the table")

	var properties := {}
	for p in ClassDB.class_get_property_list(klass, true):
		if p["usage"] & (PROPERTY_USAGE_CATEGORY | PROPERTY_USAGE_GROUP | PROPERTY_USAGE_SUBGROUP) == 0:
			properties[p["name"]] = p
	check(properties.size() == want["properties"].size(), "%s has %d properties, not %d" % [klass, want["properties"].size(), properties.size()])
	for row in want["properties"]:
		check(properties.has(row[0]) and properties[row[0]]["type"] == row[1], "%s.%s is a property of type %s" % [klass, row[0], type_string(row[1])])

	var signals := {}
	for s in ClassDB.class_get_signal_list(klass, true):
		signals[s["name"]] = s
	check(signals.size() == want["signals"].size(), "%s has %d signals, not %d" % [klass, want["signals"].size(), signals.size()])
	for row in want["signals"]:
		var got := []
		if signals.has(row[0]):
			for a in signals[row[0]]["args"]:
				got.append(a["name"])
		check(got == row[1], "%s signal %s carries %s, not %s" % [klass, row[0], row[1], got])


func check_defaults() -> void:
	var made := {}
	for row in defaults:
		if not made.has(row[0]):
			made[row[0]] = ClassDB.instantiate(row[0])
		var object: Object = made[row[0]]
		var what: String = row[1]
		var got = object.call(what.trim_suffix("()")) if what.ends_with("()") else object.get(what)
		# A null object reads as null of any type.
		var same: bool = got == null if row[2] == null else typeof(got) == typeof(row[2]) and got == row[2]
		check(same, "a new %s has %s = %s, not %s" % [row[0], what, var_to_str(row[2]), var_to_str(got)])
	for klass in made:
		if made[klass] is Node:
			made[klass].free()


func check_studio(fixtures: String, scratch: String) -> void:
	var folder := scratch.path_join("studio")
	DirAccess.make_dir_recursive_absolute(folder)
	var path := folder.path_join("router.toml")
	check(DirAccess.copy_absolute(fixtures.path_join("studio/router.toml"), path) == OK, "the studio's router.toml is copied")
	var studio = KorvexStudio.new()
	check(studio.open(path) == "", "KorvexStudio opens " + path)
	check(studio.get_path() == path, "KorvexStudio keeps the path it opened")
	check(studio.world_bind().get("map") == "Level01", "the world's bind has map Level01: " + str(studio.world_bind()))
	check(studio.set_world("map", "Level02") == "", "KorvexStudio sets the world's map")
	check(studio.is_dirty(), "an edited router is dirty")
	check(studio.save("") == "", "KorvexStudio saves to the file it opened")
	check(not studio.is_dirty(), "a saved router is clean")
	var saved := FileAccess.get_file_as_string(path)
	check(saved.contains("map = \"Level02\""), "the saved file has the new map")
	check(saved.contains("id = \"demo\"      # never change this"), "the saved file keeps the router's comments")
	var again = KorvexStudio.new()
	check(again.open(path) == "" and again.world_bind().get("map") == "Level02", "the saved router opens with the new map")
	check(KorvexStudio.router_file(fixtures.path_join("routers"), "echo").ends_with("echo/router.toml"), "router_file finds the echo router")


func check_sessions(fixtures: String) -> void:
	var games: Array = KorvexSessions.list_games(fixtures.path_join("routers"), fixtures.path_join("tools"))
	var seen := {}
	for g in games:
		seen[g["router"]] = g
	check(games.size() == 2, "list_games gives the fixture's two games: " + str(games))
	check(seen.has("echo") and seen["echo"]["name"] == "Echo" and seen["echo"]["status"] == "Ready", "echo is ready: " + str(seen.get("echo")))
	check(seen.has("absent") and seen["absent"]["status"] == "Not installed", "absent is not installed: " + str(seen.get("absent")))


func check_core() -> void:
	check(KorvexCore.hello() == "Korvex core v0.1.0 (C++) is alive", "KorvexCore.hello answers with the greeting")
	check(KorvexCore.version() == "0.1.0", "KorvexCore.version is 0.1.0")
	check(KorvexContent.extension() == "korvex", "KorvexContent.extension is korvex")


# One argument short: refused by the binding, one line on the error output
# (which the test reads), and no result.
func check_refused_call() -> void:
	var studio = KorvexStudio.new()
	var result = studio.callv("open", [])
	check(result == null, "a refused call gives no result, not " + str(result))
	check(studio.get_path() == "", "a refused call changes nothing")


# Headless, the engine has no RenderingDevice: the view says so in its status
# (and on the error output, which the test reads) and stays without a link.
func check_view_without_device() -> void:
	var want := "Error: this renderer has no RenderingDevice (use Forward+ or Mobile)"
	check(view.get_status() == want, "a view without a RenderingDevice has status " + want + ", not " + view.get_status())
	check(statuses == [want], "status_changed was emitted once: " + str(statuses))
	check(view.get_link_state() == "error", "a view without a RenderingDevice has no link")
	view.free()
