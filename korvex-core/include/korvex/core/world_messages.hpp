// The stores' side of the world messages: the chunk message a consumer guest
// is sent for a window event, and the store inputs made from a guest's
// EntityList and MeshPart messages.
//
//   channel.send(guest_view::chunk_to_message(event));
//   auto list = assembler.add_part(msg.list_id, msg.part, msg.part_count, entity::reports_from_list(msg));
//   auto update = meshes.add_part(mesh::part_fields(std::move(part_msg)));
#pragma once

#include <vector>

#include "korvex/core/chunk_window.hpp"
#include "korvex/core/entities.hpp"
#include "korvex/core/meshes.hpp"
#include "korvex/protocol/world.hpp"

namespace korvex_core {

namespace guest_view {
// The CollisionChunk for an event: its key, version 0, size 16, and the
// triangles of chunk_message_triangles (none for an event without content).
korvex_protocol::CollisionChunk chunk_to_message(const collision::ChunkEvent& event);
}  // namespace guest_view

namespace entity {
// One entity as a game reports it: its id, the position and rotation of its
// transform (scale is not carried), bounds, health, team, kind and name.
EntityReport report_from_info(const korvex_protocol::EntityInfo& info);
std::vector<EntityReport> reports_from_list(const korvex_protocol::EntityList& list);
}  // namespace entity

namespace mesh {
// The fields of a MeshPart message; the vertices are moved out of it.
MeshPartFields part_fields(korvex_protocol::MeshPart&& part);
}  // namespace mesh

}  // namespace korvex_core
