// The test guest's scene renderer: draws a SceneFrame (unit cubes under model
// matrices) into one of three shared layer buffers, colour and depth, and
// signals a shared fence when the picture is complete.
//
// Windows draws with Direct3D 12 into shared textures; Linux draws with the
// software rasteriser of raster.hpp into the platform layer's stand-in shared
// textures, which the host opens by the same names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "korvex/mock_guest/scene.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_mock_guest {

inline constexpr std::uint32_t COLOR_FORMAT = 28;  // R8G8B8A8_UNORM
inline constexpr std::uint32_t DEPTH_FORMAT = 41;  // R32_FLOAT
inline constexpr std::string_view NO_LAYER_TEXTURES = "no layer textures";
inline constexpr std::string_view NO_DEVICE = "no device to draw with";
inline constexpr std::string_view READ_BACK_TIMED_OUT = "the picture was not complete within 5 s";

// Where the layer textures and the fence go: shared by name for a host to
// open (the program), or kept by the renderer (tests and benchmarks on a
// system that makes no named shared handles, such as wine). Linux's stand-in
// textures are named either way.
enum class Sharing { ByName, Private };

// A buffer's picture read back: RGBA8 colour and float depth, rows top first,
// width x height each.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> colour;
  std::vector<float> depth;
};

// The picture of width x height pixels whose colour rows (RGBA8) lie
// `colour_pitch` bytes apart from `colour` and whose depth rows (float) lie
// `depth_pitch` bytes apart from `depth`; both renderers' read_back.
Picture picture_from_rows(std::uint32_t width, std::uint32_t height, const std::uint8_t* colour,
                          std::size_t colour_pitch, const std::uint8_t* depth, std::size_t depth_pitch);

class Renderer {
 public:
  // A renderer drawing with `device` (made by d3d12_device.hpp's
  // create_d3d12_device on the adapter the host asked for, or the default);
  // the renderer keeps its own reference.
  static korvex::Result<std::unique_ptr<Renderer>, std::string> create(const korvex_platform::d3d12::Interface& device,
                                                                       Sharing sharing = Sharing::ByName);
  virtual ~Renderer() = default;

  // A new generation of shared buffers named from `base` ("{}_c{}", "{}_d{}", "{}_f").
  virtual korvex::Result<void, std::string> resize(std::uint32_t width, std::uint32_t height,
                                                   std::string_view base) = 0;
  // Draws into buffer `index`; answers the fence value that marks the picture complete.
  virtual korvex::Result<std::uint64_t, std::string> render(std::uint32_t index, const SceneFrame& frame) = 0;
  // Waits (at most 5 s) until every picture drawn is complete.
  virtual void wait_idle() = 0;
  // Buffer `index` as drawn, once its picture is complete (for tests and
  // benchmarks: the host reads the textures on its own GPU).
  virtual korvex::Result<Picture, std::string> read_back(std::uint32_t index) = 0;

  virtual bool has_textures() const = 0;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual std::uint32_t generation() const = 0;
  virtual korvex_platform::d3d12::Luid adapter() const = 0;
};

}  // namespace korvex_mock_guest
