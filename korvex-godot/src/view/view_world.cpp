// Where the guest view's world data goes: collision chunks to the collision
// hub (filtered by the view's rule) and entities to the entity registry found
// in the scene.
#include "view_world.hpp"

#include <utility>

#include "korvex/core/world_messages.hpp"

namespace korvex_godot::view_world {

namespace kc = korvex_core;
namespace kp = korvex_protocol;

namespace {
// The same list of names works both ways: with `only` set it lists the sources let through,
// otherwise the sources kept out.
kc::SourceFilter filter_of(const CollisionRule& rule) {
  return rule.only ? kc::SourceFilter::only(rule.names) : kc::SourceFilter::except(rule.names);
}
}  // namespace

WorldNodes find(godot::Node* view) { return {find_collision_hub(view), find_entity_registry(view)}; }

bool takes_chunks(KorvexCollisionHub* hub, const std::string& source) { return hub && !source.empty(); }

ChunkIntake take_chunk(KorvexCollisionHub* hub, const std::string& source, const kp::CollisionChunk& chunk) {
  if (!takes_chunks(hub, source)) return ChunkIntake::ignored;
  // The hold lasts until return, so it covers the store call below; if it is refused, the chunk is
  // dropped here, not kept for a later try.
  auto hold = godot::HoldGuard::take(hub, true);
  if (!hold) return ChunkIntake::ignored;
  hub->store().put_chunk(source, kc::collision::ChunkKey{chunk.chunk_x, chunk.chunk_y, chunk.chunk_z}, chunk.triangles);
  return ChunkIntake::stored;
}

ListIntake take_entity_list(KorvexEntityRegistry* registry, const std::string& source,
                            kc::entity::EntityListAssembler& assembler, const kp::EntityList& list,
                            std::vector<kc::entity::EntityReport>& whole) {
  if (!registry || source.empty()) return ListIntake::ignored;
  // Parts gather in the caller's assembler, so every part of a list must come with the same one.
  // The registry is only tested for null: its store isn't touched, hence no hold. `whole` is
  // written only when the result is `applied`.
  auto completed = assembler.add_part(list.list_id, list.part, list.part_count, kc::entity::reports_from_list(list));
  if (!completed) return ListIntake::partial;
  whole = std::move(*completed);
  return ListIntake::applied;
}

// A return of 0 can mean that nothing was sent, or that the hub was missing or busy or the
// consumer unnamed.
uint64_t feed(KorvexCollisionHub* hub, const std::string& consumer, const CollisionRule& rule, kc::Vec3 position,
              kc::collision::ChunkWindow& window, korvex_host::GuestLink& link) {
  if (!hub || consumer.empty()) return 0;
  auto hold = godot::HoldGuard::take(hub, true);
  if (!hold) return 0;
  auto& store = hub->store();
  store.set_consumer_position(consumer, position);
  return kc::collision::sync_chunk_window(
      window, store, filter_of(rule), position,
      [&](kc::collision::ChunkEvent& event) { return link.send(kc::guest_view::chunk_to_message(event)); });
}

std::vector<uint64_t> remove_sources(const WorldNodes& nodes, const std::string& entities_source,
                                     const std::string& collision_source, const std::string& consumer) {
  std::vector<uint64_t> removed;
  if (nodes.registry && !entities_source.empty()) {
    // This hold ends with its block, before the hub's is taken, so the two nodes are never held
    // together here. A missing or busy registry gives an empty result and doesn't stop the hub's
    // part.
    auto hold = godot::HoldGuard::take(nodes.registry, true);
    if (hold) removed = nodes.registry->store().remove_source(entities_source);
  }
  if (nodes.hub) {
    auto hold = godot::HoldGuard::take(nodes.hub, true);
    if (hold) {
      if (!collision_source.empty()) nodes.hub->store().remove_source(collision_source);
      // Consumer and collision source are checked separately, as either name may be empty without
      // the other.
      if (!consumer.empty()) nodes.hub->store().set_consumer_position(consumer, std::nullopt);
    }
  }
  return removed;
}

kc::collision::ChunkWindow window_for(const std::string& wait_for) {
  kc::collision::ChunkWindow window;
  // An empty name leaves `wait_for` at its default, rather than naming a source called "" to wait
  // for.
  if (!wait_for.empty()) window.wait_for = wait_for;
  return window;
}

}  // namespace korvex_godot::view_world
