// Decodes peer bytes as the world-data kinds (collision chunks, entity lists,
// mesh textures, parts, lights and clears) and walks every element the way the
// host does: vertex normals and colours, texel colours, entity texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "korvex/protocol/messages.hpp"

using namespace korvex_protocol;

namespace {
constexpr std::uint32_t KINDS[] = {CollisionChunk::KIND, EntityList::KIND, MeshTexture::KIND,
                                   MeshPart::KIND,       MeshLights::KIND, MeshClear::KIND};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t code = KINDS[data[0] % std::size(KINDS)];
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  auto message = Message::decode(code, payload);
  if (!message) {
    if (message.error().got != payload.size()) std::abort();
    return 0;
  }
  float sum = 0;
  if (const auto* part = message->get_if<MeshPart>()) {
    for (const auto& v : part->vertices) {
      if (auto n = v.normal()) sum += n->x;
      sum += v.glow() + v.rgba().a;
    }
    (void)to_string(part->attach);
  } else if (const auto* texture = message->get_if<MeshTexture>()) {
    for (const auto& t : texture->texels) sum += t.color().r;
  } else if (const auto* list = message->get_if<EntityList>()) {
    for (const auto& e : list->entities) sum += text_from_bytes(e.name).size();
  } else if (const auto* chunk = message->get_if<CollisionChunk>()) {
    for (const auto& t : chunk->triangles) sum += t.a.x;
  }
  if (message->encode().size() != payload.size()) std::abort();
  (void)sum;
  return 0;
}
