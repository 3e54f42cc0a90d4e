// For the cases where a handler of a signal frees a node while the library's
// code is in the middle of a call: a handler that frees a node the first time
// it is called for a chosen moment, and the engine's error lines split into
// the one the engine prints for an object freed while it emits a signal and
// the others, which a case expects none of.
#pragma once

#include <string>
#include <vector>

#include "godot/object.hpp"
#include "in_engine.hpp"

namespace korvex_godot::engine_testing {

// The part of the engine's own error line for an object freed while one of
// its signals is being emitted ("Object ... was freed or unreferenced while
// a signal is being emitted from it. Try connecting ...").
inline constexpr const char* FREED_WHILE_EMITTING = "was freed or unreferenced while a signal is being emitted from it";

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

}  // namespace korvex_godot::engine_testing
