// The Windows build's GPU work of the two Direct3D sides.
#pragma once

#include "korvex/unreal/capture/gpu.hpp"

namespace korvex_unreal::capture {
Gpu12& direct3d_gpu12();
Gpu11& direct3d_gpu11();
}  // namespace korvex_unreal::capture
