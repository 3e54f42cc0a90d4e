// The engine stand-in on Linux: extension libraries through dlopen, and the
// engine's GPU device, queue and shared textures from the platform layer's
// stand-in GPU.
#include "platform.hpp"

#include <dlfcn.h>

#include "korvex/standins/gpu_standin.hpp"

namespace godot::platform {

namespace gs = korvex_platform::gpu_standin;

void* open_library(const std::string& path, std::string& problem) {
  // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
  // not at its first call. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) problem = dlerror();
  return library;
}

void* library_function(void* library, const char* name) { return dlsym(library, name); }

void close_library(void* library) { dlclose(library); }

void* engine_device() {
  // Made on the first call; later calls return the same pointer.
  static auto* device = new korvex_platform::d3d12::Interface(gs::make_device());  // lives for the whole process
  return device->get();
}

void* engine_queue() {
  static auto* queue = new korvex_platform::d3d12::Interface(gs::make_command_queue());
  return queue->get();
}

void run_queue(void* queue) { static_cast<gs::CommandQueue*>(gs::object_of(queue))->run(); }

NativeTexture adopt_texture(std::uint64_t image, std::uint64_t width, std::uint64_t height, std::uint32_t dxgi_format) {
  // The handle is a pointer carried as an integer. The dynamic cast turns a GPU object of another
  // kind into null.
  auto* native = dynamic_cast<gs::Texture*>(gs::object_of(reinterpret_cast<void*>(image)));
  // Rows must hold four bytes per pixel: a width of 256 needs a pitch of at least 1024.
  if (!native || native->width() != width || native->height() != height ||
      !korvex_platform::d3d12::format_holds(native->format(), dxgi_format) ||
      std::uint64_t(native->row_pitch()) < width * 4)
    return {};
  // Taken only after the checks, so a refusal leaves the count alone and each success needs one
  // release_texture.
  native->add_ref();
  return texture_pixels(native);
}

NativeTexture texture_pixels(void* object) {
  // Unchecked cast: the pointer must be the object that adopt_texture returned.
  auto* native = static_cast<gs::Texture*>(object);
  return {native, native->pixels().data(), std::uint64_t(native->row_pitch())};
}

void release_texture(void* object) { static_cast<gs::Texture*>(object)->release(); }

}  // namespace godot::platform
