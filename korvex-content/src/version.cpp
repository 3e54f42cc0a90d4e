// The one order of version texts: parts split at ".", "-" and "+", each a
// number and the text after it.
#include "korvex/content/version.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace korvex_content {

namespace {

struct VersionPart {
  std::uint64_t number = 0;
  std::string_view text;
};

// The next part of `rest` (which it shortens), or none at the end.
std::optional<VersionPart> next_part(std::string_view& rest, bool& more) {
  if (!more) return std::nullopt;
  const std::size_t end = rest.find_first_of(".-+");
  std::string_view part = rest.substr(0, end);
  more = end != std::string_view::npos;
  rest = more ? rest.substr(end + 1) : std::string_view();
  VersionPart out;
  std::size_t digits = 0;
  bool overflow = false;
  constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') {
    const auto digit = static_cast<std::uint64_t>(part[digits] - '0');
    if (out.number > (MOST - digit) / 10) overflow = true;
    if (!overflow) out.number = out.number * 10 + digit;
    ++digits;
  }
  if (overflow) out.number = 0;
  out.text = part.substr(digits);
  return out;
}

}  // namespace

bool version_is_newer(std::string_view a, std::string_view b) {
  bool a_more = true;
  bool b_more = true;
  for (;;) {
    auto pa = next_part(a, a_more);
    auto pb = next_part(b, b_more);
    if (!pa || !pb) return pa.has_value() && !pb.has_value();
    if (pa->number != pb->number) return pa->number > pb->number;
    if (pa->text != pb->text) return pa->text > pb->text;
  }
}

}  // namespace korvex_content
