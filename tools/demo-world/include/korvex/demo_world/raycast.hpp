// The SDK sample's pictures are computed on the processor: one ray per pixel
// against a list of coloured boxes, from the host's camera.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include "korvex/protocol/records.hpp"

namespace korvex_demo_world {

using korvex_protocol::Vec3;

struct YardBox {
  Vec3 centre;
  Vec3 half;
  std::array<std::uint8_t, 3> colour;
};

struct RayCamera {
  std::array<float, 16> world;  // camera to world, column by column: right, up, back, position
  float tan_half_fov = 1.0f;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// x * right + y * up - back.
Vec3 ray_direction(const std::array<float, 16>& world, float x, float y);

// Fills `colour` (RGBA, width x height) and, when given, `depth` (metres in
// front of the camera, 0 where no box is hit). Outputs shorter than the
// picture are left untouched.
void render_boxes(std::span<const YardBox> boxes, const RayCamera& camera, std::span<std::uint8_t> colour,
                  std::optional<std::span<float>> depth);

}  // namespace korvex_demo_world
