# The editor's own help for the classes named after "--", as the editor
# shows it:
#
#   godot --headless --editor --path PROJECT --script res://help.gd -- KorvexCore KorvexLua
#
# Once the editor has settled (its first frames run, its file system scanned),
# opens the help page of each class in turn, the next once the page before
# is written out (the editor writes a page on a thread of its own), then
# prints each page's text between the lines "help page: NAME" and "help end"
# and quits with 0. A page that doesn't come within the frame limit is said
# as "FAIL: no help page of NAME", and the script quits with 1.
extends SceneTree

# Opening a help page before the editor's first frames have run crashes the engine.
const SETTLE_FRAMES := 30
const FRAME_LIMIT := 3000

var classes := PackedStringArray()
var frames := 0
var next := 0


func _initialize() -> void:
	classes = OS.get_cmdline_user_args()


# Every help page the editor has written out, as its text by the class it shows.
func pages() -> Dictionary:
	var found := {}
	var helps := []
	collect(root, "EditorHelp", helps)
	for help in helps:
		var labels := []
		collect(help, "RichTextLabel", labels)
		for label in labels:
			if not label.is_finished():
				continue
			var text: String = label.get_parsed_text()
			var first := text.get_slice("\n", 0).replace(String.chr(160), " ").strip_edges()
			if first.begins_with("Class:"):
				found[first.trim_prefix("Class:").strip_edges()] = text
	return found


func collect(node: Node, class_name_wanted: String, out: Array) -> void:
	if node.get_class() == class_name_wanted:
		out.append(node)
	for child in node.get_children(true):
		collect(child, class_name_wanted, out)


func _process(_delta: float) -> bool:
	frames += 1
	if frames < SETTLE_FRAMES or EditorInterface.get_resource_filesystem().is_scanning():
		return false
	var shown := pages()
	if next < classes.size() and (next == 0 or shown.has(classes[next - 1])):
		EditorInterface.get_script_editor().goto_help("class_name:" + classes[next])
		next += 1
		return false
	var missing := PackedStringArray()
	for name in classes:
		if not shown.has(name):
			missing.append(name)
	if not missing.is_empty() and frames < FRAME_LIMIT:
		return false
	for name in missing:
		print("FAIL: no help page of " + name)
	for name in classes:
		if shown.has(name):
			print("help page: " + name)
			print(shown[name])
			print("help end")
	quit(1 if not missing.is_empty() else 0)
	return true
