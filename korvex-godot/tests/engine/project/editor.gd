# A guest view in the engine's editor, which must stay inert there:
#
#   godot --headless --editor --path PROJECT --script res://editor.gd
#
# The editor makes a placeholder of a class that runs only in games: the
# view's own code never runs, so the script reads only what the engine
# holds. Adds a KorvexGuestView to the tree, runs a few frames, and prints
# "editor: inert" when the view made no nodes of its own, else "FAIL: ..."
# for each difference; quits with 0 when nothing failed.
extends SceneTree

var view: Node
var frames := 0
var failed := false


func fail(what: String) -> void:
	print("FAIL: " + what)
	failed = true


func _initialize() -> void:
	if not Engine.is_editor_hint():
		fail("the engine is not the editor")
	view = ClassDB.instantiate("KorvexGuestView")
	if view == null:
		fail("no view made")
		return
	root.add_child(view)


func _process(_delta: float) -> bool:
	frames += 1
	if frames < 3:
		return false
	if view != null:
		if view.get_class() != "KorvexGuestView":
			fail("a view of class " + view.get_class())
		if view.get_child_count() != 0:
			fail("%d nodes under the view" % view.get_child_count())
		view.free()
	if not failed:
		print("editor: inert")
	quit(1 if failed else 0)
	return true
