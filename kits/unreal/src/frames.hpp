// The frames the capture handed to the host (its Direct3D 12 and Direct3D 11
// sides each count theirs), read by the link thread to tell when frames flow
// and the game's window can go off-screen.
#pragma once

#include <cstdint>

#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/capture11.hpp"

namespace korvex_unreal {

using FrameCount = std::uint64_t (*)() noexcept;

inline std::uint64_t frames_handed() noexcept { return capture::frames_handed() + capture11::frames_handed(); }

}  // namespace korvex_unreal
