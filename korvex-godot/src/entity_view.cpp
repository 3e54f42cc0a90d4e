// The entity view: colours, legend and tag texts, the overlay's nodes and the
// redraw. Each missing node skips only its own step; nothing here reports an
// error, nor makes the engine print one. Whatever may run the game's scripts
// is a call out on the registry's behalf (overlay_nodes.hpp), and each step
// ends with it when the registry is gone.
#include "entity_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "overlay_nodes.hpp"
#include "scene_entities.hpp"

namespace korvex_godot {

namespace ke = korvex_core::entity;

namespace {

// The overlay's texts.
constexpr std::string_view LEGEND_TITLE = "Entity view (F8)";
constexpr std::string_view LEGEND_WRAP = "[right]{}[/right]";
constexpr std::string_view LEGEND_LINE = "[color=#{}]{}: {} entities{}[/color]";
constexpr std::string_view REFUSED_SUFFIX = ", {} refused";
constexpr std::string_view TAG_MAIN = "{} #{}";
constexpr std::string_view TAG_HEALTH = "{:.0f}/{:.0f} hp";
constexpr std::string_view TAG_SEPARATOR = " · ";

const godot::Color SCENE_COLOUR(0.3f, 0.8f, 1.0f);
const godot::Color PALETTE[5] = {
    {1.0f, 0.55f, 0.2f}, {0.55f, 1.0f, 0.35f}, {1.0f, 0.85f, 0.2f}, {1.0f, 0.4f, 0.6f}, {0.75f, 0.55f, 1.0f},
};

// The box edges as pairs of corner numbers.
constexpr int BOX_EDGES[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                  {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

unsigned channel_byte(float channel) {
  double scaled = std::round(double(channel) * 255.0);  // halves away from zero
  if (!(scaled > 0.0)) return 0;
  return scaled >= 255.0 ? 255u : unsigned(scaled);
}

godot::Label3D* new_name_tag() {
  auto* label = new godot::Label3D;
  label->set_billboard_mode(godot::BaseMaterial3D::BILLBOARD_ENABLED);
  label->set_draw_flag(godot::Label3D::FLAG_DISABLE_DEPTH_TEST, true);
  label->set_draw_flag(godot::Label3D::FLAG_FIXED_SIZE, true);
  label->set_draw_flag(godot::Label3D::FLAG_SHADED, false);
  label->set_font_size(32);
  label->set_pixel_size(0.0009f);
  label->set_outline_size(10);
  label->set_outline_modulate(godot::Color(0, 0, 0, 0.85f));
  label->set_render_priority(3);
  label->set_outline_render_priority(2);
  label->set_vertical_alignment(godot::VERTICAL_ALIGNMENT_BOTTOM);
  return label;
}

}  // namespace

uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

godot::Color entity_palette(std::string_view source) {
  if (source == SCENE_SOURCE) return SCENE_COLOUR;
  if (source.empty()) return PALETTE[2];
  return PALETTE[fnv1a_64(source) % 5];
}

std::string colour_hex(const godot::Color& colour) {
  return fmt::format("{:02x}{:02x}{:02x}", channel_byte(colour.r), channel_byte(colour.g), channel_byte(colour.b));
}

std::string legend_text(const ke::EntityStore& store) {
  std::string lines(LEGEND_TITLE);
  for (const ke::SourceSummary& source : store.source_names()) {
    std::string name;
    for (char c : source.name) {
      if (c == '[')
        name += "[lb]";
      else
        name += c;
    }
    std::string refused = source.refused > 0 ? fmt::format(REFUSED_SUFFIX, source.refused) : "";
    lines += '\n';
    lines += fmt::format(LEGEND_LINE, colour_hex(entity_palette(source.name)), name, source.entities, refused);
  }
  return fmt::format(LEGEND_WRAP, lines);
}

std::string name_tag_text(const ke::StoredEntity& entity) {
  std::string text = fmt::format(TAG_MAIN, entity.name.empty() ? entity.kind : entity.name, entity.id);
  std::vector<std::string> parts;
  if (entity.source != SCENE_SOURCE) parts.push_back(entity.source);
  if (entity.max_health > 0.0f)
    parts.push_back(fmt::format(TAG_HEALTH, double(entity.health), double(entity.max_health)));
  for (size_t i = 0; i < parts.size(); ++i) {
    text += i == 0 ? std::string_view("\n") : TAG_SEPARATOR;
    text += parts[i];
  }
  return text;
}

bool build_overlay_nodes(godot::Node3D* registry, EntityOverlay& overlay) {
  auto* boxes = new godot::MeshInstance3D;
  boxes->set_name("EntityBoxes");
  boxes->set_mesh(godot::Ref<godot::ImmediateMesh>::make().ptr());
  godot::Ref<godot::StandardMaterial3D> material = godot::Ref<godot::StandardMaterial3D>::make();
  material->set_shading_mode(godot::BaseMaterial3D::SHADING_MODE_UNSHADED);
  material->set_flag(godot::BaseMaterial3D::FLAG_ALBEDO_FROM_VERTEX_COLOR, true);
  material->set_flag(godot::BaseMaterial3D::FLAG_DISABLE_DEPTH_TEST, true);
  material->set_render_priority(2);
  boxes->set_material_override(material.ptr());
  boxes->set_cast_shadows_setting(godot::GeometryInstance3D::SHADOW_CASTING_SETTING_OFF);
  boxes->set_visible(false);
  overlay.boxes = boxes->get_instance_id();
  if (!godot::call_out(registry, [&] { registry->add_child(boxes); })) return false;

  auto* tags = new godot::Node3D;
  tags->set_name("NameTags");
  tags->set_visible(false);
  overlay.tag_root = tags->get_instance_id();
  if (!godot::call_out(registry, [&] { registry->add_child(tags); })) return false;

  auto* layer = new godot::CanvasLayer;
  layer->set_name("EntityView");
  layer->set_layer(11);
  auto* label = new godot::RichTextLabel;
  label->set_use_bbcode(true);
  label->set_fit_content(true);
  label->set_scroll_active(false);
  label->set_mouse_filter(godot::Control::MOUSE_FILTER_IGNORE);
  label->set_anchors_and_offsets_preset(godot::Control::PRESET_TOP_RIGHT, godot::Control::PRESET_MODE_MINSIZE, 0);
  label->set_h_grow_direction(godot::Control::GROW_DIRECTION_BEGIN);
  label->set_offset(godot::SIDE_RIGHT, -16);
  label->set_offset(godot::SIDE_LEFT, -436);
  label->set_offset(godot::SIDE_TOP, 72);
  label->add_theme_color_override("default_color", godot::Color(0.9f, 0.9f, 0.9f, 1.0f));
  label->add_theme_color_override("font_shadow_color", godot::Color(0, 0, 0, 0.8f));
  label->set_visible(false);
  layer->add_child(label);
  overlay.legend = label->get_instance_id();
  return godot::call_out(registry, [&] { registry->add_child(layer); });
}

bool show_overlay(godot::Node3D* registry, EntityOverlay& overlay, uint64_t mine, bool on) {
  return switch_nodes(registry, overlay.switches, mine, {overlay.boxes, overlay.tag_root, overlay.legend}, on);
}

void free_name_tag(EntityOverlay& overlay, uint64_t id) {
  auto found = overlay.name_tags.find(id);
  if (found == overlay.name_tags.end()) return;
  if (auto* label = live_node<godot::Node>(found->second)) label->queue_free();
  overlay.name_tags.erase(found);
}

bool redraw_entity_view(godot::Node3D* registry, const ke::EntityStore& store, EntityOverlay& overlay) {
  // A switch that a script makes from one of the steps below redraws the
  // overlay as it leaves it: this redraw stops there.
  const uint64_t mine = overlay.switches.latest();

  // 1. The camera, when the registry's viewport has one.
  std::optional<godot::Vector3> camera;
  if (godot::Viewport* viewport = registry->get_viewport())
    if (godot::Camera3D* current = viewport->get_camera_3d()) camera = current->get_global_position();

  // 2. The legend.
  const godot::String legend(legend_text(store));
  if (!step_on<godot::RichTextLabel>(registry, overlay.legend,
                                     [&](godot::RichTextLabel& label) { label.set_text(legend); }))
    return false;
  if (!overlay.switches.stands(mine)) return true;

  // 3. The boxes: one line surface for every entity. Clearing the mesh and
  // ending its surface are call outs (the mesh held meanwhile: a script that
  // frees its node leaves it whole until the step is done): the surface's end
  // emits the mesh's `changed`, and the clear, though the engine's emits
  // nothing, is a step on a resource the game reaches all the same. The
  // store is read between them, never across one.
  if (auto* boxes = live_node<godot::MeshInstance3D>(overlay.boxes)) {
    const godot::Ref<godot::Mesh> held = boxes->get_mesh();
    if (auto* mesh = godot::Object_cast<godot::ImmediateMesh>(held.ptr())) {
      if (!godot::call_out(registry, [&] { mesh->clear_surfaces(); })) return false;
      if (!overlay.switches.stands(mine)) return true;
      if (!store.entities().empty()) {
        mesh->surface_begin(godot::Mesh::PRIMITIVE_LINES);
        for (const auto& [id, entity] : store.entities()) {
          auto corners = ke::entity_box_corners(entity);
          mesh->surface_set_color(entity_palette(entity.source));
          for (const auto& edge : BOX_EDGES) {
            mesh->surface_add_vertex(to_godot(corners[edge[0]]));
            mesh->surface_add_vertex(to_godot(corners[edge[1]]));
          }
        }
        if (!godot::call_out(registry, [&] { mesh->surface_end(); })) return false;
        if (!overlay.switches.stands(mine)) return true;
      }
    }
  }

  // 4. The tagged entities.
  std::vector<const ke::StoredEntity*> chosen;
  if (camera) {
    auto near = store.near({camera->x, camera->y, camera->z}, NAME_TAG_RANGE, korvex_core::SourceFilter::except({}));
    if (near.size() > MAX_NAME_TAGS) near.resize(MAX_NAME_TAGS);
    chosen = std::move(near);
  } else {
    for (const auto& [id, entity] : store.entities()) {
      if (chosen.size() == MAX_NAME_TAGS) break;
      chosen.push_back(&entity);
    }
  }

  // 5-6. Tags of entities no longer chosen go.
  std::unordered_set<uint64_t> kept;
  for (const ke::StoredEntity* entity : chosen) kept.insert(entity->id);
  std::vector<uint64_t> dropped;
  for (const auto& [id, label] : overlay.name_tags)
    if (!kept.count(id)) dropped.push_back(id);
  for (uint64_t id : dropped) free_name_tag(overlay, id);

  // 7. Each chosen entity's tag, made when new, then set. Adding a tag, its
  // text and its place may run the game's scripts, which may change the
  // store, the tags and their parent: what a tag shows is taken first, and
  // every node is looked up anew for each step.
  struct Shown {
    uint64_t id;
    godot::String text;
    godot::Color colour;
    godot::Vector3 at;
  };
  std::vector<Shown> shown;
  shown.reserve(chosen.size());
  for (const ke::StoredEntity* entity : chosen)
    shown.push_back({entity->id, godot::String(name_tag_text(*entity)), entity_palette(entity->source),
                     to_godot(ke::entity_world_center(*entity)) + godot::Vector3(0, NAME_TAG_LIFT, 0)});
  for (const Shown& tag : shown) {
    godot::Label3D* label = nullptr;
    if (auto found = overlay.name_tags.find(tag.id); found != overlay.name_tags.end())
      label = live_node<godot::Label3D>(found->second);
    if (!label) {
      label = new_name_tag();
      const godot::ObjectID made = label->get_instance_id();
      overlay.name_tags[tag.id] = made;
      if (!step_on<godot::Node3D>(registry, overlay.tag_root, [&](godot::Node3D& root) { root.add_child(label); }))
        return false;
      if (!overlay.switches.stands(mine)) return true;
      label = live_node<godot::Label3D>(made);
      if (!label) continue;
    }
    // The tag's steps in one call out that touches nothing of the registry:
    // its text may run the game's translations, which may free the tag, and
    // its place the tag's own script. (An id never comes back: while it is
    // valid, the tag is the one looked up.)
    const godot::ObjectID id = label->get_instance_id();
    if (!godot::call_out(registry, [&] {
          label->set_text(tag.text);
          if (!godot::ObjectDB::is_instance_id_valid(id)) return;
          label->set_modulate(tag.colour);
          place_in_world(*label, tag.at);
        }))
      return false;
    if (!overlay.switches.stands(mine)) return true;
  }
  return true;
}

}  // namespace korvex_godot
