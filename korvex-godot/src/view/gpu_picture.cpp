// A view's GPU picture: the open layer, the buffers it holds and the layers it
// retired, released by the host frame whose copies the GPU has finished.
#include "gpu_picture.hpp"

#include <algorithm>

#include "engine_gpu.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;
using RD = godot::RenderingDevice;

// Goes through the open layer's buffers first, then the retired layers from oldest to newest. It
// only moves finished layers to due_, because dropping one may run scripts and `table` is the
// guest's memory.
void GpuPicture::release(kp::LayerBufferTable& table, uint64_t completed_frame) {
  std::erase_if(held_, [&](const Held& h) {
    // A buffer marked 10 stays held while frame 9 is the last completed and goes back once 10 is.
    if (h.release_mark > completed_frame) return false;
    kp::layers::release_buffer(table, layer_index_, h.index);
    return true;
  });
  // `at` advances only past entries that stay; after an erase the next entry has moved into the
  // same place.
  for (size_t at = 0; at < retired_.size();) {
    Retired& r = retired_[at];
    if (r.release_mark > completed_frame) {
      ++at;
      continue;
    }
    // A buffer that a newer holder has taken again is skipped, as handing it back now would let
    // the guest draw over a picture still being copied. The newer holder returns it at its own
    // mark.
    for (uint32_t index : r.buffers)
      if (!taken_again(r.layer_index, index, at + 1)) kp::layers::release_buffer(table, r.layer_index, index);
    due_.push_back(std::move(r.layer));
    retired_.erase(retired_.begin() + ptrdiff_t(at));
  }
}

// Nothing here touches a member after the exchange, so the loop can finish even if a script frees
// the owner.
bool GpuPicture::drop_due(godot::Object* owner) {
  // Out of the picture first: a script may call back into the owner meanwhile.
  std::vector<GpuLayer> due = std::exchange(due_, {});
  bool lives = true;
  // Once the owner is gone the rest go all the same, on nobody's behalf.
  for (GpuLayer& layer : due) lives = drop_gpu_layer(layer, owner) && lives;
  return lives;
}

bool GpuPicture::taken_again(uint32_t layer_index, uint32_t index, size_t newer) const {
  const auto same = [&](uint32_t buffers_layer, uint32_t buffer) {
    return buffers_layer == layer_index && buffer == index;
  };
  // The open layer counts as newer than any retired one, and its pending buffer counts like a held
  // one.
  if (layer_) {
    if (std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return same(layer_index_, h.index); }))
      return true;
    if (pending_ && same(layer_index_, pending_->index)) return true;
  }
  return std::any_of(retired_.begin() + ptrdiff_t(newer), retired_.end(), [&](const Retired& r) {
    return std::any_of(r.buffers.begin(), r.buffers.end(), [&](uint32_t b) { return same(r.layer_index, b); });
  });
}

// All buffers of the layer share the one new mark: two held at 7 and 8 and retired at 9 both go
// back at 9.
void GpuPicture::retire(uint64_t host_frame) {
  if (layer_) {
    Retired r{std::move(*layer_), host_frame, layer_index_, {}};
    for (auto& h : held_) r.buffers.push_back(h.index);
    // The pending buffer was never copied, but it was taken from the table and so must be handed
    // back too.
    if (pending_) r.buffers.push_back(pending_->index);
    retired_.push_back(std::move(r));
    layer_.reset();
  }
  held_.clear();
  pending_.reset();
  lost_.reset();
}

// Call retire or drop_all first when a layer is open: replacing layer_ here would lose its RIDs
// without freeing them. layer_index_ changes even when opening fails.
std::optional<std::string> GpuPicture::open(void* device, d3d12::Luid host, uint32_t index, const kp::LayerDesc& desc,
                                            godot::ShaderMaterial* material) {
  layer_index_ = index;
  auto opened = open_gpu_layer(device, host, desc);
  if (!opened) return opened.error();
  if (material) {
    // The material is set once per layer; later frames only change the pixels inside these
    // textures.
    material->set_shader_parameter("color_tex", godot::Variant(opened->host_color_texture.ptr()));
    material->set_shader_parameter("depth_tex", godot::Variant(opened->host_depth_texture.ptr()));
  }
  layer_.emplace(std::move(*opened));
  return std::nullopt;
}

// Needs an open layer. True means that no mapping was lost, not that a copy ran: without a
// rendering device, or with an index beyond the layer's textures, the buffer is merely held.
bool GpuPicture::hold(kp::LayerBufferTable& table, uint32_t index, uint64_t host_frame) {
  RD* rd = godot::RenderingServer::get_singleton()->get_rendering_device();
  // Held (and handed back at its mark) whatever the copy found.
  held_.push_back(Held{index, host_frame});
  kp::layers::set_release_mark(table, layer_index_, index, host_frame);
  if (!rd || index >= layer_->color_textures.size()) return true;
  const kp::SharedMemory* color = layer_->color_memory[index];
  const kp::SharedMemory* depth = index < layer_->depth_memory.size() ? layer_->depth_memory[index] : nullptr;
  // Both guards are set up before the first copy and live until after the checks below, so a
  // mapping cut short during either copy is noticed. If both broke, lost_ names the depth texture.
  kp::GuardedAccess color_guard(color);
  kp::GuardedAccess depth_guard(depth);
  GpuLayer& l = *layer_;
  engine_gpu::copy_picture(*rd, l.color_objects[index], l.color_textures[index], l.host_color, l.copy_size, l.staging);
  if (index < l.depth_textures.size())
    engine_gpu::copy_picture(*rd, l.depth_objects[index], l.depth_textures[index], l.host_depth, l.copy_size,
                             l.staging);
  if (color_guard.broken()) lost_ = color->name();
  if (depth_guard.broken()) lost_ = depth->name();
  return !lost_;
}

// Shows at most one buffer per call, and none once a mapping is lost, until retire or drop_all
// clears lost_.
std::optional<GpuPicture::Shown> GpuPicture::show(kp::LayerBufferTable& table, uint64_t host_frame,
                                                  uint64_t shown_frame_id) {
  if (!layer_ || lost_) return std::nullopt;
  const uint64_t completed = d3d12::fence_completed_value(layer_->fence.get());
  // Checked after the read, so a value from a fence that was cut short is never used.
  if (const kp::SharedMemory* fence = d3d12::shared_memory_of(layer_->fence.get()); fence && fence->broken()) {
    lost_ = fence->name();
    return std::nullopt;
  }
  // A pending buffer goes first, and no newer one is acquired while it waits. With ready_value 12,
  // a completed value of 11 shows nothing and 12 copies it.
  if (pending_) {
    if (completed < pending_->ready_value) return std::nullopt;
    // Copied out because the reset destroys the value that is still needed below.
    Pending p = *pending_;
    pending_.reset();
    if (!hold(table, p.index, host_frame)) return std::nullopt;
    return Shown{p.frame_id, p.camera_id};
  }
  auto taken = kp::layers::acquire_newest(table, layer_index_, layer_->buffer_count, layer_->generation, shown_frame_id,
                                          completed);
  if (!taken) return std::nullopt;
  return take(table, *taken, host_frame);
}

std::optional<GpuPicture::Shown> GpuPicture::take(kp::LayerBufferTable& table, const kp::layers::Acquired& taken,
                                                  uint64_t host_frame) {
  if (!layer_) return std::nullopt;
  // The fence hasn't reached this buffer's value, so the guest's GPU may still be drawing it;
  // show() tries again on later calls.
  if (!taken.complete) {
    pending_ = Pending{taken.index, taken.frame_id, taken.ready_value, taken.camera_id};
    return std::nullopt;
  }
  if (!hold(table, taken.index, host_frame)) return std::nullopt;
  return Shown{taken.frame_id, taken.camera_id};
}

// Release marks are ignored here; the shared objects still wait in the deferred release list that
// drop_gpu_layer fills.
bool GpuPicture::drop_all(godot::Object* owner) {
  // All of them due, out of the picture: a script may call back into the
  // owner as they go.
  if (layer_) due_.push_back(std::move(*layer_));
  layer_.reset();
  for (auto& r : retired_) due_.push_back(std::move(r.layer));
  retired_.clear();
  held_.clear();
  pending_.reset();
  lost_.reset();
  return drop_due(owner);
}

}  // namespace korvex_godot
