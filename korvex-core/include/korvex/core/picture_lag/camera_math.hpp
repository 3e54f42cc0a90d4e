// Camera matrices of the tool's test cameras: 4 x 4 f32, column by column
// (the translation is values 12, 13, 14), as the Camera block carries them.
//
//   Matrix4 world = rigid_inverse(view);   // camera-to-world from world-to-camera
#pragma once

#include <array>

namespace korvex_core::picture_lag {

using Matrix4 = std::array<float, 16>;

// The inverse of a rotation-and-translation matrix: the rotation transposed,
// the translation minus the transposed rotation times the translation, and
// 0, 0, 0, 1 as the fourth row. It turns a view matrix into the camera's world
// matrix and back.
Matrix4 rigid_inverse(const Matrix4& m);

}  // namespace korvex_core::picture_lag
