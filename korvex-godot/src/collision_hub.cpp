// KorvexCollisionHub: its engine callbacks (the ready step that builds the
// view and joins the group, F7, the frame step), its methods, the lookup the
// views use, and its registration in the order of its engine surface. Each
// ends where a script run by its warnings or its view's nodes freed the hub,
// and a switch of the view stops where a script switched it again.
#include "collision_hub.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/viewport.hpp"
#include "korvex/godot/classes.hpp"
#include "scene_entities.hpp"

namespace korvex_godot {

namespace kcol = korvex_core::collision;

namespace {

// The collision view is redrawn every this many frames while shown.
constexpr uint64_t VIEW_REDRAW_FRAMES = 10;

}  // namespace

KorvexCollisionHub::~KorvexCollisionHub() {
  // Bodies built while the hub had no "Imported" node belong to no tree.
  for (const auto& [key, id] : imported_chunks_) {
    auto* body = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
    if (body && !body->get_parent()) godot::Object::free_object(body);
  }
}

void KorvexCollisionHub::ready() {
  base()->set_process_priority(-100);
  base()->add_to_group(COLLISION_HUB_GROUP);
  if (!build_collision_view_nodes(base(), view_)) return;
  const auto& args = godot::OS::get_singleton()->get_cmdline_user_args();
  (void)show_debug(std::find(args.begin(), args.end(), godot::String(COLLISION_VIEW_SWITCH)) != args.end());
}

void KorvexCollisionHub::input(godot::InputEvent* event) {
  auto* key = godot::Object_cast<godot::InputEventKey>(event);
  if (!key || !key->is_pressed() || key->is_echo() || key->get_physical_keycode() != COLLISION_VIEW_KEY) return;
  if (!show_debug(!debug_visible_)) return;
  if (godot::Viewport* viewport = base()->get_viewport()) viewport->set_input_as_handled();
}

void KorvexCollisionHub::process(double) {
  ++frame_count_;
  if (!export_scene_colliders()) return;
  const std::optional<korvex_core::Vec3> camera = camera_position(base());
  store_.set_consumer_position(HUB_CONSUMER, camera);
  // Without a camera the window stays as it was, and so do the bodies.
  if (camera) {
    changes_.clear();
    kcol::sync_chunk_window_for_hub(window_, store_, import_filter_, *camera, changes_);
    if (!apply_chunk_changes(base(), imported_chunks_, imported_root(view_), view_.debug_material, debug_visible_,
                             changes_))
      return;
    changes_.clear();
  }
  if (debug_visible_ && frame_count_ % VIEW_REDRAW_FRAMES == 0) (void)refresh_collision_view(camera);  // the last step
}

void KorvexCollisionHub::exit_tree() {
  store_.set_consumer_position(HUB_CONSUMER, std::nullopt);
  scene_export_.stop();
}

bool KorvexCollisionHub::export_scene_colliders() {
  scene_shape_count_ = scene_export_.run(base()->get_parent(), base(), store_).shapes;
  for (const std::string& line : scene_export_.take_warnings())
    if (!print_warning(godot::String(line))) return false;
  return true;
}

void KorvexCollisionHub::set_debug_visible(bool on) { (void)show_debug(on); }

bool KorvexCollisionHub::show_debug(bool on) {
  debug_visible_ = on;
  const uint64_t mine = view_.switches.make();
  if (!show_collision_view(base(), view_, mine, on)) return false;
  // The bodies' ids first: a script run by one body's change may change the
  // others (and the hub's own list, by freeing the hub, which ends it).
  std::vector<godot::ObjectID> bodies;
  bodies.reserve(imported_chunks_.size());
  for (const auto& [key, id] : imported_chunks_) bodies.push_back(id);
  for (godot::ObjectID id : bodies) {
    // A switch that a handler of the view's nodes made meanwhile stands, drawn as it left it.
    if (!view_.switches.stands(mine)) return true;
    auto* body = live_node<godot::Node>(id);
    auto* debug = body ? godot::Object_cast<godot::MeshInstance3D>(body->find_child("Debug", false, false)) : nullptr;
    if (debug && !call_out([&] { debug->set_visible(on); })) return false;
  }
  if (!view_.switches.stands(mine)) return true;
  return !on || refresh_collision_view(camera_position(base()));
}

godot::Dictionary KorvexCollisionHub::get_stats() const {
  using namespace godot::literals;
  godot::Dictionary sources;
  for (const kcol::SourceStats& s : store_.source_stats()) {
    godot::Dictionary one;
    one["chunks"_key] = uint64_t(s.chunks);
    one["boxes"_key] = uint64_t(s.boxes);
    one["triangles"_key] = uint64_t(s.triangles);
    one["refused"_key] = s.refused;
    sources[godot::String(s.name)] = one;
  }
  godot::PackedStringArray consumers;
  for (const auto& [name, position] : store_.consumer_positions()) consumers.push_back(godot::String(name));
  godot::Dictionary out;
  out["sources"_key] = sources;
  out["imported"_key] = uint64_t(imported_chunks_.size());
  out["korvex_shapes"_key] = scene_shape_count_;
  out["consumers"_key] = consumers;
  return out;
}

bool KorvexCollisionHub::refresh_collision_view(std::optional<korvex_core::Vec3> camera) {
  // A switch that a script makes from one of the steps below redraws the
  // view as it leaves it: this redraw stops there.
  const uint64_t mine = view_.switches.latest();
  const godot::String text(collision_view_text(store_, imported_chunks_.size()));
  if (!step_on<godot::Label>(base(), view_.view_label, [&](godot::Label& label) { label.set_text(text); }))
    return false;
  if (!view_.switches.stands(mine)) return true;
  godot::MeshInstance3D* outlines = chunk_outlines(view_);
  if (!outlines) return true;
  const godot::Ref<godot::Mesh> mesh = outlines->get_mesh();
  auto* lines = godot::Object_cast<godot::ImmediateMesh>(mesh.ptr());
  return !lines || redraw_chunk_outlines(base(), view_.switches, *lines, store_, camera);
}

KorvexCollisionHub* find_collision_hub(godot::Node* view) {
  if (!view || !view->is_inside_tree()) return nullptr;
  godot::Node* node = view->get_tree()->get_first_node_in_group(COLLISION_HUB_GROUP);
  if (!node || !node->is_class("KorvexCollisionHub")) return nullptr;
  return dynamic_cast<KorvexCollisionHub*>(static_cast<godot::ExtensionInstance*>(node->_get_extension_instance()));
}

std::optional<korvex_core::Vec3> camera_position(const godot::Node* node) {
  godot::Viewport* viewport = node ? node->get_viewport() : nullptr;
  godot::Camera3D* camera = viewport ? viewport->get_camera_3d() : nullptr;
  if (!camera) return std::nullopt;
  return to_core(camera->get_global_position());
}

namespace {

void bind(godot::ClassBuilder& b) {
  b.method("set_debug_visible", &KorvexCollisionHub::set_debug_visible, {"on"});
  b.method("is_debug_visible", &KorvexCollisionHub::is_debug_visible);
  b.method("get_stats", &KorvexCollisionHub::get_stats);
}

}  // namespace

godot::ClassRecord collision_hub_class() {
  return {"KorvexCollisionHub",
          "Node3D",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexCollisionHub, godot::Node3D>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexCollisionHub::ready>},
           {"_input", HASH_INPUT, &godot::virtual_handler<&KorvexCollisionHub::input>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexCollisionHub::process>},
           {"_exit_tree", HASH_EXIT_TREE, &godot::virtual_handler<&KorvexCollisionHub::exit_tree>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
