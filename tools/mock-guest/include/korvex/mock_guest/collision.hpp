// Collision the test guest reports: an oriented box as triangles, and
// triangles cut into the host's 16-unit chunk grid.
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

// The 12 triangles, two per face, each wound counter-clockwise seen from outside.
std::vector<Triangle> box_triangles(const OrientedBox& box);

// The triangles clipped to each cell of the chunk grid that they touch, one
// chunk per cell in the order cells are first touched. Triangles with a
// coordinate that is not finite, or spanning more than 64 cells along an axis,
// are left out.
std::vector<korvex_protocol::CollisionChunk> chunk_triangles(const std::vector<Triangle>& triangles);

}  // namespace korvex_mock_guest
