# A session: one scenario played with the Korvex extension, as a player's
# session plays it and as a release's smoke test runs it.
#
#   godot --path godot res://scenes/session.tscn -- --scenario=NAME [--quit-frame=N]
#
# The scenario NAME.toml of the scenarios folder is planned with the routers
# of the routers folder (KorvexSessions); a KorvexGuestView is made for each
# game of the plan that the host doesn't draw itself, and the games are
# started. The first time a game's view shows its pictures the run writes
# "<game's name>: showing". At frame N the views leave (which tells the games
# the host exits), the games' processes are waited for, and the engine quits
# with 0. A scenario that can't be read, planned or started writes
# "error: ..." and quits with 1.
#
# The folders lie beside the project's folder: "routers", "scenarios" and
# the games' programs in "bin" (a release's layout) or, where there is no
# "bin", in "tools" (the project as the build stages it).
extends Node3D

const ShowcasePictures := preload("res://scripts/pictures.gd")
const Settle := preload("res://scripts/settle.gd")
const Patience := preload("res://scripts/patience.gd")

const USAGE := "usage: session -- --scenario=NAME [--quit-frame=N]"
const PREFIX := "[session] "
const VIEW_KEYS := ["game_id", "collision_source", "collision_consumer", "collision_wait_for", "entities_source",
		"anticheat", "settings"]
# How long the games get to end after their views left, before they are
# ended: this long, and this many of the engine's frames (scripts/patience.gd).
const EXIT_PATIENCE_S := 10.0
const EXIT_PATIENCE_FRAMES := 100

var scenario_name := ""
var quit_frame := 0
# One entry per game of the plan the run started: name, view, pid.
var games: Array[Dictionary] = []
var quitting := false
var running := false
# The materials the scene compiled before its games started, kept for its life.
var warm_materials: Array = []
# The engine's count of the compilations that held a frame up, when the games started.
var compiled_before_games := 0

@onready var world: Node3D = $World


func _ready() -> void:
	var wrong := parse_options(OS.get_cmdline_user_args())
	if not wrong.is_empty():
		fail(wrong + "\n" + USAGE)
		return
	var failed: String = await start()
	running = true
	if not failed.is_empty():
		await leave()
		fail(failed)


func _process(_delta: float) -> void:
	if running and quit_frame > 0 and not quitting and Engine.get_process_frames() >= quit_frame:
		quitting = true
		say("frame %d: leaving" % quit_frame)
		say("compilations that held a frame up while the games ran: %d" % (Settle.stalling_compilations()
				- compiled_before_games))
		var stayed: String = await leave()
		if not stayed.is_empty():
			fail(stayed)
			return
		get_tree().quit(0)


func say(line: String) -> void:
	print(PREFIX + line)


func fail(why: String) -> void:
	quitting = true
	printerr("error: " + why)
	get_tree().quit(1)


# Reads the arguments after "--"; answers what is wrong, or "".
func parse_options(args: PackedStringArray) -> String:
	for arg in args:
		if arg.begins_with("--scenario="):
			scenario_name = arg.trim_prefix("--scenario=")
		elif arg.begins_with("--quit-frame="):
			var value := arg.trim_prefix("--quit-frame=")
			if not value.is_valid_int() or value.to_int() <= 0:
				return "--quit-frame wants a frame number above 0, not \"%s\"" % value
			quit_frame = value.to_int()
		else:
			return "unknown argument \"%s\"" % arg
	if scenario_name.is_empty():
		return "no scenario given"
	# A name, never a path: the scenario comes from the scenarios folder.
	if not scenario_name.is_valid_filename() or scenario_name.begins_with("."):
		return "\"%s\" is not a scenario's name" % scenario_name
	return ""


# The folder beside the project's folder named `name`.
func beside(name: String) -> String:
	return ProjectSettings.globalize_path("res://").rstrip("/").get_base_dir().path_join(name)


func start() -> String:
	for type in ["KorvexGuestView", "KorvexSessions"]:
		if not ClassDB.class_exists(type):
			return "the Korvex extension isn't loaded (no class %s; is korvex.gdextension beside project.godot?)" % type
	var routers := beside("routers")
	var tools := beside("bin") if DirAccess.dir_exists_absolute(beside("bin")) else beside("tools")
	var scenario := beside("scenarios").path_join(scenario_name + ".toml")
	if not FileAccess.file_exists(scenario):
		return "there is no scenario \"%s\" (no %s)" % [scenario_name, scenario]
	var plan: Dictionary = KorvexSessions.plan_scenario(scenario, routers, tools)
	for problem in plan.get("problems", []):
		say("problem: " + problem)
	if not plan.get("playable", false):
		return "the scenario \"%s\" can't be played" % scenario_name
	say("playing \"%s\", World %s" % [plan.get("name", ""), plan.get("world", "")])

	var started: Array[Dictionary] = []
	for game in plan.get("games", []):
		if game.get("protocol", "") == "builtin":
			continue
		var view: Node3D = ClassDB.instantiate("KorvexGuestView")
		for key in VIEW_KEYS:
			view.set(key, game[key])
		view.screen = not (game.get("screen", {}) as Dictionary).is_empty()
		var entry := {"name": game.get("name", ""), "view": view, "pid": 0}
		view.connect("status_changed", func(status: String) -> void: shown(entry, status))
		world.add_child(view)
		games.append(entry)
		started.append(game)
	# The guest layer is compiled before the games start.
	warm_materials = await Settle.settle(world, Settle.guest_layer())
	compiled_before_games = Settle.stalling_compilations()
	for i in started.size():
		var launch: Dictionary = started[i]["launch"]
		var failed: String = KorvexSessions.start_game(launch)
		if not failed.is_empty():
			return "could not start %s: %s" % [games[i].name, failed]
		say("started %s %s" % [games[i].name, launch.get("how", "")])
	return ""


func shown(game: Dictionary, status: String) -> void:
	if game.get("showing", false) or not status.begins_with("Showing "):
		return
	game["showing"] = true
	game["pid"] = game.view.get_guest_pid()
	print("%s: showing" % game.name)
	say("%s shows its pictures (pid %d)" % [game.name, game.pid])


# The views leave the tree, which tells the games the host exits; waits for
# their processes to end. Answers which game had to be ended, or "".
func leave() -> String:
	for game in games:
		if game.pid <= 0:
			game.pid = game.view.get_guest_pid()
		world.remove_child(game.view)
		game.view.free()
	var stayed := ""
	for game in games:
		if game.pid <= 0:
			continue
		var patience := Patience.new(EXIT_PATIENCE_S, EXIT_PATIENCE_FRAMES)
		while not ShowcasePictures.process_state(game.pid).is_empty() and not patience.spent():
			await get_tree().process_frame
		if ShowcasePictures.process_state(game.pid).is_empty():
			say("%s exited (pid %d)" % [game.name, game.pid])
		else:
			OS.kill(game.pid)
			if stayed.is_empty():
				stayed = "%s kept running after the host left" % game.name
	games.clear()
	return stayed
