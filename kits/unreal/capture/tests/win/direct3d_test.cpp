// The Windows build's Direct3D sides under a real runtime (wine's on a virtual
// display): both one-time installs with their lines, then this program plays
// the game: it arms the kit, creates render targets of the armed size through
// the patched device table, records transitions and submits through the
// patched list and queue tables, and presents through the hooked Present.
// Wine refuses named shared handles (0x80004001), so the copy ends at the
// shared textures with its failure line and the FAILED latch.
#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <dxgi1_4.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "captured_lines.hpp"
#include "fake_gpu.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/unreal/capture/capture.hpp"
#include "korvex/platform/system/system_library.hpp"

namespace korvex_unreal::capture {
namespace {

using Microsoft::WRL::ComPtr;
using Lines = std::vector<std::string>;

// One test walks through a game's life in order, and each stage needs the one before: load the
// runtimes, arm the kit, create targets, submit their transitions, present. The kit is reached
// only through the Direct3D calls it has patched, apart from arming it and reading its state.
// After a stage the captured lines are taken, which empties them, so the next checks see only that
// stage's output. Lines with fixed text are compared whole; those ending in an address or an error
// text are compared by their start.
bool has(const Lines& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
bool has_start(const Lines& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// Makes a 64x64 texture with one mip and one sample, the size the test arms the kit with. It is
// called after arming, so that the creation passes through the patched CreateCommittedResource.
// Depth is made here too, as an R32_FLOAT render target and not as a depth-stencil texture.
ComPtr<ID3D12Resource> target(ID3D12Device* device, DXGI_FORMAT format) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = 64;
  desc.Height = 64;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  ComPtr<ID3D12Resource> resource;
  EXPECT_HRESULT_SUCCEEDED(device->CreateCommittedResource(
      &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&resource)));
  return resource;
}

// Covers all subresources in one barrier. It holds a bare pointer without a reference, so the
// resource must outlive the barrier's use.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  return barrier;
}

TEST(Direct3D, InstallsTargetsTransitionsCopyAndPresentUnderARealRuntime) {
  korvex_unreal::testing::CapturedLines lines;
  testing::FakeLink link;
  // Done by hand instead of through CaptureFixture, which would install the fake platform in place
  // of the real Direct3D sides; only the link is a fake here.
  reset_capture12_for_tests();
  capture11::reset_capture11_for_tests();
  set_link_port(&link);
  // The game's runtimes: both loaded, as in a game that loaded both.
  auto create_device = korvex_platform::system_function<HRESULT WINAPI(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**)>(
      L"d3d12.dll", "D3D12CreateDevice");
  // Looking the functions up loads both libraries, and this must come before expect_targets for
  // both installs to find their runtime.
  ASSERT_TRUE(create_device.has_value());
  ASSERT_TRUE(korvex_platform::system_library_function(L"d3d11.dll", "D3D11CreateDevice").has_value());
  ComPtr<ID3D12Device> device;
  if (FAILED((*create_device)(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)))) {
    KORVEX_SKIP_OUTSIDE_CI("no Direct3D 12 device here (run under xvfb-run with Mesa's Vulkan driver)");
  }

  // Arming also runs the installs, so their lines and both "expecting" lines are in the one batch
  // taken next.
  expect_targets(64, 64, true);
  Lines seen = lines.take();
  // Entries count from 0 and include inherited methods. For ExecuteCommandLists, IUnknown takes 0
  // to 2, ID3D12Object 3 to 6 and GetDevice 7; two tile mapping methods follow at 8 and 9, which
  // makes it 10.
  for (const char* line :
       {"hooks: CreateCommittedResource (vtable entry 27)", "hooks: CreatePlacedResource (vtable entry 29)",
        "hooks: ExecuteCommandLists (vtable entry 10)", "hooks: ResourceBarrier (vtable entry 26)",
        "hooks: CommandList::Reset (vtable entry 10)", "hooks: D3D11 ready",
        "capture: expecting 64x64 color + depth render targets",
        "capture (D3D11): expecting 64x64 color + depth render targets"}) {
    EXPECT_TRUE(has(seen, line)) << line;
  }
  // Either outcome is accepted, since whether Present's code can be hooked depends on the runtime;
  // only silence about it fails.
  EXPECT_TRUE(has_start(seen, "hooks: Present (D3D12) at 0x") || has_start(seen, "hooks: no Present hook ("));
  for (const auto& line : seen) std::printf("  %s\n", line.c_str());

  // The game's own objects, through the patched tables.
  auto color = target(device.Get(), DXGI_FORMAT_R8G8B8A8_UNORM);
  auto depth = target(device.Get(), DXGI_FORMAT_R32_FLOAT);
  seen = lines.take();
  EXPECT_TRUE(has_start(seen, "capture: found the Color target 0x"));
  EXPECT_TRUE(has(seen, "capture: both targets found"));
  // 2 is the state with both the colour and the depth target found.
  EXPECT_EQ(targets_state(), 2u);

  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_HRESULT_SUCCEEDED(device->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&queue)));
  ComPtr<ID3D12CommandAllocator> allocator;
  ASSERT_HRESULT_SUCCEEDED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)));
  ComPtr<ID3D12GraphicsCommandList> list;
  ASSERT_HRESULT_SUCCEEDED(
      device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr, IID_PPV_ARGS(&list)));
  // Each target goes from COMMON to RENDER_TARGET and on to PIXEL_SHADER_RESOURCE, as in a frame
  // that draws and then samples it. The states have to chain: the second batch starts where the
  // first one ends.
  const D3D12_RESOURCE_BARRIER draw[] = {
      transition(color.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET),
      transition(depth.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET)};
  const D3D12_RESOURCE_BARRIER read[] = {
      transition(color.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE),
      transition(depth.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)};
  list->ResourceBarrier(2, draw);
  list->ResourceBarrier(2, read);
  // Direct3D 12 only accepts closed lists for execution.
  ASSERT_HRESULT_SUCCEEDED(list->Close());
  ID3D12CommandList* const lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  // Taken after the submission, so the batch holds both the lines about the list's barriers and
  // the failed attempt to create the shared textures.
  seen = lines.take();
  for (const auto& line : seen) std::printf("  %s\n", line.c_str());
  // Two barrier calls with two transitions each make the four lines.
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(), [](const std::string& l) { return l.starts_with("capture: list 0x"); }),
      4);
  EXPECT_TRUE(has_start(seen, "capture: can't create the shared layer textures: "));
  // The failure must also show in the stats, as their last part, and not just once in the log.
  EXPECT_TRUE(stats_text().ends_with("; FAILED (see log)")) << stats_text();

  // A swap chain of the game's: its Present reaches the kit (counted while a target is known).
  ComPtr<IDXGIFactory2> factory;
  auto create_factory =
      korvex_platform::system_function<HRESULT WINAPI(UINT, REFIID, void**)>(L"dxgi.dll", "CreateDXGIFactory2");
  ASSERT_TRUE(create_factory.has_value());
  ASSERT_HRESULT_SUCCEEDED((*create_factory)(0, IID_PPV_ARGS(&factory)));
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KorvexKitTestGame";
  RegisterClassW(&window_class);
  // The swap chain needs a window to belong to, but the window is never shown.
  HWND window = CreateWindowExW(0, L"KorvexKitTestGame", L"game", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  DXGI_SWAP_CHAIN_DESC1 chain_desc{};
  chain_desc.Width = 64;
  chain_desc.Height = 64;
  chain_desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  chain_desc.SampleDesc.Count = 1;
  chain_desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // Flip-model swap chains need at least two buffers and don't allow multisampling, hence this
  // count and the single sample above.
  chain_desc.BufferCount = 2;
  chain_desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  ComPtr<IDXGISwapChain1> chain;
  // Under Direct3D 12 the swap chain is created on the command queue, not on the device.
  ASSERT_HRESULT_SUCCEEDED(factory->CreateSwapChainForHwnd(queue.Get(), window, &chain_desc, nullptr, nullptr, &chain));
  const HRESULT presented = chain->Present(0, 0);
  EXPECT_HRESULT_SUCCEEDED(presented);
  // The semicolons on both sides pin the number: "presents 10" wouldn't match.
  EXPECT_NE(stats_text().find("; presents 1;"), std::string::npos) << stats_text();
  // The chain goes before the window it presents to.
  chain.Reset();
  DestroyWindow(window);
  // The link is a local of this test, so the process-wide pointer to it must be cleared before it
  // is destroyed.
  set_link_port(nullptr);
}

}  // namespace
}  // namespace korvex_unreal::capture
