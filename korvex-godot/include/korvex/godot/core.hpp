// KorvexCore: static methods that let scripts check the library and suspend or
// resume a process by id.
#pragma once

#include <cstdint>

#include "godot/string.hpp"

namespace korvex_godot {

struct KorvexCore {
  static godot::String hello();
  static godot::String version();
  static bool suspend_process(int64_t pid);
  static bool resume_process(int64_t pid);
};

}  // namespace korvex_godot
