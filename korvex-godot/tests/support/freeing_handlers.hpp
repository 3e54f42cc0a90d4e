// For the cases where a game's script frees a node while the library's code
// is in the middle of a call: a handler that frees a node the first time it
// is called for a chosen moment, a logger the game adds (OS.add_logger) that
// frees one (or lets go of a counted one's last reference) when a chosen line
// is logged, a translation the game adds that frees one (or runs a step of
// the case's own) when the engine asks it for a chosen text, an object whose
// text (_to_string) frees one, a value the engine turns into text only with
// an error (nested past its limit), one whose text repeats the same
// containers over and over, and the engine's error lines split into the one
// the engine prints for an object freed while it emits a signal and the
// others, which a case expects none of (among them the one it prints for
// bytes that aren't UTF-8 made into a text). The logger, the translation and
// the object are the game's own kind: GDScript, made from source when the
// case runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/object.hpp"
#include "godot/resource.hpp"
#include "in_engine.hpp"

namespace korvex_godot::engine_testing {

// The part of the engine's own error line for an object freed while one of
// its signals is being emitted ("Object ... was freed or unreferenced while
// a signal is being emitted from it. Try connecting ...").
inline constexpr const char* FREED_WHILE_EMITTING = "was freed or unreferenced while a signal is being emitted from it";

// The start of the engine's error line for bytes that aren't UTF-8 made
// into one of its texts ("Unicode parsing error, some characters were
// replaced with ... Invalid UTF-8 leading byte (ff)").
inline constexpr const char* UNICODE_ERROR = "Unicode parsing error";

struct EngineErrors {
  size_t freed_while_emitting = 0;
  std::vector<std::string> others;
};

// The engine's error lines since the output was last cleared.
inline EngineErrors engine_errors() {
  EngineErrors said;
  for (const std::string& line : output_lines(Kind::ERROR)) {
    if (line.find(FREED_WHILE_EMITTING) != std::string::npos)
      ++said.freed_while_emitting;
    else
      said.others.push_back(line);
  }
  return said;
}

// Frees the object of `id` when it still lives; true when it did.
inline bool free_if_alive(godot::ObjectID id) {
  godot::Object* object = godot::ObjectDB::get_instance(id);
  if (!object) return false;
  godot::Object::free_object(object);
  return true;
}

// A new object of a GDScript class made from `source`, held by the reference
// returned; none when the source doesn't compile.
inline godot::Ref<godot::RefCounted> script_object(const char* source) {
  godot::Ref<godot::Resource> script = instantiate_counted<godot::Resource>("GDScript");
  if (script.is_null()) return {};
  script->set("source_code", godot::String(source));
  if (int64_t(script->call("reload")) != 0) return {};
  const godot::Variant made = script->call("new");
  return godot::Ref<godot::RefCounted>(godot::Object_cast<godot::RefCounted>(static_cast<godot::Object*>(made)));
}

// A logger as a game adds one (OS.add_logger), for as long as it lives: the
// first line logged (printed, or a warning's or an error's text) that holds
// `text` makes it let go of `kept` (the last reference of a counted object,
// which goes with it) and free the object of `target` (none when 0).
// freed() says whether it freed that object, heard() whether the line came.
class FreeingLogger {
 public:
  FreeingLogger(godot::ObjectID target, const std::string& text, const godot::Variant& kept = godot::Variant())
      : logger_(script_object(SOURCE)) {
    if (logger_.is_null()) {
      ADD_FAILURE() << "the freeing logger's script doesn't compile";
      return;
    }
    logger_->set("target", int64_t(target));
    logger_->set("text", godot::String(text));
    logger_->set("kept", kept);
    godot::OS::get_singleton()->call("add_logger", godot::Variant(static_cast<godot::Object*>(logger_.ptr())));
  }
  ~FreeingLogger() {
    if (logger_.is_valid())
      godot::OS::get_singleton()->call("remove_logger", godot::Variant(static_cast<godot::Object*>(logger_.ptr())));
  }
  FreeingLogger(const FreeingLogger&) = delete;
  FreeingLogger& operator=(const FreeingLogger&) = delete;

  bool freed() const { return logger_.is_valid() && bool(logger_->get("freed")); }
  bool heard() const { return logger_.is_valid() && bool(logger_->get("heard")); }

 private:
  static constexpr const char* SOURCE = R"(extends Logger
var target := 0
var kept = null
var text := ""
var heard := false
var freed := false

func _free_on(message: String) -> void:
	if heard or not message.contains(text):
		return
	heard = true
	kept = null
	var object := instance_from_id(target) if target != 0 else null
	target = 0
	if object != null:
		object.free()
		freed = true

func _log_message(message: String, _error: bool) -> void:
	_free_on(message)

func _log_error(_function: String, _file: String, _line: int, code: String, rationale: String,
		_editor_notify: bool, _error_type: int, _script_backtraces: Array[ScriptBacktrace]) -> void:
	_free_on(rationale if rationale != "" else code)
)";
  godot::Ref<godot::RefCounted> logger_;
};

// A translation as a game adds one (TranslationServer.add_translation), in
// the engine's locale, for as long as it lives: the engine asks it for every
// text a node shows that it translates (a label's text as it is set), and
// the first that holds `text` makes it free the object of `target`. freed()
// says whether it did.
class FreeingTranslation {
 public:
  FreeingTranslation(godot::ObjectID target, const std::string& text) : translation_(script_object(SOURCE)) {
    if (translation_.is_null()) {
      ADD_FAILURE() << "the freeing translation's script doesn't compile";
      return;
    }
    translation_->set("target", int64_t(target));
    translation_->set("text", godot::String(text));
    translation_->set("locale", server()->call("get_locale"));
    server()->call("add_translation", godot::Variant(static_cast<godot::Object*>(translation_.ptr())));
  }
  ~FreeingTranslation() {
    if (translation_.is_valid())
      server()->call("remove_translation", godot::Variant(static_cast<godot::Object*>(translation_.ptr())));
  }
  FreeingTranslation(const FreeingTranslation&) = delete;
  FreeingTranslation& operator=(const FreeingTranslation&) = delete;

  bool freed() const { return translation_.is_valid() && bool(translation_->get("freed")); }

 private:
  static godot::Object* server() { return godot::Engine::get_singleton()->get_singleton("TranslationServer"); }
  static constexpr const char* SOURCE = R"(extends Translation
var target := 0
var text := ""
var freed := false

func _get_message(message: StringName, _context: StringName) -> StringName:
	if target != 0 and String(message).contains(text):
		var object := instance_from_id(target)
		target = 0
		if object != null:
			object.free()
			freed = true
	return message
)";
  godot::Ref<godot::RefCounted> translation_;
};

// A translation as a game adds one, as FreeingTranslation, whose first text
// asked for that holds `text` runs `step` there (the game's script: a switch
// of a view, say). ran() says whether it did.
class SteppingTranslation {
 public:
  SteppingTranslation(const std::string& text, std::function<void()> step) : translation_(script_object(SOURCE)) {
    if (translation_.is_null()) {
      ADD_FAILURE() << "the stepping translation's script doesn't compile";
      return;
    }
    translation_->set("text", godot::String(text));
    translation_->set("step", function_callable([step = std::move(step)](const std::vector<godot::Variant>&) {
                        if (step) step();
                      }));
    translation_->set("locale", server()->call("get_locale"));
    server()->call("add_translation", godot::Variant(static_cast<godot::Object*>(translation_.ptr())));
  }
  ~SteppingTranslation() {
    if (translation_.is_valid())
      server()->call("remove_translation", godot::Variant(static_cast<godot::Object*>(translation_.ptr())));
  }
  SteppingTranslation(const SteppingTranslation&) = delete;
  SteppingTranslation& operator=(const SteppingTranslation&) = delete;

  bool ran() const { return translation_.is_valid() && bool(translation_->get("ran")); }

 private:
  static godot::Object* server() { return godot::Engine::get_singleton()->get_singleton("TranslationServer"); }
  static constexpr const char* SOURCE = R"(extends Translation
var text := ""
var step := Callable()
var ran := false

func _get_message(message: StringName, _context: StringName) -> StringName:
	if not ran and String(message).contains(text):
		ran = true
		step.call()
	return message
)";
  godot::Ref<godot::RefCounted> translation_;
};

// An object whose text (_to_string, as str() and the engine's conversions to
// text ask for it) frees the object of `target` when it is not 0, then lets
// go of `kept` (set it to the last reference of a counted object, which goes
// with it), and counts how often it was asked ("asked").
inline godot::Ref<godot::RefCounted> freeing_text(godot::ObjectID target) {
  godot::Ref<godot::RefCounted> made = script_object(R"(extends RefCounted
var target := 0
var kept = null
var asked := 0

func _to_string() -> String:
	asked += 1
	if target != 0:
		var object := instance_from_id(target)
		target = 0
		if object != null:
			object.free()
	kept = null
	return "freed"
)");
  if (made.is_null()) {
    ADD_FAILURE() << "the freeing text's script doesn't compile";
    return made;
  }
  made->set("target", int64_t(target));
  return made;
}

// The engine's error line for a value it turns into text nested past its
// limit (an Array's; a Dictionary's says "dictionary").
inline constexpr const char* RECURSION_REACHED = "recursion reached!";

// An Array that holds itself, a Dictionary that holds itself (as a value),
// and an Array holding a chain of `levels` Arrays and Dictionaries in turn
// around a text (`levels` levels with the outer one).
inline godot::Array array_holding_itself() {
  godot::Array array;
  array.push_back("a");
  array.push_back(array);
  return array;
}
inline godot::Dictionary dictionary_holding_itself() {
  godot::Dictionary dictionary;
  dictionary["self"] = dictionary;
  return dictionary;
}
inline godot::Variant nested(int levels) {
  godot::Variant value = godot::String("deep");
  for (int level = levels; level >= 1; --level) {
    if (level % 2 == 1) {
      godot::Array array;
      array.push_back(value);
      value = array;
    } else {
      godot::Dictionary dictionary;
      dictionary["in"] = value;
      value = dictionary;
    }
  }
  return value;
}

// A chain of `levels` Arrays (or Dictionaries) around a text, each holding
// the next twice (a Dictionary as the values of its keys "a" and "b"): a
// value of `levels` distinct containers whose text writes the text out
// 2^(levels - 1) times.
inline godot::Variant repeating(int levels, bool dictionaries = false) {
  godot::Variant value = godot::String("x");
  for (int level = 0; level < levels; ++level) {
    if (dictionaries) {
      godot::Dictionary dictionary;
      dictionary["a"] = value;
      dictionary["b"] = value;
      value = dictionary;
    } else {
      godot::Array array;
      array.push_back(value);
      array.push_back(value);
      value = array;
    }
  }
  return value;
}

}  // namespace korvex_godot::engine_testing
