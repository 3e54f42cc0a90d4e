// A view's GPU picture against the engine stand-in's RenderingDevice and the
// platform layer's stand-in textures and fence, in one process: what a layer
// description may open, and a buffer taken before its fence value completed.
// The guest in another process is the picture tests' business.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "godot/engine.hpp"
#include "view/gpu_picture.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace {

namespace kp = korvex_protocol;
namespace gs = korvex_platform::gpu_standin;
namespace d3d12 = korvex_platform::d3d12;
using korvex_godot::GpuPicture;

void* engine_device() {
  return reinterpret_cast<void*>(godot::RenderingServer::get_singleton()->get_rendering_device()->get_driver_resource(
      godot::RenderingDevice::DRIVER_RESOURCE_LOGICAL_DEVICE, godot::RID(), 0));
}
size_t engine_textures() {
  return godot::RenderingServer::get_singleton()->get_rendering_device()->standin_texture_count();
}

std::string unique_base(const std::string& what) {
  static int counter = 0;
  return "Local\\Korvex_LayerTest_" + what + "_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
         std::to_string(++counter);
}

kp::LayerDesc gpu_desc(const std::string& base, uint32_t width, uint32_t height, uint32_t buffers) {
  kp::LayerDesc d{};
  d.kind = 1;
  d.width = width;
  d.height = height;
  d.color_format = 28;
  d.buffer_count = buffers;
  d.adapter_luid_low = gs::ADAPTER.low;
  d.adapter_luid_high = gs::ADAPTER.high;
  d.generation = 1;
  kp::names::write_fixed(d.name, base);
  return d;
}

// The guest's side of one layer: shared colour textures and the fence.
struct GuestLayer {
  std::string base;
  std::vector<gs::SharedTexture> textures;
  std::optional<gs::SharedFence> fence;

  static GuestLayer make(const std::string& what, uint32_t width, uint32_t height, uint32_t buffers,
                         uint32_t format = 28) {
    GuestLayer g;
    g.base = unique_base(what);
    for (uint32_t i = 0; i < buffers; ++i) {
      auto t = gs::SharedTexture::create(d3d12::layer_color_name(g.base, i), width, height, format, 4);
      EXPECT_TRUE(t);
      if (t) g.textures.push_back(std::move(*t));
    }
    auto f = gs::SharedFence::create(d3d12::layer_fence_name(g.base));
    EXPECT_TRUE(f);
    if (f) g.fence.emplace(std::move(*f));
    return g;
  }
};

struct OpenCase {
  const char* what;
  uint32_t texture_width, texture_height, texture_format, textures;
  uint32_t desc_width, desc_height, desc_buffers;
  const char* error;  // with {} for the colour texture name of buffer 0; null: opens
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.what; }

class GpuLayerOpening : public ::testing::TestWithParam<OpenCase> {};

// The layer description is the guest's word; the engine textures follow the
// shared textures actually opened, and nothing is made from a size they do not back.
TEST_P(GpuLayerOpening, SizesAreCheckedAgainstTheSharedTextures) {
  const OpenCase& c = GetParam();
  GuestLayer guest = GuestLayer::make(c.what, c.texture_width, c.texture_height, c.textures, c.texture_format);
  const size_t before = engine_textures();
  auto opened = korvex_godot::open_gpu_layer(engine_device(), gs::ADAPTER,
                                             gpu_desc(guest.base, c.desc_width, c.desc_height, c.desc_buffers));
  if (c.error == nullptr) {
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(engine_textures(), before + opened->color_textures.size() + 2);
    korvex_godot::drop_gpu_layer(*opened);
  } else {
    ASSERT_FALSE(opened);
    std::string expected = c.error;
    if (auto at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, d3d12::layer_color_name(guest.base, 0));
    EXPECT_EQ(opened.error(), expected);
  }
  EXPECT_EQ(engine_textures(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, GpuLayerOpening,
                         ::testing::Values(OpenCase{"fits", 4, 2, 28, 3, 4, 2, 3, nullptr},
                                           OpenCase{"typeless", 4, 2, 27, 3, 4, 2, 3, nullptr},
                                           OpenCase{"five", 4, 2, 28, 3, 4, 2, 5, nullptr},
                                           OpenCase{"wider", 4, 2, 28, 3, 16384, 2, 3, "Godot could not use {}"},
                                           OpenCase{"taller", 4, 2, 28, 3, 4, 16384, 3, "Godot could not use {}"},
                                           OpenCase{"smaller", 4, 2, 28, 3, 2, 2, 3, "Godot could not use {}"},
                                           OpenCase{"format", 4, 2, 41, 3, 4, 2, 3, "Godot could not use {}"},
                                           OpenCase{"none", 4, 2, 28, 0, 16384, 16384, 0,
                                                    "could not create Godot textures for the guest layer"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(GpuPicture, APendingBufferIsShownWhenItsFenceCompletesAndNothingNewerIsTakenMeanwhile) {
  GuestLayer guest = GuestLayer::make("pending", 4, 2, 3);
  kp::LayerBufferTable table{};
  GpuPicture picture;
  ASSERT_EQ(picture.open(engine_device(), gs::ADAPTER, 0, gpu_desc(guest.base, 4, 2, 3), nullptr), std::nullopt);

  // Buffer 0 (frame 1, ready at 5) was taken while the guest's fence stood below 5.
  kp::layers::publish_buffer(table, 0, 0, kp::layers::BufferStamp{1, 5, 0, 1});
  auto taken = kp::layers::acquire_newest(table, 0, 3, 1, 0, std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(taken);
  taken->complete = false;
  EXPECT_FALSE(picture.take(table, *taken, 10));
  EXPECT_TRUE(picture.has_pending());
  EXPECT_EQ(picture.held_count(), 0u);

  // A newer, complete picture waits while the pending one is incomplete.
  kp::layers::publish_buffer(table, 0, 1, kp::layers::BufferStamp{2, 0, 0, 1});
  guest.fence->signal(4);
  EXPECT_FALSE(picture.show(table, 11, 0));
  EXPECT_EQ(kp::layers::state_of(table, 0, 1), kp::BufferState::Published);
  EXPECT_EQ(picture.held_count(), 0u);

  // Its fence value reached: the pending buffer is shown and held with this frame's mark.
  guest.fence->signal(5);
  auto shown = picture.show(table, 12, 0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->frame_id, 1u);
  EXPECT_FALSE(picture.has_pending());
  EXPECT_EQ(picture.held_count(), 1u);
  EXPECT_EQ(kp::layers::state_of(table, 0, 0), kp::BufferState::Held);
  EXPECT_EQ(table.buffers[0][0].release_mark, 12u);

  // Then the newer one.
  shown = picture.show(table, 13, 1);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->frame_id, 2u);

  // Both go back once the GPU has passed their marks, not before.
  picture.release(table, 12);
  EXPECT_EQ(kp::layers::state_of(table, 0, 0), kp::BufferState::Free);
  EXPECT_EQ(kp::layers::state_of(table, 0, 1), kp::BufferState::Held);
  picture.release(table, 13);
  EXPECT_EQ(kp::layers::state_of(table, 0, 1), kp::BufferState::Free);
  picture.drop_all();
}

TEST(GpuPicture, ANewLayerSetForgetsAPendingBufferUntilTheRetiredLayerIsDone) {
  GuestLayer guest = GuestLayer::make("retire", 4, 2, 3);
  kp::LayerBufferTable table{};
  GpuPicture picture;
  ASSERT_EQ(picture.open(engine_device(), gs::ADAPTER, 0, gpu_desc(guest.base, 4, 2, 3), nullptr), std::nullopt);
  kp::layers::publish_buffer(table, 0, 2, kp::layers::BufferStamp{7, 9, 0, 1});
  auto taken = kp::layers::acquire_newest(table, 0, 3, 1, 0, std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(taken);
  taken->complete = false;
  (void)picture.take(table, *taken, 3);
  picture.retire(3);
  EXPECT_FALSE(picture.has_pending());
  EXPECT_EQ(picture.retired_count(), 1u);
  picture.release(table, 2);
  EXPECT_EQ(kp::layers::state_of(table, 0, 2), kp::BufferState::Held);
  picture.release(table, 3);
  EXPECT_EQ(picture.retired_count(), 0u);
  EXPECT_EQ(kp::layers::state_of(table, 0, 2), kp::BufferState::Free);
}

// A guest that recreates its textures (a window being resized) resets the
// buffer states with each generation, so a later layer may take a buffer index
// that an earlier, retired layer still counts as its own. The earlier layer's
// mark must not hand back the later layer's copy.
TEST(GpuPicture, ABufferTakenAgainAfterAResetGoesBackAtTheMarkOfItsLastCopy) {
  kp::LayerBufferTable table{};
  GpuPicture picture;
  std::vector<GuestLayer> guests;
  // Generation g shows buffer 0 in frame 2g + 1 and retires in frame 2g + 2.
  for (uint32_t generation = 1; generation <= 2; ++generation) {
    guests.push_back(GuestLayer::make("again", 4, 2, 3));
    kp::LayerDesc desc = gpu_desc(guests.back().base, 4, 2, 3);
    desc.generation = generation;
    ASSERT_EQ(picture.open(engine_device(), gs::ADAPTER, 0, desc, nullptr), std::nullopt);
    kp::layers::reset_layer(table, 0);
    kp::layers::publish_buffer(table, 0, 0, kp::layers::BufferStamp{generation, 0, 0, generation});
    ASSERT_TRUE(picture.show(table, 2 * generation + 1, 0));
    picture.retire(2 * generation + 2);
  }
  ASSERT_EQ(picture.retired_count(), 2u);

  // The GPU has passed the first layer's mark, not the copy of frame 5.
  picture.release(table, 4);
  EXPECT_EQ(picture.retired_count(), 1u);
  EXPECT_EQ(kp::layers::state_of(table, 0, 0), kp::BufferState::Held);
  picture.release(table, 6);
  EXPECT_EQ(picture.retired_count(), 0u);
  EXPECT_EQ(kp::layers::state_of(table, 0, 0), kp::BufferState::Free);
  picture.drop_all();
}

TEST(DeferredReleases, SharedObjectsOutliveTheirLastUseByFourDrawnFrames) {
  // What earlier tests dropped is let go first.
  for (int frame = 0; frame < 4; ++frame) godot::Engine::get_singleton()->standin_frame_drawn();
  korvex_godot::prune_deferred_releases();
  const size_t before = korvex_godot::deferred_release_count();
  auto fence = d3d12::create_fence(engine_device());
  ASSERT_TRUE(fence);
  korvex_godot::defer_release(std::move(*fence));
  EXPECT_EQ(korvex_godot::deferred_release_count(), before + 1);
  for (int frame = 0; frame < 3; ++frame) {
    godot::Engine::get_singleton()->standin_frame_drawn();
    korvex_godot::prune_deferred_releases();
    EXPECT_EQ(korvex_godot::deferred_release_count(), before + 1) << frame;
  }
  godot::Engine::get_singleton()->standin_frame_drawn();
  korvex_godot::prune_deferred_releases();
  EXPECT_EQ(korvex_godot::deferred_release_count(), before);
}

}  // namespace
