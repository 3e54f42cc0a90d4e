// What the engine stand-in asks of the system it runs on, one file per system
// (src/posix/, src/win/, chosen by CMake): loading an extension library, and
// the engine's GPU device with the shared textures it can show. On Linux the
// device is the platform layer's stand-in GPU; on Windows these machines run
// wine, whose software GPU shares no textures between devices, so the engine
// runs as on a PC whose renderer has no Direct3D 12 device at hand: no
// device, no command queue, no shared textures.
#pragma once

#include <cstdint>
#include <string>

namespace godot::platform {

// A loaded library, or null with `problem` set to the system's words.
void* open_library(const std::string& path, std::string& problem);
// The exported function `name` of a loaded library; null when it has none.
void* library_function(void* library, const char* name);
void close_library(void* library);

// The engine's Direct3D 12 device and command queue, for the life of the
// process; null when there is none.
void* engine_device();
void* engine_queue();
// Runs what was queued on the engine's command queue (a frame was drawn).
void run_queue(void* queue);

// A native shared texture the engine shows: one reference is taken while the
// engine holds it.
struct NativeTexture {
  void* object = nullptr;  // null: not a texture of this size and format
  const std::uint8_t* pixels = nullptr;
  std::uint64_t row_pitch = 0;
};
// The texture behind `image` when it is `width` by `height` and holds the DXGI
// format `dxgi_format`; a reference is taken.
NativeTexture adopt_texture(std::uint64_t image, std::uint64_t width, std::uint64_t height, std::uint32_t dxgi_format);
// Its pixels now.
NativeTexture texture_pixels(void* object);
void release_texture(void* object);

}  // namespace godot::platform
