// The Direct3D 12 side's GPU work: a generation of shared layer textures made
// on the device of the game's colour target (three colour and three depth
// textures and a fence, each shared by name, four allocators and the kit's
// copy list), the copy recorded on it, submitted on the game's queue past the
// kit's own ExecuteCommandLists replacement, and the fence signalled.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <array>
#include <vector>

#include "gpu_windows.hpp"
#include "hooks.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"

namespace korvex_unreal::capture {
namespace {

using Microsoft::WRL::ComPtr;
namespace d3d12 = korvex_platform::d3d12;

// Each of these has one colour and one depth texture, so the buffer index given to record_copy
// must be below 3.
constexpr std::uint32_t BUFFERS = 3;
// Used for the depth textures whatever the game's format is; the format passed to create_shared
// applies to colour alone.
constexpr std::uint32_t DEPTH_FORMAT = 41;

// One generation of shared textures with what is needed to fill them. create_shared fills in the
// members and hands the set out only when all of them exist, so the methods don't check for
// missing parts, except for the fence in completed(). The members own their objects and release
// them with the set.
class Direct3DSet12 final : public SharedSet12 {
 public:
  Luid adapter() const override { return luid; }
  void* copy_list() const override { return list.Get(); }
  // The last fence value the GPU has reached, read without waiting. A caller compares it with the
  // values given to signal() to learn which copies are finished.
  std::uint64_t completed() override {
    return fence.object ? static_cast<ID3D12Fence*>(fence.object.get())->GetCompletedValue() : 0;
  }

  // Records one copy: the game's targets are moved to the states in to_copy, copied, then moved as
  // back says, so that the game finds them in the states it expects. The allocator index must be
  // below 4, and the GPU must have finished the work last recorded with that allocator, since
  // resetting it frees the memory of those commands.
  korvex::Result<void, std::string> record_copy(std::uint32_t allocator, std::span<const CopyBarrier> to_copy,
                                                std::span<const CopyBarrier> back, void* colour, void* depth,
                                                std::uint32_t buffer) override {
    HRESULT result = allocators[allocator]->Reset();
    // The allocator is reset first, then the list starts recording into it. The list must be
    // closed at this point; create_shared and the Close below leave it so.
    if (SUCCEEDED(result)) result = list->Reset(allocators[allocator].Get(), nullptr);
    if (FAILED(result)) return korvex::Err{hooks::windows_error(result)};
    const auto barriers = [&](std::span<const CopyBarrier> moves) {
      // An empty span means the targets are already in the right state, and no barrier call is
      // recorded.
      if (moves.empty()) return;
      // The elements start zeroed, so the Flags field, which the loop doesn't set, means an
      // ordinary barrier and not a split one.
      std::vector<D3D12_RESOURCE_BARRIER> out(moves.size());
      for (std::size_t i = 0; i < moves.size(); ++i) {
        out[i].Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        out[i].Transition.pResource = static_cast<ID3D12Resource*>(moves[i].resource);
        out[i].Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        out[i].Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(moves[i].before);
        out[i].Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(moves[i].after);
      }
      list->ResourceBarrier(static_cast<UINT>(out.size()), out.data());
    };
    barriers(to_copy);
    // CopyResource copies the whole resource without scaling or conversion, so the shared texture
    // must have the game target's size and a compatible format.
    list->CopyResource(static_cast<ID3D12Resource*>(colors[buffer].object.get()), static_cast<ID3D12Resource*>(colour));
    list->CopyResource(static_cast<ID3D12Resource*>(depths[buffer].object.get()), static_cast<ID3D12Resource*>(depth));
    barriers(back);
    // The recording calls above return nothing; mistakes in them are reported here. The list also
    // has to be closed before it can be submitted or reset.
    if (FAILED(result = list->Close())) return korvex::Err{hooks::windows_error(result)};
    return korvex::ok();
  }

  // Calls the runtime's own entry when the table has been patched. Going through the patched table
  // would enter the kit's replacement, which would treat the kit's copy as a submission by the
  // game.
  void submit(void* queue) override {
    using ExecuteFn = void(STDMETHODCALLTYPE*)(void*, UINT, ID3D12CommandList* const*);
    auto execute = reinterpret_cast<ExecuteFn>(hooks::previous_execute_command_lists.load());
    ID3D12CommandList* const lists[] = {list.Get()};
    if (execute) {
      execute(queue, 1, lists);
    } else {
      static_cast<ID3D12CommandQueue*>(queue)->ExecuteCommandLists(1, lists);
    }
  }

  // The GPU sets the fence to value once the work submitted earlier on this queue is done. It
  // therefore has to follow submit() on the same queue, with a larger value each time, or a reader
  // would take an unfinished copy for a finished one.
  korvex::Result<void, std::string> signal(void* queue, std::uint64_t value) override {
    const HRESULT result =
        static_cast<ID3D12CommandQueue*>(queue)->Signal(static_cast<ID3D12Fence*>(fence.object.get()), value);
    if (FAILED(result)) return korvex::Err{hooks::windows_error(result)};
    return korvex::ok();
  }

  std::array<d3d12::SharedObject, BUFFERS> colors, depths;
  d3d12::SharedObject fence;
  // One more than there are buffers, which is why record_copy takes the allocator and the buffer
  // as separate indexes.
  std::array<ComPtr<ID3D12CommandAllocator>, 4> allocators;
  ComPtr<ID3D12GraphicsCommandList> list;
  Luid luid;
};

class Direct3DGpu12 final : public Gpu12 {
 public:
  QueueKind queue_kind(void* queue) override {
    const D3D12_COMMAND_QUEUE_DESC desc = static_cast<ID3D12CommandQueue*>(queue)->GetDesc();
    return desc.Type == D3D12_COMMAND_LIST_TYPE_DIRECT ? QueueKind::Direct : QueueKind::Other;
  }

  // Makes everything on the device that owns the colour target, because a list can only copy
  // between resources of one device. On any failure the early return destroys the unfinished set
  // and releases what was made so far. The colour target is borrowed, not kept.
  korvex::Result<std::unique_ptr<SharedSet12>, std::string> create_shared(void* colour, std::uint32_t width,
                                                                          std::uint32_t height, std::uint32_t format,
                                                                          const std::string& name) override {
    ComPtr<ID3D12Device> device;
    HRESULT result = static_cast<ID3D12Resource*>(colour)->GetDevice(IID_PPV_ARGS(&device));
    if (FAILED(result)) return korvex::Err{hooks::windows_error(result)};
    auto set = std::make_unique<Direct3DSet12>();
    const std::array<float, 4> clear{0, 0, 0, 0};
    // The index goes into the names, so each buffer's two textures can be opened separately by
    // whoever knows the base name.
    for (std::uint32_t i = 0; i < BUFFERS; ++i) {
      auto made =
          d3d12::create_shared_texture(device.Get(), width, height, format, clear, d3d12::layer_color_name(name, i));
      if (!made) return korvex::Err{made.error().text()};
      set->colors[i] = std::move(*made);
      made = d3d12::create_shared_texture(device.Get(), width, height, DEPTH_FORMAT, clear,
                                          d3d12::layer_depth_name(name, i));
      if (!made) return korvex::Err{made.error().text()};
      set->depths[i] = std::move(*made);
    }
    auto fence = d3d12::create_shared_fence(device.Get(), d3d12::layer_fence_name(name));
    if (!fence) return korvex::Err{fence.error().text()};
    set->fence = std::move(*fence);
    for (auto& allocator : set->allocators) {
      result = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
      // A call that reports success but yields no object is turned into E_FAIL, so the error text
      // doesn't describe a success code.
      if (FAILED(result) || !allocator) return korvex::Err{hooks::windows_error(FAILED(result) ? result : E_FAIL)};
    }
    result = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, set->allocators[0].Get(), nullptr,
                                       IID_PPV_ARGS(&set->list));
    if (FAILED(result) || !set->list) return korvex::Err{hooks::windows_error(FAILED(result) ? result : E_FAIL)};
    // A new list is open for recording. record_copy begins with Reset, which fails on an open
    // list, so this one is closed at once.
    set->list->Close();
    const d3d12::Luid luid = d3d12::adapter_luid(device.Get());
    set->luid = {luid.low, luid.high};
    return std::unique_ptr<SharedSet12>(std::move(set));
  }

  // Gives back one reference; null is ignored.
  void release(void* object) override {
    if (object) static_cast<IUnknown*>(object)->Release();
  }
};

}  // namespace

// One object without state serves all callers, built on the first call.
Gpu12& direct3d_gpu12() {
  static Direct3DGpu12 gpu;
  return gpu;
}

}  // namespace korvex_unreal::capture
