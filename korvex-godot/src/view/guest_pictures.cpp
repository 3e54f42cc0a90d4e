// The guest's pictures in a view, frame by frame: buffers handed back, the
// layer set followed, the newest pictures shown, broken layers dropped, and
// the layers' nodes shown or hidden once the frame's work is done; what may
// run the game's scripts a call out on the view's behalf, outside the link's
// calls.
#include "guest_pictures.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "call_outs.hpp"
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

bool GuestPictures::begin_frame(korvex_host::GuestLink& link, godot::Object* view) {
  ++host_frame_;
  const uint64_t completed = completed_frame();
  (void)link.with_layer_buffers([&](kp::LayerBufferTable& table) { gpu_.release(table, completed); });
  return gpu_.drop_due(view);
}

bool GuestPictures::show(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale, bool screen,
                         uint64_t camera_id) {
  const uint64_t mine = drops_;
  if (!update_layers(link, view, depth_scale)) return false;
  if (!stands(mine)) return true;
  show_gpu_layer(link, screen, camera_id);
  return show_cpu_layers(link, view, screen);
}

bool GuestPictures::update_layers(korvex_host::GuestLink& link, godot::Node3D* view, float depth_scale) {
  const uint64_t seq = link.layer_set_sequence();
  if (seq == layer_set_seq_) return true;
  layer_set_seq_ = seq;
  auto set = link.read_layer_set();
  if (!set) return true;
  gpu_.retire(host_frame_);
  shown_frame_id_ = 0;
  hide_layer_node();
  std::optional<uint32_t> gpu_slot;
  for (uint32_t i = 0; i < kp::MAX_LAYERS && !gpu_slot; ++i)
    if (is_gpu_layer(set->layers[i])) gpu_slot = i;
  const uint64_t mine = drops_;
  if (!update_cpu_layer_set(cpu_layers_, *set, view, depth_scale, link.log(), link.game_id(),
                            [&] { return stands(mine); }))
    return false;
  if (!stands(mine) || !gpu_slot) return true;
  const kp::LayerDesc& desc = set->layers[*gpu_slot];
  if (auto error = gpu_.open(device_.device.get(), device_.luid, *gpu_slot, desc, layer_material_.ptr())) {
    link.set_status(texts::cant_show(link.game_id(), *error));
    link.log().error(texts::line(*error));
    return true;
  }
  link.log().print(
      texts::opened_layer(link.game_id(), desc.generation, gpu_.layer()->buffer_count, desc.width, desc.height));
  return true;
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
  auto* node = live_node<godot::Node3D>(layer_node_);
  if (node && !screen && !layer_wanted_visible_.value_or(node->is_visible())) layer_wanted_visible_ = true;
  if (frames_shown_ == 1) link.set_status(texts::showing(link.game_id()));
}

bool GuestPictures::show_cpu_layers(korvex_host::GuestLink& link, godot::Object* view, bool screen) {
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
    return true;
  if (before == 0 && frames_shown_ > 0) link.set_status(texts::showing(link.game_id()));
  // Layers whose mapping the guest cut short leave the list, then go, each
  // with one line.
  std::vector<CpuLayer> gone;
  std::erase_if(cpu_layers_, [&](CpuLayer& layer) {
    if (std::find(lost.begin(), lost.end(), layer.mapping_name()) == lost.end()) return false;
    gone.push_back(std::move(layer));
    return true;
  });
  // The pictures copied go to the textures; by index: a script may drop
  // every layer meanwhile (the view leaving the tree), which ends the step.
  const uint64_t mine = drops_;
  for (size_t i = 0; i < cpu_layers_.size() && stands(mine); ++i)
    if (!cpu_layers_[i].upload(view)) return false;
  bool lives = true;
  for (CpuLayer& layer : gone) lives = layer.drop(view) && lives;
  if (!lives) return false;
  for (const std::string& name : lost) link.mapping_shrank(name);
  return true;
}

void GuestPictures::drawn() { engine_gpu::frame_drawn(device_, host_frame_); }

// ---- The guest's stop and the view's leaving ----

void GuestPictures::hide_layer_node() { layer_wanted_visible_ = false; }

void GuestPictures::hide() {
  hide_layer_node();
  for (auto& layer : cpu_layers_) layer.hide();
}

bool GuestPictures::show_as_wanted(godot::Object* view, const bool& screen) {
  const uint64_t mine = drops_;
  if (layer_wanted_visible_) {
    const bool on = *std::exchange(layer_wanted_visible_, std::nullopt);
    if (!(on && screen) &&
        !step_on<godot::Node3D>(view, layer_node_, [&](godot::Node3D& node) { node.set_visible(on); }))
      return false;
  }
  // While `screen` is on, the CPU layers' nodes are hidden every frame:
  // those shown before it was set too, though no new picture comes.
  if (screen)
    for (CpuLayer& layer : cpu_layers_) layer.hide();
  // By index: a script may drop every layer meanwhile (the view leaving the
  // tree), which ends the step.
  for (size_t i = 0; i < cpu_layers_.size() && stands(mine); ++i)
    if (!cpu_layers_[i].show_as_wanted(view, screen)) return false;
  return true;
}

bool GuestPictures::drop(godot::Object* view) {
  ++drops_;
  std::vector<CpuLayer> layers = std::exchange(cpu_layers_, {});
  layer_wanted_visible_.reset();
  bool lives = true;
  // Once the view is gone the rest go all the same, on nobody's behalf.
  for (CpuLayer& layer : layers) lives = layer.drop(view) && lives;
  return gpu_.drop_all(view) && lives;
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
