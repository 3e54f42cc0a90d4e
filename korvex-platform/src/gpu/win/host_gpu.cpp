// Windows: the host's own GPU work on the engine's Direct3D 12 device and
// command queue: its fence and queue, the signals it queues, and the
// description of an opened texture.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS  // GetDesc returns its description the way the ABI does
#include "korvex/platform/gpu/d3d12.hpp"

#include "korvex/platform/fail.hpp"
#include "system/win/windows.hpp"

#include <d3d12.h>

namespace korvex_platform::d3d12 {

namespace {
WindowsError com_error(HRESULT result) { return WindowsError{static_cast<std::uint32_t>(result), std::nullopt}; }
constexpr HRESULT NO_INTERFACE = static_cast<HRESULT>(0x80004002);  // E_NOINTERFACE
}  // namespace

TextureShape texture_shape(void* resource) {
  D3D12_RESOURCE_DESC desc = static_cast<ID3D12Resource*>(resource)->GetDesc();
  return TextureShape{desc.Width, desc.Height, static_cast<std::uint32_t>(desc.Format),
                      desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D && desc.SampleDesc.Count == 1};
}

korvex::Result<Interface, WindowsError> create_fence(void* device) {
  void* fence = nullptr;
  HRESULT hr = static_cast<ID3D12Device*>(device)->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), &fence);
  if (FAILED(hr)) {
    if (fence != nullptr) static_cast<IUnknown*>(fence)->Release();
    return fail(com_error(hr));
  }
  // A call that succeeds without giving a fence leaves the host without one.
  if (fence == nullptr) return fail(com_error(NO_INTERFACE));
  return Interface::adopt(fence);
}

std::optional<MappedPixels> mapped_pixels(void*) { return std::nullopt; }

korvex::Result<Interface, WindowsError> create_command_queue(void* device) {
  D3D12_COMMAND_QUEUE_DESC desc{};
  desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  void* queue = nullptr;
  HRESULT hr = static_cast<ID3D12Device*>(device)->CreateCommandQueue(&desc, __uuidof(ID3D12CommandQueue), &queue);
  if (FAILED(hr)) {
    if (queue != nullptr) static_cast<IUnknown*>(queue)->Release();
    return fail(com_error(hr));
  }
  if (queue == nullptr) return fail(com_error(NO_INTERFACE));
  return Interface::adopt(queue);
}

void run_queue(void*) {}

korvex::Result<void, WindowsError> signal_queue(void* queue, void* fence, std::uint64_t value) {
  HRESULT hr = static_cast<ID3D12CommandQueue*>(queue)->Signal(static_cast<ID3D12Fence*>(fence), value);
  if (FAILED(hr)) return fail(com_error(hr));
  return korvex::ok();
}

}  // namespace korvex_platform::d3d12
