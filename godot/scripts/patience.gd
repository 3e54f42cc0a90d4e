# How long a scene waits for something another process or the engine does:
# a length of time and a number of the engine's frames, and the wait gives
# up only once both have passed. On an idle machine the time is what counts;
# on a loaded one the engine's frames slow down as everything else does
# (a start of a minute, two frames a second), and the frames stretch the
# wait with them, so that a slow machine is never taken for a stuck peer.
#
#   var patience := Patience.new(30.0, 300)
#   while not done():
#       if patience.spent():
#           return "it never came"
#       await get_tree().process_frame
extends RefCounted

var until_ms := 0
var until_frame := 0


func _init(seconds: float, frames: int) -> void:
	until_ms = Time.get_ticks_msec() + int(seconds * 1000.0)
	until_frame = Engine.get_process_frames() + frames


# Whether both the time and the frames have passed.
func spent() -> bool:
	return Time.get_ticks_msec() >= until_ms and Engine.get_process_frames() >= until_frame
