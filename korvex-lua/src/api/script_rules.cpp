// The shared rules of the script API: texts, colours, the log-line limits.
#include "korvex/lua/script_rules.hpp"

#include <fmt/format.h>

#include <cctype>

#include "korvex/base/utf8.hpp"
#include "korvex/base/text.hpp"

namespace korvex_lua {

// Formats the error texts an addon gets when a call breaks a limit or a rule, turns colour texts
// into RGB components, and passes script log lines to the host. The text functions only format;
// the counting behind a request, prop or tool quota is the caller's. Both colour forms, a listed
// name or a hex code, end in from_rgb, which scales each byte to 0..1. Log lines are counted in
// the guard by push_script_log and shortened by cut_text before the host gets them.
std::string request_quota_text(std::string_view function, std::uint32_t limit) {
  return fmt::format("{}: an addon can make at most {} requests per frame", function, limit);
}

std::string prop_quota_text(std::uint32_t limit) {
  return fmt::format("Korvex.Prop.spawn: an addon can spawn at most {} props per frame", limit);
}

std::string prop_error_text(std::string_view phrase) {
  return fmt::format(
      "Korvex.Prop.spawn {}. Example: Korvex.Prop.spawn({{ shape = \"box\", pos = Vector(0, 2, 0), color = \"red\" }})",
      phrase);
}

std::string tool_id_text(std::string_view id) {
  return fmt::format("Korvex.Tool.define: the id `{}` must be lowercase letters, digits and _", id);
}

std::string tool_quota_text(std::size_t limit) {
  return fmt::format("Korvex.Tool.define: an addon can define at most {} tools", limit);
}

std::string lines_skipped_text() {
  return fmt::format("(more than {} lines this frame; the rest are skipped)", LOG_LINES_PER_FRAME);
}

std::string tool_event(std::string_view id, bool alt) { return fmt::format("Korvex.Tool:{}{}", id, alt ? ":alt" : ""); }

namespace {

struct NamedColor {
  std::string_view name;
  std::uint32_t rgb;
};
constexpr NamedColor NAMED_COLORS[] = {
    {"red", 0xe8604c},   {"blue", 0x3a86ff},   {"pink", 0xf15bb5},   {"gray", 0x808080},
    {"grey", 0x808080},  {"green", 0x4fb477},  {"brown", 0x8d5b3a},  {"white", 0xffffff},
    {"black", 0x101010}, {"orange", 0xf28c28}, {"yellow", 0xf2d034}, {"purple", 0x9b5de5},
};

Vec3 from_rgb(std::uint32_t rgb) {
  return {static_cast<float>((rgb >> 16) & 0xff) / 255.0f, static_cast<float>((rgb >> 8) & 0xff) / 255.0f,
          static_cast<float>(rgb & 0xff) / 255.0f};
}

}  // namespace

std::optional<Vec3> parse_color(std::string_view text) {
  const std::string lower = korvex_base::text::ascii_lower(text);
  for (const NamedColor& named : NAMED_COLORS) {
    if (lower == named.name) return from_rgb(named.rgb);
  }
  // The emptiness test comes first because text[0] needs a character to read.
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Digits sort before letters in ASCII, and `| 0x20` lowers a letter: 'F' becomes 'f', 5 + 10 =
    // 15.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  if (text.size() == 4) {
    // Times 17 doubles a hex digit, 0xe * 17 = 0xee, so #e64 gives the same colour as #ee6644.
    return from_rgb((((value >> 8) & 0xf) * 17) << 16 | (((value >> 4) & 0xf) * 17) << 8 | (value & 0xf) * 17);
  }
  if (text.size() == 7) return from_rgb(value);
  return std::nullopt;
}

void push_script_log(AddonGuard& guard, HostState& host, const std::string& addon, std::string text, bool is_error) {
  ++guard.log_lines;
  // The first line past the limit still goes out, with the notice as its text; later ones are
  // counted and dropped.
  if (guard.log_lines > LOG_LINES_PER_FRAME + 1) return;
  if (guard.log_lines == LOG_LINES_PER_FRAME + 1) text = lines_skipped_text();
  host.push_log(addon, cut_text(text), is_error);
}

// The limit counts code points, not bytes, and the ellipsis comes on top of it.
std::string cut_text(std::string_view text, std::size_t limit) {
  std::size_t offset = 0;
  std::size_t count = 0;
  while (offset < text.size() && count < limit) {
    korvex_base::utf8::next_code_point(text, offset);
    ++count;
  }
  // A text of exactly `limit` code points also ends here, whole and without an ellipsis.
  if (offset >= text.size()) return std::string(text);
  std::string cut(text.substr(0, offset));
  cut += "\u2026";
  return cut;
}

}  // namespace korvex_lua
