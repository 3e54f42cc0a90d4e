// The collision view: its nodes, its text and its chunk outlines. The text is
// built whole on each redraw; the outlines take the chunks within 64 units
// of the camera, so the view costs little however many chunks the store holds.
#include "collision_view.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "godot/binding.hpp"
#include "godot/resource.hpp"
#include "korvex/core/source_filter.hpp"

namespace korvex_godot {

namespace kcol = korvex_core::collision;

namespace {

// Shows a person what the collision store holds, as text counts per source and as line boxes
// around chunks. The nodes are made once under the hub and remembered by object id, and looked up
// again at each use because the game can free them. Steps that may run game scripts go through
// call_out, and a false answer means the hub is gone and the caller must stop at once. The switch
// counter lets a newer show or hide end a redraw that is still under way.
constexpr std::string_view VIEW_TITLE = "Collision view (F7)";
// The last placeholder takes either nothing or REFUSED_SUFFIX, so a source with 5 refusals ends in
// "40 triangles, 5 refused (too many)".
constexpr std::string_view SOURCE_LINE = "  {}: {} chunks, {} boxes, {} triangles{}";
constexpr std::string_view REFUSED_SUFFIX = ", {} refused (too many)";
constexpr std::string_view IMPORTED_LINE = "  Godot imported {} chunks from other games";

const godot::Color HOST_OUTLINE{0.3f, 0.8f, 1.0f, 0.6f};
const godot::Color GAME_OUTLINE{1.0f, 0.15f, 0.75f, 1.0f};
// The tint of GAME_OUTLINE with a lower alpha, so imported solids match their outlines and can be
// seen through.
const godot::Color DEBUG_ALBEDO{1.0f, 0.15f, 0.75f, 0.45f};
const godot::Color LABEL_COLOUR{1.0f, 0.75f, 0.4f, 1.0f};
const godot::Color LABEL_SHADOW{0.0f, 0.0f, 0.0f, 0.8f};
// How far beyond a chunk's box the camera may stand and still see it outlined.
constexpr float OUTLINE_REACH = 64.0f;
// The box edges as corner pairs; corner i takes max on axis k when bit k is set.
constexpr std::array<std::pair<int, int>, 12> BOX_EDGES{
    {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};

// Tests the box grown by OUTLINE_REACH on each axis, not a round distance. A box from 0 to 16 on x
// accepts a camera strictly between -64 and 80.
bool near_camera(const kcol::Bounds& box, korvex_core::Vec3 p) {
  return box.min.x - OUTLINE_REACH < p.x && p.x < box.max.x + OUTLINE_REACH &&  //
         box.min.y - OUTLINE_REACH < p.y && p.y < box.max.y + OUTLINE_REACH &&  //
         box.min.z - OUTLINE_REACH < p.z && p.z < box.max.z + OUTLINE_REACH;
}

}  // namespace

godot::Node3D* imported_root(const CollisionViewNodes& nodes) { return live_node<godot::Node3D>(nodes.imported_root); }
godot::MeshInstance3D* chunk_outlines(const CollisionViewNodes& nodes) {
  return live_node<godot::MeshInstance3D>(nodes.chunk_outlines);
}
godot::Label* view_label(const CollisionViewNodes& nodes) { return live_node<godot::Label>(nodes.view_label); }

// Each id is stored before its node is added, because nodes belongs to the hub and can't be
// written once a script run by the add has freed it.
bool build_collision_view_nodes(godot::Node3D* hub, CollisionViewNodes& nodes) {
  using namespace godot;
  auto* imported = new Node3D;
  imported->set_name("Imported");
  nodes.imported_root = imported->get_instance_id();
  if (!call_out(hub, [&] { hub->add_child(imported); })) return false;

  auto* outlines = new MeshInstance3D;
  outlines->set_name("ChunkOutlines");
  outlines->set_mesh(Ref<Mesh>(new ImmediateMesh));
  Ref<StandardMaterial3D> lines(new StandardMaterial3D);
  lines->set_shading_mode(BaseMaterial3D::SHADING_MODE_UNSHADED);
  // Without this flag the material ignores the colours that redraw_chunk_outlines sets per vertex.
  lines->set_flag(BaseMaterial3D::FLAG_ALBEDO_FROM_VERTEX_COLOR, true);
  outlines->set_material_override(Ref<Material>(lines.ptr()));
  outlines->set_visible(false);
  nodes.chunk_outlines = outlines->get_instance_id();
  if (!call_out(hub, [&] { hub->add_child(outlines); })) return false;

  nodes.debug_material = Ref<StandardMaterial3D>(new StandardMaterial3D);
  nodes.debug_material->set_shading_mode(BaseMaterial3D::SHADING_MODE_UNSHADED);
  nodes.debug_material->set_transparency(BaseMaterial3D::TRANSPARENCY_ALPHA);
  nodes.debug_material->set_cull_mode(BaseMaterial3D::CULL_DISABLED);
  // Imported bodies show through walls in front of them; the render priority below sorts them
  // after transparent materials of the default priority 0.
  nodes.debug_material->set_flag(BaseMaterial3D::FLAG_DISABLE_DEPTH_TEST, true);
  nodes.debug_material->set_render_priority(1);
  nodes.debug_material->set_albedo(DEBUG_ALBEDO);

  auto* layer = new CanvasLayer;
  layer->set_name("CollisionView");
  layer->set_layer(11);
  auto* label = new Label;
  label->set_position(Vector2(16, 72));
  label->add_theme_color_override("font_color", LABEL_COLOUR);
  label->add_theme_color_override("font_shadow_color", LABEL_SHADOW);
  label->set_visible(false);
  // The label joins its layer while the layer is still outside the tree, so one call out covers
  // both.
  layer->add_child(label);
  nodes.view_label = label->get_instance_id();
  return call_out(hub, [&] { hub->add_child(layer); });
}

bool show_collision_view(godot::Node3D* hub, const CollisionViewNodes& nodes, uint64_t mine, bool on) {
  return switch_nodes(hub, nodes.switches, mine, {nodes.chunk_outlines, nodes.view_label}, on);
}

// An empty store still gives the title and the imported line. Line breaks go before each line, so
// the text doesn't end in one.
std::string collision_view_text(const kcol::CollisionStore& store, std::size_t imported) {
  std::string text(VIEW_TITLE);
  for (const kcol::SourceStats& s : store.source_stats()) {
    std::string refused = s.refused != 0 ? fmt::format(REFUSED_SUFFIX, s.refused) : std::string();
    text += '\n';
    text += fmt::format(SOURCE_LINE, s.name, s.chunks, s.boxes, s.triangles, refused);
  }
  text += '\n';
  text += fmt::format(IMPORTED_LINE, imported);
  return text;
}

bool redraw_chunk_outlines(godot::Object* owner, const OverlaySwitches& switches, godot::ImmediateMesh& mesh,
                           const kcol::CollisionStore& store, std::optional<korvex_core::Vec3> camera) {
  // Taken before the first call out, so that a switch made by a script during the clear is
  // noticed.
  const uint64_t mine = switches.latest();
  if (!godot::call_out(owner, [&] { mesh.clear_surfaces(); })) return false;
  // True, because the hub still lives; the mesh stays cleared and the newer switch decides what is
  // shown.
  if (!switches.stands(mine)) return true;
  // Gathered before the surface is begun, because ImmediateMesh reports an error when a surface
  // ends without vertices.
  std::vector<std::pair<kcol::Bounds, godot::Color>> kept;
  for (const auto& [name, source] : store.sources()) {
    const bool host = name == korvex_core::HOST_SOURCE;
    const godot::Color colour = host ? HOST_OUTLINE : GAME_OUTLINE;
    for (const auto& [key, chunk] : source.chunks) {
      const kcol::Bounds box = kcol::chunk_bounds(key);
      if (camera && !near_camera(box, *camera)) continue;
      // A lone box of the host scene (the floor under a prop, say) is left out.
      if (host && chunk.boxes.size() < 2 && chunk.triangles.empty()) continue;
      kept.emplace_back(box, colour);
    }
  }
  if (kept.empty()) return true;
  mesh.surface_begin(godot::Mesh::PRIMITIVE_LINES);
  for (const auto& [box, colour] : kept) {
    mesh.surface_set_color(colour);
    // Corner 5 is binary 101 and so takes max x, min y and max z.
    auto corner = [&box = box](int i) {
      return godot::Vector3((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                            (i & 4) ? box.max.z : box.min.z);
    };
    // The two corners of a pair differ in one bit, so 1 to 5 runs along z. A chunk adds 12 edges,
    // that is 24 vertices.
    for (auto [from, to] : BOX_EDGES) {
      mesh.surface_add_vertex(corner(from));
      mesh.surface_add_vertex(corner(to));
    }
  }
  return godot::call_out(owner, [&] { mesh.surface_end(); });
}

}  // namespace korvex_godot
