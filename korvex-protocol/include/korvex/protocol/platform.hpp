// The few operating-system services the protocol needs besides mappings.
#pragma once

#include <cstdint>

namespace korvex_protocol {

// Gives the rest of this time slice to another thread (SwitchToThread / sched_yield).
void yield_thread() noexcept;

// The processor's spin-wait hint.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace korvex_protocol
