// The presentation hooks: the registry of hooked functions (two slots per
// method), the trampolines the detours call (stored before a hook is turned
// on, read without a lock), and the four detours, guarded per thread against
// re-entry. Nothing the kit does at Present reaches the game's call: the
// detours always call the runtime's function with the game's arguments and
// return its result.
#include "korvex/unreal/capture/present.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/capture11.hpp"
#include "korvex/unreal/hooking/inline_hook.hpp"
#include "korvex/unreal/hooking/log_line.hpp"
#include "module_name.hpp"
#include "texts.hpp"

namespace korvex_unreal::present {
namespace {

namespace texts = capture::texts;

using PresentFunction = std::int32_t (*)(void*, std::uint32_t, std::uint32_t);
using Present1Function = std::int32_t (*)(void*, std::uint32_t, std::uint32_t, const void*);
using QueryInterface = std::int32_t (*)(void*, const void*, void**);
using Release = std::uint32_t (*)(void*);

// A hook that has been turned on. hook_method adds an entry after enable_hook succeeds, and counts
// the entries of a method to pick the next slot.
struct Hooked {
  Method method;
  // 0 or 1, counted separately for each method. The trampoline's index is the slot for Present and
  // 2 + slot for Present1.
  int slot;
  void* target;
};

// Held for the whole of hook_method, so that two callers can't pick the same slot or hook the same
// target twice. The detours don't take it, so a thread that presents never waits for an install.
std::mutex registry_lock;
std::vector<Hooked>& registry() {
  static auto* hooked = new std::vector<Hooked>;  // lives for the process, like the hooks
  return *hooked;
}

// Present slot 0, Present slot 1, Present1 slot 0, Present1 slot 1.
std::array<std::atomic<void*>, 4> trampolines{};

// True while this thread is inside a detour. If the runtime's Present calls another hooked
// function, the nested call goes straight to its trampoline and before_present runs once for the
// outermost call. Another thread that presents at the same time has its own flag.
thread_local bool in_present = false;

// A hooked function jumps here without saying which hook it came from, so the index is built into
// the function: each instantiation has its own address and its own trampoline.
template <int Index>
std::int32_t present_detour(void* chain, std::uint32_t interval, std::uint32_t flags) {
  // Acquire pairs with the release store in hook_method, which happens before the hook is enabled,
  // so the pointer is set by the time a detour can run.
  const auto original = reinterpret_cast<PresentFunction>(trampolines[Index].load(std::memory_order_acquire));
  if (in_present) return original(chain, interval, flags);
  in_present = true;
  before_present();
  const std::int32_t result = original(chain, interval, flags);
  // Cleared only after the runtime's function has returned, because nested calls come from inside
  // it. Clearing it earlier would let them run before_present again.
  in_present = false;
  return result;
}

// The same steps as present_detour, with the extra parameters pointer passed through unread. Both
// families share in_present, so a Present that calls Present1 inside the runtime counts as one
// presentation.
template <int Index>
std::int32_t present1_detour(void* chain, std::uint32_t interval, std::uint32_t flags, const void* parameters) {
  const auto original = reinterpret_cast<Present1Function>(trampolines[Index].load(std::memory_order_acquire));
  if (in_present) return original(chain, interval, flags, parameters);
  in_present = true;
  before_present();
  const std::int32_t result = original(chain, interval, flags, parameters);
  in_present = false;
  return result;
}

// The indexes here must agree with the one hook_method stores the trampoline under. For Present1
// in slot 1, hook_method stores at 2 + 1 = 3 and this returns present1_detour<3>. A mismatch would
// make a detour call another function's trampoline, or a null one.
void* detour_of(Method method, int slot) {
  if (method == Method::Present) {
    return slot == 0 ? reinterpret_cast<void*>(&present_detour<0>) : reinterpret_cast<void*>(&present_detour<1>);
  }
  return slot == 0 ? reinterpret_cast<void*>(&present1_detour<2>) : reinterpret_cast<void*>(&present1_detour<3>);
}

std::string_view label(Method method) { return method == Method::Present ? "Present" : "Present1"; }

// IID_IDXGISwapChain1 {790a45f7-0d42-4876-983a-0a55cfe6f4aa}, laid out as a GUID.
struct Guid {
  // 4 + 2 + 2 + 8 = 16 bytes with no padding, so its address can be passed where QueryInterface
  // expects an interface identifier.
  std::uint32_t a;
  std::uint16_t b, c;
  std::uint8_t d[8];
};
constexpr Guid SWAP_CHAIN1{0x790a45f7, 0x0d42, 0x4876, {0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa}};

}  // namespace

// Both sides are told about each presentation, whichever API the chain belongs to. As this is
// noexcept, an exception that escaped either call would end the process instead of unwinding
// through the game's Present.
void before_present() noexcept {
  capture::on_present();
  capture11::on_present();
}

// Hooks the function at target unless this method already has it, in which case it logs that and
// succeeds, so repeated installs do no harm. A new target takes the next free slot of its method;
// failures come back as text, including exceptions derived from std::exception.
korvex::Result<void, std::string> hook_method(Method method, void* target, std::string_view api) {
  try {
    std::lock_guard guard(registry_lock);
    int count = 0;
    for (const Hooked& hooked : registry()) {
      // Entries of the other method don't use up this one's slots.
      if (hooked.method != method) continue;
      if (hooked.target == target) {
        log_line(texts::already_hooked(label(method), api));
        return korvex::ok();
      }
      ++count;
    }
    // Only two detours are compiled per method, so a third distinct target has no function to jump
    // to. With entries in slots 0 and 1, count is 2 and the call is refused before anything is
    // hooked.
    if (count >= 2) return korvex::Err{texts::third_to_hook(label(method))};
    const int slot = count;
    auto trampoline = hooking::create_hook(target, detour_of(method, slot));
    if (!trampoline)
      return korvex::Err{texts::cant_create_hook(label(method), hooking::status_name(trampoline.error()))};
    // This must come before enable_hook: once the hook is on, another thread can enter the detour
    // at once, and it would call a null pointer if the trampoline weren't there yet.
    trampolines[(method == Method::Present ? 0 : 2) + slot].store(*trampoline, std::memory_order_release);
    if (const auto status = hooking::enable_hook(target); status != hooking::HookStatus::Ok) {
      return korvex::Err{texts::cant_enable_hook(label(method), hooking::status_name(status))};
    }
    // Registered last, so a target whose hook couldn't be turned on isn't reported as already
    // hooked later.
    registry().push_back({method, slot, target});
    log_line(texts::hooked_in_code(label(method), api, target, module_file_name(target)));
    return korvex::ok();
  } catch (const std::exception& error) {
    return korvex::Err{std::string(error.what())};
  }
}

// Hooks Present from the chain's method table, then Present1 if the chain has it. swap_chain must
// be a live object; it is used during the call and not kept.
korvex::Result<void, std::string> hook_presentation(void* swap_chain, std::string_view api) {
  // A COM object begins with a pointer to its method table, so the functions' addresses can be
  // read without the interface's headers.
  void** table = *static_cast<void***>(swap_chain);
  if (auto hooked = hook_method(Method::Present, table[PRESENT_SLOT], api); !hooked) return hooked;
  void* chain1 = nullptr;
  const auto query = reinterpret_cast<QueryInterface>(table[0]);
  // Table entry 0 is QueryInterface. A chain that doesn't know IDXGISwapChain1 has no Present1
  // entry to read, so hooking Present alone counts as success.
  if (query(swap_chain, &SWAP_CHAIN1, &chain1) < 0 || !chain1) return korvex::ok();
  // The query was only a test, but it added a reference. Entry 2 is Release, and calling it here
  // keeps the chain's count as it was.
  reinterpret_cast<Release>((*static_cast<void***>(chain1))[2])(chain1);
  return hook_method(Method::Present1, table[PRESENT1_SLOT], api);
}

}  // namespace korvex_unreal::present
