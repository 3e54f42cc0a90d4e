// The small world records the stores work on: points, rotations, triangles and
// mesh vertices, exactly as the protocol carries them.
#pragma once

#include "korvex/protocol/records.hpp"
#include "korvex/protocol/world.hpp"

namespace korvex_core {

using korvex_protocol::MeshVertex;
using korvex_protocol::Quat;
using korvex_protocol::Triangle;
using korvex_protocol::Vec3;

}  // namespace korvex_core
