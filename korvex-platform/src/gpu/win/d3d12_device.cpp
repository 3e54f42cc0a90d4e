// Windows: adapters, devices, shared layer objects and fence waits through
// DXGI and Direct3D 12, both loaded when first needed.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS  // methods that return structures, the way the ABI does
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"

#include "korvex/base/wide.hpp"
#include "korvex/platform/fail.hpp"
#include "korvex/platform/system/system_library.hpp"
#include "system/win/windows.hpp"

#include <d3d12.h>
#include <dxgi1_6.h>

namespace korvex_platform::d3d12 {
namespace {

// Keeps the HRESULT's 32 bits as an unsigned code and adds no text of its own.
WindowsError com_error(HRESULT result) { return WindowsError{static_cast<std::uint32_t>(result), std::nullopt}; }

// A call that reports success without giving its object.
WindowsError nothing_error(std::string_view what) { return WindowsError{UNSPECIFIED_FAILURE, std::string(what)}; }

using CreateFactory2 = HRESULT WINAPI(UINT, REFIID, void**);

// `Factory` picks the DXGI interface asked for, and with it the methods a caller may use after
// casting the result back. A system without that interface fails the call, and the error goes to
// the caller.
template <class Factory>
korvex::Result<Interface, WindowsError> dxgi_factory() {
  // The function is looked up at run time, so a missing library or export comes back as an error
  // here instead of stopping the program from loading.
  auto create = system_function<CreateFactory2>(L"dxgi.dll", "CreateDXGIFactory2");
  if (!create) return fail(create.error());
  void* factory = nullptr;
  HRESULT hr = (*create)(0, __uuidof(Factory), &factory);
  // Adopted before the result is checked, so whatever the call wrote is released on each return
  // below. The other creating functions here keep the same order.
  Interface owned = Interface::adopt(factory);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!owned) return fail(nothing_error("CreateDXGIFactory2 returned nothing"));
  return owned;
}

}  // namespace

std::string no_adapter_text(Luid luid) { return "no adapter has LUID " + luid_text(luid); }

// Finds the adapter that carries exactly this LUID, so that a device can be made on the same GPU
// as another party's. The factory serves only the lookup and is released on return, while the
// adapter holds its own reference.
korvex::Result<Interface, WindowsError> adapter_by_luid(Luid luid) {
  auto factory = dxgi_factory<IDXGIFactory4>();
  if (!factory) return fail(factory.error());
  LUID native{};
  native.LowPart = luid.low;
  native.HighPart = luid.high;
  void* adapter = nullptr;
  HRESULT hr =
      static_cast<IDXGIFactory4*>(factory->get())->EnumAdapterByLuid(native, __uuidof(IDXGIAdapter1), &adapter);
  Interface owned = Interface::adopt(adapter);
  if (FAILED(hr)) return fail(com_error(hr));
  // Success with no adapter gets the same error code as an empty search, with the LUID in the
  // text, so a caller can tell it from other failures.
  if (!owned) return fail(WindowsError{ADAPTER_NOT_FOUND, no_adapter_text(luid)});
  return owned;
}

// Takes entry 0 of the list that DXGI sorts by preference, which is its first choice for high
// performance. That sorted list needs IDXGIFactory6, so this asks for a newer factory than
// adapter_by_luid does.
korvex::Result<Interface, WindowsError> high_performance_adapter() {
  auto factory = dxgi_factory<IDXGIFactory6>();
  if (!factory) return fail(factory.error());
  void* adapter = nullptr;
  HRESULT hr =
      static_cast<IDXGIFactory6*>(factory->get())
          ->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, __uuidof(IDXGIAdapter1), &adapter);
  Interface owned = Interface::adopt(adapter);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!owned) return fail(WindowsError{ADAPTER_NOT_FOUND, std::string(NO_ADAPTER)});
  return owned;
}

korvex::Result<Interface, WindowsError> create_d3d12_device(void* adapter) {
  auto create =
      system_function<HRESULT WINAPI(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**)>(L"d3d12.dll", "D3D12CreateDevice");
  if (!create) return fail(create.error());
  void* device = nullptr;
  // Feature level 11_0 is the least the adapter must support, not the level the device is held to.
  HRESULT hr = (*create)(static_cast<IUnknown*>(adapter), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), &device);
  Interface owned = Interface::adopt(device);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!owned) return fail(nothing_error(NO_DEVICE));
  return owned;
}

// The name is for display: a failed query gives an empty string, not an error.
std::string adapter_name(void* adapter) {
  DXGI_ADAPTER_DESC1 desc{};
  if (FAILED(static_cast<IDXGIAdapter1*>(adapter)->GetDesc1(&desc))) return {};
  // The limit is counted in characters, not bytes: the array of 128 two-byte characters takes 256
  // bytes, and 256 / 2 gives 128.
  return win::narrow_until_zero(desc.Description, sizeof desc.Description / sizeof desc.Description[0]);
}

Luid luid_of_adapter(void* adapter) {
  DXGI_ADAPTER_DESC1 desc{};
  if (FAILED(static_cast<IDXGIAdapter1*>(adapter)->GetDesc1(&desc))) return {};
  return Luid{desc.AdapterLuid.LowPart, desc.AdapterLuid.HighPart};
}

// ---- shared objects ----

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  // Without this check, moving an object onto itself would close its handle and then lose it.
  if (this != &other) {
    reset();
    handle_ = other.handle_;
    // The source is emptied so that only one of the two objects closes the handle.
    other.handle_ = nullptr;
  }
  return *this;
}

void OwnedHandle::reset() {
  // Null and INVALID_HANDLE_VALUE both mean there is nothing to close, since Windows calls differ
  // in which of them marks a failure.
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  handle_ = nullptr;
}

// Simultaneous access is set for any use, because the texture is meant for more than one queue or
// process. The bits of `use` add to it: render target and unordered access together give 0x20 |
// 0x1 | 0x4 = 0x25.
std::uint32_t shared_texture_flags(TextureUse use) {
  std::uint32_t flags = D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
  const auto bits = static_cast<std::uint32_t>(use);
  if (bits & static_cast<std::uint32_t>(TextureUse::RenderTarget)) flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  if (bits & static_cast<std::uint32_t>(TextureUse::UnorderedAccess))
    flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  return flags;
}

namespace {

// Gives `object` a system-wide name, by which another process can open it, and returns the handle
// that goes with the name. The null security attributes mean default access rights and a handle
// that child processes don't inherit.
korvex::Result<OwnedHandle, WindowsError> share(ID3D12Device* device, ID3D12DeviceChild* object,
                                                std::string_view name) {
  std::wstring wide_name = korvex_base::utf16::to_wide(name);
  HANDLE handle = nullptr;
  HRESULT hr = device->CreateSharedHandle(object, nullptr, GENERIC_ALL, wide_name.c_str(), &handle);
  OwnedHandle owned(handle);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!owned) return fail(nothing_error("CreateSharedHandle returned nothing"));
  return owned;
}

}  // namespace

// Makes a plain 2D texture with one slice, one mip level and one sample. It can be shared but has
// no name or handle yet: create_shared_texture adds those through share.
korvex::Result<Interface, WindowsError> create_shareable_texture(void* device_object, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t format,
                                                                 const std::array<float, 4>& clear, TextureUse use) {
  auto* device = static_cast<ID3D12Device*>(device_object);
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(shared_texture_flags(use));
  D3D12_CLEAR_VALUE clear_value{};
  clear_value.Format = desc.Format;
  for (int i = 0; i < 4; ++i) clear_value.Color[i] = clear[static_cast<std::size_t>(i)];
  void* resource = nullptr;
  // The shared heap flag has to be set at creation: CreateSharedHandle refuses a resource made
  // without it, and it can't be added later.
  HRESULT hr = device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_SHARED, &desc, D3D12_RESOURCE_STATE_COMMON,
                                               &clear_value, __uuidof(ID3D12Resource), &resource);
  Interface texture = Interface::adopt(resource);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!texture) return fail(nothing_error(COMMITTED_RESOURCE_NOTHING));
  return texture;
}

// The fence starts at 0, so a wait for 0 is met at once and the first signal that means anything
// is 1. The shared flag is what lets share make a handle for it.
korvex::Result<Interface, WindowsError> create_shareable_fence(void* device_object) {
  void* object = nullptr;
  HRESULT hr = static_cast<ID3D12Device*>(device_object)
                   ->CreateFence(0, D3D12_FENCE_FLAG_SHARED, __uuidof(ID3D12Fence), &object);
  Interface fence = Interface::adopt(object);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!fence) return fail(nothing_error(CREATE_FENCE_NOTHING));
  return fence;
}

korvex::Result<SharedObject, WindowsError> create_shared_texture(void* device, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t format,
                                                                 const std::array<float, 4>& clear,
                                                                 std::string_view name, TextureUse use) {
  auto texture = create_shareable_texture(device, width, height, format, clear, use);
  if (!texture) return fail(texture.error());
  // The void pointer is cast to the very interface it was created as, ID3D12Resource, and only
  // then turned into the base type that share takes. A direct cast to another interface would not
  // be checked by anything.
  auto handle = share(static_cast<ID3D12Device*>(device), static_cast<ID3D12Resource*>(texture->get()), name);
  if (!handle) return fail(handle.error());  // the texture goes with `texture`
  return SharedObject{std::move(*texture), std::move(*handle)};
}

// Same two steps as for a texture. If the handle can't be made, the local `fence` releases the
// object on return, so nothing half-made reaches the caller.
korvex::Result<SharedObject, WindowsError> create_shared_fence(void* device, std::string_view name) {
  auto fence = create_shareable_fence(device);
  if (!fence) return fail(fence.error());
  auto handle = share(static_cast<ID3D12Device*>(device), static_cast<ID3D12Fence*>(fence->get()), name);
  if (!handle) return fail(handle.error());
  return SharedObject{std::move(*fence), std::move(*handle)};
}

korvex::Result<OwnedHandle, WindowsError> create_fence_event() {
  // The event resets itself and starts unset: each wake-up uses up one signal, so the loop in
  // wait_for_fence can wait again without resetting it.
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return fail(last_error());
  return OwnedHandle(event);
}

// True means the fence reached `value`, false that it wasn't seen to within the limit. An error
// comes back only when the event can't be armed. The event stays the caller's and can serve many
// waits in turn.
korvex::Result<bool, WindowsError> wait_for_fence(void* event, void* fence_object, std::uint64_t value,
                                                  std::uint32_t milliseconds) {
  auto* fence = static_cast<ID3D12Fence*>(fence_object);
  // A value already reached returns without arming the event, so no signal is left behind for a
  // later wait.
  if (fence->GetCompletedValue() >= value) return true;
  HRESULT hr = fence->SetEventOnCompletion(value, static_cast<HANDLE>(event));
  if (FAILED(hr)) return fail(com_error(hr));
  // The event may also be set for the value of an earlier wait that timed out
  // (it stays armed for that value): such a wake-up is not this value reached,
  // so the wait goes on until the same limit.
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  DWORD left = milliseconds;
  while (::WaitForSingleObject(static_cast<HANDLE>(event), left) == WAIT_OBJECT_0) {
    if (fence->GetCompletedValue() >= value) return true;
    const ULONGLONG now = ::GetTickCount64();
    // Tested before the subtraction, which is unsigned and would wrap past the deadline. With a
    // limit of 100 ms and a stale wake-up after 30 ms, the next wait gets the remaining 70.
    if (now >= deadline) return false;
    left = static_cast<DWORD>(deadline - now);
  }
  return false;
}

}  // namespace korvex_platform::d3d12
