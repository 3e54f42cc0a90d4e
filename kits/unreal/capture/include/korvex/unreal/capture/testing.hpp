// For tests only: the capture's process-wide state put back as at the start
// of the process (both sides' states, the lock-free values, the one-time
// installs, the presentation hooks' registry).
#pragma once

namespace korvex_unreal::capture {
void reset_capture12_for_tests();
}
namespace korvex_unreal::capture11 {
void reset_capture11_for_tests();
}
