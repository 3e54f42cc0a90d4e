// The hooks: one block of executable memory near each target holds the relay
// (an absolute jump to the detour) and the trampoline. Enabling a hook writes
// a 5-byte "jmp rel32" to the relay over the target's first bytes; when those
// bytes lie inside one aligned 8-byte word they are replaced by one atomic
// store, so a thread running the target sees either the old or the new code.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "korvex/unreal/hooking/inline_hook.hpp"
#include "memory.hpp"

namespace korvex_unreal::hooking {
namespace {

constexpr std::size_t BLOCK_SIZE = 4096;
constexpr std::size_t JUMP_SIZE = 5;
constexpr std::size_t RELAY_SIZE = 16;  // the 14-byte absolute jump, padded
// The target's bytes read to plan the trampoline: enough for five instructions
// of the longest kind the first five bytes can start.
constexpr std::size_t READ_SIZE = 32;

struct Hook {
  std::uint8_t* block = nullptr;
  void* trampoline = nullptr;
  bool enabled = false;
};

struct Hooks {
  std::mutex lock;
  std::map<void*, Hook> by_target;
};

Hooks& hooks() {
  static Hooks* all = new Hooks;  // lives for the process, like the hooks
  return *all;
}

void write_jump(std::uint8_t* target, const std::uint8_t (&jump)[JUMP_SIZE]) {
  const auto address = reinterpret_cast<std::uintptr_t>(target);
  const std::uintptr_t offset = address & 7;
  if (offset + JUMP_SIZE <= 8) {
    auto* word = reinterpret_cast<std::uint64_t*>(address - offset);
    std::atomic_ref<std::uint64_t> shared(*word);
    std::uint64_t value = shared.load();
    std::memcpy(reinterpret_cast<std::uint8_t*>(&value) + offset, jump, JUMP_SIZE);
    shared.store(value);
  } else {
    std::memcpy(target, jump, JUMP_SIZE);
  }
}

}  // namespace

std::string_view status_name(HookStatus status) noexcept {
  switch (status) {
    case HookStatus::Ok: return "MH_OK";
    case HookStatus::AlreadyCreated: return "MH_ERROR_ALREADY_CREATED";
    case HookStatus::NotCreated: return "MH_ERROR_NOT_CREATED";
    case HookStatus::Enabled: return "MH_ERROR_ENABLED";
    case HookStatus::UnsupportedFunction: return "MH_ERROR_UNSUPPORTED_FUNCTION";
    case HookStatus::MemoryAlloc: return "MH_ERROR_MEMORY_ALLOC";
    case HookStatus::MemoryProtect: return "MH_ERROR_MEMORY_PROTECT";
  }
  return "MH_UNKNOWN";
}

korvex::Result<void*, HookStatus> create_hook(void* target, void* detour) {
  Hooks& all = hooks();
  std::lock_guard guard(all.lock);
  if (all.by_target.contains(target)) return korvex::Err{HookStatus::AlreadyCreated};

  auto* block = static_cast<std::uint8_t*>(memory::allocate_near(target, BLOCK_SIZE));
  if (!block) return korvex::Err{HookStatus::MemoryAlloc};
  std::uint8_t code[READ_SIZE];
  std::memcpy(code, target, READ_SIZE);
  const auto source = reinterpret_cast<std::uint64_t>(target);
  std::uint8_t* trampoline = block + RELAY_SIZE;
  auto planned = build_trampoline(code, source, reinterpret_cast<std::uint64_t>(trampoline), JUMP_SIZE);
  if (!planned) return korvex::Err{planned.error()};  // the block stays reserved; it is small and rare
  const auto relay = absolute_jump(reinterpret_cast<std::uint64_t>(detour));
  std::memcpy(block, relay.data(), relay.size());
  std::memcpy(trampoline, planned->bytes.data(), planned->bytes.size());
  memory::flush_instructions(block, BLOCK_SIZE);
  all.by_target[target] = Hook{block, trampoline, false};
  return static_cast<void*>(trampoline);
}

HookStatus enable_hook(void* target) {
  Hooks& all = hooks();
  std::lock_guard guard(all.lock);
  const auto found = all.by_target.find(target);
  if (found == all.by_target.end()) return HookStatus::NotCreated;
  Hook& hook = found->second;
  if (hook.enabled) return HookStatus::Enabled;
  auto* at = static_cast<std::uint8_t*>(target);
  const auto protection = memory::make_writable(at, JUMP_SIZE, true);
  if (!protection) return HookStatus::MemoryProtect;
  const auto relative = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(hook.block) -
                                                  reinterpret_cast<std::intptr_t>(at + JUMP_SIZE));
  std::uint8_t jump[JUMP_SIZE] = {0xE9};
  std::memcpy(jump + 1, &relative, 4);
  write_jump(at, jump);
  memory::restore(at, JUMP_SIZE, *protection);
  memory::flush_instructions(at, JUMP_SIZE);
  hook.enabled = true;
  return HookStatus::Ok;
}

}  // namespace korvex_unreal::hooking
