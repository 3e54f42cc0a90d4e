// Guests' mesh parts and clears through the assembler and the coalescing of
// the update queue. Checks the assembler's bounds.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mesh::MeshAssembler assembler;
  std::vector<mesh::MeshUpdate> queue;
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
          if (const auto* whole = std::get_if<mesh::AssembledMesh>(&*update)) check(whole->pieces.size() == count);
          queue.push_back(std::move(*update));
        }
        break;
      }
      case 1:  // a MeshClear message
        queue.push_back(assembler.clear());
        break;
      case 2: {  // the frame's mesh layer takes the queue
        const auto applied = mesh::coalesce_updates(std::move(queue));
        queue.clear();
        for (std::size_t i = 1; i < applied.size(); ++i) check(!std::holds_alternative<mesh::Clear>(applied[i]));
        break;
      }
    }
    check(assembler.pending_count() <= mesh::MAX_PENDING_MESHES);
    check(assembler.pending_vertices() <= mesh::MAX_PENDING_VERTICES);
    check(assembler.known_count() <= mesh::MAX_KNOWN_MESHES);
  }
  return 0;
}
