// The Direct3D 11 capture: targets recognised when the game creates them
// (ID3D11Device::CreateTexture2D), every frame copied at Present on the game's
// immediate context through the guest SDK's Direct3D 11 copy (Gpu11 in
// gpu.hpp), published in layer 0 like the Direct3D 12 frames. A picture may
// come without depth. Armed by capture::expect_targets whenever d3d11.dll is
// loaded; the first side to find its targets disarms the other.
#pragma once

#include <cstdint>
#include <string>

namespace korvex_unreal::capture11 {

void expect_targets(std::uint32_t width, std::uint32_t height, bool depth);
std::uint32_t targets_state();
void disarm();
void frame_captured(std::uint64_t camera_id);
std::string stats_text();
void on_present() noexcept;

// What CreateTexture2D's replacement hands over once the game's call
// succeeded and gave a texture, while creations are watched.
struct CreatedTexture {
  void* texture;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t mip_levels;
  std::uint32_t array_size;
  std::uint32_t format;
  std::uint32_t sample_count;
  std::uint32_t bind_flags;
};
bool watching_textures() noexcept;
void on_texture_created(const CreatedTexture& created) noexcept;

std::uint64_t frames_handed() noexcept;

}  // namespace korvex_unreal::capture11
