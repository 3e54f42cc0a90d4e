// The Direct3D 11 hooks and GPU work: the one-time install (a dummy window,
// device and swap chain; ID3D11Device::CreateTexture2D replaced in the
// device's method table unless no_texture11 is switched on; the Present hooks
// unless no_present11 is), the replaced CreateTexture2D, and the shared
// textures of the guest SDK's Direct3D 11 path behind the capture's Gpu11.
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include "gpu_windows.hpp"
#include "hooks.hpp"
#include "install11.hpp"
#include "korvex/guest/d3d11/shared_textures11.hpp"
#include "korvex/unreal/capture/capture11.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/capture/present.hpp"
#include "korvex/unreal/hooking/log_line.hpp"
#include "korvex/unreal/hooking/vtable.hpp"
#include "korvex/platform/system/system_library.hpp"
#include "texts.hpp"

namespace korvex_unreal::hooks {
namespace {

using Microsoft::WRL::ComPtr;
namespace capture11 = korvex_unreal::capture11;

// The table entry that CreateTexture2D had before patch_create_texture2d replaced it. The detour
// calls through this pointer every time it runs, so it has to be filled before the table can lead
// a caller to the detour.
std::atomic<void*> previous_create_texture2d{nullptr};

using CreateTexture2DFn = HRESULT(STDMETHODCALLTYPE*)(void*, const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                                      ID3D11Texture2D**);
// The real method runs first with the caller's arguments unchanged, and its result is returned as
// it came, so the game sees the same outcome whether or not the capture is watching.
HRESULT STDMETHODCALLTYPE create_texture2d_detour(void* device, const D3D11_TEXTURE2D_DESC* desc,
                                                  const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** texture) {
  const auto original = reinterpret_cast<CreateTexture2DFn>(previous_create_texture2d.load(std::memory_order_relaxed));
  const HRESULT result = original(device, desc, initial, texture);
  // Success alone doesn't prove there is a texture: Direct3D 11 allows a null output pointer to
  // check a description only, and answers S_FALSE, which SUCCEEDED accepts.
  if (SUCCEEDED(result) && texture && *texture && desc && capture11::watching_textures()) {
    // The numbers come from the request, not from the finished texture, so a MipLevels of 0 (a
    // full chain) is passed on as 0. No reference is added here.
    capture11::on_texture_created({*texture, desc->Width, desc->Height, desc->MipLevels, desc->ArraySize,
                                   static_cast<std::uint32_t>(desc->Format), desc->SampleDesc.Count, desc->BindFlags});
  }
  return result;
}

using CreateDeviceAndSwapChainFn = HRESULT WINAPI(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                                  const D3D_FEATURE_LEVEL*, UINT, UINT, const DXGI_SWAP_CHAIN_DESC*,
                                                  IDXGISwapChain**, ID3D11Device**, D3D_FEATURE_LEVEL*,
                                                  ID3D11DeviceContext**);

// The Direct3D calls of the install's steps.
class Direct3DInstall11 final : public capture::Install11Steps {
 public:
  // Fills window_, chain_ and device_, which the patching steps then dereference, so they may run
  // only after this succeeded. An error can leave some of the three filled; release_dummy copes
  // with that.
  korvex::Result<void, std::string> make_dummy() override {
    // Comes before any table is changed: an entry pointing into an unloaded library would crash
    // the next caller.
    pin_kit_module();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!instance) return korvex::Err{windows_error(HRESULT_FROM_WIN32(GetLastError()))};
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"KorvexKitDummyWindow11";
    // The result isn't needed: a class left registered by an earlier call still serves, and if
    // there is no class at all, CreateWindowExW below fails and reports it.
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, L"KorvexKitDummyWindow11", L"Korvex kit", 0, 0, 0, 64, 64, nullptr, nullptr, instance,
                              nullptr);
    // HRESULT_FROM_WIN32 wraps the plain error code, so access denied (5) becomes 0x80070005, the
    // form windows_error takes.
    if (!window_) return korvex::Err{"CreateWindowExW: " + windows_error(HRESULT_FROM_WIN32(GetLastError()))};
    const auto create =
        korvex_platform::system_function<CreateDeviceAndSwapChainFn>(L"d3d11.dll", "D3D11CreateDeviceAndSwapChain");
    if (!create) return korvex::Err{"D3D11CreateDeviceAndSwapChain: " + create.error().text()};
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = 64;
    desc.BufferDesc.Height = 64;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = window_;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    // With a single level in the list, creation fails on hardware below 11_0 instead of quietly
    // giving a lower level.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    // The null adapter means the default one. The reached feature level and the immediate context
    // aren't wanted, hence the two null outputs at the end.
    const HRESULT result = (*create)(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1, D3D11_SDK_VERSION, &desc,
                                     &chain_, &device_, nullptr, nullptr);
    if (FAILED(result)) return korvex::Err{"D3D11CreateDeviceAndSwapChain: " + windows_error(result)};
    if (!chain_ || !device_) return korvex::Err{std::string("D3D11CreateDeviceAndSwapChain returned nothing")};
    return korvex::ok();
  }
  void patch_create_texture2d() override {
    // A COM object starts with the pointer to its method table. Slots 0 to 2 belong to IUnknown, 3
    // is CreateBuffer, 4 CreateTexture1D and 5 CreateTexture2D. The patch reaches the game's
    // device only because devices of the same implementation share that table.
    hooking::patch_vtable_entry(*reinterpret_cast<void***>(device_.Get()), 5,
                                reinterpret_cast<void*>(&create_texture2d_detour), previous_create_texture2d,
                                "ID3D11Device::CreateTexture2D");
  }
  korvex::Result<void, std::string> hook_present() override {
    return present::hook_presentation(chain_.Get(), "D3D11");
  }
  // Works after a make_dummy that stopped halfway, since empty pointers and a null window are
  // skipped. It must run on the thread that called make_dummy, because DestroyWindow refuses
  // windows of other threads.
  void release_dummy() override {
    chain_.Reset();
    device_.Reset();
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  // A bare handle, unlike the two ComPtrs below: only release_dummy destroys it.
  HWND window_ = nullptr;
  ComPtr<IDXGISwapChain> chain_;
  ComPtr<ID3D11Device> device_;
};

}  // namespace

// The steps object ends with this call, so what the detour needs later is kept outside it, in
// previous_create_texture2d.
korvex::Result<void, std::string> install_d3d11() {
  Direct3DInstall11 steps;
  return capture::run_install11(steps);
}

}  // namespace korvex_unreal::hooks

namespace korvex_unreal::capture {
namespace {

namespace gpu = korvex_guest_c::gpu;

class Direct3DSet11 final : public SharedSet11 {
 public:
  explicit Direct3DSet11(gpu::SharedSet set) : set_(std::move(set)) {}
  Luid adapter() const override {
    const auto luid = gpu::set_adapter(*set_);
    return {luid.low, luid.high};
  }
  // Compared with last_signalled to tell whether the GPU is done with the set: if the last value
  // is 2, the set is finished once this returns 2.
  std::uint64_t completed() override { return gpu::set_completed_value(*set_); }
  std::uint64_t last_signalled() const override { return gpu::set_fence_value(*set_); }
  bool has_sources() const override { return views_ != nullptr; }
  // The new views are created before the old ones are replaced, so a failure leaves the earlier
  // views in use.
  korvex::Result<void, std::string> make_sources(void* colour, void* depth) override {
    auto views = gpu::create_views(*set_, colour, depth);
    if (!views) return korvex::Err{views.error()};
    views_ = std::move(*views);
    return korvex::ok();
  }
  void forget_sources() override { views_.reset(); }
  korvex::Result<std::uint64_t, std::string> copy_in(void* context, std::uint32_t buffer) override {
    // There are no views before the first make_sources and after forget_sources.
    if (!views_) return korvex::Err{std::string("no views")};
    gpu::CopySettings settings;
    settings.linear_depth = true;
    settings.depth_a = 1.0f;
    settings.opaque = true;
    return gpu::copy_in(*set_, context, *views_, buffer, settings);
  }

 private:
  // Declared before views_, so the views are destroyed first and the set they were made from last.
  gpu::SharedSet set_;
  gpu::Views views_;
};

class Direct3DGpu11 final : public Gpu11 {
 public:
  void add_ref(void* object) override {
    if (object) static_cast<IUnknown*>(object)->AddRef();
  }
  void release(void* object) override {
    if (object) static_cast<IUnknown*>(object)->Release();
  }
  // GetDevice adds a reference, and it passes to the caller, who gives it back through release.
  // The same holds for immediate_context.
  korvex::Result<void*, std::string> device_of(void* texture) override {
    ID3D11Device* device = nullptr;
    static_cast<ID3D11Texture2D*>(texture)->GetDevice(&device);
    if (!device) return korvex::Err{std::string("GetDevice returned nothing")};
    return static_cast<void*>(device);
  }
  TextureInfo11 describe(void* texture) override {
    D3D11_TEXTURE2D_DESC desc{};
    static_cast<ID3D11Texture2D*>(texture)->GetDesc(&desc);
    return {desc.Width, desc.Height};
  }
  korvex::Result<std::unique_ptr<SharedSet11>, std::string> create_shared(void* device, std::uint32_t width,
                                                                          std::uint32_t height,
                                                                          const std::string& name) override {
    // Three buffers per set, so the buffer index given to copy_in runs from 0 to 2.
    auto made = gpu::create_shared(device, width, height, name, 3);
    if (!made) return korvex::Err{made.error()};
    return std::unique_ptr<SharedSet11>(std::make_unique<Direct3DSet11>(std::move(*made)));
  }
  korvex::Result<void*, std::string> immediate_context(void* device) override {
    ID3D11DeviceContext* context = nullptr;
    static_cast<ID3D11Device*>(device)->GetImmediateContext(&context);
    if (!context) return korvex::Err{std::string("GetImmediateContext returned nothing")};
    return static_cast<void*>(context);
  }
};

}  // namespace

Gpu11& direct3d_gpu11() {
  static Direct3DGpu11 gpu11;
  return gpu11;
}

}  // namespace korvex_unreal::capture
