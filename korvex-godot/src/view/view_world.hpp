// The guest view's share of the world: the collision chunks and entity lists a
// guest sends (handed over by its link) go into the collision hub's and the
// entity registry's stores, and the collision around the guest's character
// goes back to it through the link.
//
// The hub and the registry are looked up anew every frame; either may be
// missing. Each call holds the node it works on, so that it never runs while
// that node is in a call of its own. None of them signals: they run inside the
// link's calls, which go on with the link's state after. So a completed
// entity list goes back to the view, which has the registry take it and
// signal what it changed once the link's call returned, list after list
// (KorvexEntityRegistry::emit_entity_changes), and so do the ids a removal
// took out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collision_hub.hpp"
#include "entity_registry.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/entities.hpp"
#include "korvex/core/source_filter.hpp"
#include "korvex/host/guest_link.hpp"
#include "korvex/host/link_owner.hpp"
#include "korvex/protocol/world.hpp"
#include "view_math.hpp"

namespace korvex_godot::view_world {

// The nodes a view found in this frame.
struct WorldNodes {
  KorvexCollisionHub* hub = nullptr;
  KorvexEntityRegistry* registry = nullptr;
};

WorldNodes find(godot::Node* view);

using korvex_host::ChunkIntake;

// Whether a hub and a source are there to enter a guest's chunks under.
bool takes_chunks(KorvexCollisionHub* hub, const std::string& source);
// Enters a guest's chunk, of the size the link let through, into the hub's
// store under the source; ignored without a hub or a source, or while the
// hub is busy.
ChunkIntake take_chunk(KorvexCollisionHub* hub, const std::string& source,
                       const korvex_protocol::CollisionChunk& chunk);

using korvex_host::ListIntake;

// Adds one part of a guest's entity list to the assembler; a completed list
// goes to `whole`, to replace the source's entities in the registry's store
// once the link's call returned; ignored without a registry or a source.
ListIntake take_entity_list(KorvexEntityRegistry* registry, const std::string& source,
                            korvex_core::entity::EntityListAssembler& assembler,
                            const korvex_protocol::EntityList& list,
                            std::vector<korvex_core::entity::EntityReport>& whole);

// Sets the consumer's position in the hub's store and brings the guest's
// window in step around it, sending through `link`. Returns the chunk messages sent.
uint64_t feed(KorvexCollisionHub* hub, const std::string& consumer, const CollisionRule& rule,
              korvex_core::Vec3 position, korvex_core::collision::ChunkWindow& window, korvex_host::GuestLink& link);

// Takes the view's entities and collision out of the stores and forgets the
// consumer's position. Returns the ids of the entities removed.
std::vector<uint64_t> remove_sources(const WorldNodes& nodes, const std::string& entities_source,
                                     const std::string& collision_source, const std::string& consumer);

// The view's window: it sends unloads, and takes only keys where the awaited
// source holds a chunk when one is named.
korvex_core::collision::ChunkWindow window_for(const std::string& wait_for);

}  // namespace korvex_godot::view_world
