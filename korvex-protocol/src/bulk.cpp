// The host's side of a guest's bulk mapping: the opening checks, the reading of
// one record at a time, and BulkReader, which does both guarded.
#include "korvex/protocol/bulk.hpp"

#include <cstring>
#include <limits>

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol {

namespace {

BulkHeader& header_at(std::uint8_t* base) { return *reinterpret_cast<BulkHeader*>(base); }

}  // namespace

namespace bulk {

korvex::Result<std::uint64_t, ProtocolError> check(const std::uint8_t* base, std::uint64_t size,
                                                   std::string_view name) {
  if (size < BULK_MIN_SIZE) return fail(protocol_error::TooSmall{std::string(name), size, BULK_MIN_SIZE});
  auto& header = *reinterpret_cast<const BulkHeader*>(base);
  std::uint32_t magic_word = shared::load(*reinterpret_cast<const std::uint32_t*>(header.magic.data()));
  if (std::memcmp(&magic_word, BULK_MAGIC.data(), 4) != 0) return fail(protocol_error::NotOurs{std::string(name)});
  const std::uint64_t capacity = shared::load(header.capacity);
  // Compared as capacity > size - 64 so that a huge capacity cannot wrap past the check.
  if (capacity % 8 != 0 || capacity > size - BULK_HEADER_SIZE) {
    const std::uint64_t expected = capacity > std::numeric_limits<std::uint64_t>::max() - BULK_HEADER_SIZE
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : capacity + BULK_HEADER_SIZE;
    return fail(protocol_error::TooSmall{std::string(name), size, expected});
  }
  return capacity;
}

korvex::Result<std::optional<Message>, MessageError> next(std::uint8_t* base, std::uint64_t capacity) {
  auto& header = header_at(base);
  const std::uint8_t* area = base + BULK_HEADER_SIZE;
  std::uint64_t r = shared::load(header.read_position);
  const std::uint64_t w = shared::load(header.write_position);  // before any record byte
  const auto skip_all = [&]() -> korvex::Result<std::optional<Message>, MessageError> {
    shared::store(header.read_position, w);
    return korvex::Err<MessageError>{MessageError::corrupt()};
  };
  while (r < w) {
    if (w - r > capacity) return skip_all();  // the writer overran unread data
    const std::uint64_t d = r % capacity;     // capacity > 0 here: 0 < w - r <= capacity
    const std::uint64_t room = capacity - d;
    if (room < BULK_RECORD_HEAD) return skip_all();  // no whole record head fits before the end
    std::uint32_t kind;
    std::uint32_t length;
    std::memcpy(&kind, area + d, 4);
    std::memcpy(&length, area + d + 4, 4);
    if (kind == 0) {  // padding: go on at the start of the area
      if (r > std::numeric_limits<std::uint64_t>::max() - room) return skip_all();
      r += room;
      continue;
    }
    if (length > room - BULK_RECORD_HEAD) return skip_all();  // the record runs past the end
    const std::uint64_t span = bulk_record_span(length);
    if (r > std::numeric_limits<std::uint64_t>::max() - span) return skip_all();
    // Decoding copies each payload byte out of the mapping exactly once, so the
    // record is taken as it stood; the read position moves only after that.
    auto message = Message::decode(kind, std::span<const std::uint8_t>(area + d + BULK_RECORD_HEAD, length));
    shared::store(header.read_position, r + span);
    if (!message) return korvex::Err<MessageError>{MessageError::decode(message.error())};
    return std::optional<Message>(std::move(*message));
  }
  shared::store(header.read_position, r);  // padding skipped so far counts as consumed
  return std::optional<Message>();
}

}  // namespace bulk

korvex::Result<BulkReader, ProtocolError> BulkReader::open(std::string_view name) {
  auto memory = SharedMemory::open(name);
  if (!memory) return fail(std::move(memory).error());
  auto capacity = guarded(*memory, [&] { return bulk::check(memory->data(), memory->size(), name); });
  if (!capacity) return fail(capacity.error());  // `memory` closes as it goes
  if (!*capacity) return fail(capacity->error());
  return BulkReader(std::move(*memory), **capacity);
}

korvex::Result<std::optional<Message>, MessageError> BulkReader::next() {
  auto read = guarded(memory_, [&] { return bulk::next(memory_.data(), capacity_); });
  if (!read) return korvex::Err<MessageError>{MessageError::mapping(std::move(read).error())};
  return std::move(*read);
}

std::uint64_t BulkReader::dropped() const noexcept {
  return guarded_or(memory_, std::uint64_t{0}, [&] { return shared::load(header_at(memory_.data()).dropped); });
}

}  // namespace korvex_protocol
