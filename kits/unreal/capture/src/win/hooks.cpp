// The Direct3D 12 hooks: the replaced methods of the device, queue and command
// list tables (each calls the runtime's entry with the game's arguments and
// returns its result; the kit's work around it catches everything), and the
// one-time install from dummy objects the kit makes and releases again.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#include <windows.h>
#include <d3d12.h>
#include <dxgi1_4.h>
#include <wrl/client.h>

#include <optional>
#include <span>

#include "hooks.hpp"
#include "korvex/base/system.hpp"
#include "korvex/platform/system/system_library.hpp"
#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/present.hpp"
#include "korvex/unreal/hooking/log_line.hpp"
#include "korvex/unreal/hooking/vtable.hpp"
#include "texts.hpp"

namespace korvex_unreal::hooks {

using Microsoft::WRL::ComPtr;
namespace capture = korvex_unreal::capture;

// The runtime's ExecuteCommandLists, or null until install_d3d12 patches the queue's table. It is
// visible outside this file because the copy's submit() calls it to get past the replacement
// below.
std::atomic<void*> previous_execute_command_lists{nullptr};

// HRESULT failures are negative as a long. The cast keeps the bits, so -2147467259 becomes
// 0x80004005.
std::string windows_error(long hresult) {
  return korvex_base::system::hresult_text(static_cast<std::uint32_t>(hresult));
}

// Keeps the kit's module loaded until the process ends, whatever FreeLibrary calls follow. The
// patched tables point into its code, and unloading it would leave the game calling addresses that
// are gone.
void pin_kit_module() {
  HMODULE module = nullptr;
  // With the FROM_ADDRESS flag the second argument is an address inside the module rather than a
  // name, so this works under whatever file name the kit was loaded.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&pin_kit_module), &module);
}

namespace {

// Interfaces newer than the cross compiler's headers, by their identifiers.
constexpr GUID IID_DEVICE4{0xe865df17, 0xa9ee, 0x46f9, {0xa4, 0x63, 0x30, 0x98, 0x31, 0x5a, 0xa2, 0xe5}};
constexpr GUID IID_DEVICE8{0x9218e6bb, 0xf944, 0x4f7e, {0xa7, 0x5c, 0xb1, 0xb2, 0xc7, 0xb7, 0x01, 0xf3}};
constexpr GUID IID_DEVICE10{0x517f8718, 0xaa66, 0x49f9, {0xb0, 0x2b, 0xa7, 0xab, 0x89, 0xc0, 0x60, 0x31}};
constexpr GUID IID_LIST7{0xdd171223, 0x8b61, 0x4769, {0x90, 0xe3, 0x16, 0x0c, 0xcd, 0xe4, 0xe2, 0xc1}};

// The runtime's entries that the replacements forward to, one for each patched table slot. They
// are filled when that slot is patched, and stay null for methods the installed runtime doesn't
// have.
std::atomic<void*> previous_committed{nullptr}, previous_placed{nullptr}, previous_committed1{nullptr},
    previous_committed2{nullptr}, previous_placed1{nullptr}, previous_committed3{nullptr}, previous_placed2{nullptr},
    previous_barrier{nullptr}, previous_reset{nullptr}, previous_enhanced{nullptr};

// Relaxed order is enough for the value itself: it is the address of the runtime's code, and no
// other data of the kit is published through it.
template <class F>
F saved(const std::atomic<void*>& entry) {
  return reinterpret_cast<F>(entry.load(std::memory_order_relaxed));
}

// After the game's creation: a 2D texture it asked for and got, while creations are watched.
void after_resource_creation(HRESULT result, REFIID riid, void** object, const D3D12_RESOURCE_DESC* desc,
                             std::uint32_t state, bool layout) noexcept {
  // A creation call with a null object pointer only asks whether the arguments are valid and
  // succeeds without making anything, so success alone doesn't mean there is a resource. desc is
  // the game's own and is read after these checks.
  if (FAILED(result) || !object || !*object || !desc || !capture::watching_creations()) return;
  if (desc->Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D) return;
  // The function is noexcept and runs inside the game's call, so whatever is thrown here has to
  // stop here; the game still gets its resource.
  try {
    void* resource = nullptr;
    // The game may have asked for another interface, so the pointer is turned into ID3D12Resource
    // by a query instead of a cast. The query adds a reference that this function doesn't drop; it
    // goes on with the pointer to on_target_created.
    if (FAILED(static_cast<IUnknown*>(*object)->QueryInterface(__uuidof(ID3D12Resource), &resource)) || !resource) {
      return;
    }
    (void)riid;
    // True for one slice, one mip level and one sample. The game's request is tested as written,
    // so MipLevels of 0, which asks for a full chain, doesn't count as single.
    const bool single = desc->DepthOrArraySize == 1 && desc->MipLevels == 1 && desc->SampleDesc.Count == 1;
    capture::on_target_created({resource, desc->Width, desc->Height, static_cast<std::uint32_t>(desc->Format),
                                static_cast<std::uint32_t>(desc->Flags), single, state, layout});
  } catch (...) {
  }
}

using CommittedFn = HRESULT(STDMETHODCALLTYPE*)(void*, const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS,
                                                const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                const D3D12_CLEAR_VALUE*, REFIID, void**);
// The pattern of the creation replacements: the runtime is called first with the arguments
// untouched, then the outcome is looked at, and the runtime's result is returned whatever the kit
// did with it.
HRESULT STDMETHODCALLTYPE committed(void* self, const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                    const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                    const D3D12_CLEAR_VALUE* clear, REFIID riid, void** object) {
  const HRESULT result = saved<CommittedFn>(previous_committed)(self, heap, flags, desc, state, clear, riid, object);
  // The state given at creation is where tracking starts; later barriers tell how it changes. The
  // last argument says that this is a real state and not a barrier layout.
  after_resource_creation(result, riid, object, desc, state, false);
  return result;
}

using PlacedFn = HRESULT(STDMETHODCALLTYPE*)(void*, void*, UINT64, const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                             const D3D12_CLEAR_VALUE*, REFIID, void**);
// The heap and offset only pass through: where a resource's memory lies makes no difference to
// following it.
HRESULT STDMETHODCALLTYPE placed(void* self, void* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                                 D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                 void** object) {
  const HRESULT result = saved<PlacedFn>(previous_placed)(self, heap, offset, desc, state, clear, riid, object);
  after_resource_creation(result, riid, object, desc, state, false);
  return result;
}

// CreateCommittedResource1 and 2 (a protected session before the interface id);
// the description of version 2 (D3D12_RESOURCE_DESC1) begins as D3D12_RESOURCE_DESC.
using Committed1Fn = HRESULT(STDMETHODCALLTYPE*)(void*, const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS,
                                                 const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                 const D3D12_CLEAR_VALUE*, void*, REFIID, void**);
// Versions 1 and 2 take the same arguments here, so one body serves both. The template argument is
// the address of the saved entry, which gives each version its own function that calls its own
// original.
template <std::atomic<void*>* Previous>
HRESULT STDMETHODCALLTYPE committed1(void* self, const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                     const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                     const D3D12_CLEAR_VALUE* clear, void* session, REFIID riid, void** object) {
  const HRESULT result = saved<Committed1Fn>(*Previous)(self, heap, flags, desc, state, clear, session, riid, object);
  after_resource_creation(result, riid, object, desc, state, false);
  return result;
}

// Takes the same arguments as CreatePlacedResource apart from the newer description, so PlacedFn
// fits. That description also begins with the fields of the older one, and the kit reads no
// further.
HRESULT STDMETHODCALLTYPE placed1(void* self, void* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                                  D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                  void** object) {
  const HRESULT result = saved<PlacedFn>(previous_placed1)(self, heap, offset, desc, state, clear, riid, object);
  after_resource_creation(result, riid, object, desc, state, false);
  return result;
}

// CreateCommittedResource3 and CreatePlacedResource2: an initial barrier layout
// and castable formats instead of an initial state.
using Committed3Fn = HRESULT(STDMETHODCALLTYPE*)(void*, const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS,
                                                 const D3D12_RESOURCE_DESC*, UINT32, const D3D12_CLEAR_VALUE*, void*,
                                                 UINT32, const DXGI_FORMAT*, REFIID, void**);
// The layout is taken as a plain 32-bit number, the size of the enumeration it stands in for, and
// is passed on unchanged.
HRESULT STDMETHODCALLTYPE committed3(void* self, const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                     const D3D12_RESOURCE_DESC* desc, UINT32 layout, const D3D12_CLEAR_VALUE* clear,
                                     void* session, UINT32 castable_count, const DXGI_FORMAT* castable, REFIID riid,
                                     void** object) {
  const HRESULT result = saved<Committed3Fn>(previous_committed3)(self, heap, flags, desc, layout, clear, session,
                                                                  castable_count, castable, riid, object);
  // There is no initial state to report, so 0 fills its place, and the last argument tells the
  // capture that the resource was made with a barrier layout.
  after_resource_creation(result, riid, object, desc, 0, true);
  return result;
}

using Placed2Fn = HRESULT(STDMETHODCALLTYPE*)(void*, void*, UINT64, const D3D12_RESOURCE_DESC*, UINT32,
                                              const D3D12_CLEAR_VALUE*, UINT32, const DXGI_FORMAT*, REFIID, void**);
// Differs from committed3 in taking a heap and an offset, and in having no protected session. The
// order of the arguments must match the runtime's exactly, as the call goes through a bare
// function pointer.
HRESULT STDMETHODCALLTYPE placed2(void* self, void* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc, UINT32 layout,
                                  const D3D12_CLEAR_VALUE* clear, UINT32 castable_count, const DXGI_FORMAT* castable,
                                  REFIID riid, void** object) {
  const HRESULT result = saved<Placed2Fn>(previous_placed2)(self, heap, offset, desc, layout, clear, castable_count,
                                                            castable, riid, object);
  after_resource_creation(result, riid, object, desc, 0, true);
  return result;
}

using ExecuteFn = void(STDMETHODCALLTYPE*)(void*, UINT, ID3D12CommandList* const*);
// With no target known, the game's call goes straight through. Otherwise the call is wrapped in an
// object and the capture decides when to run it, which lets it look at the lists before and add
// its copy after.
void STDMETHODCALLTYPE execute_command_lists(void* queue, UINT count, ID3D12CommandList* const* lists) {
  const auto original = saved<ExecuteFn>(previous_execute_command_lists);
  if (count == 0 || !lists || !capture::target_known()) {
    original(queue, count, lists);
    return;
  }
  // Carries the game's arguments for the delayed call. on_execute_command_lists has to call
  // submit() exactly once: without it the game's work is lost, and twice would run it twice. The
  // object and the array it points to are valid only during this call, so neither may be kept.
  struct Game final : capture::Submission {
    ExecuteFn original;
    void* queue;
    UINT count;
    ID3D12CommandList* const* lists;
    void submit() override { original(queue, count, lists); }
  } game;
  game.original = original;
  game.queue = queue;
  game.count = count;
  game.lists = lists;
  // The lists are passed as plain pointers, because the capture identifies them by address. The
  // array is viewed in place, not copied.
  capture::on_execute_command_lists(queue, std::span<void* const>(reinterpret_cast<void* const*>(lists), count), game);
}

using BarrierFn = void(STDMETHODCALLTYPE*)(void*, UINT, const D3D12_RESOURCE_BARRIER*);
// The capture reads the barriers first, then the runtime records them. Nothing in the array is
// changed, so the game's list holds what the game asked for.
void STDMETHODCALLTYPE resource_barrier(void* list, UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
  // The cast below reads the runtime's structures as the kit's own type. If their sizes differed,
  // every element after the first would be read from the wrong place, so the build stops instead.
  static_assert(sizeof(D3D12_RESOURCE_BARRIER) == sizeof(capture::ResourceBarrier));
  if (count != 0 && barriers && capture::target_known()) {
    capture::on_resource_barrier(list, std::span(reinterpret_cast<const capture::ResourceBarrier*>(barriers), count));
  }
  saved<BarrierFn>(previous_barrier)(list, count, barriers);
}

using ResetFn = HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*);
// The capture is told before the runtime discards the list's commands, so that what it noted about
// this recording isn't carried over into the next one.
HRESULT STDMETHODCALLTYPE reset_list(void* list, void* allocator, void* state) {
  if (capture::target_known()) capture::on_list_reset(list);
  return saved<ResetFn>(previous_reset)(list, allocator, state);
}

using EnhancedFn = void(STDMETHODCALLTYPE*)(void*, UINT32, const void*);
// Enhanced barriers come in groups, which are read through the kit's own BarrierGroup since the
// type is newer than these headers. Its layout must match the runtime's.
void STDMETHODCALLTYPE enhanced_barrier(void* list, UINT32 count, const void* groups) {
  if (count != 0 && groups && capture::target_known()) {
    capture::on_enhanced_barrier(list, std::span(static_cast<const capture::BarrierGroup*>(groups), count));
  }
  saved<EnhancedFn>(previous_enhanced)(list, count, groups);
}

// The table belongs to the implementing class, not to the object. That is why patching it through
// a dummy reaches the game's objects of the same class, and why the patches outlast the dummy.
void** table_of(void* object) { return *static_cast<void***>(object); }

template <class T>
bool answers(IUnknown* object, const GUID& iid) {
  // Asks whether the object has an interface and gives the reference straight back. Table slots of
  // a newer interface exist only if the answer is yes; on an older runtime, reading them would run
  // past the end of the table.
  void* other = nullptr;
  if (FAILED(object->QueryInterface(iid, &other)) || !other) return false;
  static_cast<IUnknown*>(other)->Release();
  return true;
}

// The dummy window and swap chain whose Present is hooked; the failure's text or nothing.
std::optional<std::string> hook_present_through_dummy(ID3D12CommandQueue* queue) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"KorvexKitDummyWindow";
  // The result isn't checked: if the class is already registered this fails harmlessly, and a real
  // problem shows up in CreateWindowExW.
  RegisterClassW(&window_class);
  // Created without the visible style, so nothing appears on the screen.
  HWND window =
      CreateWindowExW(0, L"KorvexKitDummyWindow", L"Korvex kit", 0, 0, 0, 64, 64, nullptr, nullptr, instance, nullptr);
  if (!window) return "CreateWindowExW: " + windows_error(HRESULT_FROM_WIN32(GetLastError()));
  std::optional<std::string> failure;
  ComPtr<IDXGIFactory2> factory;
  // The runtime libraries are the game's: found through the system folder, never imported by the kit.
  const auto create_factory =
      korvex_platform::system_function<HRESULT WINAPI(UINT, REFIID, void**)>(L"dxgi.dll", "CreateDXGIFactory2");
  // E_FAIL here only keeps result defined when the function wasn't found; the text then comes from
  // the lookup's own error.
  HRESULT result = create_factory ? (*create_factory)(0, IID_PPV_ARGS(&factory)) : E_FAIL;
  if (!create_factory) {
    failure = create_factory.error().text();
  } else if (FAILED(result)) {
    failure = windows_error(result);
  } else {
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = 64;
    desc.Height = 64;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // A flip-model swap chain needs at least two buffers and a single sample per pixel, or its
    // creation fails.
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    // Declared inside this branch so that the swap chain is released at its end, before the window
    // it presents to is destroyed.
    ComPtr<IDXGISwapChain1> chain1;
    result = factory->CreateSwapChainForHwnd(queue, window, &desc, nullptr, nullptr, &chain1);
    ComPtr<IDXGISwapChain> chain;
    if (FAILED(result) || !chain1) {
      failure = "CreateSwapChainForHwnd: " + windows_error(FAILED(result) ? result : E_FAIL);
    } else if (FAILED(result = chain1.As(&chain))) {
      failure = windows_error(result);
    } else if (auto hooked = present::hook_presentation(chain.Get(), "D3D12"); !hooked) {
      // hook_presentation hooks code and not this object, so the hook remains when the dummy chain
      // is gone.
      failure = hooked.error();
    }
  }
  // Failures after the window's creation are kept in failure instead of being returned on the
  // spot, so that each of those paths comes through here.
  DestroyWindow(window);
  return failure;
}

}  // namespace

// Makes a device, a queue and a list in turn, and patches the table of each. An error from one of
// these steps ends the install, while the patches made before it stay and keep forwarding. The
// dummies are released on return by their ComPtrs.
korvex::Result<void, std::string> install_d3d12() {
  // First, so that no table points into the kit before its module is pinned.
  pin_kit_module();
  const auto create_device =
      korvex_platform::system_function<HRESULT WINAPI(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**)>(
          L"d3d12.dll", "D3D12CreateDevice");
  if (!create_device) return korvex::Err{"D3D12CreateDevice: " + create_device.error().text()};
  ComPtr<ID3D12Device> device;
  // The null adapter means the default one, and the lowest feature level Direct3D 12 accepts lets
  // this work on the widest range of GPUs.
  HRESULT result = (*create_device)(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
  if (FAILED(result)) return korvex::Err{"D3D12CreateDevice: " + windows_error(result)};
  if (!device) return korvex::Err{std::string("no D3D12 device")};
  void** device_table = table_of(device.Get());
  using hooking::patch_vtable_entry;
  // The number is the method's place in the table, with inherited methods first: IUnknown has 0 to
  // 2, ID3D12Object 3 to 6, and ID3D12Device's own begin at 7. A wrong number would send some
  // other method's calls here with the wrong arguments.
  patch_vtable_entry(device_table, 27, reinterpret_cast<void*>(&committed), previous_committed,
                     "CreateCommittedResource");
  patch_vtable_entry(device_table, 29, reinterpret_cast<void*>(&placed), previous_placed, "CreatePlacedResource");
  // Later device interfaces extend the same table, so each group of slots is patched only after
  // the device confirms the interface that brings it.
  if (answers<void>(device.Get(), IID_DEVICE4)) {
    patch_vtable_entry(device_table, 53, reinterpret_cast<void*>(&committed1<&previous_committed1>),
                       previous_committed1, "CreateCommittedResource1");
  }
  // This interface brings both methods, so one question covers slots 69 and 70. The template
  // argument and the saved entry must name the same variable, or the replacement would call the
  // wrong original.
  if (answers<void>(device.Get(), IID_DEVICE8)) {
    patch_vtable_entry(device_table, 69, reinterpret_cast<void*>(&committed1<&previous_committed2>),
                       previous_committed2, "CreateCommittedResource2");
    patch_vtable_entry(device_table, 70, reinterpret_cast<void*>(&placed1), previous_placed1, "CreatePlacedResource1");
  }
  if (answers<void>(device.Get(), IID_DEVICE10)) {
    patch_vtable_entry(device_table, 76, reinterpret_cast<void*>(&committed3), previous_committed3,
                       "CreateCommittedResource3");
    patch_vtable_entry(device_table, 77, reinterpret_cast<void*>(&placed2), previous_placed2, "CreatePlacedResource2");
  }

  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  // Direct, because the dummy swap chain made on this queue later requires it. The fields left at
  // zero ask for normal priority and no flags.
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  ComPtr<ID3D12CommandQueue> queue;
  if (FAILED(result = device->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&queue)))) {
    return korvex::Err{"CreateCommandQueue: " + windows_error(result)};
  }
  // Done before the dummy swap chain is created. From here on previous_execute_command_lists is
  // what the kit's own copies are submitted through.
  patch_vtable_entry(table_of(queue.Get()), 10, reinterpret_cast<void*>(&execute_command_lists),
                     previous_execute_command_lists, "ExecuteCommandLists");

  ComPtr<ID3D12CommandAllocator> allocator;
  if (FAILED(result = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)))) {
    return korvex::Err{"CreateCommandAllocator: " + windows_error(result)};
  }
  ComPtr<ID3D12GraphicsCommandList> list;
  if (FAILED(result = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                                IID_PPV_ARGS(&list)))) {
    return korvex::Err{"CreateCommandList: " + windows_error(result)};
  }
  // Lists are created open. Nothing will be recorded on this one, as it is there for its table.
  list->Close();
  void** list_table = table_of(list.Get());
  patch_vtable_entry(list_table, 26, reinterpret_cast<void*>(&resource_barrier), previous_barrier, "ResourceBarrier");
  patch_vtable_entry(list_table, 10, reinterpret_cast<void*>(&reset_list), previous_reset, "CommandList::Reset");
  // Slot 80 exists only in tables of lists that have this interface. Without it the game can't
  // record enhanced barriers, so there is nothing to watch.
  if (answers<void>(list.Get(), IID_LIST7)) {
    patch_vtable_entry(list_table, 80, reinterpret_cast<void*>(&enhanced_barrier), previous_enhanced,
                       "Barrier (enhanced)");
  }
  // A missing Present hook is logged and the install still succeeds, because the copies that
  // follow ExecuteCommandLists work without it.
  if (const auto failure = hook_present_through_dummy(queue.Get()))
    log_line(capture::texts::no_present_hook12(*failure));
  return korvex::ok();
}

}  // namespace korvex_unreal::hooks
