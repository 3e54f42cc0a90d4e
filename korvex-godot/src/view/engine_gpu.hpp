// What a view's guest pictures need of the engine's GPU, which differs by
// platform (one file of src/view/win/ or src/view/posix/, chosen by the
// build): the renderer the platform's shared GPU textures work with, how the
// view takes the engine's device, and how a guest's texture reaches the
// engine texture the composite shader samples.
//
//   Windows: the engine's Direct3D 12 device and command queue; each guest
//            texture wrapped as an engine texture, copied on the GPU into the
//            view's own (texture_copy).
//   Linux:   the engine renders with Vulkan; guests share their pictures
//            through the platform layer's stand-in GPU (named shared-memory
//            pixels), so the device is the stand-in device of this machine's
//            adapter and each picture is uploaded from the guest's mapping
//            into the view's texture (texture_update). The engine's Vulkan
//            handles are not used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "godot/binding.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_godot::engine_gpu {

// The engine's driver name guest pictures need ("d3d12", "vulkan"), and the
// renderer's name as the user reads it ("Direct3D 12", "Vulkan").
std::string_view picture_driver();
std::string_view picture_renderer();

// The engine's device (a reference of the view's own) and its adapter; a
// command queue and a fence of the view's own on the device, signalled after
// every drawn frame: both or neither.
struct Device {
  korvex_platform::d3d12::Interface device;
  korvex_platform::d3d12::Luid luid;
  korvex_platform::d3d12::Interface queue;
  korvex_platform::d3d12::Interface fence;
};

// Takes the device of the engine's RenderingDevice `rd`; or the error text.
// A device without a queue is no failure: its guest buffers go back by frame count.
korvex::Result<Device, std::string> take_device(godot::RenderingDevice& rd);

// The frame numbered `host_frame` was drawn: the device's fence reaches it
// once the GPU has run the frame.
void frame_drawn(const Device& device, uint64_t host_frame);

// A guest's opened texture `native` (already checked against the layer's size
// and format) as the source of the host's copies: the engine texture over it
// where the engine wraps it, an empty RID where the copy reads its pixels
// itself; none when the engine cannot use it.
std::optional<godot::RID> wrap_guest_texture(godot::RenderingDevice& rd, void* native,
                                             godot::RenderingDevice::DataFormat format, uint32_t width,
                                             uint32_t height);

// Copies the picture of the guest's texture `native` (wrapped as `wrapped`)
// into the host texture `to` of `size`; `staging` is the view's own buffer
// for an upload. Runs inside the caller's guarded scope over the texture's
// memory where this process reads it (shared_memory_of).
void copy_picture(godot::RenderingDevice& rd, void* native, godot::RID wrapped, godot::RID to,
                  const godot::Vector3& size, godot::PackedByteArray& staging);

}  // namespace korvex_godot::engine_gpu
