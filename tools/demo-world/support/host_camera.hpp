// The camera the sample's host tests draw from: at (0, 1.6, 5) looking along
// -z, 60 degrees high, 16:9.
#pragma once

#include <cstdint>
#include "korvex/protocol/layout.hpp"

namespace korvex_demo_world::test_support {

inline korvex_protocol::Camera host_camera(std::uint32_t width, std::uint32_t height) {
  korvex_protocol::Camera camera{};
  camera.camera_id = 77;
  camera.camera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.6f, 5, 1};
  camera.fov = 60;
  camera.aspect = 16.0f / 9.0f;
  camera.near_plane = 0.05f;
  camera.far_plane = 1000;
  camera.width = width;
  camera.height = height;
  return camera;
}

}  // namespace korvex_demo_world::test_support
