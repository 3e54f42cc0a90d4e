// The GPU layer of a guest view: a guest on the host's adapter shares its
// picture buffers as Direct3D 12 textures (colour, optionally depth) and one
// fence. The view opens them once per LayerSet (wrapped as engine textures
// where the engine can, engine_gpu.hpp), copies the newest complete buffer
// into two textures of its own each frame, and hands the buffer back once the
// engine's GPU is done with the copy (three frames later without a command
// queue): that is the view's GpuPicture (gpu_picture.hpp). This file holds
// one open layer and the process-wide list of shared objects whose release
// waits for the engine's GPU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "godot/binding.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_godot {

namespace texts {
inline std::string different_adapter(std::string_view guest, std::string_view host) {
  return fmt::format(
      "the game is drawing on a different graphics card (LUID {}, Korvex uses {}). Set both to the same GPU in "
      "Windows graphics settings.",
      guest, host);
}
inline std::string unsupported_formats(uint32_t color, uint32_t depth) {
  return fmt::format("unsupported layer formats {}/{}", color, depth);
}
inline constexpr std::string_view NO_RENDERING_DEVICE_SHORT = "no RenderingDevice";
inline std::string godot_could_not_use(std::string_view name) { return fmt::format("Godot could not use {}", name); }
inline constexpr std::string_view NO_HOST_TEXTURES = "could not create Godot textures for the guest layer";
inline std::string opening_fence(std::string_view error) { return fmt::format("opening the guest's fence: {}", error); }
inline std::string cant_show(std::string_view game_id, std::string_view error) {
  return fmt::format("Can't show {}: {}", game_id, error);
}
inline std::string opened_layer(std::string_view game_id, uint32_t generation, uint32_t buffers, uint32_t width,
                                uint32_t height) {
  return fmt::format("[korvex] {}: opened layer generation {} ({} buffers, {}x{})", game_id, generation, buffers, width,
                     height);
}
}  // namespace texts

struct GpuLayer {
  std::vector<korvex_platform::d3d12::Interface> resources;  // keep the guest's textures alive
  // The guest's textures by buffer index (depth: empty without depth), and the
  // engine textures over them (empty RIDs where the copy reads their pixels).
  std::vector<void*> color_objects;
  std::vector<void*> depth_objects;
  std::vector<godot::RID> color_textures;
  std::vector<godot::RID> depth_textures;
  // The memory behind each texture, by buffer index, where this process reads
  // it itself (the stand-in on Linux; none on Windows): the copies of the
  // hold step run guarded over it.
  std::vector<const korvex_protocol::SharedMemory*> color_memory;
  std::vector<const korvex_protocol::SharedMemory*> depth_memory;
  korvex_platform::d3d12::Interface fence;
  uint32_t buffer_count = 0;
  godot::RID host_color;
  godot::RID host_depth;
  godot::Ref<godot::Texture2DRD> host_color_texture;
  godot::Ref<godot::Texture2DRD> host_depth_texture;
  uint32_t generation = 0;
  godot::Vector3 copy_size;
  // The pixels on their way to a host texture, where the platform uploads them.
  godot::PackedByteArray staging;
};

// Whether a LayerDesc describes a GPU layer: a layer with flags bit 0 clear.
constexpr bool is_gpu_layer(const korvex_protocol::LayerDesc& desc) { return desc.kind != 0 && (desc.flags & 1u) == 0; }

// Opens the layer `desc` describes on the view's device (`device`, on the
// adapter `host`); or the error text. Nothing is kept on failure.
korvex::Result<GpuLayer, std::string> open_gpu_layer(void* device, korvex_platform::d3d12::Luid host,
                                                     const korvex_protocol::LayerDesc& desc);
// Frees the engine textures at once; the shared objects behind them go to the
// process-wide deferred release list and live four more drawn frames. The
// view's textures over them are emptied first, which emits their `changed`
// where the game may have connected: a call out on behalf of `owner` (the
// view), after which the layer is let go of whatever it answers (it is
// nothing of the owner's any more). False when a script freed the owner,
// meanwhile or before (the textures are emptied all the same).
[[nodiscard]] bool drop_gpu_layer(GpuLayer& layer, godot::Object* owner);
// The view's own fence, when the view goes: signals queued on the engine's
// queue may still set it, so it waits in the deferred release list as well.
void defer_release(korvex_platform::d3d12::Interface fence);
// Lets go of the deferred releases whose time has come (every view, every frame).
void prune_deferred_releases();
// Entries waiting in the deferred release list.
size_t deferred_release_count();

}  // namespace korvex_godot
