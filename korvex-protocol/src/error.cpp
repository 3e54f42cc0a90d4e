#include "korvex/protocol/error.hpp"

#include <cstdio>

namespace korvex_protocol {
namespace {

constexpr std::string_view kAlreadyExists = "shared memory `{}` already exists (is another Korvex still running?)";
constexpr std::string_view kNotFound = "shared memory `{}` was not found (is Korvex running?)";
constexpr std::string_view kNotOurs = "`{}` is not a Korvex mapping, or it isn't initialized yet";
constexpr std::string_view kVersionMismatch =
    "protocol mismatch on `{}`: this side is v{} (layout {}), the other side is v{} (layout {}). Update the older one.";
constexpr std::string_view kTooSmall = "`{}` is {} bytes, expected at least {}";
constexpr std::string_view kDiscoveryFull = "the discovery mapping has no free entry (more than {} guests?)";
constexpr std::string_view kNotExpected = "Korvex isn't expecting game `{}` right now";
constexpr std::string_view kWindows = "Windows error in {}: {}";
constexpr std::string_view kNameTooLong = "the mapping name `{}` is longer than {} bytes (is the game id too long?)";

template <class... Ts>
struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string fill_template(std::string_view templ, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(templ.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '{' && i + 1 < templ.size() && templ[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

std::string layout_tag_text(std::uint64_t tag) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%016llx", static_cast<unsigned long long>(tag));
  return buffer;
}

std::string ProtocolError::text() const {
  using namespace protocol_error;
  return std::visit(
      Overloaded{
          [](const AlreadyExists& e) { return fill_template(kAlreadyExists, {e.name}); },
          [](const NotFound& e) { return fill_template(kNotFound, {e.name}); },
          [](const NotOurs& e) { return fill_template(kNotOurs, {e.name}); },
          [](const VersionMismatch& e) {
            return fill_template(kVersionMismatch,
                                 {e.name, std::to_string(e.our_version), layout_tag_text(e.our_tag),
                                  std::to_string(e.their_version), layout_tag_text(e.their_tag)});
          },
          [](const TooSmall& e) {
            return fill_template(kTooSmall, {e.name, std::to_string(e.size), std::to_string(e.expected)});
          },
          [](const DiscoveryFull&) { return fill_template(kDiscoveryFull, {std::to_string(MAX_GUESTS)}); },
          [](const NotExpected& e) { return fill_template(kNotExpected, {e.game_id}); },
          [](const Windows& e) { return fill_template(kWindows, {e.call, e.error.description}); },
          [](const NameTooLong& e) { return fill_template(kNameTooLong, {e.name, std::to_string(e.limit)}); },
      },
      value_);
}

}  // namespace korvex_protocol
