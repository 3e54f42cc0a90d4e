// Guests' mesh parts and clears through the assembler, the coalescing of the
// update queue and the queue that waits for the mesh layer, taken a frame's
// budget at a time. Checks the bounds of both, that the queue gives what
// coalescing gives, and that no value the host would draw is beyond use.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "korvex/testing/fuzz_input.hpp"
#include "korvex/core/meshes.hpp"
#include "korvex/core/world_messages.hpp"
#include "korvex/protocol/messages.hpp"

using namespace korvex_core;
namespace fuzzing = korvex_testing::fuzzing;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Every value of a whole mesh that the host draws from is usable.
bool usable(const mesh::AssembledMesh& whole) {
  if (!mesh::usable_position(whole.origin)) return false;
  for (const auto& piece : whole.pieces)
    for (const auto& v : piece.vertices)
      if (!mesh::usable_position(v.position) || !std::isfinite(v.u) || !std::isfinite(v.v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mesh::MeshAssembler assembler;
  std::vector<mesh::MeshUpdate> queue;
  // The same updates, queued as the mesh layer queues them (those it refused left out).
  mesh::UpdateQueue waiting;
  std::vector<mesh::MeshUpdate> accepted;
  fuzzing::OperationReader reader(data, size);
  fuzzing::Operation op;
  while (reader.next(op)) {
    switch (op.code % 3) {
      case 0: {  // a MeshPart message
        auto message = korvex_protocol::Message::decode(korvex_protocol::MeshPart::KIND, op.payload);
        if (!message) break;
        auto* part = message->get_if<korvex_protocol::MeshPart>();
        check(part != nullptr);
        const std::uint32_t count = part->part_count;
        if (auto update = assembler.add_part(mesh::part_fields(std::move(*part)))) {
          if (const auto* whole = std::get_if<mesh::AssembledMesh>(&*update)) {
            check(whole->pieces.size() == count);
            check(usable(*whole));
          }
          queue.push_back(*update);
          if (waiting.push(*update)) accepted.push_back(std::move(*update));
        }
        break;
      }
      case 1:  // a MeshClear message
        queue.push_back(assembler.clear());
        check(waiting.push(queue.back()));
        accepted.push_back(queue.back());
        break;
      case 2: {  // the frame's mesh layer takes the queue: all of it, or a budget's worth
        const auto applied = mesh::coalesce_updates(std::move(queue));
        queue.clear();
        for (std::size_t i = 1; i < applied.size(); ++i) check(!std::holds_alternative<mesh::Clear>(applied[i]));
        std::vector<mesh::MeshUpdate> taken;
        if (op.payload.empty()) {
          while (waiting.next()) taken.push_back(waiting.pop());
          check(taken == mesh::coalesce_updates(std::move(accepted)));
          accepted.clear();
        } else {
          mesh::FrameBudget budget(op.payload[0] % 8, std::size_t(op.payload[0]) * 64);
          while (const mesh::MeshUpdate* next = waiting.next()) {
            const auto* whole = std::get_if<mesh::AssembledMesh>(next);
            const std::size_t vertices = whole ? mesh::drawn_vertices(*whole) : 0;
            if (whole && !budget.allows(vertices)) break;
            if (whole) budget.spend(vertices);
            taken.push_back(waiting.pop());
          }
          // What is left, taken later, is what coalescing the accepted updates gives after those taken now.
          accepted = mesh::coalesce_updates(std::move(accepted));
          for (const auto& update : taken) {
            check(!accepted.empty() && accepted.front() == update);
            accepted.erase(accepted.begin());
          }
        }
        break;
      }
    }
    check(waiting.meshes() <= mesh::MAX_QUEUED_MESHES);
    check(waiting.vertices() <= mesh::MAX_QUEUED_VERTICES);
    check(waiting.size() == mesh::coalesce_updates(accepted).size());
    check(assembler.pending_count() <= mesh::MAX_PENDING_MESHES);
    check(assembler.pending_vertices() <= mesh::MAX_PENDING_VERTICES);
    check(assembler.known_count() <= mesh::MAX_KNOWN_MESHES);
  }
  return 0;
}
