// The texts of world values (mesh attachment) and the normal a mesh vertex
// carries.
#include "korvex/protocol/world.hpp"

#include <cmath>

namespace korvex_protocol {

std::string to_string(MeshAttach attach) {
  switch (attach) {
    case MeshAttach::World: return "MeshAttach::World";
    case MeshAttach::Pose: return "MeshAttach::Pose";
  }
  // Reached for numbers outside the enumeration: 7 gives "MeshAttach(7)".
  return "MeshAttach(" + std::to_string(static_cast<std::uint32_t>(attach)) + ")";
}

std::optional<Vec3> MeshVertex::normal() const {
  // Each of the three low bytes is a signed component: 0x7F is 127 and 0xFF is -1.
  const auto x = static_cast<float>(static_cast<std::int8_t>(normal_glow & 0xFF));
  const auto y = static_cast<float>(static_cast<std::int8_t>((normal_glow >> 8) & 0xFF));
  const auto z = static_cast<float>(static_cast<std::int8_t>((normal_glow >> 16) & 0xFF));
  // All zero means no normal, and leaving here keeps the length below from being zero. Components
  // 0, 0, 127 give (0, 0, 1).
  if (x == 0 && y == 0 && z == 0) return std::nullopt;
  const float length = std::sqrt(x * x + y * y + z * z);
  return Vec3{x / length, y / length, z / length};
}

}  // namespace korvex_protocol
