// Hand-written prologues (GNU assembler, AT&T syntax; the same on ELF and PE).
// None takes arguments, so they behave alike under both calling conventions.
// The later ones start with encodings that are easy to misread: 0x66 with
// REX.W, an EIP-relative operand, XOP, EVEX and xbegin.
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

  .p2align 4
  .globl korvex_sample_rex_w_immediate
korvex_sample_rex_w_immediate:
  .byte 0x66, 0x48, 0xC7, 0xC0  # movq $0x12345678, %rax: REX.W outweighs 0x66
  .long 0x12345678
  ret

  .p2align 4
  .globl korvex_sample_eip_relative
korvex_sample_eip_relative:
  leaq korvex_sample_value(%eip), %rax  # 67 48 8D 05 disp32
  ret

  .p2align 4
  .globl korvex_sample_xop
korvex_sample_xop:
  vprotd $5, korvex_sample_word(%rip), %xmm0  # 8F E8 78 C2 05 disp32 05
  vmovd %xmm0, %eax
  ret

  .p2align 4
  .globl korvex_sample_evex
korvex_sample_evex:
  vmovups korvex_sample_vector(%rip), %zmm0  # 62 F1 7C 48 10 05 disp32
  vmovd %xmm0, %eax
  vzeroupper
  ret

  .p2align 4
  .globl korvex_sample_xbegin
korvex_sample_xbegin:
  xbegin 1f  # C7 F8 rel32
  xabort $1
  movl $1, %eax
  ret
1:
  movl $2, %eax
  ret

  .data
  .p2align 6
korvex_sample_vector:
  .long 0x600DF00D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  .globl korvex_sample_word
korvex_sample_word:
  .long 0x12345678
  .text
)");
