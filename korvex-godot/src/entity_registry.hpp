// KorvexEntityRegistry: the host's one table of entities, from every game and
// from the host's own scene. The guest views find it through the scene-tree
// group "korvex_entity_registry" and hand it each game's entity lists; every
// frame it applies the entities of its parent's subtree under the source
// "korvex", as the engine's tree tells what changed (entity_feed.hpp). After
// the store changed it signals every gone id, then
// every new one, with the caller's hold suspended so handlers may query it;
// a handler that frees it ends the signalling there. Its debug overlay is
// entity_view.hpp's: showing it, hiding it and redrawing it end the call
// where a script that the overlay's nodes ran freed the registry, and a
// switch that such a script made (set_debug_visible from a handler of a
// node's visibility_changed) stands over the one it interrupted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "entity_feed.hpp"
#include "entity_view.hpp"
#include "scene_entities.hpp"
#include "godot/binding.hpp"
#include "korvex/core/entities.hpp"

namespace korvex_godot {

class KorvexEntityRegistry : public godot::Extends<godot::Node3D> {
 public:
  explicit KorvexEntityRegistry(godot::Node3D* base) : Extends(base) {}
  ~KorvexEntityRegistry() override;

  // Engine callbacks.
  void ready();
  void input(godot::InputEvent* event);
  void process(double delta);

  // Engine methods.
  void set_debug_visible(bool on);
  bool is_debug_visible() const { return debug_visible_; }
  godot::Dictionary get_stats() const;
  godot::Array get_entities(const godot::String& source) const;
  godot::Array get_entities_near(const godot::Vector3& center, float radius) const;
  godot::Dictionary get_entity(int64_t id) const;

  korvex_core::entity::EntityStore& store() { return store_; }
  const EntityOverlay& overlay() const { return overlay_; }

  // Makes the source's entities exactly the list, then signals the change.
  // The caller holds the registry exclusively, and touches it no more when a
  // handler freed it.
  korvex_core::entity::ApplyResult apply_entity_list(const std::string& source,
                                                     const std::vector<korvex_core::entity::EntityReport>& list);
  // Frees the tag of each gone id and emits entity_gone for it, then emits
  // entity_appeared for each appeared id, all in list order; nothing at all
  // when both lists are empty. False when a handler freed the registry: the
  // rest went unsaid, and the caller touches it no more.
  [[nodiscard]] bool emit_entity_changes(const std::string& source, const std::vector<uint64_t>& appeared,
                                         const std::vector<uint64_t>& gone);
  // Shows the overlay when shown: legend, boxes and name tags. False when a
  // script freed the registry meanwhile: the caller touches it no more.
  [[nodiscard]] bool redraw_entity_view();

 private:
  // Shows or hides the overlay (set_debug_visible); false when a script
  // freed the registry meanwhile.
  [[nodiscard]] bool show_debug(bool on);

  korvex_core::entity::EntityStore store_;
  EntityOverlay overlay_;
  SceneEntityFeed scene_;  // the source "korvex"
  bool debug_visible_ = false;
};

// The group through which views find the registry.
inline constexpr const char* ENTITY_REGISTRY_GROUP = "korvex_entity_registry";
// The physical key code of F8, which toggles the overlay.
inline constexpr int64_t ENTITY_VIEW_KEY = 4194339;
// The user command-line argument that shows the overlay from the start.
inline constexpr const char* ENTITY_VIEW_SWITCH = "--entity-view";

// The first node of the registry group in the node's scene tree, when it is a
// registry of this library; none when the node is outside a tree.
KorvexEntityRegistry* find_entity_registry(godot::Node* node);
// The object as a registry of this library; none when it is none, or
// another class (ObjectDB::get_instance of a freed one's id gives none).
KorvexEntityRegistry* as_entity_registry(godot::Object* object);

}  // namespace korvex_godot
