#include "gpu_layer.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "cpu_layer.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_win::d3d12;
using RD = godot::RenderingDevice;

namespace {

constexpr float kFarDepth = 1.0e9f;
constexpr uint64_t kHostTextureUsage = RD::TEXTURE_USAGE_SAMPLING_BIT | RD::TEXTURE_USAGE_CAN_UPDATE_BIT |
                                       RD::TEXTURE_USAGE_CAN_COPY_FROM_BIT | RD::TEXTURE_USAGE_CAN_COPY_TO_BIT;
static_assert(kHostTextureUsage == 449);

// Shared objects of dropped layers, kept until the engine has surely drawn
// past every frame that used them.
struct DeferredRelease {
  std::vector<d3d12::Interface> resources;
  d3d12::Interface fence;
  uint64_t frames_drawn;
};
std::mutex deferred_lock;
std::vector<DeferredRelease>& deferred_releases() {
  static auto* list = new std::vector<DeferredRelease>;
  return *list;
}

std::optional<RD::DataFormat> color_format(uint32_t dxgi) {
  if (dxgi == 28) return RD::DATA_FORMAT_R8G8B8A8_UNORM;
  if (dxgi == 87) return RD::DATA_FORMAT_B8G8R8A8_UNORM;
  return std::nullopt;
}

godot::RID create_host_texture(RD* device, RD::DataFormat format, uint32_t width, uint32_t height) {
  godot::Ref<godot::RDTextureFormat> description = godot::Ref<godot::RDTextureFormat>::make();
  description->set_format(format);
  description->set_width(width);
  description->set_height(height);
  description->set_usage_bits(kHostTextureUsage);
  return device->texture_create(description, godot::Ref<godot::RDTextureView>::make());
}

void free_textures(GpuLayer& layer) {
  RD* device = godot::RenderingServer::get_singleton()->get_rendering_device();
  if (!device) return;
  for (auto rid : layer.color_textures) device->free_rid(rid);
  for (auto rid : layer.depth_textures) device->free_rid(rid);
  if (layer.host_color.id) device->free_rid(layer.host_color);
  if (layer.host_depth.id) device->free_rid(layer.host_depth);
  layer.color_textures.clear();
  layer.depth_textures.clear();
  layer.host_color = godot::RID();
  layer.host_depth = godot::RID();
}

}  // namespace

korvex::Result<GpuLayer, std::string> open_gpu_layer(void* device, d3d12::Luid host, const kp::LayerDesc& desc) {
  const d3d12::Luid guest{desc.adapter_luid_low, desc.adapter_luid_high};
  if (guest != host) return korvex::Err(texts::different_adapter(d3d12::luid_text(guest), d3d12::luid_text(host)));
  auto color = color_format(desc.color_format);
  if (!color || (desc.depth_format != 0 && desc.depth_format != 41))
    return korvex::Err(texts::unsupported_formats(desc.color_format, desc.depth_format));
  const std::string name = kp::names::read_fixed(desc.name);
  GpuLayer layer;
  layer.buffer_count = kp::layers::usable_buffers(desc.buffer_count);
  layer.generation = desc.generation;
  layer.copy_size = godot::Vector3(float(desc.width), float(desc.height), 1.0f);
  RD* rd = godot::RenderingServer::get_singleton()->get_rendering_device();
  if (!rd) return korvex::Err(std::string(texts::kNoRenderingDeviceShort));
  // Engine textures made before a failure are freed with the attempt.
  auto fail = [&](std::string text) {
    free_textures(layer);
    return korvex::Result<GpuLayer, std::string>(korvex::Err(std::move(text)));
  };
  auto open_texture = [&](const std::string& texture_name, RD::DataFormat format,
                          uint32_t dxgi) -> std::optional<std::string> {
    auto opened = d3d12::open_shared_resource(device, texture_name);
    if (!opened) return texts::opening(texture_name, opened.error().text());
    void* native = opened->get();
    layer.resources.push_back(std::move(*opened));
    // The engine takes the size and format it is told; every copy of the layer
    // reads that size, so it must be the texture's own.
    const d3d12::TextureShape shape = d3d12::texture_shape(native);
    if (!shape.plain_2d || shape.width != desc.width || shape.height != desc.height ||
        !d3d12::format_holds(shape.format, dxgi))
      return texts::godot_could_not_use(texture_name);
    godot::RID rid = rd->texture_create_from_extension(RD::TEXTURE_TYPE_2D, format, RD::TEXTURE_SAMPLES_1,
                                                       RD::TEXTURE_USAGE_CAN_COPY_FROM_BIT,
                                                       reinterpret_cast<uint64_t>(native), desc.width, desc.height,
                                                       1, 1, 1);
    if (rid.id == 0) return texts::godot_could_not_use(texture_name);
    (format == RD::DATA_FORMAT_R32_SFLOAT ? layer.depth_textures : layer.color_textures).push_back(rid);
    return std::nullopt;
  };
  for (uint32_t i = 0; i < layer.buffer_count; ++i) {
    if (auto error = open_texture(d3d12::layer_color_name(name, i), *color, desc.color_format)) return fail(*error);
    if (desc.depth_format == 41)
      if (auto error = open_texture(d3d12::layer_depth_name(name, i), RD::DATA_FORMAT_R32_SFLOAT, 41))
        return fail(*error);
  }
  // The host textures take their size from the guest's textures checked above:
  // a layer without any gives the engine nothing to size them by.
  if (layer.buffer_count == 0) return fail(std::string(texts::kNoHostTextures));
  layer.host_color = create_host_texture(rd, *color, desc.width, desc.height);
  layer.host_depth = create_host_texture(rd, RD::DATA_FORMAT_R32_SFLOAT, desc.width, desc.height);
  if (layer.host_color.id == 0 || layer.host_depth.id == 0) return fail(std::string(texts::kNoHostTextures));
  layer.host_color_texture = godot::Ref<godot::Texture2DRD>::make();
  layer.host_color_texture->set_texture_rd_rid(layer.host_color);
  layer.host_depth_texture = godot::Ref<godot::Texture2DRD>::make();
  layer.host_depth_texture->set_texture_rd_rid(layer.host_depth);
  if (desc.depth_format == 0) {
    std::vector<uint8_t> far(uint64_t(desc.width) * desc.height * sizeof(float));
    for (size_t at = 0; at < far.size(); at += sizeof(float)) std::memcpy(&far[at], &kFarDepth, sizeof(float));
    rd->texture_update(layer.host_depth, 0, far);
  }
  auto fence = d3d12::open_shared_fence(device, d3d12::layer_fence_name(name));
  if (!fence) return fail(texts::opening_fence(fence.error().text()));
  layer.fence = std::move(*fence);
  return layer;
}

void drop_gpu_layer(GpuLayer& layer) {
  {
    std::lock_guard lock(deferred_lock);
    deferred_releases().push_back(DeferredRelease{std::move(layer.resources), std::move(layer.fence),
                                                  godot::Engine::get_singleton()->get_frames_drawn()});
  }
  layer.resources.clear();
  if (layer.host_color_texture.is_valid()) layer.host_color_texture->set_texture_rd_rid(godot::RID());
  if (layer.host_depth_texture.is_valid()) layer.host_depth_texture->set_texture_rd_rid(godot::RID());
  layer.host_color_texture = godot::Ref<godot::Texture2DRD>();
  layer.host_depth_texture = godot::Ref<godot::Texture2DRD>();
  free_textures(layer);
}

void defer_release(d3d12::Interface fence) {
  if (!fence) return;
  std::lock_guard lock(deferred_lock);
  deferred_releases().push_back(
      DeferredRelease{{}, std::move(fence), godot::Engine::get_singleton()->get_frames_drawn()});
}

void prune_deferred_releases() {
  const uint64_t drawn = godot::Engine::get_singleton()->get_frames_drawn();
  std::vector<DeferredRelease> due;
  {
    std::lock_guard lock(deferred_lock);
    auto& list = deferred_releases();
    auto keep = std::stable_partition(list.begin(), list.end(),
                                      [&](const DeferredRelease& e) { return e.frames_drawn + 4 > drawn; });
    std::move(keep, list.end(), std::back_inserter(due));
    list.erase(keep, list.end());
  }
  // `due` lets go of the shared objects here, outside the lock.
}

size_t deferred_release_count() {
  std::lock_guard lock(deferred_lock);
  return deferred_releases().size();
}

void GpuPicture::release(kp::LayerBufferTable& table, uint64_t completed_frame) {
  std::erase_if(held_, [&](const Held& h) {
    if (h.release_mark > completed_frame) return false;
    kp::layers::release_buffer(table, layer_index_, h.index);
    return true;
  });
  for (size_t at = 0; at < retired_.size();) {
    Retired& r = retired_[at];
    if (r.release_mark > completed_frame) {
      ++at;
      continue;
    }
    for (uint32_t index : r.buffers)
      if (!taken_again(r.layer_index, index, at + 1)) kp::layers::release_buffer(table, r.layer_index, index);
    drop_gpu_layer(r.layer);
    retired_.erase(retired_.begin() + ptrdiff_t(at));
  }
}

bool GpuPicture::taken_again(uint32_t layer_index, uint32_t index, size_t newer) const {
  const auto same = [&](uint32_t buffers_layer, uint32_t buffer) {
    return buffers_layer == layer_index && buffer == index;
  };
  if (layer_) {
    if (std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return same(layer_index_, h.index); }))
      return true;
    if (pending_ && same(layer_index_, pending_->index)) return true;
  }
  return std::any_of(retired_.begin() + ptrdiff_t(newer), retired_.end(), [&](const Retired& r) {
    return std::any_of(r.buffers.begin(), r.buffers.end(), [&](uint32_t b) { return same(r.layer_index, b); });
  });
}

void GpuPicture::retire(uint64_t host_frame) {
  if (layer_) {
    Retired r{std::move(*layer_), host_frame, layer_index_, {}};
    for (auto& h : held_) r.buffers.push_back(h.index);
    if (pending_) r.buffers.push_back(pending_->index);
    retired_.push_back(std::move(r));
    layer_.reset();
  }
  held_.clear();
  pending_.reset();
}

std::optional<std::string> GpuPicture::open(void* device, d3d12::Luid host, uint32_t index,
                                            const kp::LayerDesc& desc, godot::ShaderMaterial* material,
                                            std::string_view game_id) {
  layer_index_ = index;
  auto opened = open_gpu_layer(device, host, desc);
  if (!opened) return opened.error();
  godot::UtilityFunctions::print(godot::String(
      texts::opened_layer(game_id, desc.generation, opened->buffer_count, desc.width, desc.height)));
  if (material) {
    material->set_shader_parameter("color_tex", godot::Variant(opened->host_color_texture.ptr()));
    material->set_shader_parameter("depth_tex", godot::Variant(opened->host_depth_texture.ptr()));
  }
  layer_.emplace(std::move(*opened));
  return std::nullopt;
}

void GpuPicture::hold(kp::LayerBufferTable& table, uint32_t index, uint64_t host_frame) {
  RD* rd = godot::RenderingServer::get_singleton()->get_rendering_device();
  if (rd && index < layer_->color_textures.size()) {
    const godot::Vector3 origin(0, 0, 0);
    (void)rd->texture_copy(layer_->color_textures[index], layer_->host_color, origin, origin, layer_->copy_size, 0,
                           0, 0, 0);
    if (index < layer_->depth_textures.size())
      (void)rd->texture_copy(layer_->depth_textures[index], layer_->host_depth, origin, origin, layer_->copy_size, 0,
                             0, 0, 0);
  }
  held_.push_back(Held{index, host_frame});
  kp::layers::set_release_mark(table, layer_index_, index, host_frame);
}

std::optional<GpuPicture::Shown> GpuPicture::show(kp::LayerBufferTable& table, uint64_t host_frame, uint64_t shown_frame_id) {
  if (!layer_) return std::nullopt;
  const uint64_t completed = d3d12::fence_completed_value(layer_->fence.get());
  if (pending_) {
    if (completed < pending_->ready_value) return std::nullopt;
    Pending p = *pending_;
    pending_.reset();
    hold(table, p.index, host_frame);
    return Shown{p.frame_id, p.camera_id};
  }
  auto taken = kp::layers::acquire_newest(table, layer_index_, layer_->buffer_count, layer_->generation,
                                          shown_frame_id, completed);
  if (!taken) return std::nullopt;
  return take(table, *taken, host_frame);
}

std::optional<GpuPicture::Shown> GpuPicture::take(kp::LayerBufferTable& table, const kp::layers::Acquired& taken,
                                                  uint64_t host_frame) {
  if (!layer_) return std::nullopt;
  if (!taken.complete) {
    pending_ = Pending{taken.index, taken.frame_id, taken.ready_value, taken.camera_id};
    return std::nullopt;
  }
  hold(table, taken.index, host_frame);
  return Shown{taken.frame_id, taken.camera_id};
}

void GpuPicture::drop_all() {
  if (layer_) drop_gpu_layer(*layer_);
  layer_.reset();
  for (auto& r : retired_) drop_gpu_layer(r.layer);
  retired_.clear();
  held_.clear();
  pending_.reset();
}

}  // namespace korvex_godot
