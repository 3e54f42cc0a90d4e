// Linux: guest pictures on the engine's Vulkan renderer. Guests share their
// pictures through the platform's GPU objects, which on Linux are a stand-in
// (pixels and a completed-value counter in named shared memory), so the view
// takes the stand-in device of this machine's adapter, not the engine's, and
// uploads each picture from the guest's mapping into its own engine texture.
// The upload has copied the pixels when texture_update returns; the view's
// fence, on a stand-in queue of its own, passes each frame once it was drawn.
#include "view/engine_gpu.hpp"

#include <cstring>

#include "korvex/platform/gpu/d3d12_device.hpp"

namespace korvex_godot::engine_gpu {

namespace d3d12 = korvex_platform::d3d12;
using RD = godot::RenderingDevice;

namespace {
// Every format a guest texture may have here holds 4 bytes a pixel.
constexpr uint64_t BYTES_PER_PIXEL = 4;
}  // namespace

std::string_view picture_driver() { return "vulkan"; }
std::string_view picture_renderer() { return "Vulkan"; }

korvex::Result<Device, std::string> take_device(RD&) {
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) return korvex::Err(adapter.error().text());
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) return korvex::Err(device.error().text());
  Device taken;
  taken.device = std::move(*device);
  taken.luid = d3d12::adapter_luid(taken.device.get());
  auto queue = d3d12::create_command_queue(taken.device.get());
  auto fence = d3d12::create_fence(taken.device.get());
  if (queue && fence) {
    taken.queue = std::move(*queue);
    taken.fence = std::move(*fence);
  }
  return taken;
}

void frame_drawn(const Device& device, uint64_t host_frame) {
  if (!device.queue) return;
  if (!d3d12::signal_queue(device.queue.get(), device.fence.get(), host_frame)) return;
  // The frame's uploads are done: the queue runs at once.
  d3d12::run_queue(device.queue.get());
}

std::optional<godot::RID> wrap_guest_texture(RD&, void* native, RD::DataFormat, uint32_t width, uint32_t) {
  const auto pixels = d3d12::mapped_pixels(native);
  // Each row the upload reads lies within the texture's row pitch.
  if (!pixels || pixels->row_pitch < uint64_t(width) * BYTES_PER_PIXEL) return std::nullopt;
  return godot::RID();
}

void copy_picture(RD& rd, void* native, godot::RID, godot::RID to, const godot::Vector3& size,
                  godot::PackedByteArray& staging) {
  const auto pixels = d3d12::mapped_pixels(native);
  if (!pixels) return;
  const uint64_t width = uint64_t(size.x), height = uint64_t(size.y);
  const uint64_t row = width * BYTES_PER_PIXEL, pitch = pixels->row_pitch;
  if (uint64_t(staging.size()) != row * height) staging.resize(int64_t(row * height));
  uint8_t* out = staging.ptrw();
  const uint8_t* in = pixels->data;
  if (pitch == row) {
    std::memcpy(out, in, row * height);
  } else {
    for (uint64_t y = 0; y < height; ++y) std::memcpy(out + y * row, in + y * pitch, row);
  }
  (void)rd.texture_update(to, 0, staging);
}

}  // namespace korvex_godot::engine_gpu
