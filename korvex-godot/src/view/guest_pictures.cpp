// The guest's pictures in a view, frame by frame: buffers handed back, the
// layer set followed, the newest pictures shown, broken layers dropped, and
// the layers' nodes shown or hidden once the frame's work is done.
#include "guest_pictures.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "godot/engine.hpp"
#include "korvex/godot/texts.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;

GuestPictures::~GuestPictures() {
  defer_release(std::move(device_.fence));
  device_.queue.reset();
  device_.device.reset();
}

void GuestPictures::adopt(Device device, godot::ObjectID layer_node, godot::Ref<godot::ShaderMaterial> material) {
  device_ = std::move(device);
  layer_node_ = layer_node;
  layer_material_ = std::move(material);
}

// ---- Once per engine frame ----

void GuestPictures::begin_frame(korvex_host::GuestLink& link) {
  ++host_frame_;
  const uint64_t completed = completed_frame();
  (void)link.with_layer_buffers([&](kp::LayerBufferTable& table) { gpu_.release(table, completed); });
}

void GuestPictures::show(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale, bool screen,
                         uint64_t camera_id) {
  update_layers(link, view, depth_scale);
  show_gpu_layer(link, screen, camera_id);
  show_cpu_layers(link, screen);
}

void GuestPictures::update_layers(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale) {
  const uint64_t seq = link.layer_set_sequence();
  if (seq == layer_set_seq_) return;
  layer_set_seq_ = seq;
  auto set = link.read_layer_set();
  if (!set) return;
  gpu_.retire(host_frame_);
  shown_frame_id_ = 0;
  hide_layer_node();
  std::optional<uint32_t> gpu_slot;
  for (uint32_t i = 0; i < kp::MAX_LAYERS && !gpu_slot; ++i)
    if (is_gpu_layer(set->layers[i])) gpu_slot = i;
  update_cpu_layer_set(cpu_layers_, *set, view, depth_scale, link.log(), link.game_id());
  if (!gpu_slot) return;
  const kp::LayerDesc& desc = set->layers[*gpu_slot];
  if (auto error = gpu_.open(device_.device.get(), device_.luid, *gpu_slot, desc, layer_material_.ptr())) {
    link.set_status(texts::cant_show(link.game_id(), *error));
    link.log().error(texts::line(*error));
    return;
  }
  link.log().print(
      texts::opened_layer(link.game_id(), desc.generation, gpu_.layer()->buffer_count, desc.width, desc.height));
}

void GuestPictures::show_gpu_layer(korvex_host::GuestLink& link, bool screen, uint64_t camera_id) {
  std::optional<GpuPicture::Shown> shown;
  if (!link.with_layer_buffers(
          [&](kp::LayerBufferTable& table) { shown = gpu_.show(table, host_frame_, shown_frame_id_); }))
    return;
  if (gpu_.lost_mapping()) {
    // The guest cut a texture or the fence short: the layer shows nothing more.
    const std::string lost = *gpu_.lost_mapping();
    gpu_.retire(host_frame_);
    hide_layer_node();
    link.mapping_shrank(lost);
    return;
  }
  if (!shown) return;
  shown_frame_id_ = shown->frame_id;
  shown_camera_id_ = shown->camera_id;
  ++frames_shown_;
  frame_rate_.shown(link.clock().now());
  if (shown->camera_id != 0) {
    camera_lag_sum_ += camera_id > shown->camera_id ? camera_id - shown->camera_id : 0;
    ++camera_lag_count_;
  }
  auto* node = godot::Object_cast<godot::Node3D>(godot::ObjectDB::get_instance(layer_node_));
  if (node && !screen && !layer_wanted_visible_.value_or(node->is_visible())) layer_wanted_visible_ = true;
  if (frames_shown_ == 1) link.set_status(texts::showing(link.game_id()));
}

void GuestPictures::show_cpu_layers(korvex_host::GuestLink& link, bool screen) {
  const uint64_t before = frames_shown_;
  std::vector<std::string> lost;
  if (!link.with_layer_buffers([&](kp::LayerBufferTable& table) {
        for (auto& layer : cpu_layers_) {
          switch (layer.update(table)) {
            case CpuLayer::Update::none: break;
            case CpuLayer::Update::shown:
              ++frames_shown_;
              if (screen) layer.hide();
              break;
            case CpuLayer::Update::lost: lost.push_back(layer.mapping_name()); break;
          }
        }
      }))
    return;
  if (before == 0 && frames_shown_ > 0) link.set_status(texts::showing(link.game_id()));
  // Layers whose mapping the guest cut short go, each with one line.
  std::erase_if(cpu_layers_, [&](CpuLayer& layer) {
    if (std::find(lost.begin(), lost.end(), layer.mapping_name()) == lost.end()) return false;
    layer.drop();
    return true;
  });
  for (const std::string& name : lost) link.mapping_shrank(name);
}

void GuestPictures::drawn() { engine_gpu::frame_drawn(device_, host_frame_); }

// ---- The guest's stop and the view's leaving ----

void GuestPictures::hide_layer_node() { layer_wanted_visible_ = false; }

void GuestPictures::hide() {
  hide_layer_node();
  for (auto& layer : cpu_layers_) layer.hide();
}

bool GuestPictures::show_as_wanted(godot::Object* view) {
  if (layer_wanted_visible_) {
    const bool on = *std::exchange(layer_wanted_visible_, std::nullopt);
    if (auto* node = godot::Object_cast<godot::Node3D>(godot::ObjectDB::get_instance(layer_node_)))
      if (!godot::call_out(view, [&] { node->set_visible(on); })) return false;
  }
  // By index: a script may take the view out of the tree meanwhile, which
  // drops every layer.
  for (size_t i = 0; i < cpu_layers_.size(); ++i)
    if (!cpu_layers_[i].show_as_wanted(view)) return false;
  return true;
}

void GuestPictures::drop() {
  for (auto& layer : cpu_layers_) layer.drop();
  cpu_layers_.clear();
  layer_wanted_visible_.reset();
  gpu_.drop_all();
}

// ---- Read back ----

uint64_t GuestPictures::completed_frame() const {
  if (device_.fence) return korvex_platform::d3d12::fence_completed_value(device_.fence.get());
  // Without the engine's command queue a copy is surely done three frames on.
  return host_frame_ >= 3 ? host_frame_ - 3 : 0;
}

GuestPictures::Stats GuestPictures::stats(bool open) const {
  Stats s;
  s.frames_shown = frames_shown_;
  s.shown_frame_id = shown_frame_id_;
  s.shown_camera_id = shown_camera_id_;
  s.guest_fps = frame_rate_.guest_fps();
  s.camera_lag_frames = camera_lag_count_ == 0 ? 0.0 : double(camera_lag_sum_) / double(camera_lag_count_);
  s.camera_lag_sum = camera_lag_sum_;
  s.camera_lag_count = camera_lag_count_;
  s.gpu_fence = open && bool(device_.fence);
  s.buffers_held = gpu_.held_count();
  for (auto& layer : cpu_layers_) s.cpu_layer_frames += layer.frames();
  s.host_frame = host_frame_;
  s.gpu_done_frame = open ? completed_frame() : 0;
  return s;
}

godot::Texture2D* GuestPictures::screen_texture() const {
  if (const GpuLayer* layer = gpu_.layer()) return layer->host_color_texture.ptr();
  for (auto& layer : cpu_layers_)
    if (auto* texture = layer.texture()) return texture;
  return nullptr;
}

godot::Ref<godot::Image> GuestPictures::depth_image() const {
  const GpuLayer* layer = gpu_.layer();
  godot::RenderingDevice* device = godot::RenderingServer::get_singleton()->get_rendering_device();
  if (!layer || !device) return {};
  return godot::Image::create_from_data(int64_t(layer->copy_size.x), int64_t(layer->copy_size.y), false,
                                        godot::Image::FORMAT_RF, device->texture_get_data(layer->host_depth, 0));
}

}  // namespace korvex_godot
