// A small extension library for the stand-in's own tests: one node class and
// one abstract class of static methods, built with the binding like any other
// extension.
#include <stdexcept>

#include "godot/binding.hpp"

using namespace godot;

namespace {

// The changing methods share count_, and base() reaches the engine node this object extends.
// Whether a method is const matters: const ones can share the object, others need it exclusively.
class Probe : public Extends<Node> {
 public:
  explicit Probe(Node* base) : Extends(base) {}

  // Returns the running total, not just a + b: after add(2, 3) gives 5, a further add(1, 1) gives
  // 7.
  int64_t add(int64_t a, int64_t b) { return count_ += a + b; }
  int64_t get_count() const { return count_; }
  double halve(float value) const { return double(value) / 2; }
  String echo(const String& text) const { return text; }
  // Dereferences node unchecked, so a null argument has to be refused during conversion, before
  // this body runs.
  String node_name(Node* node) const { return node->get_name(); }
  bool flag(bool value) const { return value; }
  // Calls a method of its own object through the engine, without letting go
  // of its own hold.
  bool call_self(const String& method) {
    // callv reports failure through error instead of throwing, so a refused inner call becomes a
    // plain false.
    GDExtensionCallError error{};
    base()->callv(StringName(method), {}, &error);
    return error.error == GDEXTENSION_CALL_OK;
  }
  // The argument is count_ before any handler runs; a handler that calls bump affects only the
  // next ping.
  void ping() { emit_signal("pinged", count_); }
  void bump() { ++count_; }
  // The exception must be turned into a failed-call error by the binding, never crossing into the
  // engine.
  int64_t fail() { throw std::runtime_error("the probe failed on purpose"); }
  String get_label() const { return label_; }
  void set_label(const String& label) { label_ = label; }
  static int64_t twice(int64_t value) { return 2 * value; }

  // The scene tree test compares these printed texts literally, so changing the wording or order
  // of the messages here breaks it.
  void ready() {
    ++readies_;
    UtilityFunctions::print("probe ready " + base()->get_name());
  }
  void process(double delta) {
    ++frames_;
    UtilityFunctions::print("probe process " + base()->get_name() + " " + String::num(delta));
  }
  void exit_tree() { UtilityFunctions::print("probe exit " + base()->get_name()); }
  int64_t get_readies() const { return readies_; }
  int64_t get_frames() const { return frames_; }
  ~Probe() override { UtilityFunctions::print("probe freed"); }

 private:
  int64_t count_ = 0;
  int64_t readies_ = 0;
  int64_t frames_ = 0;
  String label_ = "start";
};

struct ProbeStatics {
  static String hello() { return "hello from the probe"; }
};

void bind_probe(ClassBuilder& b) {
  // Also makes the getter callable by name: the tests call "get_label" although no separate method
  // line binds it.
  b.property("label", &Probe::get_label, &Probe::set_label);
  b.method("add", &Probe::add, {"a", "b"});
  b.method("get_count", &Probe::get_count);
  b.method("halve", &Probe::halve, {"value"});
  b.method("echo", &Probe::echo, {"text"});
  b.method("node_name", &Probe::node_name, {"node"});
  b.method("flag", &Probe::flag, {"value"});
  b.method("call_self", &Probe::call_self, {"method"});
  b.method("ping", &Probe::ping);
  b.method("bump", &Probe::bump);
  b.method("fail", &Probe::fail);
  b.method("twice", &Probe::twice, {"value"});
  b.method("get_readies", &Probe::get_readies);
  b.method("get_frames", &Probe::get_frames);
  b.signal("pinged", {{"count", Variant::INT}});
}

void bind_statics(ClassBuilder& b) { b.method("hello", &ProbeStatics::hello); }

// The list is built once, on the first call, and is static so that the returned pointer stays
// valid afterwards.
std::vector<ClassRecord>* probe_classes() {
  static std::vector<ClassRecord> classes = [] {
    std::vector<ClassRecord> c;
    // Each virtual is matched by name and hash together; _ready and _exit_tree share a hash, so
    // the name must tell them apart.
    c.push_back(ClassRecord{"StandinProbe",
                            "Node",
                            GDEXTENSION_INITIALIZATION_SCENE,
                            false,
                            &make_instance<Probe, Node>,
                            {{"_ready", 3218959716u, &virtual_handler<&Probe::ready>},
                             {"_process", 373806689u, &virtual_handler<&Probe::process>},
                             {"_exit_tree", 3218959716u, &virtual_handler<&Probe::exit_tree>}},
                            &bind_probe,
                            {},
                            false});
    // Marked abstract, hence the null in place of an instance maker. Its Core level gets it
    // registered before StandinProbe, despite coming second here.
    c.push_back(ClassRecord{
        "StandinProbeStatics", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, &bind_statics, {}, false});
    return c;
  }();
  return &classes;
}

}  // namespace

// C linkage keeps the symbol name unmangled, so the loader can find it by the text
// "standin_probe_init"; default visibility keeps it exported even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) GDExtensionBool standin_probe_init(
    GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
    GDExtensionInitialization* initialization) {
  return initialize_library(get_proc_address, library, initialization, GDEXTENSION_INITIALIZATION_SCENE,
                            &probe_classes);
}
