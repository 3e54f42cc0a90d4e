// A small x64 inline-hooking library. A hook redirects the first bytes of a
// function (the target) to a replacement (the detour) and hands back a
// trampoline: the target's first instructions moved to memory near it
// (RIP-relative operands and relative branches rewritten for their new place),
// followed by a jump back into the rest of the target, so that calling the
// trampoline runs the target as it was.
//
//   auto trampoline = create_hook(target, detour);   // nothing patched yet
//   if (!trampoline) log(status_name(trampoline.error()));
//   saved = *trampoline;                              // before enabling
//   enable_hook(target);                              // the target now jumps to the detour
//
// Hooks live for the process: there is no way back (the kit never unhooks).
// The library starts on its first use; create_hook and enable_hook may be
// called from several threads.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_unreal::hooking {

enum class HookStatus : std::uint8_t {
  Ok,
  AlreadyCreated,       // a hook on this target exists
  NotCreated,           // enable_hook on a target without a hook
  Enabled,              // enable_hook on a hook already enabled
  UnsupportedFunction,  // the target's first instructions can't be moved
  MemoryAlloc,          // no memory for the trampoline within reach of the target
  MemoryProtect,        // the target's code can't be made writable
};

// The symbolic name of a status: "MH_OK", "MH_ERROR_ALREADY_CREATED", ...
std::string_view status_name(HookStatus status) noexcept;

korvex::Result<void*, HookStatus> create_hook(void* target, void* detour);
HookStatus enable_hook(void* target);

// ---- the parts, for tests and the benchmark ----

// A trampoline's code, made for a target at `source` whose code is `code`,
// to be placed at `trampoline`; `moved` is how many of the target's bytes it
// replaces (at least `needed`).
struct TrampolineCode {
  std::vector<std::uint8_t> bytes;
  std::size_t moved = 0;
};
korvex::Result<TrampolineCode, HookStatus> build_trampoline(std::span<const std::uint8_t> code, std::uint64_t source,
                                                            std::uint64_t trampoline, std::size_t needed = 5);

// "jmp [rip+0]; <address>": 14 bytes that reach anywhere.
std::vector<std::uint8_t> absolute_jump(std::uint64_t to);

}  // namespace korvex_unreal::hooking
