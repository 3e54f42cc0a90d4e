// Windows: reading a shared texture back through Direct3D 12. One readback
// buffer per read, sized by the texture's copyable footprint; one
// CopyTextureRegion recorded on the context's own list and queue; the
// context's fence waited on; then the rows copied out without the row pitch's
// padding. The texture stays in its common state (no barrier is recorded).
#define WIDL_EXPLICIT_AGGREGATE_RETURNS  // GetDesc returns its description the way the ABI does
#include "korvex/cli/readback.hpp"

#include "korvex/platform/gpu/d3d12_shared.hpp"
#include "korvex/platform/fail.hpp"
#include <windows.h>

#include <d3d12.h>

#include <cstring>

namespace korvex_cli::readback {

using namespace korvex_platform;

namespace {

// Copies a texture's first subresource into CPU memory through a queue, allocator, command list,
// fence and event that a ReadbackContext keeps between reads. ReadbackContext::create makes these
// once; each readback_texture_into then makes its own buffer, records and submits one copy,
// signals the fence with the next value and waits for it before mapping the buffer. Since the
// allocator, the list and last_value are reused, a context serves one readback at a time. Failed
// calls carry their HRESULT, while a call that succeeds without giving an object gets a text of
// its own.
WindowsError com_error(HRESULT result) { return WindowsError{static_cast<std::uint32_t>(result), std::nullopt}; }

WindowsError nothing_error(std::string_view what) { return WindowsError{UNSPECIFIED_FAILURE, std::string(what)}; }

// A plain cast without QueryInterface: the caller must name the interface the object was created
// as. No reference is added, so the pointer is good only while the Interface holds it.
template <class T>
T* as(const d3d12::Interface& object) {
  return static_cast<T*>(object.get());
}

}  // namespace

FenceEvent::~FenceEvent() {
  // Move assignment leaves null in its source, so only the object that still holds the handle
  // closes it.
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

korvex::Result<FenceEvent, WindowsError> create_fence_event() {
  // The first FALSE makes the event auto-reset, so a satisfied wait clears it for the next one;
  // the second starts it unsignalled.
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return fail(last_error());
  return FenceEvent(event);
}

korvex::Result<bool, WindowsError> wait_for_fence(FenceEvent& event, void* fence, std::uint64_t value,
                                                  std::uint32_t milliseconds) {
  return d3d12::wait_for_fence(event.get(), fence, value, milliseconds);
}

// Each object is adopted before its HRESULT is looked at, so an early return releases whatever was
// made so far. made is set back to null before each call, or a call that fails without writing it
// would have the previous pointer adopted a second time.
korvex::Result<ReadbackContext, WindowsError> ReadbackContext::create(void* device_object) {
  auto* device = static_cast<ID3D12Device*>(device_object);
  ReadbackContext context;
  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  queue_desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  void* made = nullptr;
  HRESULT hr = device->CreateCommandQueue(&queue_desc, __uuidof(ID3D12CommandQueue), &made);
  context.queue = d3d12::Interface::adopt(made);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!context.queue) return fail(nothing_error("CreateCommandQueue returned nothing"));
  made = nullptr;
  hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, __uuidof(ID3D12CommandAllocator), &made);
  context.allocator = d3d12::Interface::adopt(made);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!context.allocator) return fail(nothing_error("CreateCommandAllocator returned nothing"));
  made = nullptr;
  hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, as<ID3D12CommandAllocator>(context.allocator),
                                 nullptr, __uuidof(ID3D12GraphicsCommandList), &made);
  context.list = d3d12::Interface::adopt(made);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!context.list) return fail(nothing_error("CreateCommandList returned nothing"));
  // A new command list starts out open, while Reset needs a closed one. Closing it here lets the
  // first readback begin with the same Reset as later ones.
  hr = as<ID3D12GraphicsCommandList>(context.list)->Close();
  if (FAILED(hr)) return fail(com_error(hr));
  made = nullptr;
  // The fence starts at 0 and readbacks signal rising values, so a value counts as reached only
  // after its own copy.
  hr = device->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), &made);
  context.fence = d3d12::Interface::adopt(made);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!context.fence) return fail(nothing_error(d3d12::CREATE_FENCE_NOTHING));
  auto event = create_fence_event();
  if (!event) return fail(event.error());
  context.event = std::move(*event);
  return context;
}

korvex::Result<void, WindowsError> readback_texture_into(void* device_object, ReadbackContext& context,
                                                         void* texture_object, ReadbackImage& image) {
  auto* device = static_cast<ID3D12Device*>(device_object);
  auto* texture = static_cast<ID3D12Resource*>(texture_object);
  const D3D12_RESOURCE_DESC desc = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT64 total = 0;
  // Asks for subresource 0 alone, laid out from offset 0. The footprint gives the padded row
  // pitch, and total the bytes the buffer must hold.
  device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  // Direct3D 12 reports a description it can't lay out as a total of all ones; using that as a
  // buffer size would hide the real cause.
  if (total == 0 || total == ~UINT64{0}) return fail(WindowsError{INVALID_PARAMETER, std::string(NOT_A_TEXTURE)});

  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  D3D12_RESOURCE_DESC buffer_desc{};
  // Direct3D 12 takes a buffer only in this form: the size in bytes as Width, ones for the other
  // dimensions, no format and a row-major layout.
  buffer_desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  buffer_desc.Width = total;
  buffer_desc.Height = 1;
  buffer_desc.DepthOrArraySize = 1;
  buffer_desc.MipLevels = 1;
  buffer_desc.Format = DXGI_FORMAT_UNKNOWN;
  buffer_desc.SampleDesc.Count = 1;
  buffer_desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  void* made = nullptr;
  // A resource on a readback heap has to be created in the copy destination state, which is also
  // the state the copy needs.
  HRESULT hr =
      device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer_desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                      nullptr, __uuidof(ID3D12Resource), &made);
  // Released when this function ends, on every path.
  d3d12::Interface buffer = d3d12::Interface::adopt(made);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!buffer) return fail(nothing_error(NO_READBACK_BUFFER));

  auto* allocator = as<ID3D12CommandAllocator>(context.allocator);
  auto* list = as<ID3D12GraphicsCommandList>(context.list);
  hr = allocator->Reset();
  if (FAILED(hr)) return fail(com_error(hr));
  // The list records into the allocator's memory, so the allocator is reset first. The pipeline
  // state is null because a copy uses none.
  hr = list->Reset(allocator, nullptr);
  if (FAILED(hr)) return fail(com_error(hr));
  // A buffer has no subresource layout of its own, so the destination is described by the
  // footprint, while the texture is named by subresource index.
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = as<ID3D12Resource>(buffer);
  to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  to.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = texture;
  from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  from.SubresourceIndex = 0;
  list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  hr = list->Close();
  if (FAILED(hr)) return fail(com_error(hr));
  ID3D12CommandList* lists[] = {list};
  auto* queue = as<ID3D12CommandQueue>(context.queue);
  queue->ExecuteCommandLists(1, lists);
  // last_value moves on only after Signal succeeded, so it doesn't name a value that was never
  // queued. The signal follows the copy on the same queue, so reaching the value means the copy is
  // done.
  const std::uint64_t value = context.last_value + 1;
  hr = queue->Signal(as<ID3D12Fence>(context.fence), value);
  if (FAILED(hr)) return fail(com_error(hr));
  context.last_value = value;
  auto reached = wait_for_fence(context.event, context.fence.get(), value, 10000);
  if (!reached) return fail(reached.error());
  // A copy still running would leave the buffer half written: no bytes then.
  if (!*reached) return fail(WindowsError{UNSPECIFIED_FAILURE, std::string(COPY_TIMED_OUT)});

  const std::uint32_t width = static_cast<std::uint32_t>(desc.Width);
  const std::uint32_t height = desc.Height;
  const std::uint32_t per_pixel =
      bytes_per_pixel(static_cast<std::uint32_t>(desc.Format), footprint.Footprint.RowPitch, width);
  const std::size_t row = static_cast<std::size_t>(per_pixel) * width;
  const std::size_t pitch = footprint.Footprint.RowPitch;
  // The last row needs no padding after it. A 100 by 4 image of 4-byte pixels has rows of 400 at a
  // pitch of 512 and ends at 512 * 3 + 400 = 1936. The height test comes first because height - 1
  // would wrap at 0.
  if (height > 0 && (row > pitch || footprint.Offset + pitch * (height - 1) + row > total)) {
    return fail(WindowsError{INVALID_PARAMETER, std::string(NOT_A_TEXTURE)});
  }
  image.width = width;
  image.height = height;
  image.bytes_per_pixel = per_pixel;
  // image is already changed if Map fails below: it then has its full size but holds zeros, so
  // callers must go by the result and not by the image.
  image.bytes.assign(row * height, 0);
  void* mapped = nullptr;
  hr = as<ID3D12Resource>(buffer)->Map(0, nullptr, &mapped);
  if (FAILED(hr)) return fail(com_error(hr));
  if (mapped == nullptr) return fail(nothing_error("Map returned nothing"));
  const auto* bytes = static_cast<const std::uint8_t*>(mapped) + footprint.Offset;
  for (std::uint32_t y = 0; y < height; ++y) std::memcpy(image.bytes.data() + y * row, bytes + y * pitch, row);
  // An empty range tells Direct3D 12 that the CPU wrote nothing to the buffer.
  const D3D12_RANGE nothing_written{0, 0};
  as<ID3D12Resource>(buffer)->Unmap(0, &nothing_written);
  return korvex::ok();
}

}  // namespace korvex_cli::readback
