// Hand-written prologues (GNU assembler, AT&T syntax; the same on ELF and PE).
// None takes arguments, so they behave alike under both calling conventions.
#include "samples.hpp"

extern "C" {
int korvex_sample_value = 7;
}

asm(R"(
  .text
  .p2align 4
  .globl korvex_sample_rip_load
korvex_sample_rip_load:
  movl korvex_sample_value(%rip), %eax
  ret

  .p2align 4
  .globl korvex_sample_taken
korvex_sample_taken:
  xorl %eax, %eax
  je 1f
  movl $1, %eax
  ret
1:
  movl $2, %eax
  ret

  .p2align 4
  .globl korvex_sample_not_taken
korvex_sample_not_taken:
  orl $1, %eax
  je 1f
  movl $1, %eax
  ret
1:
  movl $2, %eax
  ret

  .p2align 4
korvex_sample_helper:
  movl $41, %eax
  ret

  .p2align 4
  .globl korvex_sample_call
korvex_sample_call:
  call korvex_sample_helper
  addl $1, %eax
  ret

  .p2align 4
  .globl korvex_sample_short
korvex_sample_short:
  xorl %eax, %eax
  ret
  int3
  int3
  int3
  int3

  .p2align 4
  .globl korvex_sample_jrcxz
korvex_sample_jrcxz:
  jrcxz 1f
  nop
  nop
  nop
1:
  xorl %eax, %eax
  ret

  .p2align 4
  .globl korvex_sample_back_branch
korvex_sample_back_branch:
  nop
1:
  nop
  jne 1b
  nop
  xorl %eax, %eax
  ret
)");
