# The showcase, the project's main scene: the test guest mock_guest composed
# into a lit 3D scene of the host's own, then a scenario of two games.
#
#   godot --path godot -- [--seconds S] [--out DIR] [--tools DIR]
#
# A KorvexGuestView shows mock_guest's colour and depth beside the host's own
# plank, which stands partly in front of the guest's cube and partly behind
# it; the KorvexCollisionHub builds the guest's ramp into static bodies and a
# host box dropped onto them comes to rest; the KorvexEntityRegistry outlines
# the guest's walkers, and the Lua addon of res://addons_dev greets them with
# a prop and a toast. A KorvexBench measures S seconds of the composed scene
# (and MEASURED_FRAMES frames at least, for a figure on a slow machine);
# then the host's viewport (korvex.png), the guest's picture and depth and
# the bench's report go to DIR. The scenario of res://showcase/scenario plays
# next (scripts/showcase_scenario.gd). Every step prints its line; the first failure
# prints "error: ..." and quits with 1. TOOLS is the folder that holds the
# mock_guest and demo_world programs (by default "tools" beside the project's
# folder); DIR is by default the project's user data folder "showcase".
extends Node3D

const ShowcasePictures := preload("res://scripts/pictures.gd")
const Settle := preload("res://scripts/settle.gd")
const Patience := preload("res://scripts/patience.gd")

const SCENARIO_SCRIPT := "res://scripts/showcase_scenario.gd"
const PREFIX := "[showcase] "
const USAGE := "usage: showcase [--seconds S] [--out DIR] [--tools DIR]"
const GAME := "fake.cube"
const GUEST_NAME := "mock_guest"
# mock_guest's cube stands where it stands by default; its ramp and walkers
# where the camera sees them.
const CUBE := Vector3(0, 1, -4)
const RAMP := Vector3(3.2, 0.75, -5)
const RAMP_TILT_DEGREES := 12.0
const WALKERS := Vector3(-2.8, 0, -6)
const GUEST_FPS := "30"
# The host's camera, looking level from above the walkers' heads, so that
# their name tags and the props above them stand below the views' legends;
# and its plank through the cube, turned this far from the line of sight so
# that one end stands in front of the cube and the other behind it.
const EYE := Vector3(0.5, 3.0, 2.0)
const LOOK_AT := Vector3(0.6, 3.0, -4.5)
const PLANK_TURN_DEGREES := 17.0
# How far the plank reaches in front of the cube's centre, and behind it.
const PLANK_NEAR := 2.3
const PLANK_FAR := 5.0
const SUN_DEGREES := Vector3(-50, -30, 0)
# Where the picture is probed: along the plank, in metres from the cube's
# centre, nearer and farther than any corner of the cube and inside its
# outline; the plank's near end, past that outline; the cube above the plank.
const PROBE_ALONG := 1.0
const PROBE_OUTSIDE := -2.0
const PROBE_ABOVE := 0.35
# The host's box dropped onto the ramp, and when it counts as resting.
const BOX_SIZE := 0.5
const DROP_ABOVE := 2.2
const REST_SPEED := 0.02
const REST_FRAMES := 20
# How long a step waits for the games and the engine: this long, and this
# many of the engine's frames (scripts/patience.gd).
const PATIENCE_S := 30.0
const PATIENCE_FRAMES := 300
# The fewest frames the bench measures, however few seconds it is given.
const MEASURED_FRAMES := 20
# The props the addons ask for, in metres across.
const PROP_SIZE := 0.5
const BENCH_TITLE := "Korvex showcase"
const INFO_QUERY := "info"
# What the toast shows while the run compiles what it will draw.
const TOAST_WARM_TEXT := "A walker appeared"
const COLOUR_FILE := "korvex.png"
const GUEST_FILE := "mock_guest.png"
const DEPTH_FILE := "mock_guest_depth.png"
const BENCH_FILES := ["bench.csv", "summary.txt"]

var options := {"seconds": 5.0, "out": "", "tools": ""}
var registry: Node
var hub: Node
var view: Node3D
var lua: Node
var guest_pid := 0
var box: RigidBody3D
# The materials the scene compiled before its games started, kept for its life.
var warm_materials: Array = []
# The engine's count of the compilations that held a frame up, when the first game started.
var compiled_before_games := 0
var plank_along := Vector3.FORWARD
var written: Array[String] = []
# The run's steps as they ended: [name, engine ticks in ms].
var steps: Array = []
# Frame times of the composed scene while the bench measures it.
var timing := false
var frame_seconds := 0.0
var frames_timed := 0

@onready var world: Node3D = $World
@onready var camera: Camera3D = $World/Camera
@onready var plank: MeshInstance3D = $World/Plank
@onready var toast: Label = $Hud/Toast


func _ready() -> void:
	say("engine started in %d ms (%s, %s)" % [Time.get_ticks_msec(), RenderingServer.get_current_rendering_driver_name(),
			RenderingServer.get_video_adapter_name()])
	var parsed := parse_options(OS.get_cmdline_user_args())
	if not parsed.is_empty():
		printerr(parsed)
		printerr(USAGE)
		get_tree().quit(1)
		return
	place_scene()
	step_done("engine start")
	run()


func _process(delta: float) -> void:
	if timing:
		frame_seconds += delta
		frames_timed += 1


func say(line: String) -> void:
	print(PREFIX + line)


func step_done(name: String) -> void:
	steps.append([name, Time.get_ticks_msec()])


# Reads the arguments after "--"; answers what is wrong, or "".
func parse_options(args: PackedStringArray) -> String:
	var i := 0
	while i < args.size():
		var arg := args[i]
		if arg not in ["--seconds", "--out", "--tools"]:
			return "unknown argument " + arg
		if i + 1 == args.size():
			return arg + " needs a value"
		var value := args[i + 1]
		i += 2
		if arg == "--seconds":
			if not value.is_valid_float() or value.to_float() < 0.0 or value.to_float() > 3600.0:
				return "--seconds: not a number of seconds from 0 to 3600: " + value
			options.seconds = value.to_float()
		else:
			options[arg.substr(2)] = value
	if options.out.is_empty():
		options.out = ProjectSettings.globalize_path("user://showcase")
	if options.tools.is_empty():
		options.tools = ProjectSettings.globalize_path("res://").rstrip("/").get_base_dir().path_join("tools")
	options.out = absolute(options.out)
	options.tools = absolute(options.tools)
	return ""


# A path given on the command line, against the folder the engine was started in.
func absolute(path: String) -> String:
	var here := OS.get_environment("PWD")
	if path.is_absolute_path() or here.is_empty():
		return path.simplify_path()
	return here.path_join(path).simplify_path()


# The sun, the camera, and the plank through the cube turned off the line of sight.
func place_scene() -> void:
	$World/Sun.rotation_degrees = SUN_DEGREES
	camera.look_at_from_position(EYE, LOOK_AT)
	var sight := Vector3(CUBE.x - EYE.x, 0, CUBE.z - EYE.z).normalized()
	plank_along = sight.rotated(Vector3.UP, deg_to_rad(PLANK_TURN_DEGREES))
	(plank.mesh as BoxMesh).size.z = PLANK_NEAR + PLANK_FAR
	var middle := plank_point((PLANK_FAR - PLANK_NEAR) / 2.0)
	plank.look_at_from_position(middle, middle + plank_along)


# A point of the plank's axis, `metres` past the cube's centre (away from the camera).
func plank_point(metres: float) -> Vector3:
	return CUBE + plank_along * metres


func run() -> void:
	# A script error ends play() without a text: that fails the run too.
	var ended: Variant = await play()
	var failure: String = ended if ended is String else "the showcase's script failed (its error is above)"
	if not failure.is_empty():
		printerr("error: " + failure)
		end_guest()
		get_tree().quit(1)
		return
	for path in written:
		say("wrote " + path)
	var times := PackedStringArray()
	var last := 0
	for step in steps:
		times.append("%s %.1f s" % [step[0], (step[1] - last) / 1000.0])
		last = step[1]
	say("steps: " + ", ".join(times))
	say("compilations that held a frame up while the games ran: %d" % (Settle.stalling_compilations()
			- compiled_before_games))
	say("the run took %d ms" % Time.get_ticks_msec())
	get_tree().quit(0)


# Frames until `done` answers true or the patience runs out; answers whether it did.
func frames_until(done: Callable) -> bool:
	var patience := Patience.new(PATIENCE_S, PATIENCE_FRAMES)
	while not done.call():
		if patience.spent():
			return false
		await get_tree().process_frame
	return true


# Frames for `seconds`, and for `frames` frames at least.
func run_for(seconds: float, frames: int) -> void:
	var patience := Patience.new(seconds, frames)
	while not patience.spent():
		await get_tree().process_frame


func add_extension_node(type: String, parent: Node) -> Node:
	var node: Node = ClassDB.instantiate(type)
	parent.add_child(node)
	return node


func play() -> String:
	for type in ["KorvexGuestView", "KorvexCollisionHub", "KorvexEntityRegistry", "KorvexLua", "KorvexBench",
			"KorvexSessions", "KorvexScheduler"]:
		if not ClassDB.class_exists(type):
			return "the Korvex extension isn't loaded (no class %s; is korvex.gdextension beside project.godot?)" % type
	if DirAccess.make_dir_recursive_absolute(options.out) != OK:
		return "could not make " + options.out
	# The hub and the registry first: the view finds them as it gets ready.
	registry = add_extension_node("KorvexEntityRegistry", world)
	hub = add_extension_node("KorvexCollisionHub", world)
	view = ClassDB.instantiate("KorvexGuestView")
	view.game_id = GAME
	view.collision_source = GAME
	view.entities_source = GAME
	world.add_child(view)
	# After the view, so that the addons see in a frame what the view handed the registry in it.
	lua = ClassDB.instantiate("KorvexLua")
	lua.entity_registry = registry
	lua.prop_spawn_requested.connect(spawn_prop)
	lua.toast_requested.connect(show_toast)
	world.add_child(lua)

	# Everything the run shows is compiled before its first game starts: the
	# guest layer, the hub's and the registry's views, the box and the props.
	var warm: Array = Settle.guest_layer() + Settle.world_views()
	warm.append_array([box_mesh(), prop_mesh("sphere", Color.WHITE), prop_mesh("box", Color.WHITE)])
	# The toast's text is drawn too, all but unseen: the first text on the
	# screen holds a cold start's frame for seconds on a software GPU (the
	# driver compiles what draws it as it first draws it).
	toast.text = TOAST_WARM_TEXT
	toast.modulate.a = Settle.UNSEEN.a
	toast.visible = true
	warm_materials = await Settle.settle(world, warm)
	toast.visible = false
	toast.modulate.a = 1.0
	compiled_before_games = Settle.stalling_compilations()
	var program: String = options.tools.path_join(GUEST_NAME)
	say("starting " + program)
	guest_pid = OS.create_process(program, ["--game-id", GAME, "--no-window", "--fps", GUEST_FPS, "--ramp",
			xyz(RAMP), "--npcs", xyz(WALKERS)])
	if guest_pid <= 0:
		return "could not start " + program
	say("%s started (pid %d)" % [GUEST_NAME, guest_pid])
	var shown := func() -> bool:
		return frames_shown(view) > 0 or view.get_link_state() == "error" or not OS.is_process_running(guest_pid)
	await frames_until(shown)
	if frames_shown(view) == 0:
		if not OS.is_process_running(guest_pid):
			return "%s ended early with exit code %d" % [GUEST_NAME, OS.get_process_exit_code(guest_pid)]
		return "%s showed no picture (the view says: %s)" % [GUEST_NAME, view.get_status()]
	say("the view shows %s: %s" % [GUEST_NAME, view.get_status()])
	step_done("guest showing")

	var walkers := func() -> bool: return source_entities(GAME) > 0
	if not await frames_until(walkers):
		return "mock_guest's walkers never reached the entity registry"
	registry.set_debug_visible(true)
	say_entity_sources()

	var ramp := func() -> bool: return int(hub.get_stats()["imported"]) > 0
	if not await frames_until(ramp):
		return "mock_guest's ramp never became bodies of the collision hub"
	hub.set_debug_visible(true)
	say("collision hub: " + str(hub.get_stats()))
	step_done("walkers and ramp")

	var rested: String = await drop_box()
	if not rested.is_empty():
		return rested
	# The box is an entity of the scene's own now, which the addon leaves alone.
	say_entity_sources()
	step_done("box resting")

	var measured: String = await measure()
	if not measured.is_empty():
		return measured
	step_done("bench")
	var saved: String = await save_pictures()
	if not saved.is_empty():
		return saved

	# The view takes no question (0) while the guest's heartbeat stands
	# still, as a guest's may for a moment on a loaded machine: it is asked
	# again a frame later. (A lambda holds its own copy of a local: the
	# question's id and the reply are kept in these.)
	var asked := {"id": 0}
	var reply := {}
	# A guest that ended takes no question and answers nothing: the waits end with it.
	var taken := func() -> bool:
		asked.id = view.query(INFO_QUERY)
		return asked.id != 0 or not OS.is_process_running(guest_pid)
	var answered := func() -> bool:
		reply.merge(view.get_query_reply(asked.id))
		return not reply.is_empty() or not OS.is_process_running(guest_pid)
	if not await frames_until(taken):
		return "the view took no question for mock_guest (the view says: %s)" % view.get_status()
	if asked.id != 0 and not await frames_until(answered):
		return "mock_guest did not answer \"%s\"" % INFO_QUERY
	if reply.is_empty():
		return "mock_guest ended before it answered \"%s\" (exit code %d; its last lines say why)" % [INFO_QUERY,
				OS.get_process_exit_code(guest_pid)]
	say("asked \"%s\", mock_guest answered %s%s" % [INFO_QUERY, "" if reply["ok"] else "(refused) ", reply["text"]])

	var ended: String = await leave()
	if not ended.is_empty():
		return ended
	step_done("pictures, question and leaving")
	# Loaded once the extension's classes are known to be there, which it names.
	var scenario: RefCounted = load(SCENARIO_SCRIPT).new(self)
	var played: String = await scenario.play()
	step_done("scenario")
	return played


func xyz(at: Vector3) -> String:
	return "%s,%s,%s" % [at.x, at.y, at.z]


func frames_shown(node: Node) -> int:
	return int(node.get_stats()["frames_shown"])


# A line for each source of the entity registry.
func say_entity_sources() -> void:
	var sources: Dictionary = registry.get_stats()["sources"]
	for source in sources:
		var one: Dictionary = sources[source]
		say("entity source \"%s\": %d entities (%d lists, %d refused)" % [source, one["entities"], one["lists"],
				one["refused"]])


func source_entities(source: String) -> int:
	var sources: Dictionary = registry.get_stats()["sources"]
	return int(sources[source]["entities"]) if sources.has(source) else 0


# The host's box, dropped above the ramp's middle once the hub has built the
# ramp, falls onto its bodies and comes to rest; its height above the ramp
# is measured straight down.
func drop_box() -> String:
	box = RigidBody3D.new()
	box.name = "DroppedBox"
	var shape := CollisionShape3D.new()
	shape.shape = BoxShape3D.new()
	shape.shape.size = Vector3.ONE * BOX_SIZE
	box.add_child(shape)
	box.add_child(box_mesh())
	world.add_child(box)
	box.global_position = RAMP + Vector3.UP * DROP_ABOVE
	say("dropped a box onto the ramp from %.1f m above it" % DROP_ABOVE)
	var still := [0]
	var resting := func() -> bool:
		still[0] = still[0] + 1 if box.linear_velocity.length() < REST_SPEED else 0
		return box.sleeping or still[0] >= REST_FRAMES
	if not await frames_until(resting):
		return "the dropped box never came to rest (at %s, moving at %.2f m/s)" % [box.global_position,
				box.linear_velocity.length()]
	var query := PhysicsRayQueryParameters3D.create(box.global_position, box.global_position + Vector3.DOWN * 5.0)
	query.exclude = [box.get_rid()]
	var hit := get_world_3d().direct_space_state.intersect_ray(query)
	if hit.is_empty():
		return "nothing lies under the dropped box at %s" % box.global_position
	var flat := BOX_SIZE / 2.0 / cos(deg_to_rad(RAMP_TILT_DEGREES))
	say("the dropped box rests on %s, %.3f m above the ramp (%.3f m lying flat)" % [hit["collider"].name,
			box.global_position.y - hit["position"].y, flat])
	return ""


# The bench measures the composed scene, and so do the frame times.
func measure() -> String:
	var bench: Node = add_extension_node("KorvexBench", self)
	bench.title = BENCH_TITLE
	bench.interval_s = 0.25
	bench.watch(GUEST_NAME, view)
	var viewport := get_viewport().get_viewport_rid()
	RenderingServer.viewport_set_measure_render_time(viewport, true)
	bench.start()
	timing = true
	var cpu := 0.0
	var gpu := 0.0
	var measured := 0
	var measuring := Patience.new(options.seconds, MEASURED_FRAMES)
	while not measuring.spent():
		await get_tree().process_frame
		cpu += RenderingServer.viewport_get_measured_render_time_cpu(viewport)
		gpu += RenderingServer.viewport_get_measured_render_time_gpu(viewport)
		measured += 1
	timing = false
	var summary: String = bench.stop(options.out)
	for file in BENCH_FILES:
		var path: String = options.out.path_join(file)
		if not FileAccess.file_exists(path):
			return "the bench wrote no report"
		written.append(path)
	for line in summary.strip_edges().split("\n"):
		say("bench: " + line)
	if frames_timed > 0:
		var size := get_viewport().get_visible_rect().size
		say("frame time of the composed scene: %.2f ms over %d frames at %dx%d (render %.2f ms CPU, %.2f ms GPU)" % [
				1000.0 * frame_seconds / frames_timed, frames_timed, size.x, size.y, cpu / maxi(measured, 1),
				gpu / maxi(measured, 1)])
	return ""


# The composed scene as the viewport drew it, and the guest's own picture and
# depth of that same frame; the places that show the plank against the cube.
func save_pictures() -> String:
	await RenderingServer.frame_post_draw
	var composed := ShowcasePictures.viewport_image(get_viewport())
	var guest := ShowcasePictures.image_of(view.get_screen_texture())
	var depth := ShowcasePictures.depth_to_grey(view.get_depth_image())
	if composed == null:
		return "the viewport gave no picture"
	if guest == null:
		return "the view shows no picture"
	for saved in [[composed, COLOUR_FILE], [guest, GUEST_FILE], [depth, DEPTH_FILE]]:
		if saved[0] == null:
			continue
		var path: String = options.out.path_join(saved[1])
		if saved[0].save_png(path) != OK:
			return "could not write " + path
		written.append(path)
	say("the view showed %d pictures of %dx%d" % [frames_shown(view), guest.get_width(), guest.get_height()])
	var probes := {"host-nearer": plank_point(-PROBE_ALONG), "guest-nearer": plank_point(PROBE_ALONG),
			"host-alone": plank_point(PROBE_OUTSIDE), "guest-alone": CUBE + Vector3.UP * PROBE_ABOVE}
	for probe in probes:
		var at := camera.unproject_position(probes[probe])
		say("probe %s %d,%d" % [probe, roundi(at.x), roundi(at.y)])
	var covered := covered_by_legends()
	if not covered.is_empty():
		return "; ".join(covered)
	return ""


# What the views' legends cover of the walkers' name tags and of the props
# the addon put above them, on the screen as the camera sees them: a
# sentence each, none in a sound picture.
func covered_by_legends() -> PackedStringArray:
	var legends := {}
	var collision := legend_label(hub, "CollisionView")
	if collision != null:
		legends["the collision view's legend"] = collision.get_global_rect()
	var entities := legend_label(registry, "EntityView") as RichTextLabel
	if entities != null:
		# Its text is right-aligned in a wider box: only the text's own width counts.
		var box_rect := entities.get_global_rect()
		var width := float(entities.get_content_width())
		legends["the entity view's legend"] = Rect2(box_rect.end.x - width, box_rect.position.y, width,
				box_rect.size.y)
	var shown := {}
	var tags := registry.get_node_or_null("NameTags")
	for tag in (tags.get_children() if tags != null else []):
		if tag is Label3D and tag.visible and not camera.is_position_behind(tag.global_position):
			shown["the name tag \"%s\"" % tag.text.get_slice("\n", 0)] = tag_rect(tag)
	for node in world.get_children():
		if node is MeshInstance3D and node.name.begins_with("Prop"):
			shown["the prop %s" % node.name] = screen_rect(node)
	var sentences := PackedStringArray()
	for legend in legends:
		for thing in shown:
			if (legends[legend] as Rect2).intersects(shown[thing]):
				sentences.append("%s (%s) covers %s (%s)" % [legend, pixels(legends[legend]), thing, pixels(shown[thing])])
	return sentences


# A rectangle of the screen as "X,Y WxH" in whole pixels.
func pixels(rect: Rect2) -> String:
	return "%d,%d %dx%d" % [roundi(rect.position.x), roundi(rect.position.y), roundi(rect.size.x), roundi(rect.size.y)]


# The label of a view's legend: the first Control in its CanvasLayer, when shown.
func legend_label(owner_node: Node, layer_name: String) -> Control:
	var layer := owner_node.get_node_or_null(layer_name)
	for child in (layer.get_children() if layer != null else []):
		if child is Control:
			return child if child.visible else null
	return null


# A name tag's place on the screen: its text, centred on its place, keeps
# the size it has at one metre from the camera whatever its distance.
func tag_rect(tag: Label3D) -> Rect2:
	var at := camera.unproject_position(tag.global_position)
	var metre := get_viewport().get_visible_rect().size.y / 2.0 / tan(deg_to_rad(camera.fov) / 2.0)
	var font: Font = tag.font if tag.font != null else ThemeDB.fallback_font
	var text := font.get_multiline_string_size(tag.text, HORIZONTAL_ALIGNMENT_CENTER, -1, tag.font_size)
	var size := (text + Vector2.ONE * 2 * tag.outline_size) * tag.pixel_size * metre
	return Rect2(at - size / 2.0, size)


# A mesh's place on the screen: the bounds of its box's corners.
func screen_rect(mesh: MeshInstance3D) -> Rect2:
	var box_3d := mesh.global_transform * mesh.get_aabb()
	var rect := Rect2(camera.unproject_position(box_3d.position), Vector2.ZERO)
	for corner in 8:
		rect = rect.expand(camera.unproject_position(box_3d.get_endpoint(corner)))
	return rect


# The view leaves the tree, which tells mock_guest that the host exits.
func leave() -> String:
	world.remove_child(view)
	view.free()
	view = null
	var gone := func() -> bool: return not OS.is_process_running(guest_pid)
	if not await frames_until(gone):
		end_guest()
		return "mock_guest did not end when the host exited"
	say("%s ended with exit code %d" % [GUEST_NAME, OS.get_process_exit_code(guest_pid)])
	guest_pid = 0
	return ""


# A guest that outstayed a failed run is not left running.
func end_guest() -> void:
	if guest_pid > 0 and OS.is_process_running(guest_pid):
		OS.kill(guest_pid)


# The dropped box as it is drawn.
func box_mesh() -> MeshInstance3D:
	var mesh := MeshInstance3D.new()
	mesh.mesh = BoxMesh.new()
	mesh.mesh.size = Vector3.ONE * BOX_SIZE
	var paint := StandardMaterial3D.new()
	paint.albedo_color = Color(1.0, 0.45, 0.05)
	mesh.material_override = paint
	return mesh


# A prop an addon asked for, as it is drawn.
func prop_mesh(shape: String, color: Color) -> MeshInstance3D:
	var prop := MeshInstance3D.new()
	if shape == "sphere":
		var ball := SphereMesh.new()
		ball.radius = PROP_SIZE / 2.0
		ball.height = PROP_SIZE
		prop.mesh = ball
	else:
		var block := BoxMesh.new()
		block.size = Vector3.ONE * PROP_SIZE
		prop.mesh = block
	var paint := StandardMaterial3D.new()
	paint.albedo_color = color
	prop.material_override = paint
	return prop


func spawn_prop(id: int, shape: String, position: Vector3, color: Color, _velocity: Vector3) -> void:
	var prop := prop_mesh(shape, color)
	prop.name = "Prop%d" % id
	world.add_child(prop)
	prop.global_position = position
	say("prop %d (%s) requested at %s" % [id, shape, position])


func show_toast(addon: String, text: String, seconds: float) -> void:
	toast.text = text
	toast.visible = true
	say("toast from %s: %s" % [addon, text])
	get_tree().create_timer(seconds).timeout.connect(func() -> void: toast.visible = false)
