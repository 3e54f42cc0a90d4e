#include <windows.h>

#include "korvex/protocol/platform.hpp"

namespace korvex_protocol {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

void yield_thread() noexcept { SwitchToThread(); }

}  // namespace korvex_protocol
