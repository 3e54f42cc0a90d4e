# A cold start compiles every material the first time the engine draws it,
# which on a software GPU can hold the engine's loop for seconds: a game
# started then would find its host silent past its patience and leave. So a
# scene compiles what it will show before it starts its games: it draws one
# node of each material (warm nodes, placed behind the camera and never
# culled, so that they are drawn, shadows included, without being seen)
# until a few frames in a row compile nothing that holds a frame up, then
# lets the nodes go and keeps their materials for as long as the scene lives:
# a shader nobody holds is freed, and would be compiled again when its next
# user came.
#
#   var warm := Settle.guest_layer() + Settle.world_views() + [my_box]
#   kept = await Settle.settle(world, warm)
#   ... start the games; later, Settle.stalling_compilations() - at_start
#   says what was compiled while they ran
extends RefCounted

const Patience := preload("res://scripts/patience.gd")

# Settled: this many frames in a row compiled nothing that holds a frame up,
# or both SETTLE_MOST_S and SETTLE_MOST_FRAMES passed (scripts/patience.gd):
# a loaded machine may take minutes over the compiling, a few frames each.
const SETTLED_FRAMES := 5
const SETTLE_MOST_S := 60.0
const SETTLE_MOST_FRAMES := 600
# Far enough behind the camera to be out of sight, and a cull margin that
# keeps a warm node in every view and every shadow.
const BEHIND_M := 4.0
const NEVER_CULLED_M := 16384.0
const COMPOSITE_SHADER := "res://shaders/composite_layer.gdshader"
# What is drawn over the screen is drawn all but transparent.
const UNSEEN := Color(1, 1, 1, 0.02)
# The engine's counts of the pipeline compilations that hold a frame up: for
# 2D, for meshes loaded, for a scene's surfaces before it is drawn and while
# it is drawn. (Those made in the background to speed a scene up later hold
# nothing up and are left out.)
const STALLING := [
	RenderingServer.RENDERING_INFO_PIPELINE_COMPILATIONS_CANVAS,
	RenderingServer.RENDERING_INFO_PIPELINE_COMPILATIONS_MESH,
	RenderingServer.RENDERING_INFO_PIPELINE_COMPILATIONS_SURFACE,
	RenderingServer.RENDERING_INFO_PIPELINE_COMPILATIONS_DRAW,
]


# The pipeline compilations that held a frame up since the engine started.
static func stalling_compilations() -> int:
	var count := 0
	for info in STALLING:
		count += RenderingServer.get_rendering_info(info)
	return count


# Draws the nodes of `warm` under `world` until nothing is left to compile,
# then frees them; answers their materials, for the scene to keep.
static func settle(world: Node3D, warm: Array) -> Array:
	var kept: Array = []
	var camera := world.get_viewport().get_camera_3d()
	var behind := Transform3D.IDENTITY
	if camera != null:
		behind = camera.global_transform.translated_local(Vector3.BACK * BEHIND_M)
	for node in warm:
		world.add_child(node)
		place(node, behind)
		kept.append_array(materials_of(node))
	var patience := Patience.new(SETTLE_MOST_S, SETTLE_MOST_FRAMES)
	var quiet := 0
	var compiled := stalling_compilations()
	# The first frame draws the nodes; from then on frames count as quiet.
	await RenderingServer.frame_post_draw
	while quiet < SETTLED_FRAMES and not patience.spent():
		await RenderingServer.frame_post_draw
		var now := stalling_compilations()
		quiet = quiet + 1 if now == compiled else 0
		compiled = now
	for node in warm:
		node.queue_free()
	return kept


static func place(node: Node, at: Transform3D) -> void:
	if node is Node3D:
		(node as Node3D).global_transform = at
	if node is GeometryInstance3D:
		(node as GeometryInstance3D).extra_cull_margin = NEVER_CULLED_M
	for child in node.get_children():
		place(child, at)


# The materials a node and its children draw with.
static func materials_of(node: Node) -> Array:
	var found: Array = []
	if node is GeometryInstance3D and (node as GeometryInstance3D).material_override != null:
		found.append((node as GeometryInstance3D).material_override)
	if node is MeshInstance3D and (node as MeshInstance3D).mesh != null:
		var mesh := (node as MeshInstance3D).mesh
		for surface in mesh.get_surface_count():
			if mesh.surface_get_material(surface) != null:
				found.append(mesh.surface_get_material(surface))
	for child in node.get_children():
		found.append_array(materials_of(child))
	return found


# The guest layer: a game's picture on the view's quad (a shared GPU
# picture) or on a plane (a CPU picture in the world), both with the
# composite shader, and a CPU picture over the screen.
static func guest_layer() -> Array:
	var material := ShaderMaterial.new()
	material.shader = load(COMPOSITE_SHADER)
	var quad := QuadMesh.new()
	quad.size = Vector2(2, 2)
	var plane := PlaneMesh.new()
	plane.size = Vector2(2, 2)
	var nodes: Array = []
	for mesh in [quad, plane]:
		var node := MeshInstance3D.new()
		node.mesh = mesh
		node.material_override = material
		node.cast_shadow = GeometryInstance3D.SHADOW_CASTING_SETTING_OFF
		nodes.append(node)
	var overlay := CanvasLayer.new()
	var picture := TextureRect.new()
	picture.texture = ImageTexture.create_from_image(Image.create(1, 1, false, Image.FORMAT_RGBA8))
	picture.expand_mode = TextureRect.EXPAND_IGNORE_SIZE
	picture.size = Vector2(8, 8)
	picture.modulate = UNSEEN
	overlay.add_child(picture)
	nodes.append(overlay)
	return nodes


# What the collision hub's and the entity registry's views draw: a chunk's
# body (see-through, both faces, over everything), the chunks' outlines, the
# entities' boxes (over everything) and their name tags, and the views'
# labels over the screen. The materials are made as the views make theirs,
# so that the engine compiles the same shaders.
static func world_views() -> Array:
	var nodes: Array = []
	var body := MeshInstance3D.new()
	var triangles := ArrayMesh.new()
	var arrays := []
	arrays.resize(Mesh.ARRAY_MAX)
	arrays[Mesh.ARRAY_VERTEX] = PackedVector3Array([Vector3.ZERO, Vector3.RIGHT, Vector3.UP])
	triangles.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, arrays)
	body.mesh = triangles
	var see_through := StandardMaterial3D.new()
	see_through.shading_mode = BaseMaterial3D.SHADING_MODE_UNSHADED
	see_through.transparency = BaseMaterial3D.TRANSPARENCY_ALPHA
	see_through.cull_mode = BaseMaterial3D.CULL_DISABLED
	see_through.no_depth_test = true
	see_through.render_priority = 1
	see_through.albedo_color = Color(1.0, 0.15, 0.75, 0.45)
	body.material_override = see_through
	body.cast_shadow = GeometryInstance3D.SHADOW_CASTING_SETTING_OFF
	nodes.append(body)

	var outlines := MeshInstance3D.new()
	outlines.mesh = lines()
	var coloured := StandardMaterial3D.new()
	coloured.shading_mode = BaseMaterial3D.SHADING_MODE_UNSHADED
	coloured.vertex_color_use_as_albedo = true
	outlines.material_override = coloured
	nodes.append(outlines)

	var boxes := MeshInstance3D.new()
	boxes.mesh = lines()
	var over := StandardMaterial3D.new()
	over.shading_mode = BaseMaterial3D.SHADING_MODE_UNSHADED
	over.vertex_color_use_as_albedo = true
	over.no_depth_test = true
	over.render_priority = 2
	boxes.material_override = over
	boxes.cast_shadow = GeometryInstance3D.SHADOW_CASTING_SETTING_OFF
	nodes.append(boxes)

	var tag := Label3D.new()
	tag.text = "Walker 1 (1)\nwarm · 10/10 hp"
	tag.billboard = BaseMaterial3D.BILLBOARD_ENABLED
	tag.no_depth_test = true
	tag.fixed_size = true
	tag.shaded = false
	tag.font_size = 32
	tag.pixel_size = 0.0009
	tag.outline_size = 10
	tag.outline_modulate = Color(0, 0, 0, 0.85)
	tag.render_priority = 3
	tag.outline_render_priority = 2
	nodes.append(tag)

	var screen := CanvasLayer.new()
	screen.layer = 11
	var label := Label.new()
	label.text = "warm"
	label.modulate = UNSEEN
	label.add_theme_color_override("font_shadow_color", Color(0, 0, 0, 0.8))
	label.add_theme_constant_override("outline_size", 6)
	label.add_theme_color_override("font_outline_color", Color(0, 0, 0, 1))
	screen.add_child(label)
	var legend := RichTextLabel.new()
	legend.bbcode_enabled = true
	legend.fit_content = true
	legend.text = "[color=#4dccff]warm[/color]"
	legend.modulate = UNSEEN
	legend.add_theme_color_override("font_shadow_color", Color(0, 0, 0, 0.8))
	screen.add_child(legend)
	nodes.append(screen)
	return nodes


# A mesh of one coloured line, as the views draw theirs.
static func lines() -> ImmediateMesh:
	var mesh := ImmediateMesh.new()
	mesh.surface_begin(Mesh.PRIMITIVE_LINES)
	mesh.surface_set_color(Color(1.0, 0.15, 0.75, 1.0))
	mesh.surface_add_vertex(Vector3.ZERO)
	mesh.surface_add_vertex(Vector3.UP)
	mesh.surface_end()
	return mesh
