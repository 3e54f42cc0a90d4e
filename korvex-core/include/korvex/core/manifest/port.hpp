// Block ports: the `needs` and `gives` texts of a block, such as `collision` or
// `layer:color+depth`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_core::manifest {

// One byte each; the codes are the order of PORT_KIND_WORDS.
enum class PortKind : std::uint8_t {
  collision = 0,
  pose = 1,
  input = 2,
  layer = 3,
  audio = 4,
  state = 5,
  entities = 6,
  events = 7,
  steering = 8,
};
static_assert(sizeof(PortKind) == 1);

inline constexpr std::array<std::string_view, 9> PORT_KIND_WORDS = {
    "collision", "pose", "input", "layer", "audio", "state", "entities", "events", "steering"};

std::string_view port_kind_word(PortKind kind);
// The kind whose word is the whole text, byte for byte; none for any other
// text (other letter case, spaces, a detail after a colon, the empty text).
std::optional<PortKind> port_kind_from_name(std::string_view name);

struct Port {
  PortKind kind = PortKind::collision;
  std::optional<std::string> detail;
  bool operator==(const Port&) const = default;
};

// The port of a text, or the type or detail error text.
korvex::Result<Port, std::string> parse_port(std::string_view text);
std::string format_port(const Port& port);
// The ports of the texts that parse, in order; the others are skipped.
std::vector<Port> parse_ports(const std::vector<std::string>& texts);

}  // namespace korvex_core::manifest
