# A KorvexGuestView in a small 3D scene, rendered by the engine on a real
# display driver:
#
#   godot --path PROJECT --rendering-driver vulkan --script res://render.gd -- FRAMES
#
# The view finds the Vulkan driver, with which guest pictures come on Linux,
# and waits for its guest (nothing on the error output, which the test reads);
# the scene renders FRAMES frames around it. Prints "FAIL: ..." for each difference and
# "rendered: N" at the end; quits with 0 when nothing failed, else 1.
extends SceneTree

var frames := 0
var total := 5
var failures := 0
var view: Node3D
var box: MeshInstance3D


func check(ok: bool, what: String) -> void:
	if not ok:
		failures += 1
		print("FAIL: ", what)


func _initialize() -> void:
	var args := OS.get_cmdline_user_args()
	if args.size() > 0:
		total = int(args[0])
	var world := Node3D.new()
	root.add_child(world)
	box = MeshInstance3D.new()
	box.mesh = BoxMesh.new()
	world.add_child(box)
	var camera := Camera3D.new()
	camera.position = Vector3(0, 0.5, 3)
	world.add_child(camera)
	var sun := DirectionalLight3D.new()
	sun.rotation_degrees = Vector3(-50, -30, 0)
	world.add_child(sun)
	view = KorvexGuestView.new()
	world.add_child(view)


func _process(_delta: float) -> bool:
	frames += 1
	box.rotate_y(0.05)
	if frames == 1:
		# Ready by now.
		check(RenderingServer.get_rendering_device() != null, "the Vulkan renderer has a RenderingDevice")
		check(RenderingServer.get_current_rendering_driver_name() == "vulkan", "the driver is vulkan")
		var want := "Waiting for fake.cube"
		check(view.get_status() == want, "the view's status is " + want + ", not " + view.get_status())
		check(view.get_link_state() == "waiting", "the view waits for its guest")
	if frames < total:
		return false
	check(RenderingServer.get_frame_setup_time_cpu() >= 0.0, "the renderer ran")
	check(Engine.get_frames_drawn() >= total - 1, "frames were drawn: " + str(Engine.get_frames_drawn()))
	check(view.get_stats()["host_frame"] >= total - 1, "the view runs a host frame each frame")
	check(view.get_stats()["frames_shown"] == 0, "a view without a guest shows nothing")
	print("rendered: ", frames)
	quit(1 if failures > 0 else 0)
	return false
