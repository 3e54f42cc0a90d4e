// Block ports: the `needs` and `gives` texts of a block, such as `collision` or
// `layer:color+depth`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_core::manifest {

enum class PortKind { collision, pose, input, layer, audio, state, entities, events, steering };

inline constexpr std::array<std::string_view, 9> PORT_KIND_WORDS = {
    "collision", "pose", "input", "layer", "audio", "state", "entities", "events", "steering"};

std::string_view port_kind_word(PortKind kind);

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
