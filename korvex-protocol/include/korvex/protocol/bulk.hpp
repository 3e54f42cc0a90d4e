// The bulk-data reader: the host's side of a guest's bulk mapping.
//
// A guest that sends more world data than its rings carry comfortably makes a
// byte ring of its own, names it in a BulkStream message, and streams records
// through it; the host opens the mapping and drains it once per frame.
//
//   offset  width  field
//   0       4      magic "KBLK", written last by the guest
//   8       8      capacity of the data area, a multiple of 8
//   16      8      write position: bytes written so far (guest; never wraps)
//   24      8      read position: bytes consumed so far (host)
//   32      8      dropped: records the guest left out because the area was full
//   64      ...    data area; position p names byte p mod capacity
//
// A record starts at an 8-byte boundary of the area: u32 kind code (0: padding,
// go on at the start of the area), u32 payload length, the encoded message.
// It never runs past the end of the area, and takes 8 + its length rounded up
// to 8 bytes. Everything in the mapping, the read position included, is the
// guest's to scribble on: the reader trusts no position or length it finds,
// and reads it only guarded (the guest can cut the mapping short).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvex/protocol/error.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

struct BulkHeader {
  std::array<std::uint8_t, 4> magic;
  std::uint32_t reserved0;
  std::uint64_t capacity;
  std::uint64_t write_position;
  std::uint64_t read_position;
  std::uint64_t dropped;
  std::array<std::uint8_t, 24> reserved;
};
static_assert(sizeof(BulkHeader) == 64);
static_assert(offsetof(BulkHeader, capacity) == 8 && offsetof(BulkHeader, write_position) == 16 &&
              offsetof(BulkHeader, read_position) == 24 && offsetof(BulkHeader, dropped) == 32 &&
              offsetof(BulkHeader, reserved) == 40);

inline constexpr std::array<std::uint8_t, 4> BULK_MAGIC = {'K', 'B', 'L', 'K'};
inline constexpr std::uint64_t BULK_HEADER_SIZE = 64;
inline constexpr std::uint64_t BULK_MIN_SIZE = 128;
inline constexpr std::uint64_t BULK_RECORD_HEAD = 8;

// Bytes a record of `length` payload bytes takes in the area.
constexpr std::uint64_t bulk_record_span(std::uint32_t length) noexcept {
  return BULK_RECORD_HEAD + ((std::uint64_t{length} + 7) & ~std::uint64_t{7});
}

namespace bulk {

// The opening checks over mapped bytes: at least 128 bytes (TooSmall), the
// magic (NotOurs), a capacity that is a multiple of 8 and fits the mapping
// (TooSmall naming capacity + 64). Gives the capacity.
korvex::Result<std::uint64_t, ProtocolError> check(const std::uint8_t* base, std::uint64_t size, std::string_view name);

// The next record of the mapping at `base` whose data area holds `capacity`
// bytes (the capacity checked when it was opened): nothing waiting, a Message,
// Corrupt (everything unread was skipped) or WrongSize (that record was skipped).
korvex::Result<std::optional<Message>, MessageError> next(std::uint8_t* base, std::uint64_t capacity);

}  // namespace bulk

class BulkReader {
 public:
  // Opens a guest's bulk mapping and checks it (bulk::check); on any failure
  // the mapping is closed again.
  static korvex::Result<BulkReader, ProtocolError> open(std::string_view name);

  // One record: nothing waiting, a Message, or a ring or decoding error, or
  // the mapping's error once the guest cut it short (nothing more comes from
  // it). The host calls it until nothing is waiting, once per frame.
  korvex::Result<std::optional<Message>, MessageError> next();
  // Records the guest had to leave out, as it counts them (0 once broken).
  std::uint64_t dropped() const noexcept;
  // Ok while the mapping holds; Shrunk once it was cut short under a read.
  korvex::Result<void, ProtocolError> intact() const { return memory_.intact(); }

  std::uint64_t capacity() const noexcept { return capacity_; }
  const std::string& name() const noexcept { return memory_.name(); }

 private:
  BulkReader(SharedMemory memory, std::uint64_t capacity) : memory_(std::move(memory)), capacity_(capacity) {}
  SharedMemory memory_;
  std::uint64_t capacity_ = 0;
};

}  // namespace korvex_protocol
