// The engine stand-in on Windows: extension libraries through LoadLibraryW,
// and no GPU device. These machines run the Windows build under wine, whose
// software GPU shares no objects between devices (no shared handles), so a
// device here could open no guest's textures: the engine is one whose
// renderer has no Direct3D 12 device at hand, and the extension's views show
// CPU pictures only.
#include "platform.hpp"

#include <windows.h>

#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"

namespace godot::platform {

void* open_library(const std::string& path, std::string& problem) {
  HMODULE library = LoadLibraryW(korvex_base::utf16::to_wide(path).c_str());
  if (!library) problem = korvex_base::system::win32_error_text(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* library_function(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* engine_device() { return nullptr; }
void* engine_queue() { return nullptr; }
void run_queue(void*) {}

NativeTexture adopt_texture(std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t) { return {}; }
NativeTexture texture_pixels(void*) { return {}; }
void release_texture(void*) {}

}  // namespace godot::platform
