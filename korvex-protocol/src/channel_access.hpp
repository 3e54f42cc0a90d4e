// The guarded forms of the ring, block and shared-word operations, shared by
// both sides of a channel (Channel, GuestChannel): each runs inside one
// GuardedAccess over the channel's mapping, and answers Broken, none, a
// fallback or the mapping's error once the other side has cut it short.
#pragma once

#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/ring.hpp"
#include "korvex/protocol/seqlock.hpp"
#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol::channel_access {

inline ring::PushResult push(const SharedMemory& memory, Ring& ring, const Message& message) {
  return guarded_or(memory, ring::PushResult::Broken, [&] { return ring::push_message(ring, message); });
}

inline ring::PushResult push_bytes(const SharedMemory& memory, Ring& ring, std::uint32_t kind,
                                   std::span<const std::uint8_t> bytes) noexcept {
  return guarded_or(memory, ring::PushResult::Broken, [&] { return ring::push_bytes(ring, kind, bytes); });
}

inline korvex::Result<std::optional<Message>, MessageError> read(const SharedMemory& memory, Ring& ring) {
  auto read = guarded(memory, [&] { return ring::read(ring); });
  if (!read) return korvex::Err<MessageError>{MessageError::mapping(std::move(read).error())};
  return std::move(*read);
}

inline ring::ReadStatus read_into(const SharedMemory& memory, Ring& ring, std::uint32_t& kind,
                                  std::vector<std::uint8_t>& bytes) {
  const ring::ReadStatus status =
      guarded_or(memory, ring::ReadStatus::Broken, [&] { return ring::read_into(ring, kind, bytes); });
  if (status == ring::ReadStatus::Broken) bytes.clear();
  return status;
}

template <class T>
std::optional<Sequenced<T>> read_block(const SharedMemory& memory, const std::uint64_t& sequence,
                                       const T& block) noexcept {
  return guarded_or(memory, std::optional<Sequenced<T>>{}, [&] { return seqlock_read(sequence, block); });
}

template <class T>
void write_block(const SharedMemory& memory, std::uint64_t& sequence, T& block, const T& value) noexcept {
  run_guarded(memory, [&] { seqlock_write(sequence, block, value); });
}

// One shared word: a load of it, `fallback` (0 unless given) once broken.
template <class Word>
Word load(const SharedMemory& memory, const Word& word, std::type_identity_t<Word> fallback = Word{0}) noexcept {
  return guarded_or(memory, fallback, [&] { return shared::load(word); });
}

// One shared word: a store to it, or one added to it; neither once broken.
template <class Word>
void store(const SharedMemory& memory, Word& word, std::type_identity_t<Word> value) noexcept {
  run_guarded(memory, [&] { shared::store(word, value); });
}
template <class Word>
void add_one(const SharedMemory& memory, Word& word) noexcept {
  run_guarded(memory, [&] { shared::fetch_add(word, Word{1}); });
}

}  // namespace korvex_protocol::channel_access
