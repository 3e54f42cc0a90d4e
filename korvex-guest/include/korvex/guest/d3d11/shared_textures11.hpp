// The GPU side of Direct3D 11 pictures: a set of shared picture buffers made
// on the game's GPU, the views through which a copy reads the game's
// textures, and the copy itself.
//
// Two implementations: win/ calls Direct3D 11, Direct3D 12, DXGI and the
// shader compiler; posix/ runs the same steps over the platform layer's
// stand-in shared textures and fences, copying on the CPU with the compute
// shader's conversions. The decisions (when to make a set, what to announce)
// are publish.cpp's and the same for both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_guest_c::gpu {

using korvex_platform::d3d12::Interface;
using korvex_platform::d3d12::Luid;

// What one copy is asked to do.
struct CopySettings {
  bool linear_depth = false;
  bool reversed_depth = false;
  float depth_a = 0;  // near plane, or the scale of linear depth
  float depth_b = 0;  // far plane
  bool flip_rows = false;
  bool opaque = false;
};

// The copy shader's constant buffer (32 bytes).
struct Params {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t flags;
  std::uint32_t has_depth;
  float near_plane;
  float far_plane;
  float scale;
  float unused;
};
static_assert(sizeof(Params) == 32);

namespace ParamFlags {
inline constexpr std::uint32_t FLIP_ROWS = 1;
inline constexpr std::uint32_t REVERSED_DEPTH = 2;
inline constexpr std::uint32_t OPAQUE_ALPHA = 4;
inline constexpr std::uint32_t ENCODE_SRGB = 8;
inline constexpr std::uint32_t LINEAR_DEPTH = 16;
}  // namespace ParamFlags

struct TextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t samples = 1;
};

struct ColourView {
  std::uint32_t format;
  bool encode_srgb;
};
// The view format of the game's colour texture, or the refusal (format first,
// then the sample count).
korvex::Result<ColourView, std::string> colour_view_format(const TextureDesc& colour);
// The view format of the game's depth texture (size first, then format).
korvex::Result<std::uint32_t, std::string> depth_view_format(const TextureDesc& depth, const TextureDesc& colour);

// The constant buffer of one copy.
Params copy_params(std::uint32_t set_width, std::uint32_t set_height, std::uint32_t view_width,
                   std::uint32_t view_height, bool has_depth, bool encode_srgb, const CopySettings& settings);

// ---- the platform's half ----

// The object's 2D-texture interface (a new reference), or none.
Interface as_texture2d(void* object);
TextureDesc describe(void* texture);
// The texture's device: the detail of a failure is its platform error text.
korvex::Result<Interface, std::string> device_of(void* texture);
korvex::Result<Interface, std::string> immediate_context(void* device);
korvex::Result<Luid, std::string> adapter_luid_of_device(void* device);

struct SharedTextures11;
struct SourceViews11;
void drop(SharedTextures11* set) noexcept;
void drop(SourceViews11* views) noexcept;
struct Dropper {
  void operator()(SharedTextures11* p) const noexcept { drop(p); }
  void operator()(SourceViews11* p) const noexcept { drop(p); }
};
using SharedSet = std::unique_ptr<SharedTextures11, Dropper>;
using Views = std::unique_ptr<SourceViews11, Dropper>;

korvex::Result<SharedSet, std::string> create_shared(void* device, std::uint32_t width, std::uint32_t height,
                                                     const std::string& base_name, std::uint32_t buffers);
std::uint32_t set_width(const SharedTextures11& set);
std::uint32_t set_height(const SharedTextures11& set);
Luid set_adapter(const SharedTextures11& set);
std::uint64_t set_fence_value(const SharedTextures11& set);
// The fence's completed value: the copies up to it are done (a set is dropped
// only once it has reached set_fence_value, so no copy still writes into it).
std::uint64_t set_completed_value(const SharedTextures11& set);

korvex::Result<Views, std::string> create_views(SharedTextures11& set, void* colour, void* depth);

// Copies into buffer `index` through `context` and answers the fence value that
// marks the end of the copy.
korvex::Result<std::uint64_t, std::string> copy_in(SharedTextures11& set, void* context, const SourceViews11& views,
                                                   std::uint32_t index, const CopySettings& settings);

}  // namespace korvex_guest_c::gpu
