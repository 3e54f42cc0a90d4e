// The checks every opener makes, in order, before it reads anything else: the
// size against what the header needs, the magic, version and layout tag
// together, then the size of the whole structure.
#pragma once

#include <cstdint>
#include <string_view>

#include "korvex/protocol/error.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

struct MappingShape {
  std::uint32_t magic;
  std::uint64_t header_size;  // needed to read the header
  std::uint64_t full_size;    // needed for the whole structure
};

// `base` may be null when `size` is 0 (a mapping whose size is unknown).
korvex::Result<void, ProtocolError> check_mapping(const std::uint8_t* base, std::uint64_t size, std::string_view name,
                                                  const MappingShape& shape);

}  // namespace korvex_protocol
