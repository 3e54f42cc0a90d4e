// The guest's pictures in a view: the layers its LayerSet describes (CPU
// layers, and the one GPU layer drawn on the view's "GuestLayer" quad), shown
// once per engine frame, and the counts of what was shown. The device the
// pictures are shared on, and the queue and fence that release the guest's
// buffers, come from the view's readiness. Every read of the guest's memory goes through its
// link (the layer set, the layer buffer table) or runs guarded in the layers
// (pixels, textures, fence); a layer whose mapping the guest cut short is
// dropped with one status line (GuestLink::mapping_shrank), and every line
// goes through the link's log. What differs by platform is engine_gpu.hpp's.
// Whatever may run the game's scripts (a layer's nodes added, taken out,
// shown or hidden, its textures updated or emptied) runs outside the link's
// calls and the guarded copies, as a call out on the view's behalf
// (call_outs.hpp); the nodes are shown and hidden only once the frame's work
// is done (show_as_wanted). Each step that makes one answers false when a
// script freed the view meanwhile, and then nothing of the pictures, which
// went with it, is touched after; a script that drops the pictures meanwhile
// (the view leaving the tree) ends the step it interrupted.
//
//   frame:  begin_frame (buffers whose copies are done go back, then the
//           layers retired with them) -> the link's frame -> show (a changed
//           LayerSet, then the newest pictures copied, then uploaded)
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
  // A new host frame: held buffers whose copies are done go back to the
  // guest, and the layers retired with them are let go of. False when a
  // script freed `view` meanwhile.
  [[nodiscard]] bool begin_frame(korvex_host::GuestLink& link, godot::Object* view);
  // After the link's frame: a changed LayerSet opens its layers, then the
  // newest pictures are shown ("Showing <game>" with the first). `camera_id`:
  // the newest Camera block sent, for the camera's lag; `screen`: the
  // pictures go to textures only, not into the view. False when a script
  // freed the view meanwhile.
  [[nodiscard]] bool show(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale, bool screen,
                          uint64_t camera_id);
  // The frame was drawn: the view's fence is signalled on the engine's queue.
  void drawn();

  // The guest stopped: nothing of it is to be shown any more.
  void hide();
  // Shows and hides the layers' nodes as this frame's work wanted, each a
  // call out on behalf of `view`: false when a script freed it meanwhile, and
  // then nothing of the pictures, which went with it, is touched after. A
  // node is never shown while `screen` (the view's property, read as each is
  // shown: a script may set it meanwhile) is on.
  [[nodiscard]] bool show_as_wanted(godot::Object* view, const bool& screen);
  // Leaving: every layer dropped, no buffer handed back; the layers leave the
  // pictures before their nodes leave the view, each a call out on behalf of
  // `view`: false when a script freed it meanwhile.
  [[nodiscard]] bool drop(godot::Object* view);

  uint64_t frames_shown() const { return frames_shown_; }
  // `open`: whether the view's link is open (the fence counts only then).
  Stats stats(bool open) const;
  // The colour texture of the GPU layer, else of the first CPU layer that has one.
  godot::Texture2D* screen_texture() const;
  // The GPU layer's depth, as the view copied it.
  godot::Ref<godot::Image> depth_image() const;

 private:
  [[nodiscard]] bool update_layers(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale);
  void show_gpu_layer(korvex_host::GuestLink& link, bool screen, uint64_t camera_id);
  [[nodiscard]] bool show_cpu_layers(korvex_host::GuestLink& link, godot::Object* view, bool screen);
  // Whether the pictures weren't dropped since `mine` (drops_ then).
  bool stands(uint64_t mine) const { return drops_ == mine; }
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
  uint64_t drops_ = 0;  // how often the pictures were dropped
};

}  // namespace korvex_godot
