# Pictures the showcase saves: a guest view's picture read back from the GPU
# (or from the image of a CPU layer), its depth as grey levels, the host's
# own viewport as drawn, and the state of a game's process as the system
# tells it. Each answers null (or "") when there is nothing to read.
extends RefCounted

# Depth as grey: the nearest drawn distance is white, the farthest this grey,
# nothing drawn black.
const FARTHEST_GREY := 64.0


# The picture a texture holds, as RGBA8: a GPU texture of the rendering
# device is read back, any other texture gives its image.
static func image_of(texture: Texture2D) -> Image:
	if texture == null:
		return null
	if texture is Texture2DRD:
		var device := RenderingServer.get_rendering_device()
		var rid: RID = (texture as Texture2DRD).texture_rd_rid
		if device == null or not rid.is_valid():
			return null
		var format: RDTextureFormat = device.texture_get_format(rid)
		var bytes := device.texture_get_data(rid, 0)
		if format == null or bytes.size() != format.width * format.height * 4:
			return null
		if format.format == RenderingDevice.DATA_FORMAT_B8G8R8A8_UNORM:
			for i in range(0, bytes.size(), 4):
				var blue := bytes[i]
				bytes[i] = bytes[i + 2]
				bytes[i + 2] = blue
		return Image.create_from_data(format.width, format.height, false, Image.FORMAT_RGBA8, bytes)
	var image := texture.get_image()
	if image == null or image.is_empty():
		return null
	image.convert(Image.FORMAT_RGBA8)
	return image


# A depth image (FORMAT_RF, the guest's distances) as grey levels.
static func depth_to_grey(depth: Image) -> Image:
	if depth == null or depth.is_empty():
		return null
	var values := depth.get_data().to_float32_array()
	var nearest := INF
	var farthest := 0.0
	for d in values:
		if is_finite(d) and d > 0.0 and d < 1.0e8:
			nearest = minf(nearest, d)
			farthest = maxf(farthest, d)
	var grey := PackedByteArray()
	grey.resize(values.size())
	var span := farthest - nearest
	for i in values.size():
		var d := values[i]
		if not (is_finite(d) and d > 0.0 and d < 1.0e8):
			continue
		var along := (d - nearest) / span if span > 0.0 else 0.0
		grey[i] = roundi(255.0 - along * (255.0 - FARTHEST_GREY))
	return Image.create_from_data(depth.get_width(), depth.get_height(), false, Image.FORMAT_L8, grey)


# The host's viewport as the last frame drew it.
static func viewport_image(viewport: Viewport) -> Image:
	var image := viewport.get_texture().get_image()
	if image == null or image.is_empty():
		return null
	image.convert(Image.FORMAT_RGBA8)
	return image


# A process's state letter as Linux reports it ("R", "S", "T" stopped, ...),
# "" when the process is gone or has ended (a zombie counts as ended), and
# "?" where the system doesn't say.
static func process_state(pid: int) -> String:
	if pid <= 0:
		return ""
	if OS.get_name() != "Linux":
		return "?" if OS.is_process_running(pid) else ""
	var stat := FileAccess.open("/proc/%d/stat" % pid, FileAccess.READ)
	if stat == null:
		return ""
	var line := stat.get_line()
	# "pid (name) S ...": the state follows the name's closing parenthesis.
	var close := line.rfind(")")
	if close < 0 or close + 2 >= line.length():
		return ""
	var state := line.substr(close + 2, 1)
	return "" if state == "Z" or state == "X" else state
