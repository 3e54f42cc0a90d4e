// The protocol's errors as texts: each kind's template filled with its values
// (names, sizes, versions, layout tags).
#include "korvex/protocol/error.hpp"

#include <cstdio>

#include "korvex/base/overloaded.hpp"

namespace korvex_protocol {
namespace {

// Turns a ProtocolError into one line of text for people. text() visits the stored kind, picks its
// template from the constants here and passes the values in the order of the template's `{}`
// marks, numbers through std::to_string and layout tags through layout_tag_text. Nothing at
// compile time ties the count or order of values to the marks, so a template and its lambda have
// to change together.
constexpr std::string_view ALREADY_EXISTS = "shared memory `{}` already exists (is another Korvex still running?)";
constexpr std::string_view NOT_FOUND = "shared memory `{}` was not found (is Korvex running?)";
constexpr std::string_view NOT_OURS = "`{}` is not a Korvex mapping, or it isn't initialized yet";
// The marks take the name, then our version and layout, then theirs. Swapped values would still
// compile but blame the wrong side.
constexpr std::string_view VERSION_MISMATCH =
    "protocol mismatch on `{}`: this side is v{} (layout {}), the other side is v{} (layout {}). Update the older one.";
constexpr std::string_view TOO_SMALL = "`{}` is {} bytes, expected at least {}";
constexpr std::string_view DISCOVERY_FULL = "the discovery mapping has no free entry (more than {} guests?)";
constexpr std::string_view NOT_EXPECTED = "Korvex isn't expecting game `{}` right now";
constexpr std::string_view WINDOWS_ERROR_TEMPLATE = "Windows error in {}: {}";
constexpr std::string_view NAME_TOO_LONG = "the mapping name `{}` is longer than {} bytes (is the game id too long?)";
constexpr std::string_view SHRUNK = "shared memory `{}` shrank while it was in use";

}  // namespace

// Copies the template in one pass, so a `{}` inside an inserted value is not filled again. Marks
// left over once the values run out stay as `{}`, and surplus values are dropped.
std::string fill_template(std::string_view templ, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(templ.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '{' && i + 1 < templ.size() && templ[i + 1] == '}' && next != args.end()) {
      out += *next++;
      // Steps over the closing brace; the loop's own increment steps over the opening one.
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

std::string layout_tag_text(std::uint64_t tag) {
  // Needs 19 bytes: "0x", 16 digits and the ending zero.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%016llx", static_cast<unsigned long long>(tag));
  return buffer;
}

std::string ProtocolError::text() const {
  using namespace protocol_error;
  return std::visit(
      korvex_base::Overloaded{
          [](const AlreadyExists& e) { return fill_message(ALREADY_EXISTS, e.name); },
          [](const NotFound& e) { return fill_message(NOT_FOUND, e.name); },
          [](const NotOurs& e) { return fill_message(NOT_OURS, e.name); },
          [](const VersionMismatch& e) {
            return fill_message(VERSION_MISMATCH, e.name, std::to_string(e.our_version), layout_tag_text(e.our_tag),
                                std::to_string(e.their_version), layout_tag_text(e.their_tag));
          },
          [](const TooSmall& e) {
            return fill_message(TOO_SMALL, e.name, std::to_string(e.size), std::to_string(e.expected));
          },
          [](const DiscoveryFull&) { return fill_message(DISCOVERY_FULL, std::to_string(MAX_GUESTS)); },
          [](const NotExpected& e) { return fill_message(NOT_EXPECTED, e.game_id); },
          [](const Windows& e) { return fill_message(WINDOWS_ERROR_TEMPLATE, e.call, e.error.description); },
          [](const NameTooLong& e) { return fill_message(NAME_TOO_LONG, e.name, std::to_string(e.limit)); },
          [](const Shrunk& e) { return fill_message(SHRUNK, e.name); },
      },
      value_);
}

}  // namespace korvex_protocol
