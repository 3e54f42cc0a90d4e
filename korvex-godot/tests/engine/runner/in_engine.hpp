// What a test that runs inside the engine uses of it: the engine's own scene
// tree, frames of its main loop, and the lines the engine printed.
//
// The cases run on a fiber of the engine's main thread (runner.cpp): a test
// that asks for a frame hands the thread back to the engine, which runs one
// whole iteration of its main loop (process, physics, input, drawing when it
// draws), then the test goes on where it stopped. Everything the test calls
// thus runs on the engine's main thread, between frames, as a script's
// _process would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "godot/variant.hpp"

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "godot/mesh.hpp"
#include "godot/node.hpp"
#include "godot/object.hpp"

namespace korvex_godot::engine_testing {

// Ends the test's turn: the engine runs one frame of its main loop.
void next_frame();
inline void frames(int count) {
  for (int i = 0; i < count; ++i) next_frame();
}
// Runs frames until `done` or the deadline; false on the deadline.
template <class F>
bool frames_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    next_frame();
  }
  return true;
}

// The engine's scene tree, the main loop the runner's script is.
godot::SceneTree* tree();

// A new object of a class the engine knows, made by the engine's ClassDB as
// a script's ClassDB.instantiate does; null when the engine refuses.
godot::Object* instantiate(const char* class_name);
// The same for a counted class, held by the reference returned.
template <class T>
godot::Ref<T> instantiate_counted(const char* class_name) {
  godot::Variant made = godot::ClassDB::get_singleton()->instantiate(godot::StringName(class_name));
  return godot::Ref<T>(godot::Object_cast<T>(static_cast<godot::Object*>(made)));
}

// A static method of a class called through the engine's ClassDB, as a
// script calls it; the engine's call error in `error` when given.
godot::Variant call_static(const char* class_name, const char* method, const std::vector<godot::Variant>& args,
                           GDExtensionCallError* error = nullptr);

// A callable of the engine over a C++ function (a signal's handler, say),
// made by the binding (godot::Callable::from_function); what the function
// returns is not handed back to the engine.
using Function = std::function<void(const std::vector<godot::Variant>&)>;
godot::Callable function_callable(Function function);

// A packed array of the engine with the items given.
template <class Packed, class Item = std::decay_t<decltype(std::declval<Packed&>()[0])>>
Packed packed(std::initializer_list<Item> items) {
  Packed out;
  for (const Item& item : items) out.push_back(item);
  return out;
}

// One surface of a mesh as the engine holds it: its primitive, vertices,
// vertex colours (none when it has none) and material.
struct MeshSurface {
  godot::Mesh::PrimitiveType primitive = godot::Mesh::PRIMITIVE_TRIANGLES;
  std::vector<godot::Vector3> vertices;
  std::vector<godot::Color> colors;
  godot::Ref<godot::Material> material;
};
MeshSurface surface_of(godot::Mesh& mesh, int64_t index);

// A colour as a mesh's vertex colours keep it: 8 bits a channel, cut.
inline godot::Color as_vertex_color(const godot::Color& c) {
  auto channel = [](float v) { return float(int(v * 255.0f)) / 255.0f; };
  return godot::Color(channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

// The engine's output since the last clear, as its loggers got it: prints,
// warnings and errors (an error's text is its message).
enum class Kind { PRINT = 0, WARNING = 1, ERROR = 2 };
std::vector<std::string> output_lines(Kind kind);
void clear_output();

// Classes of the cases' own, registered with the library's classes: a case
// file adds one at static initialization with a CaseClass.
std::vector<godot::ClassRecord>& case_classes();
struct CaseClass {
  explicit CaseClass(godot::ClassRecord record) { case_classes().push_back(std::move(record)); }
};

// A test in the engine: the output cleared before it; what it added under
// the tree's root freed after it.
class InEngine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::vector<std::string> errors() { return output_lines(Kind::ERROR); }
  static std::vector<std::string> prints() { return output_lines(Kind::PRINT); }

 private:
  int children_before_ = 0;
};

}  // namespace korvex_godot::engine_testing
