// Windows: the final path of what a handle has open, as the system names it
// ("\\?\C:\Games\X", every link and junction on the way resolved), and the
// usual form of such a path ("C:\Games\X"). Confined folders compare what they
// opened with what they expected by it; real_path gives a path's real form.
#pragma once

#include <string>

#include "system/win/windows.hpp"

namespace korvex_platform::platform {

// The final path of what `handle` has open, in the form "\\?\C:\..." (or
// "\\?\UNC\server\share\..."), with room for the longest; empty when the
// system gives none.
std::wstring final_path(HANDLE handle);

// A final path in the usual form: "\\?\C:\x" as "C:\x", "\\?\UNC\s\x"
// as "\\s\x"; any other text as it stands.
std::wstring usual_form(const std::wstring& final);

}  // namespace korvex_platform::platform
