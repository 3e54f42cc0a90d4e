// The host scene's own entities as the registry sees them: entity nodes
// (rigid bodies, character bodies and members of the group "korvex_entity")
// told by their class and group without a text per node, the scan of a
// subtree for them, one node's report (its place and bounds from its global
// transform and collision shapes, its kind, name and numbers from its
// metadata), and the entity Dictionary in which an entity leaves the registry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "godot/math.hpp"
#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/core/entities.hpp"
#include "scene_tracker.hpp"

namespace korvex_godot {

// The group of the scene's own entity nodes, and that of the collision hub,
// whose subtree the scan passes over.
inline constexpr const char* SCENE_ENTITY_GROUP = "korvex_entity";
inline constexpr const char* COLLISION_HUB_SCAN_GROUP = "korvex_collision_hub";

// Vectors between the engine and the entity store.
inline godot::Vector3 to_godot(korvex_core::Vec3 v) { return {v.x, v.y, v.z}; }
inline korvex_core::Vec3 to_core(const godot::Vector3& v) { return {v.x, v.y, v.z}; }

// The node's metadata under the key, when it has it.
std::optional<godot::Variant> node_meta(const godot::Node* node, const godot::StringName& key);
// Makes `out` the metadata's text when it is a String (strictly), else the
// fallback (into the text `out` holds, which keeps its room).
void node_meta_text(const godot::Node* node, const godot::StringName& key, std::string_view fallback, std::string& out);

// The engine Strings of the texts that the entity Dictionaries of one answer
// repeat (source names and kinds), each made once for the answer: the last
// 16 different texts asked for are kept.
class EntityTexts {
 public:
  // The text's engine String; valid until the next call.
  const godot::Variant& of(const std::string& text);

 private:
  struct Made {
    std::string text;
    godot::Variant value;
  };
  std::vector<Made> made_;
  size_t next_ = 0;  // the one to give way when all are taken
};

// The entity Dictionary of one stored entity, with the texts of the answer it
// is part of, or texts of its own.
godot::Dictionary entity_dictionary(const korvex_core::entity::StoredEntity& entity, EntityTexts& texts);
godot::Dictionary entity_dictionary(const korvex_core::entity::StoredEntity& entity);

// The names the scene's entities are asked for, made once.
struct SceneNames {
  SceneNames();
  godot::StringName hub_group;
  godot::StringName entity_group;
  godot::StringName kind;
  godot::StringName name;
  godot::StringName health;
  godot::StringName max_health;
  godot::StringName team;
};

// The kind a node takes as an entity without metadata ("prop" for a rigid
// body, "character" for a character body, "entity" for another member of the
// entity group), or none when it is no entity (a group member that is not a
// Node3D included).
const char* entity_default_kind(const godot::Node& node, const SceneNames& names);

// An entity's box in its own frame, from its direct collision shape children
// (disabled ones too), before its scale; none when no child gives a box.
struct EntityBox {
  godot::Vector3 lo, hi;
  bool operator==(const EntityBox&) const = default;
};
// Each shape child met is handed to `shape_child` (when given) with its shape.
std::optional<EntityBox> entity_box(
    const godot::Node3D& node,
    const std::function<void(const godot::Node& child, const godot::Ref<godot::Shape3D>& shape)>& shape_child = {});
// The report's place: position, rotation and scaled bounds from the node's
// global transform and its box.
void place_entity(const godot::Transform3D& global, const std::optional<EntityBox>& box,
                  korvex_core::entity::EntityReport& report);
// The report's kind, name and numbers from the node's metadata, and its id;
// without metadata its name is `node_name`, the node's name as text.
void describe_entity(const godot::Node3D& node, std::string_view default_kind, std::string_view node_name,
                     const SceneNames& names, korvex_core::entity::EntityReport& report);

// The nodes the scan looks at: those below `start`, without `skip`'s subtree
// and those of collision hubs (`names` must outlive the scope).
SceneScope entity_scope(const godot::Node* start, const godot::Node* skip, const SceneNames& names);

// The scene's entities below `start` (its own subtree and that of `skip` and
// of collision hubs left out), in depth-first pre-order.
void scan_scene_entities(const godot::Node* start, const godot::Node* skip,
                         std::vector<korvex_core::entity::EntityReport>& out);
// One scene entity's report, with the kind it takes without metadata.
korvex_core::entity::EntityReport scene_entity_of_node(const godot::Node3D* node, const std::string& default_kind);

}  // namespace korvex_godot
