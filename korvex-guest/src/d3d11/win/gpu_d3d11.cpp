// The Direct3D 11 picture path on Windows: shared textures and a fence made by
// a Direct3D 12 device on the game's adapter, opened on the game's Direct3D 11
// device, filled by a compute shader. Direct3D 12, DXGI and the shader compiler
// are loaded when a set is first made, so a game that never sends GPU pictures
// needs none of them.
#include <windows.h>
#include <d3d11_4.h>
#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_4.h>
#include <wrl/client.h>

#include <array>
#include <vector>

#include "korvex/guest/d3d11/shared_textures11.hpp"
#include "korvex/guest/d3d11/texts.hpp"
#include "korvex/base/system.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/system/system_library.hpp"

namespace korvex_guest_c::gpu {

using korvex_base::system::hresult_text;
using korvex_platform::d3d12::luid_text;
using Microsoft::WRL::ComPtr;
namespace d3d12 = korvex_platform::d3d12;

// Copies a game's Direct3D 11 picture, and its depth if there is one, into named textures that
// another process can open. create_shared builds a set once per size, create_views wraps the
// game's textures for reading, and copy_in runs the compute shader for one buffer and returns the
// fence value that marks the copy as done. The set carries the state shared by these calls: the
// views to write through, the shader, its constants and the last fence value. Views are made on
// the set's device, so the set has to exist first, and the context passed to copy_in must belong
// to that device.
struct SharedTextures11 {
  std::string name;
  // Indexed by buffer; create_shared fills this and depth_uavs in pairs, so one index fits both.
  std::vector<ComPtr<ID3D11UnorderedAccessView>> color_uavs;
  std::vector<ComPtr<ID3D11UnorderedAccessView>> depth_uavs;
  std::vector<ComPtr<ID3D11Texture2D>> textures;
  // Holds colour then depth for each buffer and the fence last, so three buffers give seven
  // handles.
  std::vector<korvex_platform::d3d12::OwnedHandle> handles;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11Fence> fence;
  ComPtr<ID3D11ComputeShader> copy_shader;
  ComPtr<ID3D11Buffer> params_buffer;
  ComPtr<ID3D12Device> d3d12_device;
  Luid adapter_luid;
  // The value copy_in signalled last; 0 until the first copy, which signals 1.
  std::uint64_t fence_value = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What copy_in reads from. A null depth view means the picture has no depth, and encode_srgb
// records that the shader must apply the sRGB curve itself.
struct SourceViews11 {
  ComPtr<ID3D11ShaderResourceView> colour;
  ComPtr<ID3D11ShaderResourceView> depth;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool encode_srgb = false;
};

// Deleting here, where the struct is complete, runs the members' destructors, which release the
// COM references and handles. A null pointer does nothing.
void drop(SharedTextures11* set) noexcept { delete set; }
void drop(SourceViews11* views) noexcept { delete views; }

namespace {

// Flag 1 reads rows bottom up (at height 1080, output row 0 reads row 1079), 4 forces alpha to 1,
// and 8 applies the sRGB curve, so linear 0.5 becomes about 0.735. Depth is written as a distance:
// with flag 16 it is raw times Scale, otherwise it is worked out from Near and Far, with flag 2
// for reversed depth. For Near 1 and Far 100, d = 0 gives 1 / 1 = 1 and d = 1 gives 1 / (-0.99 +
// 1) = 100. The cbuffer's order and sizes must match Params, which is uploaded byte for byte.
constexpr char COPY_SHADER[] = R"(
Texture2D<float4> SrcColor : register(t0);
Texture2D<float> SrcDepth : register(t1);
RWTexture2D<unorm float4> DstColor : register(u0);
RWTexture2D<float> DstDepth : register(u1);
cbuffer Params : register(b0) {
  uint Width; uint Height; uint Flags; uint HasDepth;
  float Near; float Far; float Scale; float Unused;
};
float Encode(float v) {
  v = saturate(v);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  if (id.x >= Width || id.y >= Height) return;
  uint sy = (Flags & 1) ? Height - 1 - id.y : id.y;
  float4 c = SrcColor.Load(int3(id.x, sy, 0));
  if (Flags & 8) { c.r = Encode(c.r); c.g = Encode(c.g); c.b = Encode(c.b); }
  if (Flags & 4) c.a = 1.0;
  DstColor[id.xy] = c;
  if (HasDepth != 0) {
    float raw = SrcDepth.Load(int3(id.x, sy, 0));
    float distance;
    if (Flags & 16) {
      distance = raw * Scale;
    } else {
      float d = (Flags & 2) ? 1.0 - raw : raw;
      float k = 1.0 - Far / Near;
      distance = 1.0 / (k / Far * d + 1.0 / Near);
    }
    DstDepth[id.xy] = distance;
  }
}
)";

using Compile = HRESULT WINAPI(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR, LPCSTR, UINT,
                               UINT, ID3DBlob**, ID3DBlob**);

// A shared texture of one buffer (render target, unordered access for the
// copy shader, simultaneous access); its named handle.
korvex::Result<d3d12::OwnedHandle, std::string> shared_texture(ID3D12Device* device, std::uint32_t width,
                                                               std::uint32_t height, DXGI_FORMAT format,
                                                               const std::string& name) {
  auto made = d3d12::create_shared_texture(device, width, height, static_cast<std::uint32_t>(format), {0, 0, 0, 0},
                                           name, d3d12::TextureUse::RenderTarget | d3d12::TextureUse::UnorderedAccess);
  if (!made) {
    // This one failure has a fixed text of its own; the others are reported with the texture's
    // name.
    if (made.error().description == d3d12::COMMITTED_RESOURCE_NOTHING) {
      return korvex::Err{std::string(texts::COMMITTED_RESOURCE_NOTHING)};
    }
    return korvex::Err{texts::shared_texture_failed(name, made.error().text())};
  }
  return std::move(made->handle);  // the handle keeps the texture
}

}  // namespace

// Asks the object itself through QueryInterface, so a COM object of another kind gives an empty
// Interface and not a bad cast. The pointer must still be a COM interface pointer. QueryInterface
// has already added the reference that is handed to adopt.
Interface as_texture2d(void* object) {
  if (object == nullptr) return {};
  ID3D11Texture2D* texture = nullptr;
  if (FAILED(static_cast<IUnknown*>(object)->QueryInterface(__uuidof(ID3D11Texture2D),
                                                            reinterpret_cast<void**>(&texture))) ||
      texture == nullptr) {
    return {};
  }
  return Interface::adopt(texture);
}

// The cast is unchecked: the pointer must be a non-null ID3D11Texture2D, such as as_texture2d
// yields.
TextureDesc describe(void* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  static_cast<ID3D11Texture2D*>(texture)->GetDesc(&desc);
  return TextureDesc{desc.Width, desc.Height, static_cast<std::uint32_t>(desc.Format), desc.SampleDesc.Count};
}

korvex::Result<Interface, std::string> device_of(void* texture) {
  ID3D11Device* device = nullptr;
  static_cast<ID3D11Texture2D*>(texture)->GetDevice(&device);
  // GetDevice returns no HRESULT, so a null pointer is the only sign of failure, and code 0 fills
  // the place of the missing one.
  if (device == nullptr) return korvex::Err{hresult_text(0)};
  return Interface::adopt(device);
}

// GetImmediateContext adds a reference as GetDevice does, and it too reports failure only by
// leaving the pointer null.
korvex::Result<Interface, std::string> immediate_context(void* device) {
  ID3D11DeviceContext* context = nullptr;
  static_cast<ID3D11Device*>(device)->GetImmediateContext(&context);
  if (context == nullptr) return korvex::Err{hresult_text(0)};
  return Interface::adopt(context);
}

// Goes from the device to its DXGI interface, then to the adapter, whose description holds the
// LUID. create_shared needs it to make the Direct3D 12 device on the same GPU.
korvex::Result<Luid, std::string> adapter_luid_of_device(void* device) {
  ComPtr<IDXGIDevice> dxgi;
  HRESULT hr = static_cast<ID3D11Device*>(device)->QueryInterface(__uuidof(IDXGIDevice),
                                                                  reinterpret_cast<void**>(dxgi.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{hresult_text(hr)};
  // A call that succeeds but hands back nothing is an error too, reported with code 0.
  if (!dxgi) return korvex::Err{hresult_text(0)};
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgi->GetAdapter(adapter.GetAddressOf());
  if (FAILED(hr)) return korvex::Err{hresult_text(hr)};
  if (!adapter) return korvex::Err{hresult_text(0)};
  DXGI_ADAPTER_DESC desc{};
  hr = adapter->GetDesc(&desc);
  if (FAILED(hr)) return korvex::Err{hresult_text(hr)};
  return Luid{static_cast<std::uint32_t>(desc.AdapterLuid.LowPart),
              static_cast<std::int32_t>(desc.AdapterLuid.HighPart)};
}

// Works in numbered steps and returns at the first failure with a text naming the step, so a
// caller gets a complete set or none. device_object must be the game's ID3D11Device. The Direct3D
// 12 device creates the textures and the fence; the game's device only opens them by handle.
korvex::Result<SharedSet, std::string> create_shared(void* device_object, std::uint32_t width, std::uint32_t height,
                                                     const std::string& base_name, std::uint32_t buffers) {
  auto* device = static_cast<ID3D11Device*>(device_object);
  // 1. The adapter.
  auto luid = adapter_luid_of_device(device);
  if (!luid) return korvex::Err{texts::with_detail(texts::GAME_GPU, luid.error())};
  const std::string luid_name = luid_text(*luid);
  // 2. The same adapter through DXGI.
  auto adapter = korvex_platform::d3d12::adapter_by_luid(*luid);
  if (!adapter) return korvex::Err{texts::adapter_failed(luid_name, adapter.error().text())};
  // 3. A Direct3D 12 device there.
  auto made_device = korvex_platform::d3d12::create_d3d12_device(adapter->get());
  if (!made_device) return korvex::Err{texts::d3d12_device_failed(luid_name, made_device.error().text())};
  // The ComPtr constructor adds its own reference, so device12 stays valid independently of
  // made_device.
  ComPtr<ID3D12Device> device12(static_cast<ID3D12Device*>(made_device->get()));
  // 4. The game's device as ID3D11Device1 and ID3D11Device5.
  ComPtr<ID3D11Device1> device1;
  // ID3D11Device1 brings OpenSharedResource1, which takes NT handles, and ID3D11Device5 brings
  // OpenSharedFence. Both are queried before any texture is made, so a system without them fails
  // early.
  HRESULT hr = device->QueryInterface(__uuidof(ID3D11Device1), reinterpret_cast<void**>(device1.GetAddressOf()));
  if (FAILED(hr) || !device1)
    return korvex::Err{texts::with_detail(texts::NO_DEVICE1, hresult_text(FAILED(hr) ? hr : 0))};
  ComPtr<ID3D11Device5> device5;
  hr = device->QueryInterface(__uuidof(ID3D11Device5), reinterpret_cast<void**>(device5.GetAddressOf()));
  if (FAILED(hr) || !device5)
    return korvex::Err{texts::with_detail(texts::NO_DEVICE5, hresult_text(FAILED(hr) ? hr : 0))};

  SharedSet set(new SharedTextures11());
  set->name = base_name;
  // 5. Colour and depth texture of every buffer.
  for (std::uint32_t i = 0; i < buffers; ++i) {
    // Depth textures are made even if the game sends no depth, so copy_in has a depth output to
    // bind for each index.
    for (bool is_depth : {false, true}) {
      const std::string name = is_depth ? korvex_platform::d3d12::layer_depth_name(base_name, i)
                                        : korvex_platform::d3d12::layer_color_name(base_name, i);
      // Direct3D 11 has no unordered access views in sRGB formats, so colour is stored as plain
      // UNORM and the shader does the encoding. The float depth holds distances, which may be far
      // above 1.
      const DXGI_FORMAT format = is_depth ? DXGI_FORMAT_R32_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM;
      auto handle = shared_texture(device12.Get(), width, height, format, name);
      if (!handle) return korvex::Err{handle.error()};
      // The raw value is read before the move, because afterwards the handle belongs to the set
      // and the local one is empty. The set keeps it open while it is used below.
      HANDLE shared = handle->get();
      set->handles.push_back(std::move(*handle));
      ComPtr<ID3D11Texture2D> texture;
      hr = device1->OpenSharedResource1(shared, __uuidof(ID3D11Texture2D),
                                        reinterpret_cast<void**>(texture.GetAddressOf()));
      if (FAILED(hr) || !texture) return korvex::Err{texts::opening_failed(name, hresult_text(FAILED(hr) ? hr : 0))};
      D3D11_UNORDERED_ACCESS_VIEW_DESC uav_desc{};
      // The view's format must suit the shader's declaration: unorm float4 for colour, float for
      // depth.
      uav_desc.Format = format;
      uav_desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
      uav_desc.Texture2D.MipSlice = 0;
      ComPtr<ID3D11UnorderedAccessView> uav;
      hr = device->CreateUnorderedAccessView(texture.Get(), &uav_desc, uav.GetAddressOf());
      if (FAILED(hr) || !uav) return korvex::Err{texts::uav_failed(name, hresult_text(FAILED(hr) ? hr : 0))};
      (is_depth ? set->depth_uavs : set->color_uavs).push_back(uav);
      set->textures.push_back(texture);
    }
  }
  // 6. The fence.
  {
    // The fence is made in Direct3D 12 under a name derived from base_name, then opened on the
    // game's device, so both sides refer to the same counter.
    auto fence12 = d3d12::create_shared_fence(device12.Get(), d3d12::layer_fence_name(base_name));
    if (!fence12) {
      const bool nothing = fence12.error().description == d3d12::CREATE_FENCE_NOTHING;
      return korvex::Err{texts::with_detail(texts::SHARED_FENCE, nothing ? hresult_text(0) : fence12.error().text())};
    }
    HANDLE handle = fence12->handle.get();
    set->handles.push_back(std::move(fence12->handle));
    hr = device5->OpenSharedFence(handle, __uuidof(ID3D11Fence), reinterpret_cast<void**>(set->fence.GetAddressOf()));
    if (FAILED(hr)) return korvex::Err{texts::with_detail(texts::OPENING_FENCE, hresult_text(hr))};
    if (!set->fence) return korvex::Err{std::string(texts::OPEN_SHARED_FENCE_NOTHING)};
  }
  // 7. The copy shader.
  auto loaded = korvex_platform::system_function<Compile>(L"d3dcompiler_47.dll", "D3DCompile");
  // A missing compiler library is reported as a compile failure, with the loader's error in the
  // brackets and no compiler output.
  if (!loaded) return korvex::Err{texts::shader_compile_failed(loaded.error().text(), "")};
  auto* compile = *loaded;
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> messages;
  // The size leaves out the literal's closing null, which isn't part of the HLSL source.
  hr = compile(COPY_SHADER, sizeof COPY_SHADER - 1, "korvex_d3d11_copy", nullptr, nullptr, "main", "cs_5_0", 0, 0,
               code.GetAddressOf(), messages.GetAddressOf());
  if (FAILED(hr)) {
    std::string output;
    if (messages) output.assign(static_cast<const char*>(messages->GetBufferPointer()), messages->GetBufferSize());
    // Compiler messages end in line breaks and a null, which would end up inside the error text.
    // Only the tail is trimmed, so breaks between several messages stay.
    while (!output.empty() && (output.back() == '\0' || output.back() == '\n' || output.back() == '\r'))
      output.pop_back();
    return korvex::Err{texts::shader_compile_failed(hresult_text(hr), output)};
  }
  if (!code) return korvex::Err{std::string(texts::COMPILER_NOTHING)};
  hr = device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                   set->copy_shader.GetAddressOf());
  if (FAILED(hr)) return korvex::Err{texts::with_detail(texts::CREATE_COMPUTE_SHADER, hresult_text(hr))};
  if (!set->copy_shader) return korvex::Err{std::string(texts::CREATE_COMPUTE_SHADER_NOTHING)};
  // 8. The constant buffer.
  D3D11_BUFFER_DESC buffer_desc{};
  // Direct3D 11 wants constant buffer sizes in multiples of 16; the shader's eight 4-byte values
  // make 32. A change to Params has to keep to this and to the cbuffer.
  buffer_desc.ByteWidth = sizeof(Params);
  // Default usage allows UpdateSubresource, by which copy_in fills the buffer before each
  // dispatch; that is why no initial data is given here.
  buffer_desc.Usage = D3D11_USAGE_DEFAULT;
  buffer_desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  hr = device->CreateBuffer(&buffer_desc, nullptr, set->params_buffer.GetAddressOf());
  if (FAILED(hr)) return korvex::Err{texts::with_detail(texts::CONSTANT_BUFFER, hresult_text(hr))};
  if (!set->params_buffer) return korvex::Err{std::string(texts::CREATE_BUFFER_NOTHING)};
  // 9. The set.
  set->device = device;
  set->d3d12_device = device12;
  set->adapter_luid = *luid;
  set->width = width;
  set->height = height;
  return set;
}

std::uint32_t set_width(const SharedTextures11& set) { return set.width; }
std::uint32_t set_height(const SharedTextures11& set) { return set.height; }
Luid set_adapter(const SharedTextures11& set) { return set.adapter_luid; }
std::uint64_t set_fence_value(const SharedTextures11& set) { return set.fence_value; }
// A copy is finished once this reaches the value copy_in returned for it. Without a fence it reads
// 0.
std::uint64_t set_completed_value(const SharedTextures11& set) {
  return set.fence ? set.fence->GetCompletedValue() : 0;
}

// colour_object must be a non-null texture of the set's device; depth_object may be null for a
// picture without depth. The views hold references to the textures, so they can serve several
// copies.
korvex::Result<Views, std::string> create_views(SharedTextures11& set, void* colour_object, void* depth_object) {
  auto* colour = static_cast<ID3D11Texture2D*>(colour_object);
  const TextureDesc colour_desc = describe(colour);
  // One answer carries both the format to read the texture through and whether the shader has to
  // encode to sRGB. An unsuitable texture ends the call here.
  auto view_format = colour_view_format(colour_desc);
  if (!view_format) return korvex::Err{view_format.error()};
  Views views(new SourceViews11());
  D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
  desc.Format = static_cast<DXGI_FORMAT>(view_format->format);
  desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Only the top mip level is visible, the one the shader loads from.
  desc.Texture2D.MostDetailedMip = 0;
  desc.Texture2D.MipLevels = 1;
  HRESULT hr = set.device->CreateShaderResourceView(colour, &desc, views->colour.GetAddressOf());
  if (FAILED(hr) || !views->colour)
    return korvex::Err{texts::with_detail(texts::COLOR_VIEW, hresult_text(FAILED(hr) ? hr : 0))};
  views->width = colour_desc.width;
  views->height = colour_desc.height;
  views->encode_srgb = view_format->encode_srgb;
  if (depth_object != nullptr) {
    auto* depth = static_cast<ID3D11Texture2D*>(depth_object);
    // Depth is judged together with the colour's description, since the shader reads both at the
    // same coordinates.
    auto depth_format = depth_view_format(describe(depth), colour_desc);
    if (!depth_format) return korvex::Err{depth_format.error()};
    // The description is reused with only the format changed, so depth too is read from its top
    // mip level.
    desc.Format = static_cast<DXGI_FORMAT>(*depth_format);
    hr = set.device->CreateShaderResourceView(depth, &desc, views->depth.GetAddressOf());
    if (FAILED(hr) || !views->depth)
      return korvex::Err{texts::with_detail(texts::DEPTH_VIEW, hresult_text(FAILED(hr) ? hr : 0))};
  }
  return views;
}

// Borrows the game's immediate context in the middle of its work: saves the bindings it is about
// to replace, dispatches the shader, puts them back, then signals the fence. The returned value is
// what a reader must wait for before using buffer index.
korvex::Result<std::uint64_t, std::string> copy_in(SharedTextures11& set, void* context_object,
                                                   const SourceViews11& views, std::uint32_t index,
                                                   const CopySettings& settings) {
  // Checking the colour list covers depth_uavs as well, because a finished set has equally many of
  // both.
  if (index >= set.color_uavs.size()) return korvex::Err{texts::no_buffer(index)};
  const Params params = copy_params(set.width, set.height, views.width, views.height, static_cast<bool>(views.depth),
                                    views.encode_srgb, settings);
  auto* context = static_cast<ID3D11DeviceContext*>(context_object);
  // Queried before any state is changed, so a context that can't signal leaves the game's bindings
  // as they were.
  ComPtr<ID3D11DeviceContext4> context4;
  HRESULT hr =
      context->QueryInterface(__uuidof(ID3D11DeviceContext4), reinterpret_cast<void**>(context4.GetAddressOf()));
  if (FAILED(hr) || !context4)
    return korvex::Err{texts::with_detail(texts::CANNOT_SIGNAL, hresult_text(FAILED(hr) ? hr : 0))};

  // Save what the copy touches.
  std::array<ID3D11RenderTargetView*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> targets{};
  ID3D11DepthStencilView* depth_stencil = nullptr;
  // The getters add a reference to each object they return; the releases at the end balance them,
  // and leaving one out would leak the game's object.
  context->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets.data(), &depth_stencil);
  ID3D11ComputeShader* shader = nullptr;
  context->CSGetShader(&shader, nullptr, nullptr);
  // Only the slots the shader uses are saved: two inputs, two outputs and one constant buffer. A
  // new register in the shader needs saving and restoring here too.
  std::array<ID3D11ShaderResourceView*, 2> srvs{};
  context->CSGetShaderResources(0, 2, srvs.data());
  std::array<ID3D11UnorderedAccessView*, 2> uavs{};
  context->CSGetUnorderedAccessViews(0, 2, uavs.data());
  ID3D11Buffer* constants = nullptr;
  context->CSGetConstantBuffers(0, 1, &constants);

  // The game's picture is often still bound as a render target. Direct3D 11 won't bind a resource
  // as input while it is bound for output and would put null in its place, so the targets come off
  // first.
  context->OMSetRenderTargets(0, nullptr, nullptr);
  context->UpdateSubresource(set.params_buffer.Get(), 0, nullptr, &params, 0, 0);
  context->CSSetShader(set.copy_shader.Get(), nullptr, 0);
  // Without depth the second input is null, and the shader skips its depth part when HasDepth is
  // 0.
  ID3D11ShaderResourceView* inputs[2] = {views.colour.Get(), views.depth.Get()};
  context->CSSetShaderResources(0, 2, inputs);
  ID3D11UnorderedAccessView* outputs[2] = {set.color_uavs[index].Get(), set.depth_uavs[index].Get()};
  context->CSSetUnorderedAccessViews(0, 2, outputs, nullptr);
  ID3D11Buffer* params_buffer = set.params_buffer.Get();
  context->CSSetConstantBuffers(0, 1, &params_buffer);
  // Each group covers 8x8 pixels, so the counts are rounded up: 1920x1080 gives 240x135 groups,
  // and a height of 1081 gives 136. The shader returns early for threads past the edge.
  context->Dispatch((params.width + 7) / 8, (params.height + 7) / 8, 1);

  // Restore it.
  context->CSSetShader(shader, nullptr, 0);
  // Null entries are written back too, which unbinds the set's own views where the game had
  // nothing bound.
  context->CSSetShaderResources(0, 2, srvs.data());
  context->CSSetUnorderedAccessViews(0, 2, uavs.data(), nullptr);
  context->CSSetConstantBuffers(0, 1, &constants);
  // The count is the highest used slot plus one, so gaps survive: targets in slots 0 and 2 give 3,
  // with null passed for slot 1.
  UINT count = 0;
  for (UINT i = 0; i < targets.size(); ++i) {
    if (targets[i] != nullptr) count = i + 1;
  }
  context->OMSetRenderTargets(count, targets.data(), depth_stencil);
  // The context holds its own references again after the restore, so the ones from the getters can
  // go.
  for (auto* t : targets) {
    if (t) t->Release();
  }
  if (depth_stencil) depth_stencil->Release();
  if (shader) shader->Release();
  for (auto* s : srvs) {
    if (s) s->Release();
  }
  for (auto* u : uavs) {
    if (u) u->Release();
  }
  if (constants) constants->Release();

  // Raised before each signal, so a later copy has a higher value than an earlier one.
  set.fence_value += 1;
  // Queued on the same context after the dispatch, so the fence reaches this value only when the
  // GPU has done the copy.
  hr = context4->Signal(set.fence.Get(), set.fence_value);
  if (FAILED(hr)) return korvex::Err{texts::with_detail(texts::SIGNAL, hresult_text(hr))};
  // Sends the queued work to the GPU now. Otherwise copy and signal could wait in the context's
  // command buffer while the reader waits for the fence.
  context->Flush();
  return set.fence_value;
}

}  // namespace korvex_guest_c::gpu
