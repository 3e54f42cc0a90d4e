// The extension's tests inside the engine: a library the engine loads as an
// extension, holding the extension's classes and its GoogleTest cases, and
// the class KorvexTestRunner that the runner's script (run_tests.gd) drives.
//
// The script starts the run from its main loop with the arguments given
// after "--" (GoogleTest's flags) and calls step() once a frame; step()
// resumes the cases on their fiber until one asks for a frame or all have
// run. The script's logger hands every line the engine logs to output(),
// which the cases read. The run's result is GoogleTest's: its summary on
// standard output and its XML report where --gtest_output says.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/interface.hpp"
#include "in_engine.hpp"
#include "korvex/godot/classes.hpp"

// AddressSanitizer is told of each switch between the engine's stack and the
// cases' own, or it takes the cases' stack for the engine's: an exception
// thrown on it would leave the frames it unwound poisoned, and a later call
// there would be reported as overflowing. GCC says it sanitizes with
// __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_FIBER_ASAN 1
#endif
#endif
#ifdef KORVEX_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace korvex_godot::engine_testing {

namespace {

// The cases' own stack, with room for sanitized frames.
constexpr size_t STACK_SIZE = size_t(64) << 20;

struct Line {
  Kind kind;
  std::string text;
};

struct Runner {
  ucontext_t engine{}, cases{};
  void* stack = nullptr;
  bool started = false, finished = false;
  int exit_code = 1;
  std::vector<std::string> arguments;
  std::mutex output_mutex;
  std::vector<Line> output;
#ifdef KORVEX_FIBER_ASAN
  void* engine_fake_stack = nullptr;
  void* cases_fake_stack = nullptr;
  const void* engine_bottom = nullptr;
  size_t engine_size = 0;
#endif
};

Runner& runner() {
  static Runner r;
  return r;
}

// The fiber's body: GoogleTest over every case of the library.
void run_cases() {
  Runner& r = runner();
#ifdef KORVEX_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &r.engine_bottom, &r.engine_size);
#endif
  std::vector<char*> argv;
  static char program[] = "korvex_godot_in_engine";
  argv.push_back(program);
  for (std::string& a : r.arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = int(argv.size()) - 1;
  ::testing::InitGoogleTest(&argc, argv.data());
  r.exit_code = RUN_ALL_TESTS();
  std::fflush(stdout);
  r.finished = true;
#ifdef KORVEX_FIBER_ASAN
  __sanitizer_start_switch_fiber(nullptr, r.engine_bottom, r.engine_size);
#endif
  // Returning resumes the engine (uc_link).
}

}  // namespace

void next_frame() {
  Runner& r = runner();
#ifdef KORVEX_FIBER_ASAN
  __sanitizer_start_switch_fiber(&r.cases_fake_stack, r.engine_bottom, r.engine_size);
#endif
  swapcontext(&r.cases, &r.engine);
#ifdef KORVEX_FIBER_ASAN
  __sanitizer_finish_switch_fiber(r.cases_fake_stack, &r.engine_bottom, &r.engine_size);
#endif
}

godot::SceneTree* tree() {
  return godot::Object_cast<godot::SceneTree>(godot::Engine::get_singleton()->get_main_loop());
}

godot::Object* instantiate(const char* class_name) {
  return godot::Object_cast<godot::Object>(godot::ClassDB::get_singleton()->instantiate(godot::StringName(class_name)));
}

godot::Variant call_static(const char* class_name, const char* method, const std::vector<godot::Variant>& args,
                           GDExtensionCallError* error) {
  static const GDExtensionMethodBindPtr bind = godot::detail::method_bind("ClassDB", "class_call_static", 3344196419u);
  std::vector<godot::Variant> all = {godot::StringName(class_name), godot::StringName(method)};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<GDExtensionConstVariantPtr> pointers;
  for (const godot::Variant& a : all) pointers.push_back(a._native_ptr());
  godot::Variant result;
  GDExtensionCallError own{GDEXTENSION_CALL_OK, 0, 0};
  godot::detail::gde().object_method_bind_call(bind, godot::ClassDB::get_singleton()->_owner, pointers.data(),
                                               GDExtensionInt(pointers.size()), result._native_ptr(), &own);
  if (error) *error = own;
  return own.error == GDEXTENSION_CALL_OK ? result : godot::Variant();
}

godot::Callable function_callable(Function function) {
  return godot::Callable::from_function(
      [function = std::move(function)](const godot::Variant* const* args, int64_t count) {
        std::vector<godot::Variant> list;
        list.reserve(size_t(count));
        for (int64_t i = 0; i < count; ++i) list.push_back(*args[i]);
        function(list);
      });
}

MeshSurface surface_of(godot::Mesh& mesh, int64_t index) {
  MeshSurface surface;
  const godot::Array arrays = mesh.surface_get_arrays(int32_t(index));
  if (arrays.size() <= godot::Mesh::ARRAY_COLOR) return surface;
  for (const godot::Vector3& v : godot::PackedVector3Array(arrays[godot::Mesh::ARRAY_VERTEX]))
    surface.vertices.push_back(v);
  if (arrays[godot::Mesh::ARRAY_COLOR].get_type() == godot::Variant::PACKED_COLOR_ARRAY)
    for (const godot::Color& c : godot::PackedColorArray(arrays[godot::Mesh::ARRAY_COLOR])) surface.colors.push_back(c);
  surface.material = mesh.surface_get_material(int32_t(index));
  const godot::Dictionary data =
      godot::RenderingServer::get_singleton()->mesh_get_surface(mesh.get_rid(), int32_t(index));
  surface.primitive = godot::Mesh::PrimitiveType(int64_t(data.get("primitive", int64_t(0))));
  return surface;
}

std::vector<godot::ClassRecord>& case_classes() {
  static std::vector<godot::ClassRecord> list;
  return list;
}

std::vector<std::string> output_lines(Kind kind) {
  Runner& r = runner();
  std::lock_guard lock(r.output_mutex);
  std::vector<std::string> lines;
  for (const Line& line : r.output)
    if (line.kind == kind) lines.push_back(line.text);
  return lines;
}

void clear_output() {
  Runner& r = runner();
  std::lock_guard lock(r.output_mutex);
  r.output.clear();
}

void InEngine::SetUp() {
  clear_output();
  children_before_ = int(tree()->get_root()->get_child_count());
}

void InEngine::TearDown() {
  godot::Node* root = tree()->get_root();
  while (root->get_child_count() > children_before_) {
    godot::Node* child = root->get_child(root->get_child_count() - 1);
    root->remove_child(child);
    godot::Object::free_object(child);
  }
}

namespace {

// ---- The class the script drives ----

struct KorvexTestRunner {
  // Starts the run with GoogleTest's arguments; false when it was started before.
  static bool start(godot::PackedStringArray arguments) {
    Runner& r = runner();
    if (r.started) return false;
    for (const godot::String& a : arguments) r.arguments.push_back(a.utf8());
    r.stack = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r.stack == MAP_FAILED) return false;
    getcontext(&r.cases);
    r.cases.uc_stack.ss_sp = r.stack;
    r.cases.uc_stack.ss_size = STACK_SIZE;
    r.cases.uc_link = &r.engine;
    makecontext(&r.cases, &run_cases, 0);
    r.started = true;
    return true;
  }

  // Runs the cases until they ask for a frame or end; true once they ended.
  // They run as a game's scripts do, outside the library's calls (this one
  // included).
  static bool step() {
    Runner& r = runner();
    if (!r.started || r.finished) return true;
    const godot::detail::OutsideCalls outside;
#ifdef KORVEX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&r.engine_fake_stack, r.stack, STACK_SIZE);
#endif
    swapcontext(&r.engine, &r.cases);
#ifdef KORVEX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(r.engine_fake_stack, nullptr, nullptr);
#endif
    return r.finished;
  }

  static int64_t exit_code() { return runner().exit_code; }

  static void output(int64_t kind, godot::String text) {
    Runner& r = runner();
    std::lock_guard lock(r.output_mutex);
    r.output.push_back({kind == 1 ? Kind::WARNING : kind == 2 ? Kind::ERROR : Kind::PRINT, text.utf8()});
  }
};

void bind(godot::ClassBuilder& b) {
  b.method("start", &KorvexTestRunner::start, {"arguments"});
  b.method("step", &KorvexTestRunner::step);
  b.method("exit_code", &KorvexTestRunner::exit_code);
  // The engine logs from every thread.
  b.any_thread_method("output", &KorvexTestRunner::output, {"kind", "text"});
}

std::vector<godot::ClassRecord>* classes() {
  static std::vector<godot::ClassRecord>* list = [] {
    auto* with_runner = korvex_godot::class_list();
    with_runner->push_back(
        {"KorvexTestRunner", "Object", GDEXTENSION_INITIALIZATION_SCENE, true, nullptr, {}, &bind, {}, false});
    for (godot::ClassRecord& record : case_classes()) with_runner->push_back(std::move(record));
    return with_runner;
  }();
  return list;
}

}  // namespace

}  // namespace korvex_godot::engine_testing

extern "C" __attribute__((visibility("default"))) GDExtensionBool korvex_engine_tests_init(
    GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
    GDExtensionInitialization* initialization) {
  return godot::initialize_library(get_proc_address, library, initialization, GDEXTENSION_INITIALIZATION_SCENE,
                                   &korvex_godot::engine_testing::classes);
}
