// The formats the copy reads, and the copy's constant buffer: the same on
// every platform.
#include <algorithm>

#include "korvex/guest/d3d11/shared_textures11.hpp"
#include "korvex/guest/d3d11/texts.hpp"

namespace korvex_guest_c::gpu {

// Chooses how the copy reads a game's textures and fills the constants that steer it.
// colour_view_format and depth_view_format map a texture's format to the view format used for
// reading, or return an error text. The colour view's second value is the encode_srgb flag, which
// reaches copy_params as an argument and becomes a flag bit there.
korvex::Result<ColourView, std::string> colour_view_format(const TextureDesc& colour) {
  std::optional<ColourView> view;
  switch (colour.format) {
    case 9:
    case 10: view = ColourView{10, true}; break;
    case 23:
    case 24: view = ColourView{24, false}; break;
    case 26: view = ColourView{26, true}; break;
    case 27:
    case 28: view = ColourView{28, false}; break;
    case 29: view = ColourView{29, true}; break;
    case 87:
    case 90: view = ColourView{87, false}; break;
    case 88:
    case 92: view = ColourView{88, false}; break;
    case 91: view = ColourView{91, true}; break;
    default: break;
  }
  if (!view) return korvex::Err{texts::colour_format_unreadable(colour.format)};
  // Checked after the format, so a multisampled texture of an unknown format reports its format.
  if (colour.samples > 1) return korvex::Err{std::string(texts::MULTISAMPLED)};
  return *view;
}

korvex::Result<std::uint32_t, std::string> depth_view_format(const TextureDesc& depth, const TextureDesc& colour) {
  // Colour and depth are read at the same pixel coordinates, so the sizes must match exactly; a
  // larger depth texture is refused too.
  if (depth.width != colour.width || depth.height != colour.height) {
    return korvex::Err{texts::depth_size_differs(depth.width, depth.height, colour.width, colour.height)};
  }
  switch (depth.format) {
    case 19:
    case 20: return 21u;
    case 39:
    case 40:
    case 41: return 41u;
    case 44:
    case 45: return 46u;
    case 53:
    case 54: return 54u;
    case 56: return 56u;
    default: return korvex::Err{texts::depth_format_unreadable(depth.format)};
  }
}

Params copy_params(std::uint32_t set_width, std::uint32_t set_height, std::uint32_t view_width,
                   std::uint32_t view_height, bool has_depth, bool encode_srgb, const CopySettings& settings) {
  Params p{};
  // The smaller size on each axis keeps the copy inside both textures: a 1920 x 1080 set and a
  // 1280 x 720 view copy 1280 x 720.
  p.width = std::min(set_width, view_width);
  p.height = std::min(set_height, view_height);
  p.has_depth = has_depth ? 1u : 0u;
  if (settings.flip_rows) p.flags |= ParamFlags::FLIP_ROWS;
  if (settings.opaque) p.flags |= ParamFlags::OPAQUE_ALPHA;
  if (encode_srgb) p.flags |= ParamFlags::ENCODE_SRGB;
  // For linear depth, depth_a is a factor on the stored value, and reversed_depth is ignored.
  // Otherwise depth_a and depth_b are the near and far planes.
  if (settings.linear_depth) {
    p.flags |= ParamFlags::LINEAR_DEPTH;
    p.near_plane = 0;
    p.far_plane = 0;
    p.scale = settings.depth_a;
  } else {
    if (settings.reversed_depth) p.flags |= ParamFlags::REVERSED_DEPTH;
    p.near_plane = settings.depth_a;
    p.far_plane = settings.depth_b;
    p.scale = 1.0f;
  }
  p.unused = 0;
  return p;
}

}  // namespace korvex_guest_c::gpu
