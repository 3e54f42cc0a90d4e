// GpuPicture: a view's picture on the GPU layer (gpu_layer.hpp). Each frame
// it takes the newest complete buffer the guest published, copies it into the
// view's own textures and holds it until the engine's GPU has done the copy;
// a new LayerSet retires the open layer with the buffers it still holds. Where
// the process reads the guest's textures and fence itself (the stand-in on
// Linux), the guest can cut them short: those reads run guarded, and a layer
// that lost one shows nothing more and names it (lost_mapping()). A retired
// layer is let go of outside the guest's memory (drop_due): its textures'
// `changed` may run the game's scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu_layer.hpp"
#include "korvex/protocol/layers.hpp"

namespace korvex_godot {

// A view's GPU picture: the open layer, the buffers it holds and the layers it retired.
class GpuPicture {
 public:
  struct Shown {
    uint64_t frame_id;
    uint64_t camera_id;
  };

  // Hands back held buffers and those of retired layers whose release mark
  // is at most `completed_frame`; those layers are then due to go (drop_due).
  void release(korvex_protocol::LayerBufferTable& table, uint64_t completed_frame);
  // Lets go of the layers due to go, each a call out on behalf of `owner`
  // (drop_gpu_layer): false when a script freed the owner meanwhile.
  [[nodiscard]] bool drop_due(godot::Object* owner);
  // A new LayerSet: the open layer, its held and pending buffers retire with
  // the mark `host_frame`.
  void retire(uint64_t host_frame);
  // Opens the layer in slot `index`; the error text on failure.
  std::optional<std::string> open(void* device, korvex_platform::d3d12::Luid host, uint32_t index,
                                  const korvex_protocol::LayerDesc& desc, godot::ShaderMaterial* material);
  // Takes the newest complete buffer (or the pending one once complete), copies
  // it into the host textures and holds it; the picture shown, if any.
  std::optional<Shown> show(korvex_protocol::LayerBufferTable& table, uint64_t host_frame, uint64_t shown_frame_id);
  // A buffer just taken from the table: shown when its fence value was
  // complete, else held as pending until a later show() finds it complete.
  std::optional<Shown> take(korvex_protocol::LayerBufferTable& table, const korvex_protocol::layers::Acquired& taken,
                            uint64_t host_frame);
  bool has_pending() const { return pending_.has_value(); }
  // The name of the guest's texture or fence that was cut short under the open
  // layer, once that happened; the owner then retires the layer.
  const std::optional<std::string>& lost_mapping() const { return lost_; }
  // Teardown: everything dropped, no buffer handed back (the guest is told to
  // go), each layer a call out on behalf of `owner`: false when a script
  // freed the owner meanwhile.
  [[nodiscard]] bool drop_all(godot::Object* owner);

  bool is_open() const { return layer_.has_value(); }
  const GpuLayer* layer() const { return layer_ ? &*layer_ : nullptr; }
  uint32_t layer_index() const { return layer_index_; }
  size_t held_count() const { return held_.size(); }
  size_t retired_count() const { return retired_.size(); }
  size_t due_count() const { return due_.size(); }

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
  // Copies buffer `index` and holds it; false when a texture was lost under the copy.
  bool hold(korvex_protocol::LayerBufferTable& table, uint32_t index, uint64_t host_frame);
  // Whether buffer `index` of slot `layer_index` belongs to a newer holder: the
  // open layer, or a layer retired later than retired_[newer - 1]. A guest that
  // resets its buffer states with a new generation lets a later layer take an
  // index again; that layer's copy goes back at its own mark, not an older one.
  bool taken_again(uint32_t layer_index, uint32_t index, size_t newer) const;

  std::optional<GpuLayer> layer_;
  std::optional<std::string> lost_;
  uint32_t layer_index_ = 0;
  std::vector<Held> held_;
  std::optional<Pending> pending_;
  std::vector<Retired> retired_;
  std::vector<GpuLayer> due_;  // retired layers whose buffers went back, to let go of
};

}  // namespace korvex_godot
