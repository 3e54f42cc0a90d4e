// Trampolines made from a table of prologue bytes: what each must give (its
// bytes and how much of the target it replaces) or the status it is refused
// with. The target sits at SOURCE, the trampoline at TRAMPOLINE. Then the
// encodings that are easy to misread, moved out of real functions and run
// from their trampolines where this processor can run them.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <vector>

#include "korvex/unreal/hooking/inline_hook.hpp"
#include "samples.hpp"

namespace korvex_unreal::hooking {
namespace {

// Checks trampoline building in two ways: build_trampoline on byte tables at made-up addresses,
// and create_hook on real sample functions. A table case pairs the target's first bytes with the
// exact trampoline expected, put together from literal bytes, little-endian displacements and
// absolute jumps, or with nothing when the build must be refused. Later tests push a displacement
// past its 32-bit range, then run moved instructions at their old and new addresses. CPUID decides
// which of those this processor may execute.
constexpr std::uint64_t SOURCE = 0x140001000;
// The trampoline lies 0xFF010 above the target, so a RIP-relative displacement shrinks by that
// much when its instruction keeps its offset: 0x10 becomes 0x10 - 0xFF010 = -0xFF000.
constexpr std::uint64_t TRAMPOLINE = 0x140100010;

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The value is made unsigned before shifting, so a negative displacement comes out in two's
// complement and its upper 32 bits drop away: -0xFF000 gives 00 10 F0 FF. The range is not checked
// here.
Bytes le32(std::int64_t value) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return out;
}
Bytes le64(std::uint64_t value) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}
// FF 25 with a zero displacement is a jump through the 8-byte address stored right behind it. It
// reaches any address without touching a register and takes 14 bytes, the number the conditional
// jump cases skip over.
Bytes jump_to(std::uint64_t to) { return Bytes{0xFF, 0x25, 0, 0, 0, 0} + le64(to); }

// The moved count is in bytes of the target, not of the trampoline: a 5-byte call moves 5 bytes
// but grows to 16 in the trampoline, before the 14-byte jump back.
struct Case {
  const char* what;
  Bytes code;
  Bytes trampoline;  // empty: refused
  std::size_t moved = 0;
};

// Whole instructions move until at least five bytes are covered, the size of a near jump. In the
// first case push and mov make only 4 bytes, so the 4-byte sub goes too and 8 are moved.
TEST(Trampoline, PrologueTable) {
  // Relative branches are rewritten to reach any address. A je becomes a jne over an absolute
  // jump; a call reads its address from 2 bytes further on, past the EB 08 that skips those 8
  // address bytes after the return. Branches landing inside the moved bytes are refused, since
  // those bytes get overwritten: 75 FD at offset 2 ends at 4 and goes to 1. The loop at offset 5
  // is accepted because it stays where it is.
  const std::vector<Case> cases = {
      {"frame pointer and stack",
       {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xCC},
       Bytes{0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20} + jump_to(SOURCE + 8),
       8},
      {"exactly five bytes",
       {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57},
       Bytes{0x48, 0x89, 0x5C, 0x24, 0x08} + jump_to(SOURCE + 5),
       5},
      {"endbr64 then push",
       {0xF3, 0x0F, 0x1E, 0xFA, 0x55, 0x48},
       Bytes{0xF3, 0x0F, 0x1E, 0xFA, 0x55} + jump_to(SOURCE + 5),
       5},
      {"RIP-relative load",
       {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00, 0xC3},
       Bytes{0x48, 0x8B, 0x05} + le32(static_cast<std::int64_t>(SOURCE + 7 + 0x10 - (TRAMPOLINE + 7))) +
           jump_to(SOURCE + 7),
       7},
      {"RIP-relative with an immediate after it",
       {0xC7, 0x05, 0x08, 0, 0, 0, 0x01, 0, 0, 0},
       Bytes{0xC7, 0x05} + le32(static_cast<std::int64_t>(SOURCE + 10 + 8 - (TRAMPOLINE + 10))) + Bytes{0x01, 0, 0, 0} +
           jump_to(SOURCE + 10),
       10},
      {"jump through an import slot",
       {0xFF, 0x25, 0x00, 0x10, 0x00, 0x00},
       Bytes{0xFF, 0x25} + le32(static_cast<std::int64_t>(SOURCE + 6 + 0x1000 - (TRAMPOLINE + 6))) +
           jump_to(SOURCE + 6),
       6},
      {"a jump someone else put there",
       {0xE9, 0x00, 0x01, 0x00, 0x00},
       jump_to(SOURCE + 5 + 0x100) + jump_to(SOURCE + 5),
       5},
      {"call first",
       {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
       Bytes{0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08} + le64(SOURCE + 5 + 0x10) + jump_to(SOURCE + 5),
       5},
      {"conditional jump forward",
       {0x85, 0xC9, 0x74, 0x10, 0x48, 0x83, 0xEC, 0x28},
       Bytes{0x85, 0xC9, 0x75, 14} + jump_to(SOURCE + 4 + 0x10) + Bytes{0x48, 0x83, 0xEC, 0x28} + jump_to(SOURCE + 8),
       8},
      {"long conditional jump",
       {0x0F, 0x84, 0x00, 0x02, 0x00, 0x00},
       Bytes{0x75, 14} + jump_to(SOURCE + 6 + 0x200) + jump_to(SOURCE + 6),
       6},
      {"vzeroupper and stack",
       {0xC5, 0xF8, 0x77, 0x48, 0x83, 0xEC, 0x28},
       Bytes{0xC5, 0xF8, 0x77, 0x48, 0x83, 0xEC, 0x28} + jump_to(SOURCE + 7),
       7},
      {"XOP: vprotd xmm0, xmm0, 5",
       {0x8F, 0xE8, 0x78, 0xC2, 0xC0, 0x05, 0xC3},
       Bytes{0x8F, 0xE8, 0x78, 0xC2, 0xC0, 0x05} + jump_to(SOURCE + 6),
       6},
      {"XOP, RIP-relative with an immediate after it: vprotd xmm0, [rip+0x20], 5",
       {0x8F, 0xE8, 0x78, 0xC2, 0x05, 0x20, 0, 0, 0, 0x05, 0xC3},
       Bytes{0x8F, 0xE8, 0x78, 0xC2, 0x05} + le32(static_cast<std::int64_t>(SOURCE + 10 + 0x20 - (TRAMPOLINE + 10))) +
           Bytes{0x05} + jump_to(SOURCE + 10),
       10},
      {"EVEX: vmovups zmm0, [rax]; push rbx",
       {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00, 0x53},
       Bytes{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00} + jump_to(SOURCE + 6),
       6},
      {"EVEX, RIP-relative: vmovups zmm0, [rip+0x40]",
       {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 0x40, 0, 0, 0},
       Bytes{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05} +
           le32(static_cast<std::int64_t>(SOURCE + 10 + 0x40 - (TRAMPOLINE + 10))) + jump_to(SOURCE + 10),
       10},
      {"control and debug register moves ignore ModRM's mode bits",
       {0x0F, 0x20, 0x05, 0x0F, 0x23, 0x00, 0x90, 0x90, 0x90, 0x90},
       Bytes{0x0F, 0x20, 0x05, 0x0F, 0x23, 0x00} + jump_to(SOURCE + 6),
       6},
      {"0x66 with REX.W: a 32-bit immediate",
       {0x66, 0x48, 0x35, 0x78, 0x56, 0x34, 0x12, 0xC3},
       Bytes{0x66, 0x48, 0x35, 0x78, 0x56, 0x34, 0x12} + jump_to(SOURCE + 7),
       7},
      {"xbegin: its abort handler's displacement rewritten",
       {0xC7, 0xF8, 0x10, 0, 0, 0, 0xC3},
       Bytes{0xC7, 0xF8} + le32(static_cast<std::int64_t>(SOURCE + 6 + 0x10 - (TRAMPOLINE + 6))) + jump_to(SOURCE + 6),
       6},
      {"RIP-relative with an address-size prefix: mov eax, [eip+0x10]",
       {0x67, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00, 0xC3},
       Bytes{0x67, 0x8B, 0x05} +
           le32(static_cast<std::uint32_t>(SOURCE + 7 + 0x10) - static_cast<std::uint32_t>(TRAMPOLINE + 7)) +
           jump_to(SOURCE + 7),
       7},
      // refused
      {"returns at once", {0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}, {}},
      {"too short: xor, ret", {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC}, {}},
      {"jrcxz", {0xE3, 0x03, 0x90, 0x90, 0x90, 0xC3}, {}},
      {"a loop after the moved bytes",
       {0xB9, 3, 0, 0, 0, 0xE2, 0xFE},
       Bytes{0xB9, 3, 0, 0, 0} + jump_to(SOURCE + 5),
       5},
      {"branch back into the moved bytes", {0x90, 0x90, 0x75, 0xFD, 0x90, 0xC3}, {}},
      {"call into the moved bytes", {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3}, {}},
      {"xbegin back into the moved bytes", {0x90, 0x90, 0xC7, 0xF8, 0xFA, 0xFF, 0xFF, 0xFF}, {}},
      {"xbegin with a 16-bit displacement", {0x66, 0xC7, 0xF8, 0x10, 0x00, 0x90, 0x90}, {}},
      {"jmp with an operand-size prefix (Intel and AMD differ)", {0x66, 0xE9, 0x00, 0x01, 0x00, 0x00}, {}},
      {"invalid instruction", {0x06, 0x90, 0x90, 0x90, 0x90, 0x90}, {}},
      {"EVEX with a reserved bit cleared", {0x62, 0xF1, 0x78, 0x48, 0x10, 0x00}, {}},
      {"cut short", {0x48, 0x89, 0x5C}, {}},
      {"cut short: XOP", {0x90, 0x8F, 0xE8, 0x78, 0xC2, 0xC0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto built = build_trampoline(c.code, SOURCE, TRAMPOLINE);
    // An empty expectation marks a refusal, and each refusal must carry the same status whatever
    // its reason.
    if (c.trampoline.empty()) {
      // This is an assertion rather than an expectation because error() may only be read when no
      // value is held.
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), HookStatus::UnsupportedFunction);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << status_name(built.error());
    EXPECT_EQ(built->bytes, c.trampoline);
    EXPECT_EQ(built->moved, c.moved);
  }
}

// With the trampoline 0x7F000000 below the target, an operand 0x7F000000 ahead of the target needs
// a displacement of 0xFE000000, more than the 0x7FFFFFFF a signed 32-bit field can hold.
TEST(Trampoline, TargetBeyondReachIsRefused) {
  const Bytes load{0x48, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x7F};            // [rip + 2 GB - 16 MB]
  const Bytes xbegin{0xC7, 0xF8, 0x00, 0x00, 0x00, 0x7F, 0xC3};          // abort handler 2 GB - 16 MB on
  const Bytes wrapping{0x67, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x7F, 0xC3};  // [eip + 2 GB - 16 MB]
  for (const Bytes& code : {load, xbegin}) {
    const auto built = build_trampoline(code, SOURCE, SOURCE - 0x7F000000);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), HookStatus::UnsupportedFunction);
  }
  // An EIP-relative address wraps at 4 GB: every displacement reaches it.
  const std::uint64_t trampoline = SOURCE - 0x7F000000;
  // The same distance works here because the address is computed modulo 4 GB: 0xC1001007 +
  // 0xFE000000 wraps to 0xBF001007, which is also the low half of the original operand address.
  const auto built = build_trampoline(wrapping, SOURCE, trampoline);
  ASSERT_TRUE(built.has_value()) << status_name(built.error());
  // The subtraction is done on 32-bit unsigned values so that it wraps just as the processor's
  // address does.
  const Bytes expected =
      Bytes{0x67, 0x8B, 0x05} +
      le32(static_cast<std::uint32_t>(SOURCE + 7 + 0x7F000000) - static_cast<std::uint32_t>(trampoline + 7)) +
      jump_to(SOURCE + 7);
  EXPECT_EQ(built->bytes, expected);
}

// What this processor can run, by CPUID (and, for AVX-512, whether the system
// saves its registers).
struct Processor {
  bool xop = false, avx512 = false, rtm = false;
};
// A flag stays false when its CPUID leaf does not exist. The four registers are reused by each
// query, so every answer is taken out before the next one.
Processor processor() {
  Processor found;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) found.xop = (c >> 11) & 1;
  bool zmm_saved = false;
  // xgetbv raises an invalid-opcode fault unless OSXSAVE is set, so this bit must be tested before
  // the instruction runs.
  if (__get_cpuid(1, &a, &b, &c, &d) && ((c >> 27) & 1)) {  // OSXSAVE
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // All five state bits must be set together, hence the comparison with the mask: with only SSE
    // and AVX saved the value is 6, which is nonzero but not enough for zmm registers.
    zmm_saved = (low & 0xE6) == 0xE6;  // SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM states
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    // AVX-512 needs both the processor's feature bit and a system that saves the registers; either
    // one alone would still make the sample fault.
    found.avx512 = zmm_saved && ((b >> 16) & 1);
    found.rtm = (b >> 11) & 1;
  }
  return found;
}

using Sample = std::uint64_t (*)();
// Gives create_hook a replacement address. The test enables no hook, so the samples should keep
// running their own code.
int never_called() { return 0; }

// Reading the pointer through a volatile variable keeps the call indirect, so the compiler can't
// inline the function or assume its result.
std::uint64_t run(Sample function) {
  volatile Sample through = function;
  return through();
}

TEST(Trampoline, MovedInstructionsRun) {
  const Processor cpu = processor();
  struct Moved {
    const char* what;
    Sample function;
    bool runs;  // on this processor
    const char* needs;
    std::uint64_t result;
  };
  // Expected values come from the samples' own data where possible: rotating 0x12345678 left by 5
  // gives 0x468ACF02, computed in 32 bits and then widened with zeros.
  const std::vector<Moved> cases = {
      {"0x66 with REX.W", korvex_sample_rex_w_immediate, true, "", 0x12345678},
      {"EIP-relative lea", korvex_sample_eip_relative, true, "",
       static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&korvex_sample_value))},
      {"XOP, RIP-relative", korvex_sample_xop, cpu.xop, "XOP", std::rotl(korvex_sample_word, 5)},
      {"EVEX, RIP-relative", korvex_sample_evex, cpu.avx512, "AVX-512", 0x600DF00D},
      {"xbegin", korvex_sample_xbegin, cpu.rtm, "RTM", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The hook is created before the processor check, so decoding and moving are tested even where
    // the instruction itself can't run.
    const auto trampoline = create_hook(reinterpret_cast<void*>(c.function), reinterpret_cast<void*>(&never_called));
    ASSERT_TRUE(trampoline.has_value()) << status_name(trampoline.error());
    if (!c.runs) {
      std::printf("%s: moved, not run: this processor has no %s\n", c.what, c.needs);
      continue;
    }
    // The target is run first to show that the sample gives its result unmoved; a wrong value from
    // the next line then points at the relocation.
    EXPECT_EQ(run(c.function), c.result);
    // The returned address is called like the function itself: the moved instructions run there,
    // then the jump back finishes the rest in the target.
    EXPECT_EQ(run(reinterpret_cast<Sample>(*trampoline)), c.result);
  }
}

TEST(Trampoline, StatusNames) {
  const std::vector<std::pair<HookStatus, std::string_view>> names = {
      {HookStatus::Ok, "MH_OK"},
      {HookStatus::AlreadyCreated, "MH_ERROR_ALREADY_CREATED"},
      {HookStatus::NotCreated, "MH_ERROR_NOT_CREATED"},
      {HookStatus::Enabled, "MH_ERROR_ENABLED"},
      {HookStatus::UnsupportedFunction, "MH_ERROR_UNSUPPORTED_FUNCTION"},
      {HookStatus::MemoryAlloc, "MH_ERROR_MEMORY_ALLOC"},
      {HookStatus::MemoryProtect, "MH_ERROR_MEMORY_PROTECT"},
  };
  for (const auto& [status, name] : names) EXPECT_EQ(status_name(status), name);
}

}  // namespace
}  // namespace korvex_unreal::hooking
