// Shared layer objects made by this process and opened again by name, fence
// waits, and the host's own fence and queue signals, on this system's GPU
// (under wine: Mesa's software Vulkan through vkd3d). Without a Direct3D 12
// device they are skipped (a failure in CI). Wine makes no named shared
// handles: the opening by name stops there with a skip that names the
// system's answer, and only a real Windows machine runs it.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS  // GetDesc returns its description the way the ABI does
#include "korvex/base/system.hpp"
#include "gpu_device.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"

#include <windows.h>
#include <d3d12.h>

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;

std::string unique_name(std::string_view what) {
  return "KorvexTest_" + std::to_string(korvex_base::system::current_process_id()) + "_" + std::string(what);
}

TEST(D3d12Shared, TexturesAndFencesOpenByTheirNames) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  void* device = gpu.device.get();
  const std::string base = unique_name("layer");
  auto colour = d3d12::create_shared_texture(device, 64, 32, 28, {0, 0, 0, 0}, d3d12::layer_color_name(base, 0));
  if (!colour && colour.error().code == d3d12::NOT_IMPLEMENTED)
    GTEST_SKIP() << "this system makes no named shared handles: CreateSharedHandle answers " << colour.error().text();
  ASSERT_TRUE(colour) << colour.error().text();
  EXPECT_TRUE(colour->handle);
  auto depth = d3d12::create_shared_texture(device, 64, 32, 41, {0, 0, 0, 0}, d3d12::layer_depth_name(base, 0));
  ASSERT_TRUE(depth) << depth.error().text();
  auto fence = d3d12::create_shared_fence(device, d3d12::layer_fence_name(base));
  ASSERT_TRUE(fence) << fence.error().text();

  EXPECT_TRUE(d3d12::open_shared_resource(device, d3d12::layer_color_name(base, 0)));
  EXPECT_TRUE(d3d12::open_shared_resource(device, d3d12::layer_depth_name(base, 0)));
  auto opened = d3d12::open_shared_fence(device, d3d12::layer_fence_name(base));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(d3d12::fence_completed_value(opened->get()), 0u);
  // The same name twice is refused.
  EXPECT_FALSE(d3d12::create_shared_fence(device, d3d12::layer_fence_name(base)));
}

// What the host checks of an opened texture before the engine wraps it, on
// the textures a guest makes (shareable ones: the same objects, without names).
TEST(D3d12Shared, ShareableTexturesShowTheirShape) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  struct Case {
    std::uint32_t width, height, format;
    d3d12::TextureUse use;
  } cases[] = {{64, 32, 28, d3d12::TextureUse::RenderTarget},
               {7, 3, 41, d3d12::TextureUse::RenderTarget | d3d12::TextureUse::UnorderedAccess},
               {320, 180, 87, d3d12::TextureUse::RenderTarget}};
  for (const Case& c : cases) {
    auto texture = d3d12::create_shareable_texture(gpu.device.get(), c.width, c.height, c.format, {0, 0, 0, 0}, c.use);
    ASSERT_TRUE(texture) << c.format << ": " << texture.error().text();
    const d3d12::TextureShape shape = d3d12::texture_shape(texture->get());
    EXPECT_EQ(shape.width, c.width);
    EXPECT_EQ(shape.height, c.height);
    EXPECT_EQ(shape.format, c.format);
    EXPECT_TRUE(shape.plain_2d);
    const D3D12_RESOURCE_DESC desc = static_cast<ID3D12Resource*>(texture->get())->GetDesc();
    EXPECT_EQ(static_cast<std::uint32_t>(desc.Flags), d3d12::shared_texture_flags(c.use)) << c.format;
  }
}

TEST(D3d12Shared, FenceWaitsAnswerReachedOrTimedOut) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  auto fence = d3d12::create_shareable_fence(gpu.device.get());
  ASSERT_TRUE(fence) << fence.error().text();
  auto event = d3d12::create_fence_event();
  ASSERT_TRUE(event) << event.error().text();
  auto reached = d3d12::wait_for_fence(event->get(), fence->get(), 0, 0);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(*reached);
  auto timed_out = d3d12::wait_for_fence(event->get(), fence->get(), 5, 10);
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(*timed_out);
}

// An event armed by a wait that timed out fires later for that wait's value;
// a later wait for a higher value must not take that for its own.
TEST(D3d12Shared, AnEarlierWaitsLateSignalIsNotTheValueReached) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  auto fence = d3d12::create_shareable_fence(gpu.device.get());
  ASSERT_TRUE(fence) << fence.error().text();
  auto event = d3d12::create_fence_event();
  ASSERT_TRUE(event) << event.error().text();
  auto* native = static_cast<ID3D12Fence*>(fence->get());
  auto first = d3d12::wait_for_fence(event->get(), native, 5, 10);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  ASSERT_TRUE(SUCCEEDED(native->Signal(5)));  // sets the event for the first wait
  auto second = d3d12::wait_for_fence(event->get(), native, 7, 50);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a signal for 5 answered a wait for 7";
  ASSERT_TRUE(SUCCEEDED(native->Signal(7)));
  auto third = d3d12::wait_for_fence(event->get(), native, 7, 50);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

// The host's own fence, set through its command queue (the view's
// frame-post-draw signal), reaches the value once the GPU has run the queue.
TEST(D3d12Shared, AQueuedSignalSetsTheHostsFence) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  auto* device = static_cast<ID3D12Device*>(gpu.device.get());
  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  void* queue_object = nullptr;
  ASSERT_TRUE(SUCCEEDED(device->CreateCommandQueue(&queue_desc, __uuidof(ID3D12CommandQueue), &queue_object)));
  d3d12::Interface queue = d3d12::Interface::adopt(queue_object);
  auto fence = d3d12::create_fence(device);
  ASSERT_TRUE(fence) << fence.error().text();
  EXPECT_EQ(d3d12::fence_completed_value(fence->get()), 0u);
  ASSERT_TRUE(d3d12::signal_queue(queue.get(), fence->get(), 12));
  auto event = d3d12::create_fence_event();
  ASSERT_TRUE(event) << event.error().text();
  auto reached = d3d12::wait_for_fence(event->get(), fence->get(), 12, 5000);
  ASSERT_TRUE(reached) << reached.error().text();
  EXPECT_TRUE(*reached);
  EXPECT_EQ(d3d12::fence_completed_value(fence->get()), 12u);
  EXPECT_EQ(d3d12::adapter_luid(device), d3d12::luid_of_adapter(d3d12::high_performance_adapter()->get()));
}

TEST(D3d12Shared, FenceEventsAndHandlesCloseWhenDropped) {
  auto event = d3d12::create_fence_event();
  ASSERT_TRUE(event) << event.error().text();
  HANDLE raw = event->get();
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(raw, &flags));
  d3d12::OwnedHandle moved = std::move(*event);
  EXPECT_FALSE(*event);
  EXPECT_EQ(moved.get(), raw);
  moved.reset();
  EXPECT_FALSE(::GetHandleInformation(raw, &flags));
}

}  // namespace
