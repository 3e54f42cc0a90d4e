// A guest's bulk mapping made of untrusted bytes: the input is the mapping
// itself (header with capacity and positions, then the data area), copied into
// an allocation of exactly its size so that any read past it is caught. The
// opening checks run first; when they pass, records are drained the way the
// host drains them once per frame, and every call must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "korvex/protocol/bulk.hpp"

using namespace korvex_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  auto mapping = std::make_unique<std::uint8_t[]>(size);  // aligned as a mapping is
  if (size) std::memcpy(mapping.get(), data, size);
  auto capacity = bulk::check(mapping.get(), size, "fuzz");
  if (!capacity) return 0;
  if (*capacity > size - BULK_HEADER_SIZE) std::abort();
  const auto& header = *reinterpret_cast<const BulkHeader*>(mapping.get());
  for (int i = 0; i < 256; ++i) {
    auto got = bulk::next(mapping.get(), *capacity);
    if (!got) {
      // A broken stream leaves the reader at the write position.
      if (got.error().is_corrupt() && header.read_position != header.write_position) std::abort();
      continue;
    }
    if (!got->has_value()) break;
    (void)(*got)->encode();
  }
  return 0;
}
