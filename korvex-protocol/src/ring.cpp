// The message ring in shared memory: a writer pushes a message into whole
// slots, a reader takes it out whole or finds it torn, and the count of what
// is pending.
#include "korvex/protocol/ring.hpp"

#include <cstring>

#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol::ring {
namespace {

// Counters run on freely and become a slot index only here. The mask equals a modulo only while
// RING_SLOTS is a power of two: with 8 slots, counter 10 would land in slot 2.
Slot& slot_at(Ring& ring, std::uint32_t counter) noexcept { return ring.slots[counter & (RING_SLOTS - 1)]; }

}  // namespace

// Stores the capacity alone. The ring counts as empty when both counters are equal, as they are in
// zeroed memory.
void init(Ring& ring) noexcept { shared::store(ring.header.capacity, RING_SLOTS, std::memory_order_relaxed); }

// Expects one writer at a time: the write counter is loaded, used and stored back without a
// compare, so two concurrent pushes would fill the same slots.
PushResult push_bytes(Ring& ring, std::uint32_t kind, std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() > MAX_MESSAGE_BYTES) return PushResult::TooLarge;
  const auto total = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t n = slots_for(total);
  const std::uint32_t w = shared::load(ring.header.write_counter, std::memory_order_relaxed);
  // Pairs with the release store in read_into: once the new read counter is seen here, the reader
  // has finished copying out of the slots it gave back.
  const std::uint32_t r = shared::load(ring.header.read_counter, std::memory_order_acquire);
  // 64-bit so that a read counter the reader set past the write counter cannot wrap the sum.
  if (static_cast<std::uint64_t>(w - r) + n > RING_SLOTS) {
    // Only a full ring counts as a drop; a message that is too large returns earlier and leaves
    // the count alone.
    shared::fetch_add(ring.header.dropped, 1u);
    return PushResult::Full;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    Slot& slot = slot_at(ring, w + i);
    const std::uint32_t offset = i * FRAGMENT_BYTES;
    const std::uint32_t length = i + 1 < n ? FRAGMENT_BYTES : total - offset;
    slot.header.kind = kind;
    // A message that fits in one slot carries both flags.
    slot.header.flags = (i == 0 ? SlotFlags::FIRST : 0) | (i + 1 == n ? SlotFlags::LAST : 0);
    slot.header.total_length = total;
    slot.header.fragment_length = length;
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) std::memcpy(slot.bytes.data(), bytes.data() + offset, length);
  }
  // Publishes all n slots at once. The release order makes their contents visible before the
  // counter, so a reader never sees the first slots of a message without the rest.
  shared::store(ring.header.write_counter, w + n, std::memory_order_release);
  return PushResult::Sent;
}

// Sets `kind` only when a message is returned. The read counter moves after the last copy, so if
// the resize throws, the message is still pending.
ReadStatus read_into(Ring& ring, std::uint32_t& kind, std::vector<std::uint8_t>& bytes) {
  const std::uint32_t r = shared::load(ring.header.read_counter, std::memory_order_relaxed);
  const std::uint32_t w = shared::load(ring.header.write_counter, std::memory_order_acquire);
  if (w == r) return ReadStatus::Empty;
  // Unsigned subtraction stays right when the counters wrap: w = 2 and r = 0xFFFFFFFE give 4.
  const std::uint32_t available = w - r;

  // Skips everything up to the write counter seen above, since a bad header cannot tell where the
  // next message begins. Messages pushed after that load stay readable.
  const auto corrupt = [&] {
    shared::store(ring.header.read_counter, w, std::memory_order_release);
    return ReadStatus::Corrupt;
  };
  if (available > RING_SLOTS) return corrupt();

  // Each slot header is copied once and judged from the copy, so a writer that
  // changes it meanwhile cannot make the checks and the copy disagree.
  SlotHeader first;
  std::memcpy(&first, &slot_at(ring, r).header, sizeof first);
  // The length is checked before it sizes the buffer, so a garbage header cannot ask for a huge
  // allocation.
  if ((first.flags & SlotFlags::FIRST) == 0 || first.total_length > MAX_MESSAGE_BYTES) return corrupt();
  const std::uint32_t total = first.total_length;
  const std::uint32_t m = slots_for(total);
  // push_bytes publishes a message whole, so a message longer than what is pending means a wrong
  // header.
  if (m > available) return corrupt();

  bytes.resize(total);
  for (std::uint32_t j = 0; j < m; ++j) {
    const Slot& slot = slot_at(ring, r + j);
    SlotHeader head;
    std::memcpy(&head, &slot.header, sizeof head);
    const bool is_first = j == 0;
    const bool is_last = j + 1 == m;
    // Derived from the first header's total, so the copy below stays inside `bytes` whatever this
    // slot claims.
    const std::uint32_t expected_length = is_last ? total - j * FRAGMENT_BYTES : FRAGMENT_BYTES;
    if (head.kind != first.kind || head.total_length != total || ((head.flags & SlotFlags::FIRST) != 0) != is_first ||
        ((head.flags & SlotFlags::LAST) != 0) != is_last || head.fragment_length != expected_length) {
      bytes.clear();
      return corrupt();
    }
    if (expected_length != 0) std::memcpy(bytes.data() + j * FRAGMENT_BYTES, slot.bytes.data(), expected_length);
  }
  shared::store(ring.header.read_counter, r + m, std::memory_order_release);
  kind = first.kind;
  return ReadStatus::Message;
}

PushResult push_message(Ring& ring, const Message& message) {
  if (message.encoded_size() > MAX_MESSAGE_BYTES) return PushResult::TooLarge;
  const std::vector<std::uint8_t> bytes = message.encode();
  return push_bytes(ring, message.kind_code(), bytes);
}

korvex::Result<std::optional<Message>, MessageError> read(Ring& ring) {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> bytes;
  switch (read_into(ring, kind, bytes)) {
    case ReadStatus::Empty: return std::optional<Message>{};
    case ReadStatus::Corrupt: return korvex::Err<MessageError>{MessageError::corrupt()};
    case ReadStatus::Message: break;
    case ReadStatus::Broken: return korvex::Err<MessageError>{MessageError::corrupt()};  // not answered here
  }
  // read_into has already moved past the message, so one that fails to decode is consumed and the
  // next call goes on behind it.
  auto decoded = Message::decode(kind, bytes);
  if (!decoded) return korvex::Err<MessageError>{MessageError::decode(decoded.error())};
  return std::optional<Message>(std::move(*decoded));
}

RawMessage read_message(Ring& ring) {
  RawMessage out;
  out.status = read_into(ring, out.kind, out.bytes);
  return out;
}

// Counts slots, not messages: one message of three slots adds 3.
std::uint32_t pending(const Ring& ring) noexcept {
  return shared::load(ring.header.write_counter) - shared::load(ring.header.read_counter);
}

std::uint32_t dropped(const Ring& ring) noexcept { return shared::load(ring.header.dropped); }

}  // namespace korvex_protocol::ring
