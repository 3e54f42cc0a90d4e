// Ports: the text form "kind[:detail]" read into a Port and written back,
// with the kinds' words and the characters a detail may hold.
#include "korvex/core/manifest/port.hpp"

#include <fmt/format.h>

#include "korvex/records/text_rules.hpp"

namespace korvex_core::manifest {
namespace {

constexpr std::string_view UNKNOWN_PORT_TYPE = "unknown port type `{}` in `{}` (known: {})";
constexpr std::string_view BAD_PORT_DETAIL =
    "port detail `{}` in `{}` must be lowercase letters, digits, `_`, `+` or `-`";

bool is_detail_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

}  // namespace

// The enum's value is the index into PORT_KIND_WORDS, so both must keep the same order;
// port_kind_from_name relies on the same pairing the other way round.
std::string_view port_kind_word(PortKind kind) { return PORT_KIND_WORDS[static_cast<std::size_t>(kind)]; }

std::optional<PortKind> port_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PORT_KIND_WORDS.size(); ++i) {
    if (PORT_KIND_WORDS[i] == name) return static_cast<PortKind>(i);
  }
  return std::nullopt;
}

korvex::Result<Port, std::string> parse_port(std::string_view text) {
  std::size_t colon = text.find(':');
  // Without a colon, `colon` is npos and substr takes the whole text, so a bare kind needs no
  // branch of its own.
  std::string_view type = text.substr(0, colon);
  const std::optional<PortKind> kind = port_kind_from_name(type);
  if (!kind) {
    return korvex::Err{
        fmt::format(UNKNOWN_PORT_TYPE, type, text, korvex_records::text::join_words(PORT_KIND_WORDS, ", "))};
  }
  if (colon == std::string_view::npos) return Port{*kind, std::nullopt};
  std::string_view detail = text.substr(colon + 1);
  // A colon calls for a detail, so `kind:` fails. A second colon is no detail character, so
  // `kind:a:b` fails too.
  bool ok = !detail.empty();
  for (char c : detail) ok = ok && is_detail_char(c);
  if (!ok) return korvex::Err{fmt::format(BAD_PORT_DETAIL, detail, text)};
  return Port{*kind, std::string(detail)};
}

// The reverse of parse_port: a port read by it is written back as the same text.
std::string format_port(const Port& port) {
  std::string out(port_kind_word(port.kind));
  if (port.detail) {
    out += ':';
    out += *port.detail;
  }
  return out;
}

// Texts that don't parse are left out, so the result can be shorter than `texts` and its indexes
// need not match.
std::vector<Port> parse_ports(const std::vector<std::string>& texts) {
  std::vector<Port> ports;
  for (const auto& text : texts) {
    auto port = parse_port(text);
    if (port) ports.push_back(std::move(*port));
  }
  return ports;
}

}  // namespace korvex_core::manifest
