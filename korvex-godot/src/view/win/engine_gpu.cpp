// Windows: guest pictures on the engine's Direct3D 12 renderer. The view takes
// the engine's ID3D12Device and command queue from the RenderingDevice, wraps
// each guest texture as an engine texture and copies it on the GPU into its
// own. No Windows build of the engine is reachable here: this file is built
// by the Windows cross build, not run.
#include "view/engine_gpu.hpp"

#include "korvex/godot/texts.hpp"

namespace korvex_godot::engine_gpu {

namespace d3d12 = korvex_platform::d3d12;
using RD = godot::RenderingDevice;

std::string_view picture_driver() { return "d3d12"; }
std::string_view picture_renderer() { return "Direct3D 12"; }

korvex::Result<Device, std::string> take_device(RD& rd) {
  const uint64_t engine_device = rd.get_driver_resource(RD::DRIVER_RESOURCE_LOGICAL_DEVICE, godot::RID(), 0);
  if (engine_device == 0) return korvex::Err(std::string(texts::NO_DEVICE));
  Device taken;
  taken.device = d3d12::clone_interface(reinterpret_cast<void*>(engine_device));
  // With the engine's command queue, guest buffers go back once the view's own
  // fence, signalled on that queue after each drawn frame, has passed their copy.
  const uint64_t engine_queue = rd.get_driver_resource(RD::DRIVER_RESOURCE_COMMAND_QUEUE, godot::RID(), 0);
  taken.queue = d3d12::clone_interface(reinterpret_cast<void*>(engine_queue));
  if (taken.queue) {
    if (auto fence = d3d12::create_fence(taken.device.get()))
      taken.fence = std::move(*fence);
    else
      taken.queue.reset();
  }
  taken.luid = d3d12::adapter_luid(taken.device.get());
  return taken;
}

void frame_drawn(const Device& device, uint64_t host_frame) {
  // A failed signal only delays the release of guest buffers to a later one.
  if (device.queue) (void)d3d12::signal_queue(device.queue.get(), device.fence.get(), host_frame);
}

std::optional<godot::RID> wrap_guest_texture(RD& rd, void* native, RD::DataFormat format, uint32_t width,
                                             uint32_t height) {
  godot::RID rid = rd.texture_create_from_extension(RD::TEXTURE_TYPE_2D, format, RD::TEXTURE_SAMPLES_1,
                                                    RD::TEXTURE_USAGE_CAN_COPY_FROM_BIT,
                                                    reinterpret_cast<uint64_t>(native), width, height, 1, 1, 1);
  if (!rid.is_valid()) return std::nullopt;
  return rid;
}

void copy_picture(RD& rd, void*, godot::RID wrapped, godot::RID to, const godot::Vector3& size,
                  godot::PackedByteArray&) {
  const godot::Vector3 origin(0, 0, 0);
  (void)rd.texture_copy(wrapped, to, origin, origin, size, 0, 0, 0, 0);
}

}  // namespace korvex_godot::engine_gpu
