// The Windows side of the capture: the one-time installs of the Direct3D 12
// and 11 hooks, the saved entries of the replaced methods, and the pinning of
// the kit's library.
#pragma once

#include <atomic>
#include <string>

#include "korvex/result.hpp"

namespace korvex_unreal::hooks {

// Keeps the kit's library loaded for the rest of the process: the runtime's
// tables and code now point into it.
void pin_kit_module();

korvex::Result<void, std::string> install_d3d12();
korvex::Result<void, std::string> install_d3d11();

// The saved ExecuteCommandLists entry: the kit's copy is submitted through it.
extern std::atomic<void*> previous_execute_command_lists;

// "<system message> (0xXXXXXXXX)"
std::string windows_error(long hresult);

}  // namespace korvex_unreal::hooks
