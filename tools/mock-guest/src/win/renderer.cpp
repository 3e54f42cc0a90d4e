// The renderer on Windows: Direct3D 12 draws the scene's cubes into shared
// layer textures that the host opens by name, and a shared fence tells the
// host when each picture is complete. Up to three frames are in flight, one
// per layer buffer, each with its own command allocator and fence value.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS  // methods that return structures, the way the ABI does
#include <windows.h>
#include <d3d12.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>
#include "korvex/base/system.hpp"
#include "korvex/mock_guest/pipeline.hpp"
#include "korvex/mock_guest/renderer.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/system/system_library.hpp"

namespace korvex_mock_guest {
namespace {

using Microsoft::WRL::ComPtr;
namespace d3d12 = korvex_platform::d3d12;
namespace pl = pipeline;

// The result of a setup step: the object, or an error text that already names the call that
// failed.
template <class T>
using Made = korvex::Result<T, std::string>;

// "{call}: {system text}".
std::string call_error(std::string_view call, HRESULT hr) {
  return std::string(call) + ": " + korvex_base::system::hresult_text(hr);
}
// The same text for errors that arrive as a WindowsError, as from the library loader and the event
// and fence helpers, instead of a bare HRESULT.
std::string call_error(std::string_view call, const korvex_platform::WindowsError& error) {
  return std::string(call) + ": " + error.text();
}
// A call that reports success without giving its object.
std::string nothing_from(std::string_view call) { return std::string(call) + " returned nothing"; }

using SerializeRootSignature = HRESULT WINAPI(const D3D12_ROOT_SIGNATURE_DESC*, D3D_ROOT_SIGNATURE_VERSION, ID3DBlob**,
                                              ID3DBlob**);

// Compiles one stage from the shared shader source; `entry` picks the function and `target` the
// shader profile. The compiler is looked up in its system library at run time, so a machine
// without it yields an error from make() rather than a program that cannot start.
Made<ComPtr<ID3DBlob>> compile_shader(const char* entry, const char* target) {
  auto loaded =
      korvex_platform::system_function<std::remove_pointer_t<pD3DCompile>>(L"d3dcompiler_47.dll", "D3DCompile");
  if (!loaded) return korvex::Err{call_error("loading D3DCompile", loaded.error())};
  auto* compile = *loaded;
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> messages;
  const HRESULT hr =
      compile(pl::SHADER_SOURCE.data(), pl::SHADER_SOURCE.size(), pl::SHADER_SOURCE_NAME, nullptr, nullptr, entry,
              target, pl::COMPILE_FLAGS, 0, code.GetAddressOf(), messages.GetAddressOf());
  if (FAILED(hr)) {
    // The compiler's own message goes to stderr, while the returned error carries just the entry
    // point and the HRESULT text. A failure need not come with messages, so the blob is tested
    // first.
    if (messages) {
      std::span<const std::uint8_t> text(static_cast<const std::uint8_t*>(messages->GetBufferPointer()),
                                         messages->GetBufferSize());
      std::string line = pl::shader_error_line(text) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return korvex::Err{call_error(std::string("D3DCompile ") + entry, hr)};
  }
  if (!code) return korvex::Err{nothing_from("D3DCompile")};
  return code;
}

// Describes a state change for all subresources of a texture. `before` must be the state the
// texture is really in at that point of the queue's work, since Direct3D 12 leaves this tracking
// to the caller.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  return barrier;
}

// For a buffer, Direct3D 12 accepts just one shape: the width is the size in bytes, the other
// dimensions are 1, the format is unknown and the layout is row-major.
D3D12_RESOURCE_DESC buffer_desc(std::uint64_t bytes) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = bytes;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return desc;
}

// A committed buffer of exactly `bytes` in a heap of `type`, starting in
// `state`; `what` names it in the error ("CreateCommittedResource ({what})").
Made<ComPtr<ID3D12Resource>> create_buffer(ID3D12Device* device, D3D12_HEAP_TYPE type, D3D12_RESOURCE_STATES state,
                                           std::uint64_t bytes, std::string_view what) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = type;
  const D3D12_RESOURCE_DESC desc = buffer_desc(bytes);
  ComPtr<ID3D12Resource> buffer;
  // The null argument is the optimised clear value, which is not allowed for buffers.
  HRESULT hr =
      device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr, __uuidof(ID3D12Resource),
                                      reinterpret_cast<void**>(buffer.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateCommittedResource (" + std::string(what) + ")", hr)};
  if (!buffer) return korvex::Err{std::string(d3d12::COMMITTED_RESOURCE_NOTHING)};
  return buffer;
}

// An upload-heap buffer of exactly `bytes`, filled with `data`.
Made<ComPtr<ID3D12Resource>> create_upload_buffer(ID3D12Device* device, const void* data, std::uint64_t bytes) {
  // Upload heaps require the generic-read state, and a buffer in one stays in it, so no barrier is
  // recorded for these buffers.
  auto made = create_buffer(device, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ, bytes, "upload");
  if (!made) return korvex::Err{made.error()};
  ComPtr<ID3D12Resource> buffer = std::move(*made);
  void* mapped = nullptr;
  // An empty range tells the driver that the CPU will not read the memory through this mapping.
  const D3D12_RANGE nothing_read{0, 0};
  HRESULT hr = buffer->Map(0, &nothing_read, &mapped);
  if (FAILED(hr)) return korvex::Err{call_error("Map", hr)};
  if (mapped == nullptr) return korvex::Err{nothing_from("Map")};
  // `data` must hold at least `bytes` bytes. The copy is complete on return, so the caller may let
  // its source go.
  std::memcpy(mapped, data, static_cast<std::size_t>(bytes));
  // A null range means that the whole buffer may have been written.
  buffer->Unmap(0, nullptr);
  return buffer;
}

// One generation of shared layer buffers.
struct LayerTextures {
  std::string base;
  // Indexed by layer buffer, like allocators_ and buffer_fence_; the same index must be used for
  // all of them.
  std::array<ComPtr<ID3D12Resource>, pl::BUFFERS> colour;
  std::array<ComPtr<ID3D12Resource>, pl::BUFFERS> depth;
  // Belongs to this generation. resize() raises it to the renderer's counter before use, so values
  // continue across generations.
  ComPtr<ID3D12Fence> fence;
  // Filled when sharing by name. An open handle keeps the named object reachable for a host that
  // opens it later, so these live as long as the textures; in the other mode the list stays empty.
  std::vector<d3d12::OwnedHandle> handles;  // colour 0, depth 0, ..., fence
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Starts at 1 and grows by 1 with each successful resize; the renderer answers 0 while there are
  // no textures.
  std::uint32_t generation = 0;
};

// The object as a ComPtr of its interface; `object` keeps its own reference
// until it goes.
template <class T>
ComPtr<T> com(const d3d12::Interface& object) {
  // Building a ComPtr from a raw pointer adds a reference, so the object survives when `object`
  // gives up its own. The cast checks nothing: T must be the interface that the pointer really
  // has.
  return ComPtr<T>(static_cast<T*>(object.get()));
}

// Draws and reads back through one queue and one command list. make() builds what does not depend
// on the picture size, resize() builds the rest and must succeed before render() or read_back().
// Nothing here locks, and the list, the event and the fence counter are shared by the methods, so
// calls must not overlap.
class D3d12Renderer final : public Renderer {
 public:
  static Made<std::unique_ptr<Renderer>> make(ID3D12Device* device, Sharing sharing);
  // Objects the GPU may still be using are not released under it: the work
  // queued so far ends first (or 5 s pass).
  ~D3d12Renderer() override { wait_idle(); }

  korvex::Result<void, std::string> resize(std::uint32_t width, std::uint32_t height, std::string_view base) override;
  korvex::Result<std::uint64_t, std::string> render(std::uint32_t index, const SceneFrame& frame) override;
  void wait_idle() override;
  korvex::Result<Picture, std::string> read_back(std::uint32_t index) override;

  bool has_textures() const override { return textures_.has_value(); }
  std::uint32_t width() const override { return textures_ ? textures_->width : 0; }
  std::uint32_t height() const override { return textures_ ? textures_->height : 0; }
  std::uint32_t generation() const override { return textures_ ? textures_->generation : 0; }
  d3d12::Luid adapter() const override { return d3d12::adapter_luid(device_.Get()); }

 private:
  D3D12_CPU_DESCRIPTOR_HANDLE target_slot(std::uint32_t slot) const {
    D3D12_CPU_DESCRIPTOR_HANDLE handle = target_heap_->GetCPUDescriptorHandleForHeapStart();
    // The distance between descriptors depends on the device, so slot 3 lies at the heap's start
    // plus 3 * target_increment_, not at a fixed number of bytes.
    handle.ptr += static_cast<SIZE_T>(slot) * target_increment_;
    return handle;
  }
  // Waits until the current fence reaches `value`. True means reached, false means that the time
  // limit passed, and an error means that the wait could not be set up. textures_ must be set,
  // since the fence lives there.
  korvex::Result<bool, std::string> wait_for(std::uint64_t value);
  // Closes the recorded list, runs it, and signals the fence with the next
  // value, buffer `index`'s from now on; answers the value.
  korvex::Result<std::uint64_t, std::string> submit(std::uint32_t index);

  ComPtr<ID3D12Device> device_;
  Sharing sharing_ = Sharing::ByName;
  ComPtr<ID3D12CommandQueue> queue_;
  // One per layer buffer, because an allocator may not be reset while the GPU still runs commands
  // recorded from it.
  std::array<ComPtr<ID3D12CommandAllocator>, pl::BUFFERS> allocators_;
  // A single list is enough: once submitted it may be reset with another allocator, even while the
  // GPU is still working on the earlier recording.
  ComPtr<ID3D12GraphicsCommandList> list_;
  ComPtr<ID3D12RootSignature> root_signature_;
  ComPtr<ID3D12PipelineState> pipeline_;
  ComPtr<ID3D12DescriptorHeap> target_heap_;
  ComPtr<ID3D12DescriptorHeap> depth_heap_;
  UINT target_increment_ = 0;
  ComPtr<ID3D12Resource> vertex_buffer_;
  ComPtr<ID3D12Resource> index_buffer_;
  D3D12_VERTEX_BUFFER_VIEW vertex_view_{};
  D3D12_INDEX_BUFFER_VIEW index_view_{};
  UINT index_count_ = 0;
  // The last value signalled successfully. It is not reset by resize(), so a value handed out by
  // render() is not used again by a later generation.
  std::uint64_t fence_counter_ = 0;
  // The fence value of each buffer's last submission. The initial 0 counts as reached at once, so
  // the first frame of a buffer does not wait.
  std::array<std::uint64_t, pl::BUFFERS> buffer_fence_{};
  // Reused by all waits, which is one reason why two of them must not run at the same time.
  d3d12::OwnedHandle event_;
  // Shared by all layer buffers. This works because the lists run in order on one queue and each
  // frame clears it before drawing. It is private to the renderer and separate from the shared
  // depth textures.
  ComPtr<ID3D12Resource> depth_buffer_;
  // Empty until the first successful resize(), and replaced as a whole by later ones.
  std::optional<LayerTextures> textures_;
};

Made<std::unique_ptr<Renderer>> D3d12Renderer::make(ID3D12Device* device, Sharing sharing) {
  // An early return below destroys the half-built renderer; with textures_ still empty its
  // destructor has nothing to wait for.
  auto r = std::make_unique<D3d12Renderer>();
  // The assignment takes a reference of its own, so the device outlives the caller's pointer.
  r->device_ = device;
  r->sharing_ = sharing;
  HRESULT hr;

  // 1-3: queue, allocators, the command list (closed until the first frame).
  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  // A direct queue accepts both the draws of render() and the copies of read_back(). The
  // allocators and the list must have the same type.
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  queue_desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  queue_desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  hr = device->CreateCommandQueue(&queue_desc, __uuidof(ID3D12CommandQueue),
                                  reinterpret_cast<void**>(r->queue_.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateCommandQueue", hr)};
  if (!r->queue_) return korvex::Err{nothing_from("CreateCommandQueue")};
  for (auto& allocator : r->allocators_) {
    hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, __uuidof(ID3D12CommandAllocator),
                                        reinterpret_cast<void**>(allocator.GetAddressOf()));
    if (FAILED(hr)) return korvex::Err{call_error("CreateCommandAllocator", hr)};
    if (!allocator) return korvex::Err{nothing_from("CreateCommandAllocator")};
  }
  hr =
      device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, r->allocators_[0].Get(), nullptr,
                                __uuidof(ID3D12GraphicsCommandList), reinterpret_cast<void**>(r->list_.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateCommandList", hr)};
  if (!r->list_) return korvex::Err{nothing_from("CreateCommandList")};
  // A new list starts out recording on allocator 0. Closing it here lets render() and read_back()
  // begin alike with Reset, which fails on a list that is still open.
  hr = r->list_->Close();
  if (FAILED(hr)) return korvex::Err{call_error("Close", hr)};

  // 4: the root signature: 32 constants at b0 for the vertex stage.
  D3D12_ROOT_PARAMETER parameter{};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  parameter.Constants.ShaderRegister = 0;
  parameter.Constants.RegisterSpace = 0;
  // Root constants travel inside the command list, so the per-object data needs no buffer and no
  // lifetime handling. 32 values of 4 bytes are 128 bytes, half of the 64-value limit of a root
  // signature.
  parameter.Constants.Num32BitValues = pl::ROOT_CONSTANTS;
  parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  D3D12_ROOT_SIGNATURE_DESC root_desc{};
  root_desc.NumParameters = 1;
  root_desc.pParameters = &parameter;
  root_desc.NumStaticSamplers = 0;
  // Without this flag the pipeline below could not use an input layout, and its creation would
  // fail.
  root_desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
  auto serialize_loaded =
      korvex_platform::system_function<SerializeRootSignature>(L"d3d12.dll", "D3D12SerializeRootSignature");
  if (!serialize_loaded)
    return korvex::Err{call_error("loading D3D12SerializeRootSignature", serialize_loaded.error())};
  auto* serialize = *serialize_loaded;
  ComPtr<ID3DBlob> signature;
  ComPtr<ID3DBlob> signature_errors;
  hr = serialize(&root_desc, D3D_ROOT_SIGNATURE_VERSION_1, signature.GetAddressOf(), signature_errors.GetAddressOf());
  if (FAILED(hr)) return korvex::Err{call_error("D3D12SerializeRootSignature", hr)};
  if (!signature) return korvex::Err{nothing_from("D3D12SerializeRootSignature")};
  // The serialised blob is needed just for this call; the root signature keeps what it needs.
  hr = device->CreateRootSignature(0, signature->GetBufferPointer(), signature->GetBufferSize(),
                                   __uuidof(ID3D12RootSignature),
                                   reinterpret_cast<void**>(r->root_signature_.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateRootSignature", hr)};
  if (!r->root_signature_) return korvex::Err{nothing_from("CreateRootSignature")};

  // 5: both shader stages.
  auto vertex_shader = compile_shader(pl::VERTEX_ENTRY, pl::VERTEX_TARGET);
  if (!vertex_shader) return korvex::Err{vertex_shader.error()};
  auto pixel_shader = compile_shader(pl::PIXEL_ENTRY, pl::PIXEL_TARGET);
  if (!pixel_shader) return korvex::Err{pixel_shader.error()};

  // 6: the pipeline.
  std::array<D3D12_INPUT_ELEMENT_DESC, pl::INPUT_LAYOUT.size()> elements{};
  for (std::size_t i = 0; i < elements.size(); ++i) {
    elements[i].SemanticName = pl::INPUT_LAYOUT[i].semantic;
    elements[i].SemanticIndex = 0;
    elements[i].Format = static_cast<DXGI_FORMAT>(pl::INPUT_LAYOUT[i].format);
    elements[i].InputSlot = 0;
    elements[i].AlignedByteOffset = pl::INPUT_LAYOUT[i].offset;
    elements[i].InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
    elements[i].InstanceDataStepRate = 0;
  }
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso{};
  pso.pRootSignature = r->root_signature_.Get();
  // These point into the shader blobs, which stay alive until the end of make(), past the
  // pipeline's creation.
  pso.VS = {(*vertex_shader)->GetBufferPointer(), (*vertex_shader)->GetBufferSize()};
  pso.PS = {(*pixel_shader)->GetBufferPointer(), (*pixel_shader)->GetBufferSize()};
  // One times the source plus zero times the target: the shader's output replaces what was there.
  // Without independent blending, which stays off, entry 0 applies to both targets.
  for (auto& target : pso.BlendState.RenderTarget) {
    target.BlendEnable = FALSE;
    target.LogicOpEnable = FALSE;
    target.SrcBlend = D3D12_BLEND_ONE;
    target.DestBlend = D3D12_BLEND_ZERO;
    target.BlendOp = D3D12_BLEND_OP_ADD;
    target.SrcBlendAlpha = D3D12_BLEND_ONE;
    target.DestBlendAlpha = D3D12_BLEND_ZERO;
    target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    target.LogicOp = D3D12_LOGIC_OP_NOOP;
    target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  }
  // The zeroed description would leave a mask of 0, which discards all samples and draws nothing.
  pso.SampleMask = UINT_MAX;
  pso.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // With no culling both faces of a triangle are drawn, so neither the winding of the mesh nor a
  // mirrored model matrix can make a side vanish. The depth test alone hides the far sides.
  pso.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pso.RasterizerState.FrontCounterClockwise = FALSE;
  pso.RasterizerState.DepthBias = 0;
  pso.RasterizerState.DepthBiasClamp = 0;
  pso.RasterizerState.SlopeScaledDepthBias = 0;
  pso.RasterizerState.DepthClipEnable = TRUE;
  pso.RasterizerState.MultisampleEnable = FALSE;
  pso.RasterizerState.AntialiasedLineEnable = FALSE;
  pso.RasterizerState.ForcedSampleCount = 0;
  pso.RasterizerState.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
  pso.DepthStencilState.DepthEnable = TRUE;
  pso.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
  // The smaller depth wins; at equal depth the pixel drawn first stays, so the order of the models
  // matters just for such ties.
  pso.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
  pso.DepthStencilState.StencilEnable = FALSE;
  pso.InputLayout = {elements.data(), static_cast<UINT>(elements.size())};
  pso.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  pso.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  // One draw fills both shared pictures. Target 0 is colour and target 1 is depth, the order in
  // which render() binds the two slots.
  pso.NumRenderTargets = 2;
  pso.RTVFormats[0] = static_cast<DXGI_FORMAT>(COLOR_FORMAT);
  pso.RTVFormats[1] = static_cast<DXGI_FORMAT>(DEPTH_FORMAT);
  // This is the buffer for the depth test. The depth picture for the host is an ordinary render
  // target in DEPTH_FORMAT, set above as target 1.
  pso.DSVFormat = static_cast<DXGI_FORMAT>(pl::FORMAT_D32_FLOAT);
  pso.SampleDesc.Count = 1;
  pso.SampleDesc.Quality = 0;
  hr = device->CreateGraphicsPipelineState(&pso, __uuidof(ID3D12PipelineState),
                                           reinterpret_cast<void**>(r->pipeline_.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateGraphicsPipelineState", hr)};
  if (!r->pipeline_) return korvex::Err{nothing_from("CreateGraphicsPipelineState")};

  // 7: descriptor heaps.
  D3D12_DESCRIPTOR_HEAP_DESC heap_desc{};
  heap_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
  heap_desc.NumDescriptors = pl::RENDER_TARGET_DESCRIPTORS;
  // Heaps for render-target and depth-stencil views cannot be shader-visible, so there is no flag
  // to set.
  heap_desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  hr = device->CreateDescriptorHeap(&heap_desc, __uuidof(ID3D12DescriptorHeap),
                                    reinterpret_cast<void**>(r->target_heap_.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateDescriptorHeap", hr)};
  if (!r->target_heap_) return korvex::Err{nothing_from("CreateDescriptorHeap")};
  r->target_increment_ = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  // The same description serves the second heap; just the type and the count change.
  heap_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_DSV;
  heap_desc.NumDescriptors = pl::DEPTH_STENCIL_DESCRIPTORS;
  hr = device->CreateDescriptorHeap(&heap_desc, __uuidof(ID3D12DescriptorHeap),
                                    reinterpret_cast<void**>(r->depth_heap_.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateDescriptorHeap", hr)};
  if (!r->depth_heap_) return korvex::Err{nothing_from("CreateDescriptorHeap")};

  // 8: the cube mesh in upload buffers.
  const CubeMesh mesh = build_cube_mesh();
  const std::uint64_t vertex_bytes = pl::vertex_buffer_bytes(mesh.vertices.size());
  const std::uint64_t index_bytes = pl::index_buffer_bytes(mesh.indices.size());
  auto vertices = create_upload_buffer(device, mesh.vertices.data(), vertex_bytes);
  if (!vertices) return korvex::Err{vertices.error()};
  auto indices = create_upload_buffer(device, mesh.indices.data(), index_bytes);
  if (!indices) return korvex::Err{indices.error()};
  // The views below hold bare GPU addresses and no reference, so these two members must live as
  // long as frames are drawn.
  r->vertex_buffer_ = *vertices;
  r->index_buffer_ = *indices;
  r->vertex_view_.BufferLocation = r->vertex_buffer_->GetGPUVirtualAddress();
  r->vertex_view_.SizeInBytes = static_cast<UINT>(vertex_bytes);
  r->vertex_view_.StrideInBytes = pl::VERTEX_STRIDE;
  r->index_view_.BufferLocation = r->index_buffer_->GetGPUVirtualAddress();
  r->index_view_.SizeInBytes = static_cast<UINT>(index_bytes);
  // Indices are 16 bits wide, so the mesh cannot address a vertex beyond 65535.
  r->index_view_.Format = static_cast<DXGI_FORMAT>(pl::FORMAT_R16_UINT);
  // Counts indices, not bytes or triangles, because that is what DrawIndexedInstanced takes.
  r->index_count_ = static_cast<UINT>(mesh.indices.size());

  // 9: fence values and the event for waits.
  auto event = d3d12::create_fence_event();
  if (!event) return korvex::Err{call_error("CreateEvent", event.error())};
  r->event_ = std::move(*event);
  return korvex::Ok{std::unique_ptr<Renderer>(std::move(r))};
}

korvex::Result<bool, std::string> D3d12Renderer::wait_for(std::uint64_t value) {
  // Reads the fence from textures_ at the time of the call, so a wait for old work must happen
  // before resize() replaces it.
  auto reached = d3d12::wait_for_fence(event_.get(), textures_->fence.Get(), value, pl::FENCE_WAIT_MS);
  if (!reached) return korvex::Err{call_error("SetEventOnCompletion", reached.error())};
  return *reached;
}

// Builds a complete new generation in local variables and swaps it in at the end. An early return
// drops the new objects, while the old textures and their fence remain in use.
korvex::Result<void, std::string> D3d12Renderer::resize(std::uint32_t width, std::uint32_t height,
                                                        std::string_view base) {
  // 1: the previous generation's frames end first (or 5 s pass).
  std::uint32_t generation = 1;
  if (textures_) {
    auto waited = wait_for(fence_counter_);
    if (!waited) return korvex::Err{waited.error()};
    generation = textures_->generation + 1;
  }

  // 2-3: the shared textures and the fence, which starts at the fence counter.
  LayerTextures next;
  next.base = std::string(base);
  next.width = width;
  next.height = height;
  next.generation = generation;
  // The list holds colour, depth and fence entries, told apart by their kind. For textures,
  // `buffer` gives the index in the arrays.
  for (const pl::SharedName& shared : pl::shared_names(base)) {
    const bool fence = shared.kind == pl::SharedName::Fence;
    const bool colour = shared.kind == pl::SharedName::Colour;
    const std::uint32_t format = colour ? COLOR_FORMAT : DEPTH_FORMAT;
    d3d12::SharedObject made;
    // By name, the helper also returns the handle that was opened for the name. Otherwise the
    // object is merely shareable, and its name serves just to tell in an error which one failed.
    if (sharing_ == Sharing::ByName) {
      auto object =
          fence ? d3d12::create_shared_fence(device_.Get(), shared.name)
                : d3d12::create_shared_texture(device_.Get(), width, height, format, pl::CLEAR_COLOUR, shared.name);
      if (!object) return korvex::Err{call_error(shared.name, object.error())};
      made = std::move(*object);
    } else {
      auto object = fence ? d3d12::create_shareable_fence(device_.Get())
                          : d3d12::create_shareable_texture(device_.Get(), width, height, format, pl::CLEAR_COLOUR);
      if (!object) return korvex::Err{call_error(shared.name, object.error())};
      made.object = std::move(*object);
    }
    if (fence) {
      // com() takes its own reference, so the object outlives `made` at the end of this pass.
      next.fence = com<ID3D12Fence>(made.object);
    } else {
      (colour ? next.colour : next.depth)[shared.buffer] = com<ID3D12Resource>(made.object);
    }
    if (made.handle) next.handles.push_back(std::move(made.handle));
  }
  // Brings the new fence up to the counter. With a counter of 7, buffers that last signalled 5, 6
  // and 7 pass their next wait at once, and the next frame signals 8. Without this, those waits
  // would look for values that the new fence has not been given.
  HRESULT hr = next.fence->Signal(fence_counter_);
  if (FAILED(hr)) return korvex::Err{call_error("Signal", hr)};

  // 5 (made before any descriptor changes, so that a failure leaves the
  // previous generation whole): the depth buffer of this size.
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = static_cast<DXGI_FORMAT>(pl::FORMAT_D32_FLOAT);
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  D3D12_CLEAR_VALUE clear{};
  // The clear value must match the one render() clears with, so that the driver can take its fast
  // path.
  clear.Format = desc.Format;
  clear.DepthStencil.Depth = pl::CLEAR_DEPTH;
  clear.DepthStencil.Stencil = 0;
  ComPtr<ID3D12Resource> depth_buffer;
  // Created in the depth-write state and left there, which is why render() records no barrier for
  // it.
  hr =
      device_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_DEPTH_WRITE, &clear,
                                       __uuidof(ID3D12Resource), reinterpret_cast<void**>(depth_buffer.GetAddressOf()));
  if (FAILED(hr)) return korvex::Err{call_error("CreateCommittedResource (depth buffer)", hr)};
  if (!depth_buffer) return korvex::Err{std::string(d3d12::COMMITTED_RESOURCE_NOTHING)};

  // 4: the render-target views, colour i at 2i and depth i at 2i + 1; the
  // depth-stencil view.
  for (std::uint32_t i = 0; i < pl::BUFFERS; ++i) {
    // A null description takes format and size from the texture itself. Writing a view overwrites
    // the previous generation's descriptor in place, so from here on there is no way back; none of
    // the calls that follow reports a failure.
    device_->CreateRenderTargetView(next.colour[i].Get(), nullptr, target_slot(pl::colour_target_slot(i)));
    device_->CreateRenderTargetView(next.depth[i].Get(), nullptr, target_slot(pl::depth_target_slot(i)));
  }
  device_->CreateDepthStencilView(depth_buffer.Get(), nullptr, depth_heap_->GetCPUDescriptorHandleForHeapStart());

  // 6: the new generation replaces the previous one.
  depth_buffer_ = std::move(depth_buffer);
  // Assigning over the old value releases the previous textures and fence and closes their
  // handles; the wait at the top comes first because the GPU may still be writing to them.
  textures_ = std::move(next);
  return korvex::ok();
}

korvex::Result<std::uint64_t, std::string> D3d12Renderer::render(std::uint32_t index, const SceneFrame& frame) {
  // Covers both a call before the first resize() and a buffer index out of range.
  if (!textures_ || index >= pl::BUFFERS) return korvex::Err{std::string(NO_LAYER_TEXTURES)};
  // 2: the buffer's previous frame ends first (or 5 s pass).
  auto waited = wait_for(buffer_fence_[index]);
  if (!waited) return korvex::Err{waited.error()};
  // The projection is the same for all objects of the frame, so it is computed once, outside the
  // draw loop.
  const Mat4 projection = pl::projection(frame);

  // 4-5: record into the buffer's own allocator.
  HRESULT hr = allocators_[index]->Reset();
  if (FAILED(hr)) return korvex::Err{call_error("Reset (allocator)", hr)};
  // Reopens the list with the pipeline already set. Other state does not survive a Reset, so the
  // viewport, targets, root signature and geometry are all set again below.
  hr = list_->Reset(allocators_[index].Get(), pipeline_.Get());
  if (FAILED(hr)) return korvex::Err{call_error("Reset (command list)", hr)};
  ID3D12Resource* colour = textures_->colour[index].Get();
  ID3D12Resource* depth = textures_->depth[index].Get();
  // Between submissions the shared textures rest in the common state, the one in which the host
  // can use them. Both render() and read_back() start from it and must return to it, or the next
  // barrier would name a wrong state.
  const D3D12_RESOURCE_BARRIER to_target[2] = {
      transition(colour, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET),
      transition(depth, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET)};
  list_->ResourceBarrier(2, to_target);

  // 6-7: the whole picture; both targets and the depth buffer cleared.
  const D3D12_VIEWPORT viewport{0, 0, static_cast<float>(textures_->width), static_cast<float>(textures_->height),
                                0, 1};
  // The scissor test is always on in Direct3D 12, so without this rectangle nothing would be
  // drawn.
  const D3D12_RECT scissor{0, 0, static_cast<LONG>(textures_->width), static_cast<LONG>(textures_->height)};
  list_->RSSetViewports(1, &viewport);
  list_->RSSetScissorRects(1, &scissor);
  const D3D12_CPU_DESCRIPTOR_HANDLE targets = target_slot(pl::colour_target_slot(index));
  const D3D12_CPU_DESCRIPTOR_HANDLE depth_target = target_slot(pl::depth_target_slot(index));
  const D3D12_CPU_DESCRIPTOR_HANDLE depth_stencil = depth_heap_->GetCPUDescriptorHandleForHeapStart();
  // TRUE says that the two targets are neighbours in the heap, so one handle stands for both. That
  // relies on the slot layout: buffer 1 has colour at slot 2 and depth at slot 3.
  list_->OMSetRenderTargets(2, &targets, TRUE, &depth_stencil);
  list_->ClearRenderTargetView(targets, pl::CLEAR_COLOUR.data(), 0, nullptr);
  list_->ClearRenderTargetView(depth_target, pl::CLEAR_COLOUR.data(), 0, nullptr);
  // Clears depth alone; the format has no stencil part. The depth buffer still holds the values of
  // the previous frame, whichever layer buffer that frame used.
  list_->ClearDepthStencilView(depth_stencil, D3D12_CLEAR_FLAG_DEPTH, pl::CLEAR_DEPTH, 0, 0, nullptr);

  // 8-9: one draw of the cube per object.
  list_->SetGraphicsRootSignature(root_signature_.Get());
  list_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list_->IASetVertexBuffers(0, 1, &vertex_view_);
  list_->IASetIndexBuffer(&index_view_);
  // A scene without models still gives a valid picture, made of the clear values.
  for (const Mat4& model : frame.models) {
    const pl::DrawConstants constants = pl::draw_constants(projection, frame.view, model);
    // The values are copied into the command list at this call, so each draw keeps its own
    // matrices although `constants` is gone after the pass.
    list_->SetGraphicsRoot32BitConstants(0, pl::ROOT_CONSTANTS, &constants, 0);
    list_->DrawIndexedInstanced(index_count_, 1, 0, 0, 0);
  }

  // 10: back to common, submitted.
  const D3D12_RESOURCE_BARRIER to_common[2] = {
      transition(colour, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON),
      transition(depth, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON)};
  // Recorded after the last draw and before the list closes, so the textures are back in the
  // common state by the time the fence value is reached.
  list_->ResourceBarrier(2, to_common);
  // 11: the value the shared fence reaches when this picture is complete.
  return submit(index);
}

// Shared by render() and read_back(). The order is fixed: close, execute, then signal on the same
// queue, so that the fence reaches the value after the GPU has finished the list.
korvex::Result<std::uint64_t, std::string> D3d12Renderer::submit(std::uint32_t index) {
  HRESULT hr = list_->Close();
  // Mistakes made while recording are reported here, since the recording calls themselves return
  // nothing.
  if (FAILED(hr)) return korvex::Err{call_error("Close", hr)};
  ID3D12CommandList* lists[] = {list_.Get()};
  queue_->ExecuteCommandLists(1, lists);
  const std::uint64_t value = fence_counter_ + 1;
  hr = queue_->Signal(textures_->fence.Get(), value);
  if (FAILED(hr)) return korvex::Err{call_error("Signal", hr)};
  // The counter moves once the signal has been accepted. A failed signal leaves it unchanged, so
  // no later wait looks for a value that was not queued.
  fence_counter_ = value;
  // The next render() or read_back() of this buffer waits for this value before it resets the
  // allocator.
  buffer_fence_[index] = value;
  return korvex::Ok{value};
}

void D3d12Renderer::wait_idle() {
  // The last value covers all earlier work, because the queue signals in order. The outcome is
  // dropped: the method has no way to report it, and the destructor could not act on it.
  if (textures_) (void)wait_for(fence_counter_);
}

// Copies one buffer's colour and depth textures to CPU memory and waits for the copy, so the call
// blocks. It uses the buffer's own allocator and the common list, like a frame, and leaves the
// textures in the common state.
korvex::Result<Picture, std::string> D3d12Renderer::read_back(std::uint32_t index) {
  if (!textures_ || index >= pl::BUFFERS) return korvex::Err{std::string(NO_LAYER_TEXTURES)};
  auto waited = wait_for(buffer_fence_[index]);
  if (!waited) return korvex::Err{waited.error()};
  // Running out of time is an error here, since the caller expects a complete picture and the
  // allocator is reset below.
  if (!*waited) return korvex::Err{std::string(READ_BACK_TIMED_OUT)};

  // Both textures into one readback buffer, each at its own copyable footprint.
  std::array<ID3D12Resource*, 2> sources = {textures_->colour[index].Get(), textures_->depth[index].Get()};
  std::array<D3D12_PLACED_SUBRESOURCE_FOOTPRINT, 2> footprints{};
  UINT64 offset = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const D3D12_RESOURCE_DESC desc = sources[i]->GetDesc();
    UINT64 bytes = 0;
    // Asks the device how the texture lies in a buffer from `offset` on. Rows are padded to a
    // multiple of 256 bytes, so a row of 400 bytes takes 512.
    device_->GetCopyableFootprints(&desc, 0, 1, offset, &footprints[i], nullptr, nullptr, &bytes);
    // Rounds up to the next multiple of 512, where a placed texture must begin: an end at 1000
    // becomes (1000 + 511) & ~511 = 1024. After the last pass `offset` is the size of the whole
    // buffer.
    offset = (footprints[i].Offset + bytes + D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1) &
             ~UINT64{D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1};
  }
  // Readback heaps require the copy-destination state, and the buffer stays in it.
  auto made =
      create_buffer(device_.Get(), D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST, offset, "readback");
  if (!made) return korvex::Err{made.error()};
  ComPtr<ID3D12Resource> readback = std::move(*made);

  // The buffer's allocator is free: its last frame is complete.
  HRESULT hr = allocators_[index]->Reset();
  if (FAILED(hr)) return korvex::Err{call_error("Reset (allocator)", hr)};
  // No pipeline is needed, as the list holds just barriers and copies.
  hr = list_->Reset(allocators_[index].Get(), nullptr);
  if (FAILED(hr)) return korvex::Err{call_error("Reset (command list)", hr)};
  const D3D12_RESOURCE_BARRIER to_source[2] = {
      transition(sources[0], D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE),
      transition(sources[1], D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE)};
  list_->ResourceBarrier(2, to_source);
  // The texture side is named by subresource and the buffer side by its footprint, which carries
  // the offset and the row pitch for the copy.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = readback.Get();
    to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    to.PlacedFootprint = footprints[i];
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = sources[i];
    from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    from.SubresourceIndex = 0;
    // The null box means the whole subresource.
    list_->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  }
  const D3D12_RESOURCE_BARRIER to_common[2] = {
      transition(sources[0], D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON),
      transition(sources[1], D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON)};
  // Puts both textures back where the next render() expects them.
  list_->ResourceBarrier(2, to_common);
  // Going through submit() also records the copy as this buffer's latest work, so a later frame on
  // the same index waits for it.
  auto value = submit(index);
  if (!value) return korvex::Err{value.error()};
  // The rows may be read once the GPU has finished the copy; mapping alone does not wait for it.
  waited = wait_for(*value);
  if (!waited) return korvex::Err{waited.error()};
  if (!*waited) return korvex::Err{std::string(READ_BACK_TIMED_OUT)};

  void* mapped = nullptr;
  // The range the CPU is going to read, which lets the driver make the GPU's writes visible to it.
  const D3D12_RANGE everything{0, static_cast<SIZE_T>(offset)};
  hr = readback->Map(0, &everything, &mapped);
  if (FAILED(hr)) return korvex::Err{call_error("Map", hr)};
  if (mapped == nullptr) return korvex::Err{nothing_from("Map")};
  const auto* bytes = static_cast<const std::uint8_t*>(mapped);
  // Each picture starts at its own offset, and RowPitch is passed along because of the padding at
  // the row ends. The pointers are valid until Unmap, so the rows are read before it.
  Picture picture = picture_from_rows(textures_->width, textures_->height, bytes + footprints[0].Offset,
                                      footprints[0].Footprint.RowPitch, bytes + footprints[1].Offset,
                                      footprints[1].Footprint.RowPitch);
  // An empty range says that the CPU changed nothing.
  const D3D12_RANGE nothing_written{0, 0};
  readback->Unmap(0, &nothing_written);
  return picture;
}

}  // namespace

// Does not create the textures: the renderer it returns needs a resize() before it can draw.
korvex::Result<std::unique_ptr<Renderer>, std::string> Renderer::create(const korvex_platform::d3d12::Interface& device,
                                                                        Sharing sharing) {
  if (!device) return korvex::Err{std::string(NO_DEVICE)};
  // The cast is unchecked, so the interface passed in must be an ID3D12Device.
  return D3d12Renderer::make(static_cast<ID3D12Device*>(device.get()), sharing);
}

}  // namespace korvex_mock_guest
