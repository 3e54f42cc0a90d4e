// Ring reads over arbitrary slot bytes: the input is the ring's 16-byte header
// followed by slot images, repeated over all 1024 slots. Every read must end in
// bounded steps, never read outside the ring, and leave a consistent counter.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "korvex/protocol/ring.hpp"

using namespace korvex_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto ring = std::make_unique<Ring>();
  std::memset(ring.get(), 0, sizeof(Ring));
  std::memcpy(&ring->header, data, size < sizeof(RingHeader) ? size : sizeof(RingHeader));
  if (size > sizeof(RingHeader)) {
    const std::uint8_t* slots = data + sizeof(RingHeader);
    const std::size_t slot_bytes = size - sizeof(RingHeader);
    auto* out = reinterpret_cast<std::uint8_t*>(ring->slots);
    for (std::size_t i = 0; i < sizeof(ring->slots); i += slot_bytes) {
      const std::size_t n = sizeof(ring->slots) - i < slot_bytes ? sizeof(ring->slots) - i : slot_bytes;
      std::memcpy(out + i, slots, n);
    }
  }
  const bool decode = size > 0 && (data[0] & 1) != 0;
  std::vector<std::uint8_t> bytes;
  // Nothing writes meanwhile: each read consumes at least one slot or skips
  // the whole backlog, so 1025 reads reach Empty.
  for (int reads = 0;; ++reads) {
    if (reads > static_cast<int>(RING_SLOTS) + 1) std::abort();
    const std::uint32_t before = ring->header.read_counter;
    if (decode) {
      auto m = ring::read(*ring);
      if (m && !m->has_value()) break;
    } else {
      std::uint32_t kind = 0;
      const auto status = ring::read_into(*ring, kind, bytes);
      if (status == ring::ReadStatus::Empty) break;
      if (bytes.size() > MAX_MESSAGE_BYTES) std::abort();
    }
    if (ring->header.read_counter == before) std::abort();
  }
  if (ring->header.read_counter != ring->header.write_counter) std::abort();
  return 0;
}
