// A view's GPU picture in the engine, in one process: the engine's
// RenderingDevice makes the host textures, the view's device is the one the
// platform's file takes (engine_gpu.hpp), and the guest's side is played here
// with the platform layer's stand-in textures and fence. What a layer
// description may open, a buffer taken before its fence value completed, and
// the deferred release of shared objects over the engine's drawn frames. The
// guest in another process is the picture tests' business (picture_test.cpp).
//
// The host textures need the engine's RenderingDevice: the suites end in
// "WithDevice".
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/standins/gpu_standin.hpp"
#include "view/engine_gpu.hpp"
#include "view/gpu_picture.hpp"

namespace {

namespace kp = korvex_protocol;
namespace gs = korvex_platform::gpu_standin;
namespace d3d12 = korvex_platform::d3d12;
using korvex_godot::GpuPicture;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_godot::engine_testing::tree;
using RD = godot::RenderingDevice;

RD& rendering_device() { return *godot::RenderingServer::get_singleton()->get_rendering_device(); }

// The bytes the engine's RenderingDevice holds in textures now.
uint64_t texture_memory() { return rendering_device().get_memory_usage(RD::MEMORY_TEXTURES); }

std::string unique_base(const std::string& what) {
  static int counter = 0;
  return "Local\\Korvex_LayerTest_" + what + "_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
         std::to_string(++counter);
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

// The view's device over the engine's RenderingDevice, as a view takes it.
class GpuLayerCase : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    auto taken = korvex_godot::engine_gpu::take_device(rendering_device());
    ASSERT_TRUE(taken) << taken.error();
    device = std::move(*taken);
  }
  void* engine_device() const { return device.device.get(); }
  kp::LayerDesc gpu_desc(const std::string& base, uint32_t width, uint32_t height, uint32_t buffers) const {
    kp::LayerDesc d{};
    d.kind = 1;
    d.width = width;
    d.height = height;
    d.color_format = 28;
    d.buffer_count = buffers;
    d.adapter_luid_low = device.luid.low;
    d.adapter_luid_high = device.luid.high;
    d.generation = 1;
    kp::names::write_fixed(d.name, base);
    return d;
  }

  korvex_godot::engine_gpu::Device device;
};

struct OpenCase {
  const char* what;
  uint32_t texture_width, texture_height, texture_format, textures;
  uint32_t desc_width, desc_height, desc_buffers;
  const char* error;  // with {} for the colour texture name of buffer 0; null: opens
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.what; }

class GpuLayerOpeningWithDevice : public GpuLayerCase, public ::testing::WithParamInterface<OpenCase> {};

// The layer description is the guest's word; the engine textures follow the
// shared textures actually opened, and nothing is made from a size they do not
// back: an opened layer's host textures are the engine's until it is dropped,
// a refused one leaves the engine's texture memory as it was.
TEST_P(GpuLayerOpeningWithDevice, SizesAreCheckedAgainstTheSharedTextures) {
  const OpenCase& c = GetParam();
  GuestLayer guest = GuestLayer::make(c.what, c.texture_width, c.texture_height, c.textures, c.texture_format);
  // Textures freed by earlier cases leave the engine's count within frames.
  frames(3);
  const uint64_t before = texture_memory();
  auto opened = korvex_godot::open_gpu_layer(engine_device(), device.luid,
                                             gpu_desc(guest.base, c.desc_width, c.desc_height, c.desc_buffers));
  if (c.error == nullptr) {
    ASSERT_TRUE(opened) << opened.error();
    // At most as many buffers as the protocol lets a layer use.
    EXPECT_EQ(opened->color_textures.size(), size_t(kp::layers::usable_buffers(c.desc_buffers)));
    const godot::RID color = opened->host_color, depth = opened->host_depth;
    EXPECT_TRUE(rendering_device().texture_is_valid(color));
    EXPECT_TRUE(rendering_device().texture_is_valid(depth));
    EXPECT_EQ(opened->host_color_texture->get_texture_rd_rid(), color);
    EXPECT_GT(texture_memory(), before);
    EXPECT_TRUE(korvex_godot::drop_gpu_layer(*opened, tree()->get_root()));
    EXPECT_FALSE(rendering_device().texture_is_valid(color));
    EXPECT_FALSE(rendering_device().texture_is_valid(depth));
  } else {
    ASSERT_FALSE(opened);
    std::string expected = c.error;
    if (auto at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, d3d12::layer_color_name(guest.base, 0));
    EXPECT_EQ(opened.error(), expected);
  }
  EXPECT_TRUE(frames_until([&] { return texture_memory() == before; })) << texture_memory() << " " << before;
}

INSTANTIATE_TEST_SUITE_P(Cases, GpuLayerOpeningWithDevice,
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

class GpuPictureWithDevice : public GpuLayerCase {};

TEST_F(GpuPictureWithDevice, APendingBufferIsShownWhenItsFenceCompletesAndNothingNewerIsTakenMeanwhile) {
  GuestLayer guest = GuestLayer::make("pending", 4, 2, 3);
  kp::LayerBufferTable table{};
  GpuPicture picture;
  ASSERT_EQ(picture.open(engine_device(), device.luid, 0, gpu_desc(guest.base, 4, 2, 3), nullptr), std::nullopt);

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
  EXPECT_TRUE(picture.drop_all(tree()->get_root()));
}

TEST_F(GpuPictureWithDevice, ANewLayerSetForgetsAPendingBufferUntilTheRetiredLayerIsDone) {
  GuestLayer guest = GuestLayer::make("retire", 4, 2, 3);
  kp::LayerBufferTable table{};
  GpuPicture picture;
  ASSERT_EQ(picture.open(engine_device(), device.luid, 0, gpu_desc(guest.base, 4, 2, 3), nullptr), std::nullopt);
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
  EXPECT_EQ(picture.due_count(), 1u);
  EXPECT_TRUE(picture.drop_due(tree()->get_root()));
  EXPECT_EQ(picture.due_count(), 0u);
}

// A guest that recreates its textures (a window being resized) resets the
// buffer states with each generation, so a later layer may take a buffer index
// that an earlier, retired layer still counts as its own. The earlier layer's
// mark must not hand back the later layer's copy.
TEST_F(GpuPictureWithDevice, ABufferTakenAgainAfterAResetGoesBackAtTheMarkOfItsLastCopy) {
  kp::LayerBufferTable table{};
  GpuPicture picture;
  std::vector<GuestLayer> guests;
  // Generation g shows buffer 0 in frame 2g + 1 and retires in frame 2g + 2.
  for (uint32_t generation = 1; generation <= 2; ++generation) {
    guests.push_back(GuestLayer::make("again", 4, 2, 3));
    kp::LayerDesc desc = gpu_desc(guests.back().base, 4, 2, 3);
    desc.generation = generation;
    ASSERT_EQ(picture.open(engine_device(), device.luid, 0, desc, nullptr), std::nullopt);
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
  EXPECT_TRUE(picture.drop_all(tree()->get_root()));
}

class DeferredReleasesWithDevice : public GpuLayerCase {};

// The engine's own drawn frames count: an object deferred now goes once four
// more frames were drawn, not before.
TEST_F(DeferredReleasesWithDevice, SharedObjectsOutliveTheirLastUseByFourDrawnFrames) {
  godot::Engine& engine = *godot::Engine::get_singleton();
  // What earlier tests dropped is let go first.
  frames(5);
  korvex_godot::prune_deferred_releases();
  const size_t before = korvex_godot::deferred_release_count();
  auto fence = d3d12::create_fence(engine_device());
  ASSERT_TRUE(fence);
  const int64_t deferred_at = engine.get_frames_drawn();
  korvex_godot::defer_release(std::move(*fence));
  EXPECT_EQ(korvex_godot::deferred_release_count(), before + 1);
  ASSERT_TRUE(frames_until([&] {
    korvex_godot::prune_deferred_releases();
    const int64_t drawn = engine.get_frames_drawn() - deferred_at;
    if (drawn < 4) {
      EXPECT_EQ(korvex_godot::deferred_release_count(), before + 1) << drawn;
    }
    return drawn >= 4;
  }));
  EXPECT_EQ(korvex_godot::deferred_release_count(), before);
}

}  // namespace
