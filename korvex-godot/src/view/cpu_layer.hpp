// CPU layers: pictures a guest publishes as plain pixels in a shared mapping of
// its own (another graphics adapter, no Direct3D, a test program). Each one the
// guest describes in its LayerSet becomes engine nodes and image textures of
// the view; every engine frame the newest published picture is copied out and
// its buffer handed straight back, so a CPU layer never holds a buffer.
//
// The pixel mapping has no header: buffer i starts at i x S, S = width x height
// x 4 (x 8 with depth); the RGBA8 colour image comes first, row by row from
// the top, and the f32 depth image, when there is one, directly after it. The
// guest can cut the mapping short at any time: the copy runs guarded, and a
// layer whose mapping broke is dropped by its owner. Showing or hiding the
// layer's node waits for its owner (show_as_wanted), outside the guarded copy
// and the link's calls: the node's visibility_changed may run the game's
// scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "godot/binding.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/shm.hpp"

namespace korvex_host {
class GuestLog;
}

namespace korvex_godot {

namespace texts {
inline std::string cpu_layer_bad_size(uint32_t index, uint32_t width, uint32_t height) {
  return fmt::format("CPU layer {} has a bad size {}x{}", index, width, height);
}
inline std::string cpu_layer_only_rgba8(uint32_t index, uint32_t format) {
  return fmt::format("CPU layer {}: only RGBA8 (format 28) is supported, not {}", index, format);
}
inline std::string cpu_layer_bad_depth(uint32_t index, uint32_t format) {
  return fmt::format("CPU layer {}: depth must be R32F (format 41) or none, not {}", index, format);
}
inline std::string opening(std::string_view name, std::string_view error) {
  return fmt::format("opening {}: {}", name, error);
}
inline std::string mapping_too_small(std::string_view name, uint64_t found, uint64_t need) {
  return fmt::format("{} is {} bytes, expected {}", name, found, need);
}
inline std::string cpu_layer_opened(std::string_view game_id, uint32_t index, uint32_t width, uint32_t height,
                                    uint32_t generation) {
  return fmt::format("[korvex] {}: CPU layer {} ({}x{}, generation {})", game_id, index, width, height, generation);
}
inline std::string showing(std::string_view game_id) { return fmt::format("Showing {}", game_id); }
}  // namespace texts

// Whether a LayerDesc describes a CPU layer: a layer with flags bit 0 set.
constexpr bool is_cpu_layer(const korvex_protocol::LayerDesc& desc) { return desc.kind != 0 && (desc.flags & 1u) != 0; }

class CpuLayer {
 public:
  static constexpr uint32_t COLOR_FORMAT = 28;  // R8G8B8A8_UNORM
  static constexpr uint32_t DEPTH_FORMAT = 41;  // R32_FLOAT
  static constexpr uint32_t MAX_SIDE = 8192;

  // Checks the description, opens the guest's mapping and builds the nodes
  // (hidden until the first picture), not yet in the tree; or the error text.
  static korvex::Result<CpuLayer, std::string> open(uint32_t index, const korvex_protocol::LayerDesc& desc,
                                                    float depth_scale);

  CpuLayer(CpuLayer&&) = default;
  CpuLayer& operator=(CpuLayer&&) = default;

  // Adds the layer's nodes to `view`, a call out on its behalf: false when a
  // script freed the view meanwhile.
  [[nodiscard]] bool attach(godot::Node3D* view);

  // What an update did: nothing new, a picture shown, or the guest cut the
  // mapping short under the copy (nothing shown; the layer is to be dropped).
  enum class Update { none, shown, lost };
  // Copies the newest published picture newer than the last one shown, if
  // any, into the layer's images and wants the layer shown; its textures
  // take it at the next upload.
  Update update(korvex_protocol::LayerBufferTable& table);
  // The textures take the picture the last update copied (made with the
  // first), a call out on behalf of `owner` (the view) that touches nothing
  // of the layer: false when a script freed the view meanwhile.
  [[nodiscard]] bool upload(godot::Object* owner);
  // Frees the nodes (at the frame's end; out of the view at once, a call out
  // on behalf of `owner`) and closes the mapping. The layer holds nothing of
  // the engine's before the call out: false when a script freed the owner.
  [[nodiscard]] bool drop(godot::Object* owner);
  // Wants the layer hidden.
  void hide();
  // Shows or hides the layer's node as last wanted, a call out on behalf of
  // `owner` (the view): false when a script freed it meanwhile, and then
  // nothing of the layer, which went with it, is touched after. While
  // `screen` is on (read as the node is shown) it is never shown.
  [[nodiscard]] bool show_as_wanted(godot::Object* owner, const bool& screen);

  uint32_t index() const { return index_; }
  uint32_t generation() const { return generation_; }
  uint64_t frames() const { return frames_; }
  uint64_t last_frame_id() const { return last_frame_id_; }
  const std::string& mapping_name() const { return mapping_.name(); }
  // The colour texture, null before the first picture.
  godot::Texture2D* texture() const { return color_texture_.ptr(); }

 private:
  CpuLayer() = default;
  godot::Node* top_node() const;

  bool world_ = false;
  godot::ObjectID top_ = 0;   // the MeshInstance3D (world) or the CanvasLayer (overlay)
  godot::ObjectID rect_ = 0;  // the TextureRect of an overlay
  godot::Ref<godot::ShaderMaterial> material_;
  godot::Ref<godot::ImageTexture> color_texture_;
  godot::Ref<godot::ImageTexture> depth_texture_;
  // The newest picture's pixels (depth: its depth, or the far value of a layer without).
  godot::Ref<godot::Image> color_image_;
  godot::Ref<godot::Image> depth_image_;
  korvex_protocol::SharedMemory mapping_;
  uint32_t index_ = 0;
  uint32_t buffer_count_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint64_t last_frame_id_ = 0;
  uint64_t frames_ = 0;
  uint32_t generation_ = 0;
  bool depth_ = false;
  bool copied_ = false;                 // a picture copied that the textures haven't taken yet
  std::optional<bool> wanted_visible_;  // not yet shown or hidden so
};

// The CPU layer set after a LayerSet change: layers whose slot still holds a
// CPU layer of the same generation stay (in order), the others are dropped,
// and every new CPU slot is opened and its nodes added to `view`. Lines go
// through the guest's log, opening errors as errors; the slot stays empty
// until the next change. A layer dropped leaves `layers` before its nodes
// leave the view, one opened joins it before they join, each a call out on
// the view's behalf: false when a script freed the view; once `stands` says
// no more (a script dropped the layers meanwhile: the view left the tree),
// the update stops there.
[[nodiscard]] bool update_cpu_layer_set(std::vector<CpuLayer>& layers, const korvex_protocol::LayerSet& set,
                                        godot::Node3D* view, float depth_scale, korvex_host::GuestLog& log,
                                        std::string_view game_id, const std::function<bool()>& stands);

}  // namespace korvex_godot
