// Windows: giving up the thread's time slice.
#include <windows.h>

#include "korvex/protocol/platform.hpp"

namespace korvex_protocol {

void yield_thread() noexcept { SwitchToThread(); }

}  // namespace korvex_protocol
