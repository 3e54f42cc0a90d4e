// The guest's messages, kind by kind, with the rules a message must pass
// before the owner sees it. Route has one overload for every kind
// of the message variant and no catch-all, so a kind added to the protocol
// does not compile here until it is handled. Kinds the host has no use for
// (game events, kinds only a host sends, unknown codes) and messages that did
// not read are shown as one line each.
#include <cmath>
#include <concepts>

#include "korvex/core/collision.hpp"
#include "korvex/host/guest_link.hpp"
#include "korvex/host/texts.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_host {

namespace kp = korvex_protocol;

namespace {
template <class T, class... Kinds>
concept one_of = (std::same_as<T, Kinds> || ...);

// Written so that a size that is no number is refused too.
bool right_chunk_size(float size) {
  return std::fabs(size - korvex_core::collision::CHUNK_SIZE) <= GuestLink::CHUNK_SIZE_TOLERANCE;
}

// "Ok(...)" for a message, "Err(...)" for an error.
std::string result_text(const GuestLink::Received& received) {
  if (received) return "Ok(" + kp::debug_text(*received) + ")";
  return "Err(" + kp::debug_text(received.error()) + ")";
}
}  // namespace

struct GuestLink::Route {
  GuestLink& link;
  const Received& received;

  // ---- Kept by the link ----
  void operator()(const kp::Custom& custom) const {
    const std::string name = kp::names::read_fixed(custom.name);
    const std::string data = kp::names::read_fixed(custom.data);
    switch (link.custom_.take(name, data)) {
      case CustomEvents::Outcome::stored:
        link.log_.print(LineTopic::event, texts::custom_event(link.game_id_, name, data));
        break;
      case CustomEvents::Outcome::refused_first:
        link.log_.warning(LineTopic::warning, texts::too_many_custom_names(link.game_id_, CustomEvents::MAX_NAMES));
        break;
      case CustomEvents::Outcome::unchanged:
      case CustomEvents::Outcome::refused: break;
    }
  }
  void operator()(const kp::ActionResult& result) const {
    link.requests_.take_result(result.request_id, result.ok != 0);
  }
  void operator()(const kp::QueryReply& reply) const {
    link.requests_.take_reply(reply.request_id, QueryReply{reply.ok != 0, kp::text_from_bytes(reply.text)});
  }
  void operator()(const kp::BulkStream& stream) const {
    const std::string name = kp::names::read_fixed(stream.name);
    auto reader = kp::BulkReader::open(name);
    if (!reader) {
      link.log_.error(LineTopic::stream, texts::cant_open(link.game_id_, name, reader.error().text()));
      return;
    }
    link.log_.print(LineTopic::stream, texts::bulk_stream(link.game_id_, name, stream.size / 1048576));
    link.bulk_.reset();
    link.bulk_.emplace(std::move(*reader));
  }

  // ---- The world's stores ----
  // A chunk is taken only by an owner with a store for it, and only at the
  // host's size: the window and the store cut the world at CHUNK_SIZE.
  void operator()(const kp::CollisionChunk& chunk) const {
    LinkStats& stats = link.stats_;
    if (!link.owner_.takes_collision()) {
      ++stats.collision_chunks_ignored;
      return;
    }
    if (!right_chunk_size(chunk.size)) {
      if (stats.collision_chunks_ignored == 0)
        link.log_.warning(LineTopic::warning,
                          texts::wrong_chunk_size(link.game_id_, korvex_core::collision::CHUNK_SIZE, chunk.size));
      ++stats.collision_chunks_ignored;
      return;
    }
    switch (link.owner_.collision_chunk(chunk)) {
      case ChunkIntake::stored: ++stats.collision_chunks_in; break;
      case ChunkIntake::ignored: ++stats.collision_chunks_ignored; break;
    }
  }
  void operator()(const kp::EntityList& list) const {
    switch (link.owner_.entity_list(list, link.entity_lists_)) {
      case ListIntake::applied: ++link.stats_.entity_lists_in; break;
      case ListIntake::partial: break;
      case ListIntake::ignored: ++link.stats_.entity_lists_ignored; break;
    }
  }

  // ---- The owner's meshes ----
  void operator()(const kp::MeshPart& part) const { link.owner_.mesh_part(part); }
  void operator()(const kp::MeshTexture& texture) const { link.owner_.mesh_texture(texture); }
  void operator()(const kp::MeshLights& lights) const { link.owner_.mesh_lights(lights); }
  void operator()(const kp::MeshClear&) const { link.owner_.mesh_clear(); }

  // ---- Shown as a line ----
  template <class T>
  requires one_of<T, kp::Damage, kp::ItemUsed, kp::Spawned, kp::Died, kp::Sleep, kp::Wake, kp::SetFrameCap,
                  kp::SetResolutionScale, kp::Spawn, kp::Action, kp::RawInput, kp::Teleport, kp::Query, kp::Unknown>
  void operator()(const T&) const { link.message_line(received); }
};

void GuestLink::route(const Received& received) {
  if (!received) {
    message_line(received);
    return;
  }
  std::visit(Route{*this, received}, received->variant());
}

void GuestLink::message_line(const Received& received) {
  log_.print(LineTopic::message, texts::message_from(game_id_, result_text(received)));
}

}  // namespace korvex_host
