// What the kit's hooks add to the game's calls. Printed beside references
// measured in the same run:
//   - a call through a patched method-table entry, and through an inline-hooked
//     function, while no target is known, beside the same call unpatched;
//   - planning the trampolines of four prologues (decoding and relocating
//     their first instructions), beside copying their bytes into new buffers;
//   - one ResourceBarrier of 16 barriers with targets known (none of them a
//     target, and two of them targets followed by the list's submission),
//     beside copying the 16 barrier records.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "korvex/testing/timing.hpp"
#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/hooking/inline_hook.hpp"
#include "korvex/unreal/hooking/pages.hpp"
#include "korvex/unreal/hooking/vtable.hpp"
#include "samples.hpp"

namespace {

using namespace korvex_unreal;
using capture::ResourceBarrier;

// Calls per timed run; print divides by it, so a run's loop and its divisor must use the same
// count.
constexpr int CALLS = 1'000'000;

using BarrierMethod = void (*)(void*, std::uint32_t, const ResourceBarrier*);
// Timed work ends in an atomic addition here, so that the compiler can't drop it as having no
// effect.
std::atomic<std::uint64_t> sink{0};

// Stands in for the runtime's method. It is kept out of line so that a call costs a real call; one
// barrier with a valid pointer adds 2 to the sink.
[[gnu::noinline]] void runtime_barrier(void*, std::uint32_t count, const ResourceBarrier* barriers) {
  sink.fetch_add(count + (barriers ? 1 : 0), std::memory_order_relaxed);
}

std::atomic<void*> previous_barrier{nullptr};
// While no target is known, the added cost is the look at two atomics plus one more indirect call.
// The call goes on to the saved entry in either case.
void barrier_replacement(void* list, std::uint32_t count, const ResourceBarrier* barriers) {
  if (count != 0 && barriers && capture::target_known()) capture::on_resource_barrier(list, std::span(barriers, count));
  reinterpret_cast<BarrierMethod>(previous_barrier.load(std::memory_order_relaxed))(list, count, barriers);
}

using PresentFunction = std::int32_t (*)(void*, std::uint32_t, std::uint32_t);
std::atomic<void*> present_trampoline{nullptr};
// Goes on through the trampoline: calling the hooked function by its own address would land in
// this detour again.
std::int32_t present_detour(void* chain, std::uint32_t interval, std::uint32_t flags) {
  if (capture::target_known()) capture::on_present();
  return reinterpret_cast<PresentFunction>(present_trampoline.load(std::memory_order_relaxed))(chain, interval, flags);
}

// Gives the table a block of its own. The entry is written before the block becomes read-only, so
// the patch has to deal with a protected table.
void** table_with(void* entry) {
  auto** table = static_cast<void**>(hooking::pages::allocate(4096));
  table[0] = entry;
  hooking::pages::make_read_only(table, 4096);
  return table;
}

// A platform whose targets are addresses and whose GPU is never reached.
struct BenchGpu final : capture::Gpu12 {
  capture::QueueKind queue_kind(void*) override { return capture::QueueKind::Direct; }
  // This bench sets no link, so capture_frame returns before it would ask for shared textures.
  korvex::Result<std::unique_ptr<capture::SharedSet12>, std::string> create_shared(void*, std::uint32_t, std::uint32_t,
                                                                                   std::uint32_t,
                                                                                   const std::string&) override {
    return korvex::Err{std::string("none")};
  }
  // The targets are the addresses of local integers, so there is no reference to give back.
  void release(void*) override {}
};
struct BenchPlatform final : capture::Platform {
  BenchGpu gpu;
  // Only the Direct3D 12 side is reported as loaded, so expect_targets doesn't arm the Direct3D 11
  // side.
  bool runtime_loaded(std::string_view library) override { return library == "d3d12.dll"; }
  // Nothing is installed, because the bench calls the capture's entry points directly.
  korvex::Result<void, std::string> install_d3d12() override { return korvex::ok(); }
  korvex::Result<void, std::string> install_d3d11() override { return korvex::ok(); }
  capture::Gpu12& gpu12() override { return gpu; }
  capture::Gpu11& gpu11() override { return capture::native_platform().gpu11(); }
};

struct Submit final : capture::Submission {
  void submit() override { sink.fetch_add(1, std::memory_order_relaxed); }
};

// Turns the seconds of a run into nanoseconds per call: 0.002 s over 1,000,000 calls prints as
// 2.00 ns. The last figure is the difference from the reference, and noise can make it negative.
void print(const char* what, double seconds, int calls, const char* reference, double reference_seconds) {
  std::printf("%-58s %8.2f ns   (%s: %.2f ns, +%.2f ns)\n", what, seconds / calls * 1e9, reference,
              reference_seconds / calls * 1e9, (seconds - reference_seconds) / calls * 1e9);
}

}  // namespace

// The order matters: the first two comparisons need the state in which no target is known, so the
// targets are armed and created only for the last one.
int main() {
  // Method-table entries: one table unpatched, one patched; no target known.
  void** plain_table = table_with(reinterpret_cast<void*>(&runtime_barrier));
  void** patched_table = table_with(reinterpret_cast<void*>(&runtime_barrier));
  hooking::patch_vtable_entry(patched_table, 0, reinterpret_cast<void*>(&barrier_replacement), previous_barrier,
                              "ResourceBarrier");
  ResourceBarrier barriers[16]{};
  int resources[16];
  // Whole transitions (type 0, no flags) to state 0x80. That shares no bit with WRITE_STATES
  // (0x151C), so a target moved there never counts as written.
  for (int i = 0; i < 16; ++i) barriers[i] = {0, 0, &resources[i], 0xFFFFFFFF, 0x4, 0x80};
  struct FakeObject {
    void** table;
  };
  FakeObject plain{plain_table}, patched{patched_table};
  // The pointers are volatile, so every call loads the object again and the compiler can't resolve
  // the table entry in advance.
  FakeObject* volatile plain_object = &plain;
  FakeObject* volatile patched_object = &patched;
  const auto call_table = [&](FakeObject* volatile& through) {
    for (int i = 0; i < CALLS; ++i) {
      FakeObject* object = through;
      reinterpret_cast<BarrierMethod>(object->table[0])(object, 1, barriers);
    }
  };
  const auto [table_plain, table_patched] = korvex_testing::best_seconds_in_turns(
      9, [&] { call_table(plain_object); }, [&] { call_table(patched_object); });
  print("patched method-table entry, no target known", table_patched, CALLS, "unpatched", table_plain);

  // Inline hooks: present_a stays as it is, present_c is hooked.
  auto trampoline =
      hooking::create_hook(reinterpret_cast<void*>(&samples::present_c), reinterpret_cast<void*>(&present_detour));
  if (!trampoline) {
    std::printf("inline hook: %s\n", std::string(hooking::status_name(trampoline.error())).c_str());
    return 1;
  }
  // Stored before the hook is enabled, since the detour calls whatever is stored here and would
  // otherwise call null.
  present_trampoline.store(*trampoline);
  hooking::enable_hook(reinterpret_cast<void*>(&samples::present_c));
  // Volatile again, so that both loops make a true indirect call and differ only in the hook.
  volatile PresentFunction plain_present = &samples::present_a;
  volatile PresentFunction hooked_present = &samples::present_c;
  const auto [present_plain, present_hooked] = korvex_testing::best_seconds_in_turns(
      9,
      [&] {
        for (int i = 0; i < CALLS; ++i) plain_present(nullptr, 0, 0);
      },
      [&] {
        for (int i = 0; i < CALLS; ++i) hooked_present(nullptr, 0, 0);
      });
  print("inline-hooked function, no target known", present_hooked, CALLS, "not hooked", present_plain);

  // Trampolines planned: a compiled prologue (read from present_a, which is
  // never hooked) and three hand-made ones with a RIP-relative load, a
  // conditional jump and a call.
  constexpr int PLANS = 100'000;
  std::vector<std::vector<std::uint8_t>> prologues;
  prologues.emplace_back(reinterpret_cast<const std::uint8_t*>(&samples::present_a),
                         reinterpret_cast<const std::uint8_t*>(&samples::present_a) + 32);
  prologues.push_back({0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x8B, 0x05, 0x10, 0, 0, 0, 0x48, 0x83, 0xEC, 0x20});
  prologues.push_back({0x85, 0xC9, 0x74, 0x10, 0x48, 0x83, 0xEC, 0x28, 0xCC});
  prologues.push_back({0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0xCC});
  const auto [copy_prologues, plan_prologues] = korvex_testing::best_seconds_in_turns(
      9,
      [&] {
        // One counted operation handles all four prologues, so the printed time is for the set and
        // not for a single trampoline.
        for (int i = 0; i < PLANS; ++i) {
          for (const auto& code : prologues) {
            std::vector<std::uint8_t> copy(code.begin(), code.end());
            sink.fetch_add(copy[i % copy.size()], std::memory_order_relaxed);
          }
        }
      },
      [&] {
        for (int i = 0; i < PLANS; ++i) {
          for (const auto& code : prologues) {
            // The two addresses lie 0xFF010 bytes apart, well within the 2 GB reach of a 32-bit
            // relative displacement.
            const auto planned = hooking::build_trampoline(code, 0x140001000, 0x140100010);
            sink.fetch_add(planned ? planned->moved : 0, std::memory_order_relaxed);
          }
        }
      });
  print("trampolines of 4 prologues planned", plan_prologues, PLANS, "copying their bytes", copy_prologues);

  // ResourceBarrier with targets known.
  BenchPlatform platform;
  // Set before expect_targets, which asks the platform which runtimes are loaded.
  capture::set_platform(&platform);
  capture::expect_targets(64, 64, true);
  int color = 0, depth = 0, list = 0, queue = 0;
  // Matches what on_target_created tests: armed, 64 by 64, flag bit 0 set, single. Format 28 is
  // taken as colour and 41 as depth, so after the second call both targets are known.
  capture::on_target_created({&color, 64, 64, 28, 1, true, 0x4, false});
  capture::on_target_created({&depth, 64, 64, 41, 1, true, 0x4, false});
  ResourceBarrier with_targets[16];
  // Starts from the same 16 records, so the two cases differ only in the resources of entries 3
  // and 9.
  std::memcpy(with_targets, barriers, sizeof barriers);
  with_targets[3].resource = &color;
  with_targets[9].resource = &depth;
  constexpr int BARRIER_CALLS = 100'000;
  std::vector<ResourceBarrier> copies(16);
  void* const lists[] = {&list};
  const auto [copy_seconds, none_seconds, two_seconds] = korvex_testing::best_seconds_in_turns(
      9,
      [&] {
        for (int i = 0; i < BARRIER_CALLS; ++i) {
          std::memcpy(copies.data(), barriers, sizeof barriers);
          sink.fetch_add(copies[i & 15].state_after, std::memory_order_relaxed);
        }
      },
      [&] {
        // None of the 16 resources is a target, so the call compares them and returns without
        // taking the capture lock.
        for (int i = 0; i < BARRIER_CALLS; ++i) capture::on_resource_barrier(&list, barriers);
      },
      [&] {
        Submit submit;
        for (int i = 0; i < BARRIER_CALLS; ++i) {
          // Each round adds two transitions for the list and the submission takes them out again,
          // so the pending map doesn't grow. No copy starts, because state 0x80 never marks a
          // target as written. The first 60 transitions are logged, which falls within the first
          // 30 rounds of one run.
          capture::on_resource_barrier(&list, with_targets);
          capture::on_execute_command_lists(&queue, lists, submit);
        }
      });
  print("ResourceBarrier of 16, targets known, none of them", none_seconds, BARRIER_CALLS, "copying 16 records",
        copy_seconds);
  print("ResourceBarrier of 16 with 2 targets + its submission", two_seconds, BARRIER_CALLS, "copying 16 records",
        copy_seconds);
  // The platform is a local of main, so the capture must let go of it before it is destroyed.
  capture::set_platform(nullptr);
  return 0;
}
