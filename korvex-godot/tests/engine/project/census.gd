# What the engine's process holds a few frames after its start, run headless
# with the extension in the project's extension list or without it:
#
#   godot --headless --path PROJECT --script res://census.gd
#
# Prints "census classes: N" (the extension's classes the engine knows),
# "census threads: N" (the process's threads), "census objects: N" (the
# engine's objects) and "census shared: N" (mappings and descriptors of
# /dev/shm), then quits with 0.
extends SceneTree

const CLASSES := ["KorvexCore", "KorvexSessions", "KorvexContent", "KorvexStudio", "KorvexScheduler",
		"KorvexEntityRegistry", "KorvexGuestView", "KorvexLua", "KorvexBench", "KorvexCollisionHub"]

var frames := 0


func shared_objects() -> int:
	var count := 0
	var maps := FileAccess.open("/proc/self/maps", FileAccess.READ)
	if maps:
		while not maps.eof_reached():
			if maps.get_line().contains("/dev/shm/"):
				count += 1
	var fds := DirAccess.open("/proc/self/fd")
	if fds:
		for name in fds.get_files() + fds.get_directories():
			if fds.is_link(name) and fds.read_link(name).begins_with("/dev/shm/"):
				count += 1
	return count


func _process(_delta: float) -> bool:
	frames += 1
	if frames < 5:
		return false
	var known := 0
	for name in CLASSES:
		if ClassDB.class_exists(name):
			known += 1
	print("census classes: %d" % known)
	print("census threads: %d" % DirAccess.get_directories_at("/proc/self/task").size())
	print("census objects: %d" % Performance.get_monitor(Performance.OBJECT_COUNT))
	print("census shared: %d" % shared_objects())
	quit(0)
	return true
