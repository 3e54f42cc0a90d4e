// Inline hooks on real functions of the sample library: the detour runs in
// place of the target, the trampoline runs the target as it was, and what
// can't be hooked is refused with its status, the target left untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "korvex/unreal/hooking/inline_hook.hpp"
#include "samples.hpp"

namespace korvex_unreal::hooking {
namespace {

using Plain = int (*)();

// Calls through a pointer the compiler can't see through.
int call(Plain function) {
  // The volatile read forces a real call to the function's first byte; an inlined or folded call
  // would never meet the hook's jump.
  volatile Plain through = function;
  return through();
}

// Shared by all Detour instantiations, so a test compares the count before and after a call, not
// its absolute value.
std::atomic<int> detour_calls{0};
// run() takes no argument that could tell it which function was hooked, so each Slot gets a
// trampoline pointer of its own.
template <int Slot>
struct Detour {
  static inline std::atomic<Plain> trampoline{nullptr};
  static int run() {
    detour_calls.fetch_add(1);
    return trampoline.load()() + 100;
  }
};

// plain_result is what the target returns unhooked, and also what its trampoline must return.
struct HookedCase {
  const char* what;
  Plain target;
  Plain detour;
  std::atomic<Plain>* trampoline;
  int plain_result;
};

TEST(InlineHook, HookedFunctionsRunTheirDetourAndTheirOwnCode) {
  const std::vector<HookedCase> cases = {
      {"RIP-relative load", korvex_sample_rip_load, Detour<0>::run, &Detour<0>::trampoline, 7},
      {"conditional jump taken", korvex_sample_taken, Detour<1>::run, &Detour<1>::trampoline, 2},
      {"conditional jump not taken", korvex_sample_not_taken, Detour<2>::run, &Detour<2>::trampoline, 1},
      {"call first", korvex_sample_call, Detour<3>::run, &Detour<3>::trampoline, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(call(c.target), c.plain_result);
    auto trampoline = create_hook(reinterpret_cast<void*>(c.target), reinterpret_cast<void*>(c.detour));
    ASSERT_TRUE(trampoline.has_value()) << status_name(trampoline.error());
    // Stored before the hook is enabled: from then on the detour calls through this pointer, which
    // starts out null.
    c.trampoline->store(reinterpret_cast<Plain>(*trampoline));
    EXPECT_EQ(call(c.target), c.plain_result) << "created, not yet enabled";
    ASSERT_EQ(enable_hook(reinterpret_cast<void*>(c.target)), HookStatus::Ok);
    const int before = detour_calls.load();
    // The extra 100 shows that the detour ran, and the rest that the target's own code ran beneath
    // it: 7 becomes 107 for the load.
    EXPECT_EQ(call(c.target), c.plain_result + 100);
    EXPECT_EQ(detour_calls.load(), before + 1);
    EXPECT_EQ(call(c.trampoline->load()), c.plain_result);
    EXPECT_EQ(enable_hook(reinterpret_cast<void*>(c.target)), HookStatus::Enabled);
    EXPECT_EQ(create_hook(reinterpret_cast<void*>(c.target), reinterpret_cast<void*>(c.detour)).error(),
              HookStatus::AlreadyCreated);
  }
  // The first case's hook is still enabled, so the result is 9 + 100. A displacement copied
  // without rewriting would read some other address.
  korvex_sample_value = 9;
  EXPECT_EQ(call(korvex_sample_rip_load), 109) << "the moved load still reads the variable";
}

TEST(InlineHook, RefusedFunctionsAreLeftAlone) {
  // The first returns after 3 bytes, before enough are covered; the second starts with a branch
  // that has no long form; in the third, jne goes back to offset 1, inside the bytes to be moved.
  const std::vector<std::pair<const char*, Plain>> cases = {
      {"too short", korvex_sample_short},
      {"jrcxz first", korvex_sample_jrcxz},
      {"branch back into the moved bytes", korvex_sample_back_branch},
  };
  for (const auto& [what, target] : cases) {
    SCOPED_TRACE(what);
    std::uint8_t before[8];
    std::memcpy(before, reinterpret_cast<const void*>(target), sizeof before);
    const auto hooked = create_hook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(Detour<9>::run));
    ASSERT_FALSE(hooked.has_value());
    EXPECT_EQ(hooked.error(), HookStatus::UnsupportedFunction);
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(target), sizeof before), 0);
    // A refused create registers nothing, so there is no hook to enable.
    EXPECT_EQ(enable_hook(reinterpret_cast<void*>(target)), HookStatus::NotCreated);
  }
  EXPECT_EQ(call(korvex_sample_short), 0);
}

using Sum = int (*)(int, int);
std::atomic<Sum> sum_trampoline{nullptr};
int sum_detour(int a, int b) { return sum_trampoline.load()(a, b) * 2; }

// The detour passes both arguments on and doubles the sum: 20 + 1 gives 21 through the trampoline
// and 42 through the hooked function.
TEST(InlineHook, CompiledFunctionWithArgumentsKeepsThem) {
  auto trampoline = create_hook(reinterpret_cast<void*>(&samples::sum_of), reinterpret_cast<void*>(&sum_detour));
  ASSERT_TRUE(trampoline.has_value()) << status_name(trampoline.error());
  sum_trampoline.store(reinterpret_cast<Sum>(*trampoline));
  ASSERT_EQ(enable_hook(reinterpret_cast<void*>(&samples::sum_of)), HookStatus::Ok);
  volatile Sum through = &samples::sum_of;
  EXPECT_EQ(through(20, 1), 42);
  EXPECT_EQ(sum_trampoline.load()(20, 1), 21);
}

}  // namespace
}  // namespace korvex_unreal::hooking
