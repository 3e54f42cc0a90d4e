// Guests' entity list parts through the assembler into the entity store, with
// near queries in between. Checks the store's invariants after every list.
#include <cmath>
#include <cstdlib>
#include <string>

#include "korvex/testing/fuzz_input.hpp"
#include "korvex/core/entities.hpp"
#include "korvex/core/world_messages.hpp"
#include "korvex/protocol/messages.hpp"

using namespace korvex_core;
namespace fuzzing = korvex_testing::fuzzing;
using namespace korvex_core::entity;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Ownership is checked from both sides. Each id a source lists must lead to an entity that names
// that source and source id, so no two listings can share an entity. Equal totals then prove that
// no stored entity is without an owner.
void check_store(const EntityStore& store) {
  std::size_t owned = 0;
  for (const auto& [name, source] : store.sources()) {
    check(source.ids.size() <= MAX_ENTITIES_PER_LIST);
    owned += source.ids.size();
    for (const auto& [source_id, id] : source.ids) {
      const StoredEntity* e = store.get(id);
      check(e != nullptr && e->source == name && e->source_id == source_id);
    }
  }
  check(owned == store.entities().size());
  for (const auto& [id, e] : store.entities()) {
    check(id == e.id && id <= store.last_id());
    check(e.kind.size() <= MAX_ENTITY_TEXT_BYTES && e.name.size() <= MAX_ENTITY_TEXT_BYTES);
    check(finite(e.position) && finite(e.bounds_min) && finite(e.bounds_max));
    // A box may be flat, since min may equal max, but never inverted.
    check(e.bounds_min.x <= e.bounds_max.x && e.bounds_min.y <= e.bounds_max.y && e.bounds_min.z <= e.bounds_max.z);
    check(std::isfinite(e.health) && std::isfinite(e.max_health) && e.max_health >= 0);
    const Quat& q = e.rotation;
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Stored rotations must be unit length to within 0.001. An all-zero quaternion has length 0
    // and aborts, and so does one with a NaN, because the comparison is then false.
    check(std::fabs(length - 1.0f) < 1e-3f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EntityStore store;
  EntityListAssembler assemblers[2];
  fuzzing::OperationReader reader(data, size);
  fuzzing::Operation op;
  while (reader.next(op)) {
    // The top bit picks the guest and the remainder by 3 the operation: code 200 is guest 1 and
    // operation 2, which removes "g1".
    const int guest = op.code >> 7;
    const std::string source = "g" + std::to_string(guest);
    switch (op.code % 3) {
      case 0: {  // an EntityList message
        auto message = korvex_protocol::Message::decode(korvex_protocol::EntityList::KIND, op.payload);
        if (!message) break;
        const auto* list = message->get_if<korvex_protocol::EntityList>();
        check(list != nullptr);
        // Each guest has its own assembler, so equal list ids from two guests don't mix. The store
        // is touched only when a part yields a whole list.
        auto whole = assemblers[guest].add_part(list->list_id, list->part, list->part_count, reports_from_list(*list));
        if (whole) {
          const std::uint64_t before = store.last_id();
          const auto [appeared, gone] = store.apply_list(source, *whole);
          check(std::is_sorted(appeared.begin(), appeared.end()) && std::is_sorted(gone.begin(), gone.end()));
          // New ids go only to entities that appeared: if last_id was 10 and three appeared, it
          // must now be 13. Entities that stay in the list use up no ids.
          check(store.last_id() - before == appeared.size());
          check_store(store);
        }
        break;
      }
      case 1: {  // a near query
        const Vec3 centre{fuzzing::float_at(op.payload, 0), fuzzing::float_at(op.payload, 1),
                          fuzzing::float_at(op.payload, 2)};
        // Centre and radius are raw payload floats, so the query also has to cope with negative,
        // infinite and NaN values.
        const float radius = fuzzing::float_at(op.payload, 3);
        const SourceFilter filter = (op.code & 8) ? SourceFilter::only({"g1"}) : SourceFilter::except({});
        const auto found = store.near(centre, radius, filter);
        // Only neighbours in the result are compared; an empty or single result skips the loop.
        for (std::size_t i = 1; i < found.size(); ++i) check(found[i - 1]->id != found[i]->id);
        break;
      }
      case 2:
        // The removal runs once, before the loop body, so every id it returns must already be gone
        // from the store.
        for (std::uint64_t id : store.remove_source(source)) check(store.get(id) == nullptr);
        // Cleared along with the entities, so that a list begun before the removal isn't completed
        // by parts that come after it.
        assemblers[guest].clear();
        check_store(store);
        break;
    }
  }
  return 0;
}
