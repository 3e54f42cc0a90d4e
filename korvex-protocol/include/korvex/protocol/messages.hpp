// Message: the one message type of the protocol. Everything that is not a
// sequence-locked block travels as a Message, over a channel's rings, through a
// bulk-data mapping, and into session recordings; the encoding is the same
// everywhere.
//
//   Message m = Died{.entity = 7, .killer = 3};
//   auto bytes = m.encode();                         // 16 bytes
//   auto back = Message::decode(m.kind_code(), bytes);
//   if (!back) log(to_text(back.error()));           // WrongSize
//   if (auto* died = back->get_if<Died>()) ...
//
// Decoding reads untrusted peer bytes: it checks only lengths (never content),
// never reads past the input, and turns a code it does not know into Unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/protocol/error.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/records.hpp"
#include "korvex/protocol/world.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

// A message whose code this side does not know: its code and raw payload.
struct Unknown {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

// A payload whose length does not fit its kind: `expected` is the exact size of a
// fixed kind, or the header size of a list or text kind.
struct WrongSize {
  std::uint32_t kind = 0;
  std::uint64_t expected = 0;
  std::uint64_t got = 0;
  friend bool operator==(const WrongSize&, const WrongSize&) = default;
};

// "WrongSize { kind: 257, expected: 24, got: 10 }", numbers in decimal.
std::string to_text(const WrongSize& error);

class Message {
 public:
  // The variants in protocol order.
  using Variant = std::variant<Damage, ItemUsed, Spawned, Died, Custom, Sleep, Wake, SetFrameCap, SetResolutionScale,
                               Spawn, Action, ActionResult, RawInput, Teleport, BulkStream, Query, QueryReply,
                               CollisionChunk, EntityList, MeshTexture, MeshPart, MeshLights, MeshClear, Unknown>;

  Message() = default;  // a zeroed Damage
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&(!std::is_same_v<std::remove_cvref_t<T>, Message>)Message(T&& record)
      : value_(std::forward<T>(record)) {}

  // The kind code of the variant; Unknown gives its own.
  std::uint32_t kind_code() const noexcept;

  // The record name of the variant: "Damage" ... "MeshClear", or "Unknown".
  std::string_view name() const noexcept;

  // Length of encode() without building it.
  std::size_t encoded_size() const noexcept;

  // The record (fixed kinds), the header then the elements (list kinds), or the
  // header then the text bytes (text kinds); Unknown gives its bytes unchanged.
  // Header count fields are written as stored, never recomputed.
  std::vector<std::uint8_t> encode() const;
  // Appends the encoding to `out`.
  void encode_to(std::vector<std::uint8_t>& out) const;

  // Fixed kinds need their exact size; list and text kinds at least their header
  // and (list kinds) whole elements. Any other code gives Unknown, never an error.
  static korvex::Result<Message, WrongSize> decode(std::uint32_t kind, std::span<const std::uint8_t> bytes);

  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&value_);
  }

  const Variant& variant() const noexcept { return value_; }
  Variant& variant() noexcept { return value_; }

  friend bool operator==(const Message&, const Message&) = default;

 private:
  Variant value_;
};

// Whether `length` bytes fit kind `kind` (what decode checks, without decoding);
// any code that is not a known kind fits any length.
korvex::Result<void, WrongSize> check_size(std::uint32_t kind, std::uint64_t length) noexcept;

// The name of the record that a kind code stands for, "Unknown" for any other code.
std::string_view kind_name(std::uint32_t kind) noexcept;

// The debug text of a message: its variant name, then its records in parentheses,
// a list kind its header and then the bracketed list of its elements, for example
// "Died(Died { entity: 7, killer: 3 })". Fixed text fields are shown as the
// bracketed list of their byte values, floats in their shortest form.
std::string debug_text(const Message& message);
// The same for people: fixed text fields and the text of a text kind as
// quoted text (up to the first zero byte, invalid UTF-8 replaced, control
// characters as \xNN), for example
// "Custom(Custom { name: \"fake.hello\", data: \"hi\" })".
std::string readable_text(const Message& message);

// What reading a message from a ring or a bulk-data mapping can fail with: the
// slots or records were inconsistent (everything pending was skipped), the
// payload did not fit its kind (only that message was skipped), or the mapping
// itself was lost (the peer cut it short: nothing more comes from it).
struct MessageError {
  enum class Ring { Corrupt };
  std::variant<Ring, WrongSize, ProtocolError> error;

  static MessageError corrupt() { return {Ring::Corrupt}; }
  static MessageError decode(WrongSize size) { return {size}; }
  static MessageError mapping(ProtocolError lost) { return {std::move(lost)}; }
  bool is_corrupt() const noexcept { return std::holds_alternative<Ring>(error); }
  const WrongSize* wrong_size() const noexcept { return std::get_if<WrongSize>(&error); }
  const ProtocolError* mapping_error() const noexcept { return std::get_if<ProtocolError>(&error); }
  friend bool operator==(const MessageError&, const MessageError&) = default;
};

inline constexpr std::string_view CORRUPT_RING_TEXT = "the ring held a malformed message; skipped to the newest data";

// The user's text: CORRUPT_RING_TEXT, the WrongSize text, or the mapping's.
std::string to_text(const MessageError& error);
// "Ring(Corrupt)", "Decode(WrongSize { kind: 257, expected: 24, got: 20 })", or
// "Mapping(" and the mapping's text ")".
std::string debug_text(const MessageError& error);

}  // namespace korvex_protocol
