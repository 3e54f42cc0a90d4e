// Opening a GPU layer on the engine's device, dropping it, and the deferred
// release list of the shared objects behind dropped layers.
#include "gpu_layer.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "cpu_layer.hpp"
#include "engine_gpu.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;
using RD = godot::RenderingDevice;

namespace {

// Written to every texel of the host depth texture when the guest shares no depth.
constexpr float FAR_DEPTH = 1.0e9f;
// Sampling serves the material that shows the picture, update serves the far fill and uploads, and
// copy-to serves copies made on the GPU. The sum pinned below is 1 + 64 + 128 + 256 = 449.
constexpr uint64_t HOST_TEXTURE_USAGE = RD::TEXTURE_USAGE_SAMPLING_BIT | RD::TEXTURE_USAGE_CAN_UPDATE_BIT |
                                        RD::TEXTURE_USAGE_CAN_COPY_FROM_BIT | RD::TEXTURE_USAGE_CAN_COPY_TO_BIT;
static_assert(HOST_TEXTURE_USAGE == 449);

// Shared objects of dropped layers, kept until the engine has surely drawn
// past every frame that used them.
struct DeferredRelease {
  // Empty for an entry that only carries a view's own fence (defer_release).
  std::vector<d3d12::Interface> resources;
  d3d12::Interface fence;
  // The engine's count when the entry was queued; prune_deferred_releases measures the entry's age
  // from it.
  uint64_t frames_drawn;
};
std::mutex deferred_lock;

// The engine counts its drawn frames in a 32-bit integer.
uint64_t frames_drawn() { return uint64_t(godot::Engine::get_singleton()->get_frames_drawn()); }

// The list is allocated once and never deleted, so no static destructor releases leftover GPU
// objects while the process exits. Callers hold deferred_lock for as long as they use the
// reference.
std::vector<DeferredRelease>& deferred_releases() {
  static auto* list = new std::vector<DeferredRelease>;
  return *list;
}

// An empty result makes open_gpu_layer refuse the layer before it opens anything.
std::optional<RD::DataFormat> color_format(uint32_t dxgi) {
  if (dxgi == 28) return RD::DATA_FORMAT_R8G8B8A8_UNORM;
  if (dxgi == 87) return RD::DATA_FORMAT_B8G8R8A8_UNORM;
  return std::nullopt;
}

// Gives an invalid RID when the engine can't create the texture, which the caller has to check.
// The caller also owns the result, since a RID frees nothing by itself.
godot::RID create_host_texture(RD* device, RD::DataFormat format, uint32_t width, uint32_t height) {
  godot::Ref<godot::RDTextureFormat> description = godot::Ref<godot::RDTextureFormat>::make();
  description->set_format(format);
  description->set_width(width);
  description->set_height(height);
  description->set_usage_bits(HOST_TEXTURE_USAGE);
  return device->texture_create(description, godot::Ref<godot::RDTextureView>::make());
}

// Serves both a failed open and a drop, so it must cope with a half-filled layer: RIDs that were
// never made, or are empty because the copy reads the pixels itself, are skipped. It leaves
// layer.resources alone, because the shared objects have to outlast the engine textures over them.
// The object and memory pointers are cleared here as they own nothing and would dangle once the
// resources go.
void free_textures(GpuLayer& layer) {
  RD* device = godot::RenderingServer::get_singleton()->get_rendering_device();
  if (!device) return;
  for (auto rid : layer.color_textures)
    if (rid.is_valid()) device->free_rid(rid);
  for (auto rid : layer.depth_textures)
    if (rid.is_valid()) device->free_rid(rid);
  if (layer.host_color.is_valid()) device->free_rid(layer.host_color);
  if (layer.host_depth.is_valid()) device->free_rid(layer.host_depth);
  layer.color_textures.clear();
  layer.depth_textures.clear();
  layer.color_objects.clear();
  layer.depth_objects.clear();
  layer.color_memory.clear();
  layer.depth_memory.clear();
  layer.host_color = godot::RID();
  layer.host_depth = godot::RID();
}

}  // namespace

// Checks what the description alone can tell, then opens the guest's textures, creates the host
// textures and opens the fence last. From the first opened texture on, each failure leaves through
// `fail`, so that no engine texture leaks.
korvex::Result<GpuLayer, std::string> open_gpu_layer(void* device, d3d12::Luid host, const kp::LayerDesc& desc) {
  const d3d12::Luid guest{desc.adapter_luid_low, desc.adapter_luid_high};
  // A shared texture can only be opened on the adapter it was created on, so this is caught here
  // with a text the user can act on.
  if (guest != host) return korvex::Err(texts::different_adapter(d3d12::luid_text(guest), d3d12::luid_text(host)));
  auto color = color_format(desc.color_format);
  // Depth is optional: 0 means the layer has none, and 41 is the one depth format taken.
  if (!color || (desc.depth_format != 0 && desc.depth_format != 41))
    return korvex::Err(texts::unsupported_formats(desc.color_format, desc.depth_format));
  const std::string name = kp::names::read_fixed(desc.name);
  GpuLayer layer;
  layer.buffer_count = kp::layers::usable_buffers(desc.buffer_count);
  layer.generation = desc.generation;
  layer.copy_size = godot::Vector3(float(desc.width), float(desc.height), 1.0f);
  RD* rd = godot::RenderingServer::get_singleton()->get_rendering_device();
  if (!rd) return korvex::Err(std::string(texts::NO_RENDERING_DEVICE_SHORT));
  // Engine textures made before a failure are freed with the attempt.
  auto fail = [&](std::string text) {
    // Only the RIDs need freeing by hand; the shared objects already opened go with the local
    // `layer`.
    free_textures(layer);
    return korvex::Result<GpuLayer, std::string>(korvex::Err(std::move(text)));
  };
  // Opens one shared texture, checks it and files it under colour or depth; returns the error
  // text, or nothing on success.
  auto open_texture = [&](const std::string& texture_name, RD::DataFormat format,
                          uint32_t dxgi) -> std::optional<std::string> {
    auto opened = d3d12::open_shared_resource(device, texture_name);
    if (!opened) return texts::opening(texture_name, opened.error().text());
    void* native = opened->get();
    // The layer takes ownership before the checks, and `native` stays usable because the move
    // hands over the reference without changing the object it points to.
    layer.resources.push_back(std::move(*opened));
    // The engine takes the size and format it is told; every copy of the layer
    // reads that size, so it must be the texture's own.
    const d3d12::TextureShape shape = d3d12::texture_shape(native);
    if (!shape.plain_2d || shape.width != desc.width || shape.height != desc.height ||
        !d3d12::format_holds(shape.format, dxgi))
      return texts::godot_could_not_use(texture_name);
    std::optional<godot::RID> rid = engine_gpu::wrap_guest_texture(*rd, native, format, desc.width, desc.height);
    if (!rid) return texts::godot_could_not_use(texture_name);
    // The format is enough to tell the two apart, since color_format never yields R32_SFLOAT. The
    // three lists grow together, so one buffer index fits all of them.
    const bool depth = format == RD::DATA_FORMAT_R32_SFLOAT;
    (depth ? layer.depth_textures : layer.color_textures).push_back(*rid);
    (depth ? layer.depth_objects : layer.color_objects).push_back(native);
    (depth ? layer.depth_memory : layer.color_memory).push_back(d3d12::shared_memory_of(native));
    return std::nullopt;
  };
  // With two buffers and depth the order is colour 0, depth 0, colour 1, depth 1. A failure ends
  // the loop, so no list of an opened layer has a gap.
  for (uint32_t i = 0; i < layer.buffer_count; ++i) {
    if (auto error = open_texture(d3d12::layer_color_name(name, i), *color, desc.color_format)) return fail(*error);
    if (desc.depth_format == 41)
      if (auto error = open_texture(d3d12::layer_depth_name(name, i), RD::DATA_FORMAT_R32_SFLOAT, 41))
        return fail(*error);
  }
  // The host textures take their size from the guest's textures checked above:
  // a layer without any gives the engine nothing to size them by.
  if (layer.buffer_count == 0) return fail(std::string(texts::NO_HOST_TEXTURES));
  // The host colour texture takes the guest's own format, so the picture is copied without
  // conversion.
  layer.host_color = create_host_texture(rd, *color, desc.width, desc.height);
  layer.host_depth = create_host_texture(rd, RD::DATA_FORMAT_R32_SFLOAT, desc.width, desc.height);
  if (!layer.host_color.is_valid() || !layer.host_depth.is_valid()) return fail(std::string(texts::NO_HOST_TEXTURES));
  layer.host_color_texture = godot::Ref<godot::Texture2DRD>::make();
  layer.host_color_texture->set_texture_rd_rid(layer.host_color);
  layer.host_depth_texture = godot::Ref<godot::Texture2DRD>::make();
  layer.host_depth_texture->set_texture_rd_rid(layer.host_depth);
  // The host depth texture is filled once here, because GpuPicture::hold copies no depth for such
  // a layer. The size is widened to 64 bits before multiplying; a 64x32 layer needs 64 * 32 * 4 =
  // 8192 bytes.
  if (desc.depth_format == 0) {
    godot::PackedByteArray far;
    far.resize(int64_t(uint64_t(desc.width) * desc.height * sizeof(float)));
    uint8_t* bytes = far.ptrw();
    for (int64_t at = 0; at < far.size(); at += int64_t(sizeof(float)))
      std::memcpy(bytes + at, &FAR_DEPTH, sizeof(float));
    rd->texture_update(layer.host_depth, 0, far);
  }
  auto fence = d3d12::open_shared_fence(device, d3d12::layer_fence_name(name));
  if (!fence) return fail(texts::opening_fence(fence.error().text()));
  layer.fence = std::move(*fence);
  return layer;
}

bool drop_gpu_layer(GpuLayer& layer, godot::Object* owner) {
  {
    std::lock_guard lock(deferred_lock);
    // The shared objects are queued before anything else, so they stay alive while the engine
    // textures over them are freed below.
    deferred_releases().push_back(DeferredRelease{std::move(layer.resources), std::move(layer.fence), frames_drawn()});
  }
  layer.resources.clear();
  // Held in locals, so both textures outlive whatever a script does during the call out.
  const godot::Ref<godot::Texture2DRD> color = std::move(layer.host_color_texture);
  const godot::Ref<godot::Texture2DRD> depth = std::move(layer.host_depth_texture);
  // Emptied before the engine textures go, the owner's call out or not (it
  // doesn't run once the owner is gone).
  bool emptied = false;
  const auto empty = [&] {
    if (color.is_valid()) color->set_texture_rd_rid(godot::RID());
    if (depth.is_valid()) depth->set_texture_rd_rid(godot::RID());
    emptied = true;
  };
  // Emptying the textures emits `changed`, which may run game code, so it happens after
  // deferred_lock has been let go.
  const bool lives = godot::call_out(owner, empty);
  if (!emptied) empty();
  // Comes after the emptying, so neither Texture2DRD still refers to a RID that is being freed.
  free_textures(layer);
  return lives;
}

// Queues the fence with no textures beside it; an empty fence adds no entry.
void defer_release(d3d12::Interface fence) {
  if (!fence) return;
  std::lock_guard lock(deferred_lock);
  deferred_releases().push_back(DeferredRelease{{}, std::move(fence), frames_drawn()});
}

void prune_deferred_releases() {
  const uint64_t drawn = frames_drawn();
  std::vector<DeferredRelease> due;
  {
    std::lock_guard lock(deferred_lock);
    auto& list = deferred_releases();
    // An entry queued at frame 100 is kept at 103 (104 > 103) and due at 104. The entries to keep
    // move to the front in their old order.
    auto keep = std::stable_partition(list.begin(), list.end(),
                                      [&](const DeferredRelease& e) { return e.frames_drawn + 4 > drawn; });
    std::move(keep, list.end(), std::back_inserter(due));
    list.erase(keep, list.end());
  }
  // `due` lets go of the shared objects here, outside the lock.
}

// Entries already due still count until the next prune takes them out.
size_t deferred_release_count() {
  std::lock_guard lock(deferred_lock);
  return deferred_releases().size();
}

}  // namespace korvex_godot
