// What the benchmarks inside the engine share: a figure printed beside its
// reference, a row's text with the size of its scene, and a class's engine
// callback called as the engine calls it (through the entry the class
// registered, on the object's own part), so that a figure holds the
// callback's work and not the rest of an engine frame; and, for the figures
// that hold whole frames, the engine's frames without the rest it takes
// between them when it draws nothing.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "godot/object.hpp"
#include "korvex/godot/classes.hpp"

namespace korvex_godot::engine_bench {

// A row's text followed by the size of its scene: "what 10,000".
inline std::string with_count(const char* what, int count) {
  std::string digits = std::to_string(count);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(size_t(at), ",");
  return std::string(what) + " " + digits;
}

inline void print(const char* what, double ours, const char* reference, double bare) {
  std::printf("%-52s %9.3f ms   %-44s %9.3f ms   ratio %.2f\n", what, ours * 1e3, reference, bare * 1e3, ours / bare);
  std::fflush(stdout);
}

// The `_process` of one object of a class of the library.
class ProcessCallback {
 public:
  ProcessCallback(godot::Object* object, const char* class_name) : instance_(object->_get_extension_instance()) {
    for (const godot::ClassRecord& record : *class_list()) {
      if (std::strcmp(record.name, class_name) != 0) continue;
      for (const godot::VirtualEntry& entry : record.virtuals)
        if (std::strcmp(entry.name, "_process") == 0) handler_ = entry.handler;
    }
  }
  explicit operator bool() const { return instance_ && handler_; }
  void operator()(double delta) const {
    const GDExtensionConstTypePtr args[] = {&delta};
    handler_(instance_, args, nullptr);
  }

 private:
  void* instance_ = nullptr;
  GDExtensionClassCallVirtual handler_ = nullptr;
};

// While held, the engine runs its frames back to back: a headless engine
// otherwise sleeps up to 6.9 ms after a frame that took less (its low
// processor usage sleep), which a timed frame would count.
class NoFrameRest {
 public:
  NoFrameRest() : usec_(godot::OS::get_singleton()->get_low_processor_usage_mode_sleep_usec()) {
    godot::OS::get_singleton()->set_low_processor_usage_mode_sleep_usec(0);
  }
  ~NoFrameRest() { godot::OS::get_singleton()->set_low_processor_usage_mode_sleep_usec(usec_); }
  NoFrameRest(const NoFrameRest&) = delete;
  NoFrameRest& operator=(const NoFrameRest&) = delete;

 private:
  int32_t usec_;
};

}  // namespace korvex_godot::engine_bench
