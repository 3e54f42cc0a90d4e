// The check of a mapping's header before anything else of it is read: size,
// magic, version and layout tag, each failure a protocol error.
#include "korvex/protocol/mapping_check.hpp"

#include <cstring>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol {

korvex::Result<void, ProtocolError> check_mapping(const std::uint8_t* base, std::uint64_t size, std::string_view name,
                                                  const MappingShape& shape) {
  if (base == nullptr || size < shape.header_size || size < sizeof(MappingHeader)) {
    return fail(protocol_error::TooSmall{std::string(name), size, shape.header_size});
  }
  const auto& header = *reinterpret_cast<const MappingHeader*>(base);
  if (shared::load(header.magic) != shape.magic) return fail(protocol_error::NotOurs{std::string(name)});
  const std::uint32_t version = shared::load(header.version);
  const std::uint64_t tag = shared::load(header.layout_tag);
  if (version != PROTOCOL_VERSION || tag != LAYOUT_TAG) {
    return fail(protocol_error::VersionMismatch{std::string(name), PROTOCOL_VERSION, LAYOUT_TAG, version, tag});
  }
  if (size < shape.full_size) return fail(protocol_error::TooSmall{std::string(name), size, shape.full_size});
  return korvex::ok();
}

}  // namespace korvex_protocol
