// KorvexEntityRegistry: its queries and change signals, its engine callbacks
// and its registration. The scene source that its _process applies under
// "korvex" is entity_feed.cpp's, the overlay it draws entity_view.cpp's.
#include "entity_registry.hpp"

#include <algorithm>
#include <cmath>

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "korvex/godot/classes.hpp"

namespace korvex_godot {

namespace ke = korvex_core::entity;

// ---- Queries and changes ----

godot::Dictionary KorvexEntityRegistry::get_entity(int64_t id) const {
  // The cast mirrors the one made when ids are signalled, so an id that a script got from
  // entity_appeared can be passed straight back. An id the store doesn't hold gives an empty
  // dictionary, not an error.
  const ke::StoredEntity* entity = store_.get(static_cast<uint64_t>(id));
  return entity ? entity_dictionary(*entity) : godot::Dictionary();
}

godot::Array KorvexEntityRegistry::get_entities(const godot::String& source) const {
  // An empty source name means no filter: the entities of every source are listed.
  const std::string name = source.utf8();
  EntityTexts texts;
  godot::Array out;
  for (const auto& [id, entity] : store_.entities())
    if (name.empty() || entity.source == name) out.push_back(entity_dictionary(entity, texts));
  return out;
}

godot::Array KorvexEntityRegistry::get_entities_near(const godot::Vector3& center, float radius) const {
  EntityTexts texts;
  godot::Array out;
  // The exception list is empty, so no source is left out of the search.
  for (const ke::StoredEntity* entity : store_.near(to_core(center), radius, korvex_core::SourceFilter::except({})))
    out.push_back(entity_dictionary(*entity, texts));
  return out;
}

godot::Dictionary KorvexEntityRegistry::get_stats() const {
  using namespace godot::literals;
  godot::Dictionary sources;
  size_t total = 0;
  for (const ke::SourceSummary& s : store_.source_names()) {
    godot::Dictionary one;
    one["entities"_key] = uint64_t(s.entities);
    one["lists"_key] = s.lists;
    one["refused"_key] = s.refused;
    sources[godot::String(s.name)] = one;
  }
  total = store_.entities().size();
  godot::Dictionary out;
  out["sources"_key] = sources;
  // Counts the entities the store holds now; what a source had refused shows only in that source's
  // own entry.
  out["total"_key] = uint64_t(total);
  return out;
}

ke::ApplyResult KorvexEntityRegistry::apply_entity_list(const std::string& source,
                                                        const std::vector<ke::EntityReport>& list) {
  // The store takes the list before any signal goes out, so a handler that queries the registry
  // sees the outcome of the list, not the state before it.
  ke::ApplyResult changes = store_.apply_list(source, list);
  (void)emit_entity_changes(source, changes.appeared, changes.gone);  // the changes are the caller's own copy
  return changes;
}

bool KorvexEntityRegistry::emit_entity_changes(const std::string& source, const std::vector<uint64_t>& appeared,
                                               const std::vector<uint64_t>& gone) {
  // True says that the registry is still there, not that something was signalled.
  if (appeared.empty() && gone.empty()) return true;
  const godot::String name(source);
  // Every gone id before any new one, so that a handler never sees a replaced
  // entity and its successor at once; a gone entity's tag goes with it.
  for (uint64_t id : gone) {
    // The tag must go before the signal: once a handler has freed the registry, overlay_ is gone
    // with it.
    free_name_tag(overlay_, id);
    // With gone {4, 7} and appeared {9} the signals are gone 4, gone 7, appeared 9. If the handler
    // of gone 4 frees the registry, 7 and 9 go unsaid and no member is touched on the way out.
    if (!emit_signal("entity_gone", static_cast<int64_t>(id), name)) return false;
  }
  for (uint64_t id : appeared)
    if (!emit_signal("entity_appeared", static_cast<int64_t>(id), name)) return false;
  return true;
}

KorvexEntityRegistry* as_entity_registry(godot::Object* object) {
  // The class name is checked first because the static_cast takes the pointer's type on faith. The
  // dynamic_cast then settles the type, and gives none for a null instance.
  if (!object || !object->is_class("KorvexEntityRegistry")) return nullptr;
  return dynamic_cast<KorvexEntityRegistry*>(static_cast<godot::ExtensionInstance*>(object->_get_extension_instance()));
}

KorvexEntityRegistry* find_entity_registry(godot::Node* node) {
  if (!node || !node->is_inside_tree()) return nullptr;
  // Only the group's first node is asked. When that one is no registry the answer is none, even if
  // a registry stands later in the group.
  return as_entity_registry(node->get_tree()->get_first_node_in_group(ENTITY_REGISTRY_GROUP));
}

// ---- Engine callbacks and the overlay switch ----

KorvexEntityRegistry::~KorvexEntityRegistry() {
  // Tags kept outside the tree (no name-tag parent) go with the registry.
  for (const auto& [id, label] : overlay_.name_tags) {
    // Tags are held by instance id, so one that a script freed already is simply not found. One
    // with a parent is left alone, since the engine frees children with their parent.
    auto* node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(label));
    if (node && !node->get_parent()) godot::Object::free_object(node);
  }
}

void KorvexEntityRegistry::ready() {
  godot::Node3D* node = base();
  // Lower priorities run first, so nodes at the default 0 find this frame's entities already in
  // the store when their own _process runs.
  node->set_process_priority(-100);
  node->add_to_group(ENTITY_REGISTRY_GROUP);
  // False means that a script freed the registry as a node was added, so nothing below may run.
  if (!build_overlay_nodes(node, overlay_)) return;
  const auto& args = godot::OS::get_singleton()->get_cmdline_user_args();
  bool shown = std::find(args.begin(), args.end(), godot::String(ENTITY_VIEW_SWITCH)) != args.end();
  (void)show_debug(shown);
}

void KorvexEntityRegistry::input(godot::InputEvent* event) {
  auto* key = godot::Object_cast<godot::InputEventKey>(event);
  // Echoes are passed over so that holding the key down toggles once, not at every repeat.
  if (!key || !key->is_pressed() || key->is_echo() || key->get_physical_keycode() != ENTITY_VIEW_KEY) return;
  // After false even base() is out of bounds, hence the return before the viewport is asked for.
  if (!show_debug(!debug_visible_)) return;
  if (godot::Viewport* viewport = base()->get_viewport()) viewport->set_input_as_handled();
}

void KorvexEntityRegistry::process(double) {
  // The registry is its own `skip`, which keeps the overlay's nodes below it out of the scene's
  // entities.
  const ke::ApplyResult changes = scene_.run(base()->get_parent(), base(), store_);
  if (!emit_entity_changes(std::string(SCENE_SOURCE), changes.appeared, changes.gone)) return;
  // Drawn after the signals, so the overlay also shows what their handlers changed in the store.
  if (debug_visible_) (void)redraw_entity_view();  // the frame's last step
}

void KorvexEntityRegistry::set_debug_visible(bool on) { (void)show_debug(on); }

bool KorvexEntityRegistry::show_debug(bool on) {
  // Set before any node is switched: a handler that asks sees the new state, and a switch it makes
  // itself overwrites the flag and so has the last word.
  debug_visible_ = on;
  const uint64_t mine = overlay_.switches.make();
  if (!show_overlay(base(), overlay_, mine, on)) return false;
  // A switch that a handler of the overlay's nodes made meanwhile stands, drawn as it left it.
  if (!overlay_.switches.stands(mine)) return true;
  // Showing redraws at once, so the overlay doesn't appear with the content of its last showing;
  // hiding has nothing to draw.
  return !on || redraw_entity_view();
}

// The namespace is needed: inside the class the bare name finds this member, not the free
// function.
bool KorvexEntityRegistry::redraw_entity_view() { return korvex_godot::redraw_entity_view(base(), store_, overlay_); }

// ---- Registration ----

namespace {

void bind(godot::ClassBuilder& b) {
  b.method("set_debug_visible", &KorvexEntityRegistry::set_debug_visible, {"on"});
  b.method("is_debug_visible", &KorvexEntityRegistry::is_debug_visible);
  b.method("get_stats", &KorvexEntityRegistry::get_stats);
  b.method("get_entities", &KorvexEntityRegistry::get_entities, {"source"});
  b.method("get_entities_near", &KorvexEntityRegistry::get_entities_near, {"center", "radius"});
  b.method("get_entity", &KorvexEntityRegistry::get_entity, {"id"});
  // Name and argument order must match the emit_signal calls in emit_entity_changes.
  b.signal("entity_appeared", {{"id", godot::Variant::INT}, {"source", godot::Variant::STRING}});
  b.signal("entity_gone", {{"id", godot::Variant::INT}, {"source", godot::Variant::STRING}});
}

}  // namespace

godot::ClassRecord entity_registry_class() {
  return {"KorvexEntityRegistry",
          "Node3D",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexEntityRegistry, godot::Node3D>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexEntityRegistry::ready>},
           {"_input", HASH_INPUT, &godot::virtual_handler<&KorvexEntityRegistry::input>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexEntityRegistry::process>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
