// Message rings: one writing process, one reading process, no lock.
//
// A message is cut into fragments of at most 240 bytes, one per 256-byte slot;
// the writer publishes its write counter after all slot bytes, the reader
// checks that the fragments belong together and joins them. A reader that
// meets inconsistent slots drops everything pending (read counter := write
// counter) and reports Corrupt once; it never loops and never reads outside
// the ring, whatever the writer put in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/messages.hpp"

namespace korvex_protocol::ring {

// Broken: the channel's mapping was cut short under the access (answered by the
// channels, whose reads and writes run guarded; the ring functions never do).
enum class PushResult : std::uint8_t { Sent, Full, TooLarge, Broken };
enum class ReadStatus : std::uint8_t { Empty, Corrupt, Message, Broken };

// Slots a message of `length` bytes takes: ceil(length / 240), at least 1.
constexpr std::uint32_t slots_for(std::uint64_t length) noexcept {
  const std::uint64_t n = (length + FRAGMENT_BYTES - 1) / FRAGMENT_BYTES;
  return n == 0 ? 1 : static_cast<std::uint32_t>(n > RING_SLOTS ? RING_SLOTS + 1 : n);
}

// Sets the capacity field of a ring in a new channel (before the channel's magic).
void init(Ring& ring) noexcept;

// Writes the encoded message as whole slots, or nothing: TooLarge above
// 245760 bytes (nothing counted), Full when the free slots do not suffice
// (dropped + 1), Sent otherwise.
PushResult push_bytes(Ring& ring, std::uint32_t kind, std::span<const std::uint8_t> bytes) noexcept;

// Reads one message into `bytes` (resized to its length) and its kind code.
ReadStatus read_into(Ring& ring, std::uint32_t& kind, std::vector<std::uint8_t>& bytes);

struct RawMessage {
  ReadStatus status = ReadStatus::Empty;
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> bytes;
};
// The same, with a buffer of exactly the message's length.
RawMessage read_message(Ring& ring);

// Encodes the message and pushes it (its kind code: the variant's, or an
// Unknown's own).
PushResult push_message(Ring& ring, const Message& message);

// One whole message, decoded: nothing waiting, a Message, or an error: Corrupt
// (the backlog was skipped) or WrongSize (only that message was skipped).
korvex::Result<std::optional<Message>, MessageError> read(Ring& ring);

// Slots written but not yet read, as the reader sees them.
std::uint32_t pending(const Ring& ring) noexcept;
std::uint32_t dropped(const Ring& ring) noexcept;

}  // namespace korvex_protocol::ring
