// The frame counters the capture raises per frame handed to the host
// (Direct3D 12 and Direct3D 11), read by the link thread to tell when frames
// flow and the game's window can go off-screen.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvex_unreal {

inline std::atomic<std::uint64_t> FRAMES_HANDED{0};
inline std::atomic<std::uint64_t> FRAMES_HANDED11{0};

inline std::uint64_t frames_handed() noexcept { return FRAMES_HANDED.load() + FRAMES_HANDED11.load(); }

}  // namespace korvex_unreal
