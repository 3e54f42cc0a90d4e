// The Direct3D 11 picture path over stand-in GPU objects: the same steps and
// texts as the Windows build, the shared objects made by the platform layer's
// stand-in, and the compute shader's work done on the CPU (its writes into the
// shared textures guarded: whoever can open them can cut them short).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "korvex/guest/d3d11/shared_textures11.hpp"
#include "korvex/guest/d3d11/texts.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/guest/d3d11/standin11.hpp"

namespace korvex_guest_c {

namespace gs = korvex_platform::gpu_standin;
using korvex_platform::WindowsError;
using korvex_platform::d3d12::luid_text;

namespace standin11 {

// Runs the shared-texture copy on the CPU, with plain objects in place of the device, context and
// textures. create_shared makes a colour and a depth texture per buffer and one fence for the set;
// create_views checks the game's textures and holds them with their view formats. copy_in then
// converts pixel by pixel into the buffer at the given index and signals the fence with the next
// value, which it returns. The set carries that fence value from copy to copy, so a set must exist
// before views are made, and views before a copy.
std::uint32_t bytes_per_pixel(std::uint32_t format) {
  switch (format) {
    case 9:
    case 10:
    case 19:
    case 20: return 8;
    case 53:
    case 54:
    case 55:
    case 56: return 2;
    default: return 4;
  }
}

gpu::Interface make_device(gpu::Luid adapter) {
  auto* device = new Device11();
  device->adapter = adapter;
  // The pointer is handed over as Object*, because object() casts the raw pointer back to exactly
  // that type before any further cast.
  return gpu::Interface::adopt(static_cast<Object*>(device));
}

gpu::Interface make_context(const gpu::Interface& device) {
  auto* context = new Context11();
  context->device = korvex_platform::d3d12::clone_interface(device.get());
  return gpu::Interface::adopt(static_cast<Object*>(context));
}

gpu::Interface make_texture(const gpu::Interface& device, std::uint32_t width, std::uint32_t height,
                            std::uint32_t format, std::uint32_t samples) {
  auto* texture = new Texture11();
  texture->device = korvex_platform::d3d12::clone_interface(device.get());
  texture->desc = gpu::TextureDesc{width, height, format, samples};
  texture->bytes_per_pixel = bytes_per_pixel(format);
  // Widening the width first makes the whole product size_t, so large sizes do not wrap at 32
  // bits. The pixels start as zero.
  texture->pixels.assign(std::size_t{width} * height * texture->bytes_per_pixel, 0);
  return gpu::Interface::adopt(static_cast<Object*>(texture));
}

}  // namespace standin11

namespace gpu {

using standin11::Context11;
using standin11::Device11;
using standin11::Texture11;

// One set of shared buffers: colour[i] and depth[i] form buffer i, and the one fence serves them
// all.
struct SharedTextures11 {
  std::string name;
  std::vector<gs::SharedTexture> colour;
  std::vector<gs::SharedTexture> depth;
  std::optional<gs::SharedFence> fence;
  Interface device;
  Luid adapter;
  // The value of the latest copy; copy_in raises it by one before it signals, so the first copy
  // yields 1.
  std::uint64_t fence_value = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The game's textures as copy_in reads them. The interfaces are clones held by this struct; an
// empty depth means a colour-only copy, and depth_view then stays 0 and is not read.
struct SourceViews11 {
  Interface colour;
  Interface depth;
  ColourView colour_view{};
  std::uint32_t depth_view = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

void drop(SharedTextures11* set) noexcept { delete set; }
void drop(SourceViews11* views) noexcept { delete views; }

namespace {

std::string error_text(std::uint32_t code) { return WindowsError{code, std::nullopt}.text(); }

standin11::Object* object(void* native) { return static_cast<standin11::Object*>(native); }

float half_to_float(std::uint16_t h) {
  // For 0x3C00 the exponent is 15 and the mantissa 0, so the last branch gives 1024 * 2^-10 = 1.
  // Exponent 0 has no implied top bit and counts in steps of 2^-24.
  const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float value;
  if (exponent == 0)
    value = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    value = mantissa ? NAN : INFINITY;
  else
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  return sign ? -value : value;
}

// An unsigned small float (R11G11B10): 5 exponent bits, `bits` mantissa bits.
float small_float(std::uint32_t v, int bits) {
  // With 6 mantissa bits, 0x3C0 has exponent 15 and mantissa 0, which gives 64 * 2^-6 = 1. There
  // is no sign bit, so no result is negative.
  const std::uint32_t exponent = (v >> bits) & 0x1F, mantissa = v & ((1u << bits) - 1);
  if (exponent == 0) return std::ldexp(static_cast<float>(mantissa), -14 - bits);
  if (exponent == 31) return mantissa ? NAN : INFINITY;
  return std::ldexp(static_cast<float>(mantissa | (1u << bits)), static_cast<int>(exponent) - 15 - bits);
}

float srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

float encode_srgb(float v) {
  // The shared colour holds 0 to 1 per channel, so brighter values from float textures are cut to
  // 1 here. A NaN passes through and becomes 0 in unorm8.
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

std::uint8_t unorm8(float v) {
  // Written as a negation so that NaN gives 0 as well; lround of a NaN has no defined result.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

struct Rgba {
  float r, g, b, a;
};

// One pixel of the game's colour texture as read through its view.
Rgba read_colour(const Texture11& t, std::uint32_t view, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = t.pixels.data() + (std::size_t{y} * t.desc.width + x) * t.bytes_per_pixel;
  std::uint32_t word;
  // The colour formats that colour_view_format accepts take at least 4 bytes a pixel, so this read
  // stays inside the pixel. memcpy avoids an unaligned access.
  std::memcpy(&word, p, 4);
  auto u8 = [&](int i) { return p[i] / 255.0f; };
  switch (view) {
    case 10: {
      std::uint16_t h[4];
      std::memcpy(h, p, 8);
      return {half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3])};
    }
    case 24:
      // Red sits in the lowest ten bits and alpha in the top two, so alpha can be 0, 1/3, 2/3 or
      // 1.
      return {(word & 0x3FF) / 1023.0f, ((word >> 10) & 0x3FF) / 1023.0f, ((word >> 20) & 0x3FF) / 1023.0f,
              (word >> 30) / 3.0f};
    case 26:
      // Red and green have 11 bits with 6 of mantissa, blue has 10 with 5. No bits are left for
      // alpha, so it reads as 1.
      return {small_float(word & 0x7FF, 6), small_float((word >> 11) & 0x7FF, 6), small_float(word >> 22, 5), 1.0f};
    // Alpha is not sRGB encoded and is taken as it is. The colours become linear here, and copy_in
    // encodes them again because this view carries the encode flag.
    case 29: return {srgb_to_linear(u8(0)), srgb_to_linear(u8(1)), srgb_to_linear(u8(2)), u8(3)};
    case 87: return {u8(2), u8(1), u8(0), u8(3)};
    // The bytes are stored blue first, and the fourth byte is ignored in favour of an alpha of 1.
    case 88: return {u8(2), u8(1), u8(0), 1.0f};
    case 91: return {srgb_to_linear(u8(2)), srgb_to_linear(u8(1)), srgb_to_linear(u8(0)), u8(3)};
    default: return {u8(0), u8(1), u8(2), u8(3)};
  }
}

float read_depth(const Texture11& t, std::uint32_t view, std::uint32_t x, std::uint32_t y) {
  // The stride is the texture's own pixel size: formats 19 and 20 step 8 bytes, though view 21
  // reads just the first 4 of them.
  const std::uint8_t* p = t.pixels.data() + (std::size_t{y} * t.desc.width + x) * t.bytes_per_pixel;
  switch (view) {
    case 21:
    case 41: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case 46: {
      std::uint32_t word;
      std::memcpy(&word, p, 4);
      // The low 24 bits are the depth, scaled so that 0xFFFFFF becomes 1; the top 8 bits are
      // masked off.
      return (word & 0xFFFFFF) / 16777215.0f;
    }
    case 54: {
      std::uint16_t h;
      std::memcpy(&h, p, 2);
      return half_to_float(h);
    }
    default: {
      std::uint16_t u;
      std::memcpy(&u, p, 2);
      return u / 65535.0f;
    }
  }
}

}  // namespace

// Gives an empty interface for null or for an object that is not a texture. describe and device_of
// cast without such a check, so a pointer of unknown type has to pass through here first.
Interface as_texture2d(void* native) {
  if (native == nullptr || dynamic_cast<Texture11*>(object(native)) == nullptr) return {};
  return korvex_platform::d3d12::clone_interface(native);
}

TextureDesc describe(void* texture) { return static_cast<Texture11*>(object(texture))->desc; }

korvex::Result<Interface, std::string> device_of(void* texture) {
  auto* t = static_cast<Texture11*>(object(texture));
  if (!t->device) return korvex::Err{error_text(0)};
  return korvex_platform::d3d12::clone_interface(t->device.get());
}

korvex::Result<Interface, std::string> immediate_context(void* device) {
  auto* d = static_cast<Device11*>(object(device));
  if (!d->has_immediate_context) return korvex::Err{error_text(0)};
  // A new context object is made on each call, so state set on one, such as fail_next_signal, does
  // not show on the next.
  return standin11::make_context(korvex_platform::d3d12::clone_interface(device));
}

korvex::Result<Luid, std::string> adapter_luid_of_device(void* device) {
  auto* d = static_cast<Device11*>(object(device));
  if (d->adapter_error) return korvex::Err{error_text(*d->adapter_error)};
  return d->adapter;
}

korvex::Result<SharedSet, std::string> create_shared(void* device, std::uint32_t width, std::uint32_t height,
                                                     const std::string& base_name, std::uint32_t buffers) {
  auto luid = adapter_luid_of_device(device);
  if (!luid) return korvex::Err{texts::with_detail(texts::GAME_GPU, luid.error())};
  auto* d = static_cast<Device11*>(object(device));
  // The device's abilities are tested before anything is created, so a device that lacks one
  // leaves no shared objects behind.
  if (!d->has_device1) return korvex::Err{texts::with_detail(texts::NO_DEVICE1, error_text(0x80004002))};
  if (!d->has_device5) return korvex::Err{texts::with_detail(texts::NO_DEVICE5, error_text(0x80004002))};
  SharedSet set(new SharedTextures11());
  set->name = base_name;
  for (std::uint32_t i = 0; i < buffers; ++i) {
    // Colour and depth are added in turn, which keeps both vectors the same length; copy_in relies
    // on this when it checks the index against colour alone. Depth is made even if the game never
    // supplies any.
    for (bool is_depth : {false, true}) {
      const std::string name = is_depth ? korvex_platform::d3d12::layer_depth_name(base_name, i)
                                        : korvex_platform::d3d12::layer_color_name(base_name, i);
      auto texture = gs::SharedTexture::create(name, width, height, is_depth ? 41u : 28u, 4, *luid);
      if (!texture) return korvex::Err{texts::shared_texture_failed(name, texture.error().text())};
      (is_depth ? set->depth : set->colour).push_back(std::move(*texture));
    }
  }
  auto fence = gs::SharedFence::create(korvex_platform::d3d12::layer_fence_name(base_name), *luid);
  if (!fence) return korvex::Err{texts::with_detail(texts::SHARED_FENCE, fence.error().text())};
  set->fence.emplace(std::move(*fence));
  // The set holds its own clone of the device for as long as it lives.
  set->device = korvex_platform::d3d12::clone_interface(device);
  set->adapter = *luid;
  set->width = width;
  set->height = height;
  return set;
}

std::uint32_t set_width(const SharedTextures11& set) { return set.width; }
std::uint32_t set_height(const SharedTextures11& set) { return set.height; }
Luid set_adapter(const SharedTextures11& set) { return set.adapter; }
std::uint64_t set_fence_value(const SharedTextures11& set) { return set.fence_value; }
// The stand-in's copy runs on the CPU and is done when copy_in returns.
std::uint64_t set_completed_value(const SharedTextures11& set) { return set.fence_value; }

korvex::Result<Views, std::string> create_views(SharedTextures11&, void* colour, void* depth) {
  const TextureDesc colour_desc = describe(colour);
  // The colour format is settled before the views are allocated, and its size is the one the depth
  // texture must match below.
  auto colour_view = colour_view_format(colour_desc);
  if (!colour_view) return korvex::Err{colour_view.error()};
  Views views(new SourceViews11());
  views->colour = korvex_platform::d3d12::clone_interface(colour);
  views->colour_view = *colour_view;
  views->width = colour_desc.width;
  views->height = colour_desc.height;
  // Null means there is no depth. A depth texture that is given but cannot be read fails the whole
  // call instead of falling back to colour alone.
  if (depth != nullptr) {
    auto depth_view = depth_view_format(describe(depth), colour_desc);
    if (!depth_view) return korvex::Err{depth_view.error()};
    views->depth = korvex_platform::d3d12::clone_interface(depth);
    views->depth_view = *depth_view;
  }
  return views;
}

// Fills buffer `index` from the game's textures and returns the fence value that marks the copy as
// done. Shared pixels outside the copied rectangle keep their contents, and so does the depth
// buffer when the views have no depth.
korvex::Result<std::uint64_t, std::string> copy_in(SharedTextures11& set, void* context, const SourceViews11& views,
                                                   std::uint32_t index, const CopySettings& settings) {
  if (index >= set.colour.size()) return korvex::Err{texts::no_buffer(index)};
  const Params p = copy_params(set.width, set.height, views.width, views.height, static_cast<bool>(views.depth),
                               views.colour_view.encode_srgb, settings);
  // Tested before the first pixel is written, so a context that cannot signal leaves the buffer
  // untouched.
  auto* c = dynamic_cast<Context11*>(object(context));
  if (c == nullptr || !c->can_signal)
    return korvex::Err{texts::with_detail(texts::CANNOT_SIGNAL, error_text(0x80004002))};

  // The compute shader's work, one destination pixel at a time.
  const auto* colour = static_cast<Texture11*>(object(views.colour.get()));
  const auto* depth = views.depth ? static_cast<Texture11*>(object(views.depth.get())) : nullptr;
  std::uint8_t* dst_colour = set.colour[index].pixels().data();
  std::uint8_t* dst_depth = set.depth[index].pixels().data();
  // Both textures of a buffer are created with the same width and 4 bytes a pixel, so the colour
  // pitch also serves depth.
  const std::uint32_t pitch = set.colour[index].row_pitch();
  // Both guards must exist before the first write and last until their intact() is asked after the
  // loops.
  const korvex_protocol::GuardedAccess colour_guard(set.colour[index].mapping());
  const korvex_protocol::GuardedAccess depth_guard(set.depth[index].mapping());
  for (std::uint32_t y = 0; y < p.height; ++y) {
    // The flip is within the copied height, not the source's: for 720 copied rows, row 0 reads row
    // 719. Colour and depth both use sy, so they stay aligned.
    const std::uint32_t sy = (p.flags & ParamFlags::FLIP_ROWS) ? p.height - 1 - y : y;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      Rgba v = read_colour(*colour, views.colour_view.format, x, sy);
      if (p.flags & ParamFlags::ENCODE_SRGB) {
        v.r = encode_srgb(v.r);
        v.g = encode_srgb(v.g);
        v.b = encode_srgb(v.b);
      }
      // Alpha is forced to 1 after reading, whatever the view delivered.
      if (p.flags & ParamFlags::OPAQUE_ALPHA) v.a = 1.0f;
      std::uint8_t* out = dst_colour + std::size_t{y} * pitch + std::size_t{x} * 4;
      out[0] = unorm8(v.r);
      out[1] = unorm8(v.g);
      out[2] = unorm8(v.b);
      out[3] = unorm8(v.a);
      if (p.has_depth != 0 && depth != nullptr) {
        const float raw = read_depth(*depth, views.depth_view, x, sy);
        float distance;
        if (p.flags & ParamFlags::LINEAR_DEPTH) {
          // The stored value is already proportional to distance: 0.5 with a scale of 100 gives
          // 50.
          distance = raw * p.scale;
        } else {
          const float d = (p.flags & ParamFlags::REVERSED_DEPTH) ? 1.0f - raw : raw;
          // Turns hyperbolic depth back into distance. With near 0.1 and far 100, k is -999, so d
          // = 0 gives 1 / 10 = 0.1 and d = 1 gives 1 / (10 - 9.99) = 100. Reversed depth is
          // mirrored first, so a raw 1 is the near plane.
          const float k = 1.0f - p.far_plane / p.near_plane;
          distance = 1.0f / (k / p.far_plane * d + 1.0f / p.near_plane);
        }
        std::memcpy(dst_depth + std::size_t{y} * pitch + std::size_t{x} * 4, &distance, 4);
      }
    }
  }
  // A write that did not reach its mapping ends the copy here, before the fence value moves, so
  // the damaged picture is not signalled.
  for (const auto* guard : {&colour_guard, &depth_guard})
    if (auto intact = guard->intact(); !intact) return korvex::Err{intact.error().text()};

  // Raised before the signal is tried, so a failed signal uses up its value and the next copy gets
  // a higher one.
  set.fence_value += 1;
  if (c->fail_next_signal) {
    // Cleared at once, so the forced failure hits a single copy.
    c->fail_next_signal = false;
    return korvex::Err{texts::with_detail(texts::SIGNAL, error_text(0x887A0005))};
  }
  // The signal comes last, after all pixels are written and checked, because a waiter may read the
  // buffer as soon as this value is reached.
  set.fence->signal(set.fence_value);
  return set.fence_value;
}

}  // namespace gpu
}  // namespace korvex_guest_c
