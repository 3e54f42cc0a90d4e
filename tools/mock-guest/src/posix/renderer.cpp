// The renderer on Linux: the software rasteriser draws into the platform
// layer's stand-in shared textures, and a stand-in shared fence marks each
// picture complete. The host opens them by the same names as on Windows.
#include <array>
#include <optional>
#include "korvex/mock_guest/raster.hpp"
#include "korvex/mock_guest/renderer.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace korvex_mock_guest {
namespace {

namespace standin = korvex_platform::gpu_standin;
namespace d3d12 = korvex_platform::d3d12;

// One generation of a layer's shared objects. Element i of colour and of depth together form
// picture i, and one fence serves all the pictures. resize() replaces the struct as a whole, so
// size, textures and generation stay in step.
struct LayerTextures {
  std::string base;
  std::vector<standin::SharedTexture> colour;
  std::vector<standin::SharedTexture> depth;
  standin::SharedFence fence;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t generation;
};

class StandinRenderer final : public Renderer {
 public:
  explicit StandinRenderer(d3d12::Luid adapter) : adapter_(adapter) {}

  korvex::Result<void, std::string> resize(std::uint32_t width, std::uint32_t height, std::string_view base) override {
    // run.cpp works out the same number, generation() + 1, to build the base name before it calls
    // resize(), so the two sums must stay alike. The first call gives 1.
    std::uint32_t generation = textures_ ? textures_->generation + 1 : 1;
    // Everything new is gathered in locals first. An early error return therefore leaves the
    // previous textures_ in use and the generation unchanged.
    std::vector<standin::SharedTexture> colour, depth;
    for (std::uint32_t i = 0; i < PICTURE_COUNT; ++i) {
      auto c =
          standin::SharedTexture::create(d3d12::layer_color_name(base, i), width, height, COLOR_FORMAT, 4, adapter_);
      if (!c) return korvex::Err{c.error().text()};
      colour.push_back(std::move(*c));
      auto d =
          standin::SharedTexture::create(d3d12::layer_depth_name(base, i), width, height, DEPTH_FORMAT, 4, adapter_);
      if (!d) return korvex::Err{d.error().text()};
      depth.push_back(std::move(*d));
    }
    auto fence = standin::SharedFence::create(d3d12::layer_fence_name(base), adapter_);
    if (!fence) return korvex::Err{fence.error().text()};
    // Fence values keep rising across generations.
    fence->signal(fence_counter_);
    textures_.emplace(LayerTextures{std::string(base), std::move(colour), std::move(depth), std::move(*fence), width,
                                    height, generation});
    return korvex::ok();
  }

  korvex::Result<std::uint64_t, std::string> render(std::uint32_t index, const SceneFrame& frame) override {
    if (!textures_) return korvex::Err{std::string(NO_LAYER_TEXTURES)};
    if (index >= PICTURE_COUNT) return korvex::Err{std::string(NO_LAYER_TEXTURES)};
    standin::SharedTexture& colour = textures_->colour[index];
    standin::SharedTexture& depth = textures_->depth[index];
    raster_.draw(frame, textures_->width, textures_->height, colour.pixels(), colour.row_pitch(), depth.pixels(),
                 depth.row_pitch());
    // The fence rises only after the pixels are written, so whoever waits for the returned value
    // finds a finished picture.
    fence_counter_ += 1;
    textures_->fence.signal(fence_counter_);
    return korvex::Ok{fence_counter_};
  }

  // Drawing ends before render() returns: nothing is ever in flight.
  void wait_idle() override {}

  korvex::Result<Picture, std::string> read_back(std::uint32_t index) override {
    if (!textures_ || index >= PICTURE_COUNT) return korvex::Err{std::string(NO_LAYER_TEXTURES)};
    standin::SharedTexture& colour = textures_->colour[index];
    standin::SharedTexture& depth = textures_->depth[index];
    // The copy takes width * 4 bytes from each row and steps by the row pitch, so padding at the
    // row ends does not reach the Picture.
    return picture_from_rows(textures_->width, textures_->height, colour.pixels().data(), colour.row_pitch(),
                             depth.pixels().data(), depth.row_pitch());
  }

  bool has_textures() const override { return textures_.has_value(); }
  std::uint32_t width() const override { return textures_ ? textures_->width : 0; }
  std::uint32_t height() const override { return textures_ ? textures_->height : 0; }
  std::uint32_t generation() const override { return textures_ ? textures_->generation : 0; }
  d3d12::Luid adapter() const override { return adapter_; }

 private:
  // run.cpp announces korvex_guest::PICTURE_BUFFERS to the host and passes acquired indices to
  // render(), so this count has to agree with that one.
  static constexpr std::uint32_t PICTURE_COUNT = 3;
  d3d12::Luid adapter_;
  SoftwareRaster raster_;
  std::optional<LayerTextures> textures_;
  // Kept outside LayerTextures so that it outlives a resize. After ten pictures the new fence
  // starts at 10 and the next render() returns 11.
  std::uint64_t fence_counter_ = 0;
};

}  // namespace

// Only the adapter's LUID is taken from the device, since the drawing is done in software. An
// empty device gives NO_DEVICE.
korvex::Result<std::unique_ptr<Renderer>, std::string> Renderer::create(const d3d12::Interface& device, Sharing) {
  if (!device) return korvex::Err{std::string(NO_DEVICE)};
  return korvex::Ok{std::unique_ptr<Renderer>(std::make_unique<StandinRenderer>(d3d12::adapter_luid(device.get())))};
}

}  // namespace korvex_mock_guest
