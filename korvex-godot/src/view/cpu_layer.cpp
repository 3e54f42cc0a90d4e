// CPU layers: opening a layer from its description, the guarded copy of each
// new picture into the layer's images and its upload, showing and hiding its
// node as wanted, and the CPU layer set after a change.
#include "cpu_layer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "call_outs.hpp"
#include "composite_shader.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/host/guest_log.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "packed.hpp"

namespace korvex_godot {

namespace kp = korvex_protocol;

namespace {

// Every ready value counts as complete: a CPU picture is whole once published.
constexpr uint64_t ALL_COMPLETE = 0xFFFFFFFFFFFFFFFFull;
// The depth a layer without depth shows: far behind everything.
constexpr float FAR_DEPTH = 1.0e9f;

godot::PackedByteArray far_depth_bytes() {
  godot::PackedByteArray bytes;
  bytes.resize(sizeof(float));
  std::memcpy(bytes.ptrw(), &FAR_DEPTH, sizeof(float));
  return bytes;
}

// An image of the layer's size whose pixels the layer overwrites with every picture.
godot::Ref<godot::Image> picture_image(uint32_t width, uint32_t height, godot::Image::Format format) {
  const std::vector<uint8_t> zeros(uint64_t(width) * height * 4);
  return godot::Image::create_from_data(int32_t(width), int32_t(height), false, format,
                                        packed_array<godot::PackedByteArray>(zeros));
}

}  // namespace

korvex::Result<CpuLayer, std::string> CpuLayer::open(uint32_t index, const kp::LayerDesc& desc, float depth_scale) {
  if (desc.width == 0 || desc.height == 0 || desc.width > MAX_SIDE || desc.height > MAX_SIDE)
    return korvex::Err(texts::cpu_layer_bad_size(index, desc.width, desc.height));
  if (desc.color_format != COLOR_FORMAT) return korvex::Err(texts::cpu_layer_only_rgba8(index, desc.color_format));
  if (desc.depth_format != 0 && desc.depth_format != DEPTH_FORMAT)
    return korvex::Err(texts::cpu_layer_bad_depth(index, desc.depth_format));
  const std::string name = kp::names::read_fixed(desc.name);
  auto mapping = kp::SharedMemory::open(name);
  if (!mapping) return korvex::Err(texts::opening(name, mapping.error().text()));

  CpuLayer layer;
  layer.index_ = index;
  layer.buffer_count_ = kp::layers::usable_buffers(desc.buffer_count);
  layer.width_ = desc.width;
  layer.height_ = desc.height;
  layer.generation_ = desc.generation;
  layer.depth_ = desc.depth_format == DEPTH_FORMAT;
  // At most 3 x 8192 x 8192 x 8 bytes: no overflow in 64 bits.
  const uint64_t need = uint64_t(layer.buffer_count_) * uint64_t(desc.width) * desc.height * (layer.depth_ ? 8 : 4);
  if (mapping->size() < need) return korvex::Err(texts::mapping_too_small(name, mapping->size(), need));

  layer.world_ = layer.depth_ || desc.placement == 0;
  if (layer.world_) {
    auto shader = load_composite_shader();
    if (!shader) return korvex::Err(shader.error());
    layer.material_ = godot::Ref<godot::ShaderMaterial>::make();
    layer.material_->set_shader(shader.value());
    layer.material_->set_shader_parameter("depth_scale", double(depth_scale));
    auto* plane = new godot::PlaneMesh;
    plane->set_size(godot::Vector2(2, 2));
    auto* node = new godot::MeshInstance3D;
    node->set_name(godot::String(fmt::format("GuestDepthLayer{}", index)));
    node->set_mesh(godot::Ref<godot::Mesh>(plane));
    node->set_material_override(godot::Ref<godot::Material>(layer.material_.ptr()));
    node->set_extra_cull_margin(16384.0f);
    node->set_cast_shadows_setting(godot::GeometryInstance3D::SHADOW_CASTING_SETTING_OFF);
    node->set_visible(false);
    layer.top_ = node->get_instance_id();
  } else {
    auto* canvas = new godot::CanvasLayer;
    canvas->set_name(godot::String(fmt::format("GuestLayer{}", index)));
    canvas->set_layer(desc.placement == 3 ? 10 : 9);
    auto* rect = new godot::TextureRect;
    rect->set_anchors_preset(godot::Control::PRESET_FULL_RECT, false);
    rect->set_expand_mode(godot::TextureRect::EXPAND_IGNORE_SIZE);
    rect->set_stretch_mode(godot::TextureRect::STRETCH_SCALE);
    rect->set_mouse_filter(godot::Control::MOUSE_FILTER_IGNORE);
    rect->set_flip_v((desc.flags & 2u) != 0);
    rect->set_visible(false);
    canvas->add_child(rect);
    layer.top_ = canvas->get_instance_id();
    layer.rect_ = rect->get_instance_id();
  }
  layer.mapping_ = std::move(*mapping);
  return layer;
}

godot::Node* CpuLayer::top_node() const { return live_node<godot::Node>(top_); }

bool CpuLayer::attach(godot::Node3D* view) {
  godot::Node* node = top_node();
  return !node || godot::call_out(view, [&] { view->add_child(node); });
}

CpuLayer::Update CpuLayer::update(kp::LayerBufferTable& table) {
  if (mapping_.broken()) return Update::lost;
  auto taken = kp::layers::acquire_newest(table, index_, buffer_count_, generation_, last_frame_id_, ALL_COMPLETE);
  if (!taken) return Update::none;
  const uint64_t pixels = uint64_t(width_) * height_;
  const uint64_t stride = pixels * (depth_ ? 8 : 4);
  if (taken->index >= buffer_count_ || uint64_t(taken->index + 1) * stride > mapping_.size()) {
    // The table named a buffer outside this layer: hand it back unread.
    kp::layers::release_buffer(table, index_, taken->index);
    return Update::none;
  }
  // The pictures are copied straight into the layer's own images, made once:
  // one copy per picture and no allocation.
  if (color_image_.is_null()) color_image_ = picture_image(width_, height_, godot::Image::FORMAT_RGBA8);
  if (depth_ && depth_image_.is_null()) depth_image_ = picture_image(width_, height_, godot::Image::FORMAT_RF);
  if (!depth_ && world_ && depth_image_.is_null())
    depth_image_ = godot::Image::create_from_data(1, 1, false, godot::Image::FORMAT_RF, far_depth_bytes());
  if (color_image_.is_null() || (world_ && depth_image_.is_null())) {
    kp::layers::release_buffer(table, index_, taken->index);
    return Update::none;
  }
  // One guarded scope for the whole copy, not one per row.
  const bool copied = kp::guarded_or(mapping_, false, [&] {
    const uint8_t* buffer = mapping_.data() + uint64_t(taken->index) * stride;
    std::memcpy(color_image_->ptrw(), buffer, pixels * 4);
    if (depth_) std::memcpy(depth_image_->ptrw(), buffer + pixels * 4, pixels * 4);
    return true;
  });
  kp::layers::release_buffer(table, index_, taken->index);
  if (!copied) return Update::lost;  // the images hold zeros, never shown
  last_frame_id_ = taken->frame_id;
  copied_ = true;
  wanted_visible_ = true;
  ++frames_;
  return Update::shown;
}

bool CpuLayer::upload(godot::Object* owner) {
  if (!std::exchange(copied_, false)) return true;
  // The textures are made with the first picture, unseen by the game until
  // they are set; later pictures update them, which emits their `changed`.
  // What the upload needs is taken first: the call out touches nothing of
  // the layer.
  const bool created = color_texture_.is_null();
  if (created) color_texture_ = godot::ImageTexture::create_from_image(color_image_);
  const bool depth_created = world_ && depth_texture_.is_null();
  if (depth_created) depth_texture_ = godot::ImageTexture::create_from_image(depth_image_);
  const godot::Ref<godot::ImageTexture> color = color_texture_, depth = depth_texture_;
  const godot::Ref<godot::Image> color_image = color_image_, depth_image = depth_image_;
  const godot::Ref<godot::ShaderMaterial> material = world_ ? material_ : godot::Ref<godot::ShaderMaterial>();
  godot::TextureRect* rect = world_ ? nullptr : live_node<godot::TextureRect>(rect_);
  return godot::call_out(owner, [&] {
    if (!created) color->update(color_image);
    if (rect && created) rect->set_texture(godot::Ref<godot::Texture2D>(color.ptr()));
    if (material.is_null()) return;
    if (depth_created)
      material->set_shader_parameter("depth_tex", godot::Variant(depth.ptr()));
    else if (depth.is_valid())
      depth->update(depth_image);
    if (created) material->set_shader_parameter("color_tex", godot::Variant(color.ptr()));
  });
}

void CpuLayer::hide() { wanted_visible_ = false; }

bool CpuLayer::show_as_wanted(godot::Object* owner, const bool& screen) {
  if (!wanted_visible_) return true;
  const bool on = *std::exchange(wanted_visible_, std::nullopt);
  if (on && screen) return true;
  // A layer of the world shows on its mesh node, an overlay on its picture.
  if (world_)
    return step_on<godot::MeshInstance3D>(owner, top_, [&](godot::MeshInstance3D& node) { node.set_visible(on); });
  return step_on<godot::TextureRect>(owner, rect_, [&](godot::TextureRect& rect) { rect.set_visible(on); });
}

bool CpuLayer::drop(godot::Object* owner) {
  godot::Node* node = top_node();
  top_ = 0;
  rect_ = 0;
  wanted_visible_.reset();
  copied_ = false;
  mapping_ = kp::SharedMemory();
  color_texture_ = godot::Ref<godot::ImageTexture>();
  depth_texture_ = godot::Ref<godot::ImageTexture>();
  color_image_ = godot::Ref<godot::Image>();
  depth_image_ = godot::Ref<godot::Image>();
  material_ = godot::Ref<godot::ShaderMaterial>();
  if (!node) return true;
  // Freed at the frame's end whatever a script does as it leaves; out of the
  // view at once: a layer opened in its place in the same frame gets its
  // name, which the engine would otherwise change while the old node is
  // still a child of the view.
  node->queue_free();
  godot::Node* parent = node->get_parent();
  return !parent || godot::call_out(owner, [&] { parent->remove_child(node); });
}

bool update_cpu_layer_set(std::vector<CpuLayer>& layers, const kp::LayerSet& set, godot::Node3D* view,
                          float depth_scale, korvex_host::GuestLog& log, std::string_view game_id,
                          const std::function<bool()>& stands) {
  std::vector<CpuLayer> kept, gone;
  for (auto& layer : layers) {
    const kp::LayerDesc& desc = set.layers[layer.index()];
    (is_cpu_layer(desc) && desc.generation == layer.generation() ? kept : gone).push_back(std::move(layer));
  }
  layers = std::move(kept);
  for (CpuLayer& layer : gone) {
    if (!layer.drop(view)) return false;
    if (!stands()) return true;
  }
  for (uint32_t index = 0; index < kp::MAX_LAYERS; ++index) {
    const kp::LayerDesc& desc = set.layers[index];
    if (!is_cpu_layer(desc)) continue;
    if (std::any_of(layers.begin(), layers.end(), [&](const CpuLayer& l) { return l.index() == index; })) continue;
    auto opened = CpuLayer::open(index, desc, depth_scale);
    if (!opened) {
      log.error(texts::game_line(game_id, opened.error()));
      continue;
    }
    log.print(texts::cpu_layer_opened(game_id, index, desc.width, desc.height, desc.generation));
    layers.push_back(std::move(*opened));
    if (!layers.back().attach(view)) return false;
    if (!stands()) return true;
  }
  return true;
}

}  // namespace korvex_godot
