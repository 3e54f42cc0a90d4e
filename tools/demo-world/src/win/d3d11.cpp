// Direct3D 11 on Windows: the sample's own device on the host's adapter, its
// textures and uploads. d3d11.dll is loaded when the first device is made.
#include <windows.h>
#include <d3d11.h>

#include "korvex/base/system.hpp"
#include "korvex/demo_world/gpu_pictures.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/system/system_library.hpp"

#include <type_traits>

namespace korvex_demo_world::d3d11 {
// Makes the device, textures and uploads that GpuPictures builds on. The device and its immediate
// context are created together on the given adapter, whose driver type must then be UNKNOWN;
// create_texture uses that device, and upload fills the textures through that context. Each
// returned pointer is adopted before the result is checked, so an early return still releases what
// was made.
korvex::Result<Device, std::string> create_d3d11_device(void* adapter) {
  auto loaded = korvex_platform::system_function<std::remove_pointer_t<PFN_D3D11_CREATE_DEVICE>>(L"d3d11.dll",
                                                                                                 "D3D11CreateDevice");
  if (!loaded) return korvex::Err{loaded.error().text()};
  auto* create = *loaded;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  const HRESULT hr = create(static_cast<IDXGIAdapter*>(adapter), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 2,
                            D3D11_SDK_VERSION, &device, nullptr, &context);
  Device made{Interface::adopt(device), Interface::adopt(context)};
  if (FAILED(hr)) return korvex::Err{korvex_base::system::hresult_text(hr)};
  if (!made.device || !made.context) return korvex::Err{korvex_base::system::hresult_text(E_POINTER)};
  return made;
}

// The texture starts without initial data, so its contents are undefined until upload has filled
// it. It has no CPU access, which is why the pixels go in through the context and not by mapping.
korvex::Result<Interface, std::string> create_texture(void* device, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t format) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  ID3D11Texture2D* texture = nullptr;
  const HRESULT hr = static_cast<ID3D11Device*>(device)->CreateTexture2D(&desc, nullptr, &texture);
  Interface made = Interface::adopt(texture);
  if (FAILED(hr)) return korvex::Err{korvex_base::system::hresult_text(hr)};
  return made;
}

// Replaces the whole texture, as no box is given. data must hold row_pitch bytes for each row;
// publish passes width * 4, or 2560 at 640 wide. The call has taken its copy when it returns, so
// the caller may reuse the memory, and it reports no error.
void upload(void* context, void* texture, const void* data, std::uint32_t row_pitch) {
  static_cast<ID3D11DeviceContext*>(context)->UpdateSubresource(
      static_cast<ID3D11Resource*>(static_cast<ID3D11Texture2D*>(texture)), 0, nullptr, data, row_pitch, 0);
}

}  // namespace korvex_demo_world::d3d11
