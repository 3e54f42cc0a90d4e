// The world stores' data to and from protocol messages: a collision chunk
// event as the message a guest view sends, entity reports from a guest's
// entity messages, and the fields of a mesh part.
#include "korvex/core/world_messages.hpp"

#include "korvex/protocol/names.hpp"

namespace korvex_core {

// The version goes out as 0 whatever the event holds; only the key and the triangles are taken
// from it.
korvex_protocol::CollisionChunk guest_view::chunk_to_message(const collision::ChunkEvent& event) {
  korvex_protocol::CollisionChunk message;
  message.chunk_x = event.key.x;
  message.chunk_y = event.key.y;
  message.chunk_z = event.key.z;
  message.version = 0;
  message.size = collision::CHUNK_SIZE;
  message.triangles = collision::chunk_message_triangles(event);
  // Counted from the converted list, so it must follow the line that fills it; an event that
  // yields no triangles gives 0.
  message.triangle_count = static_cast<std::uint32_t>(message.triangles.size());
  return message;
}

// Numbers are copied as they arrive, without range checks, so a health above max_health passes
// through.
entity::EntityReport entity::report_from_info(const korvex_protocol::EntityInfo& info) {
  EntityReport report;
  report.id = info.entity;
  report.kind = korvex_protocol::names::read_fixed(info.kind);
  report.name = korvex_protocol::names::read_fixed(info.name);
  report.position = info.transform.position;
  report.rotation = info.transform.rotation;
  report.bounds_min = info.bounds_min;
  report.bounds_max = info.bounds_max;
  report.health = info.health;
  report.max_health = info.max_health;
  report.team = info.team;
  return report;
}

// Keeps the list's order and any duplicate ids; an empty list gives an empty result.
std::vector<entity::EntityReport> entity::reports_from_list(const korvex_protocol::EntityList& list) {
  std::vector<EntityReport> reports;
  reports.reserve(list.entities.size());
  for (const auto& info : list.entities) reports.push_back(report_from_info(info));
  return reports;
}

// Takes the part as an rvalue because its vertices are moved out, not copied; the caller shouldn't
// rely on them afterwards.
mesh::MeshPartFields mesh::part_fields(korvex_protocol::MeshPart&& part) {
  MeshPartFields fields;
  fields.mesh = part.mesh;
  fields.update_id = part.update_id;
  fields.part = part.part;
  fields.part_count = part.part_count;
  fields.texture = part.texture;
  // Only the lowest bit counts: flags of 3 give true, flags of 2 give false.
  fields.flag = (part.flags & 1u) != 0;
  fields.follows_pose = part.attach == korvex_protocol::MeshAttach::Pose;
  fields.origin = part.origin;
  fields.vertices = std::move(part.vertices);
  return fields;
}

}  // namespace korvex_core
