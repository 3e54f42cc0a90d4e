# A cold start compiles the scene's shaders (and the guest layer's) in its
# first frames, which on a software GPU can hold the engine's loop for
# seconds: a game started then would find its host silent past its patience
# and leave. A scene settles before it starts its games: it draws until its
# frames come quickly, with a quad of the guest layer's shader in `world`.
extends RefCounted

# Settled: this many frames in a row each took less than SETTLED_FRAME_MS,
# or SETTLE_MOST_MS passed.
const SETTLED_FRAMES := 5
const SETTLED_FRAME_MS := 250
const SETTLE_MOST_MS := 60000


static func settle(world: Node3D) -> void:
	var warm := MeshInstance3D.new()
	var quad := QuadMesh.new()
	quad.size = Vector2(2, 2)
	warm.mesh = quad
	var material := ShaderMaterial.new()
	material.shader = load("res://shaders/composite_layer.gdshader")
	warm.material_override = material
	warm.extra_cull_margin = 16384.0
	world.add_child(warm)
	var deadline := Time.get_ticks_msec() + SETTLE_MOST_MS
	var quick := 0
	var last := Time.get_ticks_msec()
	while quick < SETTLED_FRAMES and Time.get_ticks_msec() < deadline:
		await RenderingServer.frame_post_draw
		var now := Time.get_ticks_msec()
		quick = quick + 1 if now - last < SETTLED_FRAME_MS else 0
		last = now
	warm.queue_free()
