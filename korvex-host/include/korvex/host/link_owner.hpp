// What a guest link asks of the one who owns it, and what it hands over. The
// link keeps the state of the connection; its owner (the engine's view node, a
// session, a test) shows the link's lines and status, answers for the stores
// the guest's world goes into, and turns the guest's meshes into objects of
// its own.
//
//   link frame -> guest message -> LinkOwner::message_taken (every one, as read)
//                                -> the link's intake rules (chunk size, caps)
//                                -> LinkOwner::collision_chunk / entity_list /
//                                  mesh_part / mesh_texture / mesh_lights / mesh_clear
//              -> new process   -> LinkOwner::guest_changed
//              -> process ended -> LinkOwner::remove_sources, guest_stopped
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvex/core/chunk_window.hpp"
#include "korvex/core/entities.hpp"
#include "korvex/core/manifest/validate.hpp"
#include "korvex/core/world_types.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/world.hpp"
#include "korvex/result.hpp"

namespace korvex_host {

class GuestLink;

// How a line is shown: plain output, a warning or an error.
enum class LineKind { print, warning, error };

// What became of a guest's collision chunk the link let through: entered into
// the store, or ignored (the store was busy). Chunks of the wrong size never
// reach the owner: the link refuses them.
enum class ChunkIntake { stored, ignored };

// What became of one part of a guest's entity list: its list completed and
// replaced the source's entities, it waits for the list's other parts, or it
// was ignored (no store or no source).
enum class ListIntake { applied, partial, ignored };

class LinkOwner {
 public:
  virtual ~LinkOwner() = default;

  // ---- Output ----
  // One whole line (the link's texts carry their "[korvex]" prefix).
  virtual void line(LineKind kind, const std::string& text) = 0;
  // The link's status became `status` (its line was written already).
  virtual void status_changed(const std::string& status) = 0;

  // ---- Asked when the link needs them ----
  // The anti-cheat rule a new guest process is checked against; none for no rule.
  virtual std::optional<korvex_core::manifest::AntiCheat> anticheat() = 0;
  // The settings document a new guest process is sent as a query; none for no settings.
  virtual std::optional<std::string> settings() = 0;

  // ---- The guest's process ----
  // Another process took the channel: what the previous one sent goes.
  virtual void guest_changed() = 0;
  // The guest's process ended (after remove_sources): what it showed goes.
  virtual void guest_stopped() = 0;

  // ---- What the guest sent ----
  // Every result the guest's channel gave this frame (a message, or the error
  // read in its place), in order, before the link handles it: for an owner
  // that shows the guest's whole stream. Acting on a message belongs to the
  // link's handlers below, never here.
  virtual void message_taken(const korvex::Result<korvex_protocol::Message, korvex_protocol::MessageError>&) {}

  // ---- The guest's world ----
  // Whether the owner has a store and a source to enter the guest's collision
  // under this frame; without them every chunk is ignored unread.
  virtual bool takes_collision() = 0;
  // A chunk of the right size, while the owner takes collision.
  virtual ChunkIntake collision_chunk(const korvex_protocol::CollisionChunk& chunk) = 0;
  // A part of an entity list, assembled in `assembler` (the link's own).
  virtual ListIntake entity_list(const korvex_protocol::EntityList& list,
                                 korvex_core::entity::EntityListAssembler& assembler) = 0;
  // Whether the owner feeds its guest the collision around it this frame.
  virtual bool feeds_collision() = 0;
  // Puts the guest's consumer at `position` and brings `window` in step around
  // it, sending the chunk messages through `link`; the messages sent.
  virtual uint64_t feed_collision(korvex_core::Vec3 position, korvex_core::collision::ChunkWindow& window,
                                  GuestLink& link) = 0;
  // Takes the guest's entities and collision out of the stores.
  virtual void remove_sources() = 0;

  // ---- The guest's meshes ----
  virtual void mesh_part(const korvex_protocol::MeshPart& part) = 0;
  virtual void mesh_texture(const korvex_protocol::MeshTexture& texture) = 0;
  virtual void mesh_lights(const korvex_protocol::MeshLights& lights) = 0;
  virtual void mesh_clear() = 0;
};

}  // namespace korvex_host
