// The guest's side of a bulk mapping, as the tests play it: the product has no
// bulk writer of its own (guests write their mappings themselves).
#pragma once

#include <cstring>
#include <vector>

#include "korvex/protocol/bulk.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol::testing {

// Lays out a new mapping's header: capacity first, the magic last.
inline void init_bulk(std::uint8_t* base, std::uint64_t capacity) {
  auto& header = *reinterpret_cast<BulkHeader*>(base);
  header.capacity = capacity;
  std::uint32_t magic;
  std::memcpy(&magic, BULK_MAGIC.data(), 4);
  shared::store(*reinterpret_cast<std::uint32_t*>(header.magic.data()), magic);
}

class BulkWriter {
 public:
  BulkWriter(std::uint8_t* base, std::uint64_t capacity) : base_(base), capacity_(capacity) {}

  // Writes one record (a padding word first when it does not fit before the
  // end of the area); false when the unread data leaves no room.
  bool write(std::uint32_t kind, const std::vector<std::uint8_t>& payload) {
    auto& header = *reinterpret_cast<BulkHeader*>(base_);
    std::uint64_t w = header.write_position;
    const std::uint64_t r = shared::load(header.read_position);
    const std::uint64_t span = bulk_record_span(static_cast<std::uint32_t>(payload.size()));
    const std::uint64_t d = w % capacity_;
    const std::uint64_t padding = capacity_ - d < span ? capacity_ - d : 0;
    std::uint8_t* area = base_ + BULK_HEADER_SIZE;
    if (span > capacity_ || (w - r) + padding > capacity_) return false;
    if (padding != 0) {  // published on its own, so that the reader can make room behind it
      std::memset(area + d, 0, 4);
      w += padding;
      shared::store(header.write_position, w);
    }
    if ((w - r) + span > capacity_) return false;
    const std::uint64_t at = w % capacity_;
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(area + at, &kind, 4);
    std::memcpy(area + at + 4, &length, 4);
    if (!payload.empty()) std::memcpy(area + at + 8, payload.data(), payload.size());
    shared::store(header.write_position, w + span);  // after the record's bytes
    return true;
  }

  bool write(const Message& message) { return write(message.kind_code(), message.encode()); }

  void count_dropped() { shared::fetch_add(reinterpret_cast<BulkHeader*>(base_)->dropped, std::uint64_t{1}); }

  bool drained() const {
    auto& header = *reinterpret_cast<BulkHeader*>(base_);
    return shared::load(header.read_position) >= header.write_position;
  }

 private:
  std::uint8_t* base_;
  std::uint64_t capacity_;
};

// The n-th message of the test streams: every world kind and some events, of
// many sizes, so that records wrap around the area and leave padding.
inline Message bulk_sample(std::uint32_t n) {
  switch (n % 6) {
    case 0: {
      CollisionChunk chunk;
      chunk.chunk_x = static_cast<std::int32_t>(n);
      chunk.triangle_count = n % 40;
      chunk.triangles.resize(n % 40, Triangle{{float(n), 1, 2}, {3, 4, 5}, {6, 7, 8}});
      return chunk;
    }
    case 1: {
      EntityList list;
      list.list_id = n;
      list.part_count = 1;
      EntityInfo info{};
      info.entity = n;
      info.health = float(n);
      list.entities.resize(n % 9, info);
      return list;
    }
    case 2: {
      MeshTexture texture;
      texture.texture = n;
      texture.texels.resize(n % 70, Texel{n});
      return texture;
    }
    case 3: {
      MeshPart part;
      part.mesh = n;
      part.vertices.resize(n % 33, MeshVertex{{1, 2, 3}, 0, 1, n, 0, 0});
      return part;
    }
    case 4: return MeshLights{{n, 1, 0}, {MeshLight{{0, 1, 0}, n, 5, 1, 0}}};
    default: return Died{n, n + 1};
  }
}

}  // namespace korvex_protocol::testing
