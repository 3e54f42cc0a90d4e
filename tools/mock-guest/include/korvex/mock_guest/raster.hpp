// A small software rasteriser that draws the test scene as the Direct3D 12
// renderer does: the same cube mesh, camera, light and sRGB colours, depth as
// metres in front of the camera (0 where nothing is drawn), alpha 0 where
// nothing is drawn and 1 on every drawn pixel.
#pragma once
#include <cstdint>
#include <span>
#include <vector>
#include "korvex/mock_guest/scene.hpp"

namespace korvex_mock_guest {

struct MeshVertex {
  Vec3 position;
  Vec3 normal;
  Vec3 colour;  // linear 0..1
};

struct CubeMesh {
  std::vector<MeshVertex> vertices;    // 24
  std::vector<std::uint16_t> indices;  // 36
};

// The unit cube centred on the origin, one colour per face.
CubeMesh build_cube_mesh();

float to_srgb(float linear);

class SoftwareRaster {
 public:
  // Draws `frame` into `colour` (RGBA8 rows of `colour_pitch` bytes) and
  // `depth` (float rows of `depth_pitch` bytes), both width x height.
  void draw(const SceneFrame& frame, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> colour,
            std::uint32_t colour_pitch, std::span<std::uint8_t> depth, std::uint32_t depth_pitch);

 private:
  CubeMesh mesh_ = build_cube_mesh();
  std::vector<float> depth_test_;  // the depth buffer: 0 at near, 1 at far
};

}  // namespace korvex_mock_guest
