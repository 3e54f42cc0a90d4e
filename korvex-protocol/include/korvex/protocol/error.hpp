// ProtocolError: the one error of the shared-memory layer, with its texts.
//
// Every operation on a mapping (create, open, claim, validate) returns its
// failure as a ProtocolError; views and tools show `text()` as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "korvex/result.hpp"

namespace korvex_protocol {

// The protocol this side speaks: written into every mapping header it creates
// and required of every mapping it opens.
inline constexpr std::uint32_t PROTOCOL_VERSION = 1;
inline constexpr std::uint64_t LAYOUT_TAG = 0x61B599311399B61EULL;
inline constexpr std::uint32_t MAX_GUESTS = 32;

// A failed call of the operating system: its code and the system's description
// (on Windows the HRESULT form of the code, 0x8007xxxx for a Win32 error).
struct SystemError {
  std::uint32_t code = 0;
  std::string description;  // already complete, e.g. "Access is denied. (0x80070005)"
};

namespace protocol_error {
struct AlreadyExists {
  std::string name;
};
struct NotFound {
  std::string name;
};
struct NotOurs {
  std::string name;
};
struct VersionMismatch {
  std::string name;
  std::uint32_t our_version = PROTOCOL_VERSION;
  std::uint64_t our_tag = LAYOUT_TAG;
  std::uint32_t their_version = 0;
  std::uint64_t their_tag = 0;
};
struct TooSmall {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t expected = 0;
};
struct DiscoveryFull {};
struct NotExpected {
  std::string game_id;
};
struct Windows {
  std::string call;
  SystemError error;
};
// A mapping name that does not fit the fixed field that must carry it whole
// (a channel name is offered through a 64-byte field of the discovery table).
struct NameTooLong {
  std::string name;
  std::uint64_t limit = 0;
};
// The other side cut the mapping short while this side was reading or writing
// it (POSIX shared-memory objects can be truncated by anyone who can open them).
struct Shrunk {
  std::string name;
};
}  // namespace protocol_error

class ProtocolError {
 public:
  using Variant = std::variant<protocol_error::AlreadyExists, protocol_error::NotFound, protocol_error::NotOurs,
                               protocol_error::VersionMismatch, protocol_error::TooSmall, protocol_error::DiscoveryFull,
                               protocol_error::NotExpected, protocol_error::Windows, protocol_error::NameTooLong,
                               protocol_error::Shrunk>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> ProtocolError(V&& v) : value_(std::forward<V>(v)) {}

  const Variant& value() const noexcept { return value_; }
  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* as() const noexcept {
    return std::get_if<V>(&value_);
  }

  // The display form, e.g. "shared memory `Local\Korvex_Discovery` was not found (is Korvex running?)".
  std::string text() const;

  friend bool operator==(const ProtocolError& a, const ProtocolError& b) { return a.text() == b.text(); }

 private:
  Variant value_;
};

// The failed side of a result, e.g. `return fail(protocol_error::NotOurs{name});`.
inline korvex::Err<ProtocolError> fail(ProtocolError error) { return korvex::Err<ProtocolError>{std::move(error)}; }

// "0x" and 16 lower-case hexadecimal digits, as layout tags are shown.
std::string layout_tag_text(std::uint64_t tag);

// Fills each "{}" of a template with the next argument (the system's texts are
// written once as templates and filled only here).
std::string fill_template(std::string_view templ, std::initializer_list<std::string_view> args);

// The "{}" fields of a template, counted as fill_template finds them.
constexpr std::size_t template_fields(std::string_view templ) {
  std::size_t fields = 0;
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    if (templ[i] == '{' && templ[i + 1] == '}') ++fields, ++i;
  }
  return fields;
}

// A message template the compiler checks: it builds only from a constant
// whose "{}" fields are as many as the values it is filled with.
template <std::size_t Values>
struct MessageTemplate {
  template <class Text>
  consteval MessageTemplate(const Text& constant) : text(constant) {
    if (template_fields(text) != Values) throw "a message template's fields don't match its values";
  }
  std::string_view text;
};

// `templ` filled with `values` (texts), checked as it is compiled.
//
//   fill_message(NOT_FOUND, name);   // NOT_FOUND has one "{}"
template <class... Values>
std::string fill_message(std::type_identity_t<MessageTemplate<sizeof...(Values)>> templ, const Values&... values) {
  return fill_template(templ.text, {std::string_view(values)...});
}

}  // namespace korvex_protocol
