# The showcase's second half: the scenario of res://showcase/scenario played
# as a session plays one. KorvexSessions lists its games and plans it; a view
# is made from each game of the plan and a KorvexScheduler watches them; the
# games are started as a session starts them (mock_guest as the World,
# demo_world in the background). With free RAM read as 1.0 GB the scheduler
# puts the background game to sleep (its process stops, its pictures stand
# still), with 5.0 GB it wakes; each game's picture is saved as
# scenario_<router>.png, and both games end when their views leave.
extends RefCounted

const ShowcasePictures := preload("res://scripts/pictures.gd")

const SCENARIO := "res://showcase/scenario/two_games.toml"
const ROUTERS := "res://showcase/scenario/routers"
const LOW_RAM_GB := 1.0
const ROOMY_RAM_GB := 5.0
# The keys of a plan game a view takes as they are; the plan's "screen" (where
# a screen stands) tells the view's `screen` by being there at all.
const VIEW_KEYS := ["game_id", "collision_source", "collision_consumer", "collision_wait_for", "entities_source",
		"anticheat", "settings"]
# How long a sleeping game's pictures are watched to stand still, after the
# last picture sent before the stop had time to arrive: a time and the
# engine's frames, both (the host takes a picture in its next frames).
const SETTLE_S := 0.2
const SETTLE_FRAMES := 5
const STILL_S := 1.0
const STILL_FRAMES := 20

var host: Node3D
var scheduler: Node
# One entry per game of the plan: router, view, pid.
var games: Array[Dictionary] = []


func _init(showcase: Node3D) -> void:
	host = showcase


func say(line: String) -> void:
	host.say(line)


func play() -> String:
	var routers := ProjectSettings.globalize_path(ROUTERS)
	var scenario := ProjectSettings.globalize_path(SCENARIO)
	var tools: String = host.options.tools
	for game in KorvexSessions.list_games(routers, tools):
		var line := "game %s (%s): %s" % [game.get("name", ""), game.get("router", ""), game.get("status", "")]
		say(line + (" (%s)" % game["detail"] if not str(game.get("detail", "")).is_empty() else ""))
	var plan: Dictionary = KorvexSessions.plan_scenario(scenario, routers, tools)
	var playable: bool = plan.get("playable", false)
	say("plan \"%s\": %s, World %s" % [plan.get("name", ""), "playable" if playable else "not playable",
			plan.get("world", "")])
	for wire in plan.get("wiring", []):
		say("wiring: " + wire)
	for problem in plan.get("problems", []):
		say("problem: " + problem)
	if not playable:
		return "the scenario \"%s\" can't be played" % plan.get("name", "")
	var planned: Array = plan.get("games", [])
	if planned.size() != 2:
		return "the plan has %d games; the showcase plays two" % planned.size()

	scheduler = ClassDB.instantiate("KorvexScheduler")
	host.world.add_child(scheduler)
	scheduler.game_slept.connect(func(router: String, reason: String) -> void:
		say("game_slept(%s, %s)" % [router, reason]))
	scheduler.game_woke.connect(func(router: String) -> void: say("game_woke(%s)" % router))
	var failed: String = scheduler.setup(scenario, routers)
	if not failed.is_empty():
		return await end("could not set up the scheduler: " + failed)

	for game in planned:
		var view: Node3D = ClassDB.instantiate("KorvexGuestView")
		for key in VIEW_KEYS:
			view.set(key, game[key])
		view.screen = not (game.get("screen", {}) as Dictionary).is_empty()
		host.world.add_child(view)
		games.append({"router": game["router"], "view": view, "pid": 0})
		scheduler.watch(game["router"], view)
	for i in planned.size():
		var launch: Dictionary = planned[i]["launch"]
		var started: String = KorvexSessions.start_game(launch)
		if not started.is_empty():
			return await end("start_game for %s failed: %s" % [games[i].router, started])
		say("started %s %s" % [games[i].router, launch.get("how", "")])
	for game in games:
		var shown := func() -> bool: return host.frames_shown(game.view) > 0
		if not await host.frames_until(shown):
			return await end("%s showed no picture (the view says: %s)" % [game.router, game.view.get_status()])
		game.pid = game.view.get_guest_pid()
		say("%s shows its pictures (pid %d)" % [game.router, game.pid])

	# The background game is the one the RAM guard may put to sleep.
	for game in games:
		if scheduled(game.router).get("can_sleep", false):
			var slept: String = await sleep_and_wake(game)
			if not slept.is_empty():
				return await end(slept)

	for game in games:
		var picture := ShowcasePictures.image_of(game.view.get_screen_texture())
		if picture == null:
			return await end("the view of %s shows no picture" % game.router)
		var path: String = host.options.out.path_join("scenario_%s.png" % game.router)
		if picture.save_png(path) != OK:
			return await end("could not write " + path)
		host.written.append(path)
		say("picture of %s: %s (%dx%d)" % [game.router, path, picture.get_width(), picture.get_height()])
	return await end("")


# The scheduler's entry of a game (get_games), empty when it has none.
func scheduled(router: String) -> Dictionary:
	for game in scheduler.get_games():
		if game["router"] == router:
			return game
	return {}


func asleep(router: String) -> bool:
	return not str(scheduled(router).get("asleep", "")).is_empty()


func sleep_and_wake(game: Dictionary) -> String:
	scheduler.ram_override_gb = LOW_RAM_GB
	say("free RAM now reads %.1f GB" % LOW_RAM_GB)
	if not await host.frames_until(func() -> bool: return asleep(game.router)):
		return "%s wasn't put to sleep with free RAM at %.1f GB" % [game.router, LOW_RAM_GB]
	await host.run_for(SETTLE_S, SETTLE_FRAMES)
	var still: int = host.frames_shown(game.view)
	var before := picture_digest(game.view)
	await host.run_for(STILL_S, STILL_FRAMES)
	var state := ShowcasePictures.process_state(game.pid)
	var after := picture_digest(game.view)
	if host.frames_shown(game.view) != still or before != after:
		return "%s kept drawing while asleep" % game.router
	say("%s is asleep: its process is stopped (state %s), its pictures stand at %d (picture %s both times)" % [
			game.router, state, still, after])

	scheduler.ram_override_gb = ROOMY_RAM_GB
	say("free RAM now reads %.1f GB" % ROOMY_RAM_GB)
	var woke := func() -> bool: return not asleep(game.router) and host.frames_shown(game.view) > still
	if not await host.frames_until(woke):
		return "%s didn't wake with free RAM at %.1f GB" % [game.router, ROOMY_RAM_GB]
	say("%s is awake: its process runs (state %s), its pictures go on (%d)" % [game.router,
			ShowcasePictures.process_state(game.pid), host.frames_shown(game.view)])
	return ""


# A short digest of the picture a view shows, "" when it shows none.
func picture_digest(view: Node) -> String:
	var picture := ShowcasePictures.image_of(view.get_screen_texture())
	if picture == null:
		return ""
	var hash := HashingContext.new()
	hash.start(HashingContext.HASH_SHA256)
	hash.update(picture.get_data())
	return hash.finish().hex_encode().substr(0, 16)


# The views leave the tree, which tells the games the host exits; waits for
# their processes to end. A game that stayed is ended and named in the
# failure; `failure` is the failure that ended the play early, if any.
func end(failure: String) -> String:
	for game in games:
		if game.pid == 0:
			game.pid = game.view.get_guest_pid()
		host.world.remove_child(game.view)
		game.view.free()
	if scheduler != null:
		host.world.remove_child(scheduler)
		scheduler.free()
		scheduler = null
	var stayed := ""
	for game in games:
		if game.pid <= 0:
			continue
		var gone := func() -> bool: return ShowcasePictures.process_state(game.pid).is_empty()
		if await host.frames_until(gone):
			say("%s exited (pid %d)" % [game.router, game.pid])
			continue
		OS.kill(game.pid)
		if stayed.is_empty():
			stayed = "%s kept running after the host left" % game.router
	games.clear()
	return failure if not failure.is_empty() else stayed
