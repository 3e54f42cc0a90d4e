// The calls each system's implementation provides to the shared code of every
// area of this library (src/system/win/ on Windows, src/system/posix/ on
// Linux). An area's own calls are declared in its own folder
// (src/files/file_calls.hpp, src/processes/process_calls.hpp). Nothing
// outside the library sees them.
#pragma once

namespace korvex_platform::platform {

// Whether paths given to the shell take "\" as their separator (Windows only).
bool uses_backslash_paths();

// Names the calling thread (for debuggers and tools); failures are ignored.
void name_this_thread(const char* name);

}  // namespace korvex_platform::platform
