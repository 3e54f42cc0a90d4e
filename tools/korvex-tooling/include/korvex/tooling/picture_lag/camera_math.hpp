// Camera matrices of the tool's test cameras: 4 x 4 f32, column by column
// (the translation is values 12, 13, 14), as the Camera block carries them;
// the cameras a test sent, and the camera a picture fits best.
//
//   Matrix4 world = rigid_inverse(view);   // camera-to-world from world-to-camera
//   float turned = view_angle_degrees(before.world, after.world);
#pragma once

#include <array>
#include <cstdint>

namespace korvex_tooling::picture_lag {

using Matrix4 = std::array<float, 16>;

// The inverse of a rotation-and-translation matrix: the rotation transposed,
// the translation minus the transposed rotation times the translation, and
// 0, 0, 0, 1 as the fourth row. It turns a view matrix into the camera's world
// matrix and back.
Matrix4 rigid_inverse(const Matrix4& m);

// The angle in degrees between the Z axes (third columns) of two world
// matrices.
float view_angle_degrees(const Matrix4& a, const Matrix4& b);

// One camera that was sent: its camera-to-world matrix (columns: the camera's
// X, Y and Z axes and its position; it looks along its negative Z axis), its
// id and its vertical field of view in degrees. Histories are oldest first.
struct HistoryCamera {
  Matrix4 world{};
  std::uint64_t camera_id = 0;
  float fov_degrees = 70.0f;
};

// The camera of a history that a picture fits best: its id and its score
// (smaller is better); found is false when no camera could be scored.
struct CameraMatch {
  bool found = false;
  std::uint64_t camera_id = 0;
  float score = 0.0f;
  bool operator==(const CameraMatch&) const = default;
};

}  // namespace korvex_tooling::picture_lag
