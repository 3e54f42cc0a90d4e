// The test guest's collision: the ramp box and its surface triangles.
#include "korvex/mock_guest/collision.hpp"

#include "korvex/protocol/chunks.hpp"

namespace korvex_mock_guest {

OrientedBox ramp_box(Vec3 centre) {
  return {centre, {2.5f, 0.2f, 1.25f}, {Vec3{0.978148f, -0.207912f, 0}, Vec3{0.207912f, 0.978148f, 0}, Vec3{0, 0, 1}}};
}

std::vector<Triangle> box_triangles(const OrientedBox& box) {
  const auto surface = korvex_protocol::box_triangles(box.centre, box.half, box.axes);
  return std::vector<Triangle>(surface.begin(), surface.end());
}

}  // namespace korvex_mock_guest
