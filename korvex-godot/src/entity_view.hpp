// The entity view: the registry's debug overlay. While it is shown, every
// entity of the store is outlined by a box in its source's colour, the
// entities nearest to the camera carry a floating name tag, and a legend in
// the top right corner lists the sources with their counts.
//
// The overlay's nodes are made once (build_overlay_nodes, from the registry's
// _ready) and kept by instance id, so a node that a script freed only skips
// its own step. redraw_entity_view rebuilds the boxes and the legend from the
// store and reuses the tags per entity id. The nodes are the registry's
// children, which a game reaches: showing, hiding, adding or placing one, or
// setting its text, may run its scripts (the node's signals, the tree's, the
// game's translations), which may free the registry, so each is a call out
// on the registry's behalf (overlay_nodes.hpp), as is every step on the
// boxes' mesh (a surface ended emits its `changed`), after which nothing goes
// on when it is gone; and a tag out of the tree is placed in its parent's
// frame, never asked for a place in the world, which the engine would print
// an error for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "godot/math.hpp"
#include "godot/node.hpp"
#include "korvex/core/entities.hpp"
#include "overlay_nodes.hpp"

namespace korvex_godot {

// The overlay's nodes and tags; each id is 0 when absent.
struct EntityOverlay {
  godot::ObjectID boxes = 0;                                // MeshInstance3D "EntityBoxes" with an ImmediateMesh
  godot::ObjectID tag_root = 0;                             // Node3D "NameTags"
  godot::ObjectID legend = 0;                               // RichTextLabel inside the CanvasLayer "EntityView"
  std::unordered_map<uint64_t, godot::ObjectID> name_tags;  // entity id -> Label3D
  OverlaySwitches switches;                                 // how often it was shown or hidden (show_overlay)
};

// Most name tags, how near to the camera a tagged entity must be, and how far
// above its box a tag stands.
inline constexpr size_t MAX_NAME_TAGS = 64;
inline constexpr float NAME_TAG_RANGE = 80.0f;
inline constexpr float NAME_TAG_LIFT = 0.12f;

// The source that stands for the host's own scene.
inline constexpr std::string_view SCENE_SOURCE = "korvex";

// A source's colour: its own for "korvex", else a palette entry picked by the
// FNV-1a hash of the name (entry 2 for an empty name). Alpha 1.
godot::Color entity_palette(std::string_view source);
// The 64-bit FNV-1a hash of the bytes.
uint64_t fnv1a_64(std::string_view bytes);
// Six lower-case hex digits: each channel times 255, rounded half away from
// zero, held within 0..255.
std::string colour_hex(const godot::Color& colour);
// The legend's whole BBCode text.
std::string legend_text(const korvex_core::entity::EntityStore& store);
// A name tag's text: "{name or kind} #{id}", then on a second line the source
// (but "korvex") and the health, joined by " · ".
std::string name_tag_text(const korvex_core::entity::StoredEntity& entity);

// Each of these answers false when a script freed the registry meanwhile:
// then nothing of it, the overlay and the store included, was touched after.
// Creates the overlay's nodes under the registry, hidden, and notes them.
[[nodiscard]] bool build_overlay_nodes(godot::Node3D* registry, EntityOverlay& overlay);
// Shows or hides the overlay's nodes that exist, for the switch `mine`
// (overlay.switches.make()). A switch that a script made as one of them was
// shown or hidden (a handler of its visibility_changed) switched them all
// itself and stands: this one stops there, as the caller does.
[[nodiscard]] bool show_overlay(godot::Node3D* registry, EntityOverlay& overlay, uint64_t mine, bool on);
// Redraws the legend, the boxes and the name tags from the store. Each step
// on the overlay's nodes and on the boxes' mesh is a call out; a switch that
// a script made meanwhile stands, and the redraw stops there.
[[nodiscard]] bool redraw_entity_view(godot::Node3D* registry, const korvex_core::entity::EntityStore& store,
                                      EntityOverlay& overlay);
// Takes the entity's tag out of the map and queues its label for freeing.
void free_name_tag(EntityOverlay& overlay, uint64_t id);

}  // namespace korvex_godot
