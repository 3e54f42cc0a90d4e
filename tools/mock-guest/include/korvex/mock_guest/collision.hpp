// Collision the test guest reports: an oriented box as triangles (the guest
// library cuts them into the host's chunk grid).
#pragma once
#include <array>
#include <cstdint>
#include <vector>
#include "korvex/protocol/world.hpp"

namespace korvex_mock_guest {

using korvex_protocol::Triangle;
using korvex_protocol::Vec3;

struct OrientedBox {
  Vec3 centre;
  Vec3 half;                 // half sizes along the three axes
  std::array<Vec3, 3> axes;  // x, y, z axes of the box
};

// The ramp: 5 long, 0.4 thick, 2.5 wide, tilted 12 degrees about z, +x end lower.
OrientedBox ramp_box(Vec3 centre);

// The 12 triangles of its surface as the wire makes them (korvex_protocol::box_triangles):
// two per face, each wound counter-clockwise seen from outside.
std::vector<Triangle> box_triangles(const OrientedBox& box);

}  // namespace korvex_mock_guest
