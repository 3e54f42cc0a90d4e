// The GPU layer of a guest view: a guest on the host's adapter shares its
// picture buffers as Direct3D 12 textures (colour, optionally depth) and one
// fence. The view wraps them as engine textures once per LayerSet, copies the
// newest complete buffer into two textures of its own each frame, and hands
// the buffer back once the engine's GPU is done with the copy (three frames
// later without a command queue). A layer replaced by a newer LayerSet is
// retired with the buffers it still holds; both are let go at its release mark.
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
#include "korvex/win/d3d12.hpp"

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
inline constexpr std::string_view kNoRenderingDeviceShort = "no RenderingDevice";
inline std::string godot_could_not_use(std::string_view name) { return fmt::format("Godot could not use {}", name); }
inline constexpr std::string_view kNoHostTextures = "could not create Godot textures for the guest layer";
inline std::string opening_fence(std::string_view error) { return fmt::format("opening the guest's fence: {}", error); }
inline std::string cant_show(std::string_view game_id, std::string_view error) {
  return fmt::format("Can't show {}: {}", game_id, error);
}
inline std::string opened_layer(std::string_view game_id, uint32_t generation, uint32_t buffers, uint32_t width,
                                uint32_t height) {
  return fmt::format("[korvex] {}: opened layer generation {} ({} buffers, {}x{})", game_id, generation, buffers,
                     width, height);
}
}  // namespace texts

struct GpuLayer {
  std::vector<korvex_win::d3d12::Interface> resources;  // keep the guest's textures alive
  std::vector<godot::RID> color_textures;               // by buffer index
  std::vector<godot::RID> depth_textures;               // by buffer index; empty without depth
  korvex_win::d3d12::Interface fence;
  uint32_t buffer_count = 0;
  godot::RID host_color;
  godot::RID host_depth;
  godot::Ref<godot::Texture2DRD> host_color_texture;
  godot::Ref<godot::Texture2DRD> host_depth_texture;
  uint32_t generation = 0;
  godot::Vector3 copy_size;
};

// Whether a LayerDesc describes a GPU layer: a layer with flags bit 0 clear.
constexpr bool is_gpu_layer(const korvex_protocol::LayerDesc& desc) { return desc.kind != 0 && (desc.flags & 1u) == 0; }

// Opens the layer `desc` describes on the engine's device (`device`, on the
// adapter `host`); or the error text. Nothing is kept on failure.
korvex::Result<GpuLayer, std::string> open_gpu_layer(void* device, korvex_win::d3d12::Luid host,
                                                     const korvex_protocol::LayerDesc& desc);
// Frees the engine textures at once; the shared objects behind them go to the
// process-wide deferred release list and live four more drawn frames.
void drop_gpu_layer(GpuLayer& layer);
// The view's own fence, when the view goes: signals queued on the engine's
// queue may still set it, so it waits in the deferred release list as well.
void defer_release(korvex_win::d3d12::Interface fence);
// Lets go of the deferred releases whose time has come (every view, every frame).
void prune_deferred_releases();
// Entries waiting in the deferred release list.
size_t deferred_release_count();

// A view's GPU picture: the open layer, the buffers it holds and the layers it retired.
class GpuPicture {
 public:
  struct Shown {
    uint64_t frame_id;
    uint64_t camera_id;
  };

  // Hands back held buffers and lets go of retired layers whose release mark
  // is at most `completed_frame`.
  void release(korvex_protocol::LayerBufferTable& table, uint64_t completed_frame);
  // A new LayerSet: the open layer, its held and pending buffers retire with
  // the mark `host_frame`.
  void retire(uint64_t host_frame);
  // Opens the layer in slot `index`; the error text on failure.
  std::optional<std::string> open(void* device, korvex_win::d3d12::Luid host, uint32_t index,
                                  const korvex_protocol::LayerDesc& desc, godot::ShaderMaterial* material,
                                  std::string_view game_id);
  // Takes the newest complete buffer (or the pending one once complete), copies
  // it into the host textures and holds it; the picture shown, if any.
  std::optional<Shown> show(korvex_protocol::LayerBufferTable& table, uint64_t host_frame, uint64_t shown_frame_id);
  // A buffer just taken from the table: shown when its fence value was
  // complete, else held as pending until a later show() finds it complete.
  std::optional<Shown> take(korvex_protocol::LayerBufferTable& table, const korvex_protocol::layers::Acquired& taken,
                            uint64_t host_frame);
  bool has_pending() const { return pending_.has_value(); }
  // Teardown: everything dropped, no buffer handed back (the guest is told to go).
  void drop_all();

  bool is_open() const { return layer_.has_value(); }
  const GpuLayer* layer() const { return layer_ ? &*layer_ : nullptr; }
  uint32_t layer_index() const { return layer_index_; }
  size_t held_count() const { return held_.size(); }
  size_t retired_count() const { return retired_.size(); }

 private:
  struct Held {
    uint32_t index;
    uint64_t release_mark;
  };
  struct Pending {
    uint32_t index;
    uint64_t frame_id;
    uint64_t ready_value;
    uint64_t camera_id;
  };
  struct Retired {
    GpuLayer layer;
    uint64_t release_mark;
    uint32_t layer_index;
    std::vector<uint32_t> buffers;  // held or pending when retired: handed back at the mark
  };
  void hold(korvex_protocol::LayerBufferTable& table, uint32_t index, uint64_t host_frame);
  // Whether buffer `index` of slot `layer_index` belongs to a newer holder: the
  // open layer, or a layer retired later than retired_[newer - 1]. A guest that
  // resets its buffer states with a new generation lets a later layer take an
  // index again; that layer's copy goes back at its own mark, not an older one.
  bool taken_again(uint32_t layer_index, uint32_t index, size_t newer) const;

  std::optional<GpuLayer> layer_;
  uint32_t layer_index_ = 0;
  std::vector<Held> held_;
  std::optional<Pending> pending_;
  std::vector<Retired> retired_;
};

}  // namespace korvex_godot
