// The few operating-system services the protocol needs besides mappings.
#pragma once

#include <cstdint>

#include "korvex/base/system.hpp"

namespace korvex_protocol {

// This process's id is korvex_base::system::current_process_id. The name here
// stays only for korvex-godot's link code, which is moving to korvex-host; new
// code calls korvex_base's.
using korvex_base::system::current_process_id;

// Gives the rest of this time slice to another thread (SwitchToThread / sched_yield).
void yield_thread() noexcept;

// The processor's spin-wait hint.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace korvex_protocol
