// Windows: opening a guest's shared Direct3D 12 objects by name.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS  // GetAdapterLuid returns its LUID the way the ABI does
#include "korvex/platform/gpu/d3d12.hpp"

#include "korvex/base/wide.hpp"
#include "korvex/platform/fail.hpp"
#include "system/win/windows.hpp"

#include <d3d12.h>

#include <cstdio>
#include <cstdlib>

namespace korvex_platform::d3d12 {

// Gives up the one reference this object holds. The pointer is cleared afterwards, so a second
// reset finds null and releases nothing twice.
void Interface::reset() {
  if (native_ != nullptr) static_cast<IUnknown*>(native_)->Release();
  native_ = nullptr;
}

// Gives a second owner for an object the caller keeps: AddRef comes first because adopt takes over
// a reference without adding one. A null pointer gives an empty Interface.
Interface clone_interface(void* native) {
  if (native == nullptr) return Interface{};
  static_cast<IUnknown*>(native)->AddRef();
  return Interface::adopt(native);
}

namespace {

WindowsError com_error(HRESULT result) { return WindowsError{static_cast<std::uint32_t>(result), std::nullopt}; }

// Works in two steps: the name gives a handle, the handle gives the object. The handle is needed
// only for the second step, and the object stays valid after it closes. `interface_id` must match
// what the caller later casts the void pointer to.
korvex::Result<Interface, WindowsError> open_shared(void* device, std::string_view name, REFIID interface_id) {
  auto* d3d = static_cast<ID3D12Device*>(device);
  std::wstring wide_name = korvex_base::utf16::to_wide(name);  // an empty name is an empty string, never null
  HANDLE handle = nullptr;
  HRESULT hr = d3d->OpenSharedHandleByName(wide_name.c_str(), GENERIC_ALL, &handle);
  if (FAILED(hr)) return fail(com_error(hr));
  win::Handle owned(handle);  // closed on every path below
  void* object = nullptr;
  hr = d3d->OpenSharedHandle(handle, interface_id, &object);
  if (FAILED(hr)) {
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
    return fail(com_error(hr));
  }
  // Success without an object ends the process, after a line on stderr, so callers never get a
  // successful result holding null.
  if (object == nullptr) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(OPEN_SHARED_HANDLE_RETURNED_NOTHING.size()),
                 OPEN_SHARED_HANDLE_RETURNED_NOTHING.data());
    std::abort();
  }
  return Interface::adopt(object);
}

}  // namespace

korvex::Result<Interface, WindowsError> open_shared_resource(void* device, std::string_view name) {
  return open_shared(device, name, __uuidof(ID3D12Resource));
}

korvex::Result<Interface, WindowsError> open_shared_fence(void* device, std::string_view name) {
  return open_shared(device, name, __uuidof(ID3D12Fence));
}

Luid adapter_luid(void* device) {
  LUID luid = static_cast<ID3D12Device*>(device)->GetAdapterLuid();
  return Luid{luid.LowPart, luid.HighPart};
}

std::uint64_t fence_completed_value(void* fence) { return static_cast<ID3D12Fence*>(fence)->GetCompletedValue(); }

// Null for every argument here: this implementation has no shared memory behind a texture to give.
const korvex_protocol::SharedMemory* shared_memory_of(void*) { return nullptr; }

}  // namespace korvex_platform::d3d12
