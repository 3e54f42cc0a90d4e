// The guest's pictures in a view: the layers its LayerSet describes (CPU
// layers, and the one GPU layer drawn on the view's "GuestLayer" quad), shown
// once per engine frame, and the counts of what was shown. The device the
// pictures are shared on, and the queue and fence that release the guest's
// buffers, come from the view's readiness. Every read of the guest's memory goes through its
// link (the layer set, the layer buffer table) or runs guarded in the layers
// (pixels, textures, fence); a layer whose mapping the guest cut short is
// dropped with one status line (GuestLink::mapping_shrank), and every line
// goes through the link's log. What differs by platform is engine_gpu.hpp's.
// The layers' nodes are shown and hidden only once the frame's work is done
// (show_as_wanted): a node's visibility_changed may run the game's scripts,
// which must not run inside the link's calls or a guarded copy.
//
//   frame:  begin_frame (buffers whose copies are done go back)
//           -> the link's frame -> show (a changed LayerSet, then the newest pictures)
//           -> show_as_wanted
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cpu_layer.hpp"
#include "engine_gpu.hpp"
#include "korvex/host/frame_rate.hpp"
#include "godot/binding.hpp"
#include "gpu_picture.hpp"
#include "korvex/host/guest_link.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_godot {

class GuestPictures {
 public:
  // The device, its adapter, and the queue and fence that release guest buffers.
  using Device = engine_gpu::Device;

  struct Stats {
    uint64_t frames_shown = 0;
    uint64_t shown_frame_id = 0;
    uint64_t shown_camera_id = 0;
    double guest_fps = 0;
    double camera_lag_frames = 0;
    uint64_t camera_lag_sum = 0;  // the lag's sum and count behind camera_lag_frames
    uint64_t camera_lag_count = 0;
    bool gpu_fence = false;
    uint64_t buffers_held = 0;
    uint64_t cpu_layer_frames = 0;
    uint64_t host_frame = 0;
    uint64_t gpu_done_frame = 0;
  };

  GuestPictures() = default;
  GuestPictures(const GuestPictures&) = delete;
  GuestPictures& operator=(const GuestPictures&) = delete;
  // The view's fence waits in the deferred release list: signals queued on
  // the engine's queue may still set it.
  ~GuestPictures();

  // Readiness: the device, and the layer node with its material.
  void adopt(Device device, godot::ObjectID layer_node, godot::Ref<godot::ShaderMaterial> material);

  // ---- Once per engine frame ----
  // A new host frame: held buffers whose copies are done go back to the guest.
  void begin_frame(korvex_host::GuestLink& link);
  // After the link's frame: a changed LayerSet opens its layers, then the
  // newest pictures are shown ("Showing <game>" with the first). `camera_id`:
  // the newest Camera block sent, for the camera's lag; `screen`: the
  // pictures go to textures only, not into the view.
  void show(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale, bool screen, uint64_t camera_id);
  // The frame was drawn: the view's fence is signalled on the engine's queue.
  void drawn();

  // The guest stopped: nothing of it is to be shown any more.
  void hide();
  // Shows and hides the layers' nodes as this frame's work wanted, each a
  // call out on behalf of `view`: false when a script freed it meanwhile, and
  // then nothing of the pictures, which went with it, is touched after.
  [[nodiscard]] bool show_as_wanted(godot::Object* view);
  // Leaving: every layer dropped, no buffer handed back.
  void drop();

  uint64_t frames_shown() const { return frames_shown_; }
  // `open`: whether the view's link is open (the fence counts only then).
  Stats stats(bool open) const;
  // The colour texture of the GPU layer, else of the first CPU layer that has one.
  godot::Texture2D* screen_texture() const;
  // The GPU layer's depth, as the view copied it.
  godot::Ref<godot::Image> depth_image() const;

 private:
  void update_layers(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale);
  void show_gpu_layer(korvex_host::GuestLink& link, bool screen, uint64_t camera_id);
  void show_cpu_layers(korvex_host::GuestLink& link, bool screen);
  void hide_layer_node();
  // The newest host frame whose copies the GPU has surely finished.
  uint64_t completed_frame() const;

  Device device_;
  godot::ObjectID layer_node_ = 0;
  std::optional<bool> layer_wanted_visible_;  // the layer node not yet shown or hidden so
  godot::Ref<godot::ShaderMaterial> layer_material_;

  uint64_t shown_frame_id_ = 0;
  uint64_t shown_camera_id_ = 0;
  uint64_t host_frame_ = 0;
  uint64_t frames_shown_ = 0;
  uint64_t camera_lag_sum_ = 0;
  uint64_t camera_lag_count_ = 0;
  korvex_host::FrameRate frame_rate_;
  uint64_t layer_set_seq_ = 0;
  std::vector<CpuLayer> cpu_layers_;
  GpuPicture gpu_;
};

}  // namespace korvex_godot
