// Functions for the hooking tests to hook: compiled without optimisation (so
// each has a frame-pointer prologue long enough to move), and hand-written
// prologues whose first instructions test one kind of relocation each.
#pragma once

#include <cstdint>

namespace korvex_unreal::samples {

// Present-like functions: (object, sync interval, flags) -> a result the test
// can recognise; each counts its calls. present_b, given a non-null object,
// takes it for a pointer to a Present function and calls that from inside.
std::int32_t present_a(void* object, std::uint32_t interval, std::uint32_t flags);
std::int32_t present_b(void* object, std::uint32_t interval, std::uint32_t flags);
std::int32_t present_c(void* object, std::uint32_t interval, std::uint32_t flags);
std::int32_t present1_a(void* object, std::uint32_t interval, std::uint32_t flags, const void* parameters);
std::int32_t present1_b(void* object, std::uint32_t interval, std::uint32_t flags, const void* parameters);
int sum_of(int a, int b);
int plain_calls();  // calls of the functions above since the start

}  // namespace korvex_unreal::samples

extern "C" {
extern int korvex_sample_value;
int korvex_sample_rip_load();     // movl value(%rip), %eax; ret
int korvex_sample_taken();        // xorl; je (taken) ...: 2
int korvex_sample_not_taken();    // orl $1; je (not taken) ...: 1
int korvex_sample_call();         // call helper (41); addl $1: 42
int korvex_sample_short();        // xorl; ret: too short to hook
int korvex_sample_jrcxz();        // jrcxz first: can't be moved
int korvex_sample_back_branch();  // jumps back into its first five bytes
// Each sets all of rax.
extern std::uint32_t korvex_sample_word;        // 0x12345678
std::uint64_t korvex_sample_rex_w_immediate();  // 66 REX.W mov $0x12345678: 0x12345678
std::uint64_t korvex_sample_eip_relative();     // the low 32 bits of &korvex_sample_value
std::uint64_t korvex_sample_xop();              // vprotd $5 of korvex_sample_word (needs XOP)
std::uint64_t korvex_sample_evex();             // a zmm load's first word, 0x600DF00D (needs AVX-512)
std::uint64_t korvex_sample_xbegin();           // xbegin, xabort: 2 from the abort handler (needs RTM)
}
