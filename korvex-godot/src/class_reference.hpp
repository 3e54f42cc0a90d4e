// The class reference of the library's ten classes: one document of the
// engine's class-reference XML per class, made at build time from
// korvex-godot/doc_classes/ (scripts/class-reference.py embed), which the
// binding hands to the editor's help when the engine initializes the Editor
// level.
#pragma once

#include <span>
#include <string_view>

namespace korvex_godot {

std::span<const std::string_view> class_reference();

}  // namespace korvex_godot
