# The extension's tests inside the engine, from the test library
# (korvex_godot_in_engine) that the project loads:
#
#   godot --headless --path PROJECT --script res://run_tests.gd -- [GoogleTest's flags]
#
# A logger hands every line the engine logs to the runner, whose cases read
# them; each frame of this main loop lets the cases run until they ask for the
# next frame. Quits with GoogleTest's result: 0 when every case passed.
extends SceneTree


class Capture extends Logger:
	func _log_message(message: String, error: bool) -> void:
		KorvexTestRunner.output(2 if error else 0, message.trim_suffix("\n"))

	func _log_error(function: String, file: String, line: int, code: String, rationale: String,
			editor_notify: bool, error_type: int, script_backtraces: Array[ScriptBacktrace]) -> void:
		var text := rationale if rationale != "" else code
		KorvexTestRunner.output(1 if error_type == ERROR_TYPE_WARNING else 2, text)


var capture := Capture.new()
var done := false


func _initialize() -> void:
	OS.add_logger(capture)
	if not KorvexTestRunner.start(OS.get_cmdline_user_args()):
		printerr("the test runner could not start")
		done = true
		quit(1)


func _process(_delta: float) -> bool:
	if done:
		return true
	if KorvexTestRunner.step():
		done = true
		OS.remove_logger(capture)
		quit(KorvexTestRunner.exit_code())
	return done
