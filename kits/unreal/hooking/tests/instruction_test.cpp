// The instruction-length decoder over a table of instructions found in
// function prologues, and over bytes it must refuse.
#include <gtest/gtest.h>

#include <vector>

#include "korvex/unreal/hooking/x64_decoder.hpp"

namespace korvex_unreal::hooking {
namespace {

struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  int length;  // 0: refused
  int rip_at = -1;
  Branch branch = Branch::None;
  bool ends = false;
};

TEST(X64Decoder, LengthsOfPrologueInstructions) {
  const std::vector<Case> cases = {
      {"push rbp", {0x55}, 1},
      {"rex push rbp", {0x40, 0x55}, 2},
      {"mov rbp, rsp", {0x48, 0x89, 0xE5}, 3},
      {"sub rsp, 0x28", {0x48, 0x83, 0xEC, 0x28}, 4},
      {"sub rsp, 0x1000", {0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00}, 7},
      {"mov [rsp+8], rbx", {0x48, 0x89, 0x5C, 0x24, 0x08}, 5},
      {"mov [rsp+0x100], rbx (disp32 SIB)", {0x48, 0x89, 0x9C, 0x24, 0x00, 0x01, 0x00, 0x00}, 8},
      {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4},
      {"mov rax, [rip+0x10]", {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, 7, 3},
      {"lea rcx, [rip-4]", {0x48, 0x8D, 0x0D, 0xFC, 0xFF, 0xFF, 0xFF}, 7, 3},
      {"cmp byte [rip+0], 0", {0x80, 0x3D, 0x00, 0x00, 0x00, 0x00, 0x00}, 7, 2},
      {"mov dword [rip+8], 1", {0xC7, 0x05, 0x08, 0, 0, 0, 0x01, 0, 0, 0}, 10, 2},
      {"mov rax, imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
      {"mov eax, imm32", {0xB8, 1, 2, 3, 4}, 5},
      {"mov ax, imm16", {0x66, 0xB8, 1, 2}, 4},
      {"nopw [rax+rax]", {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, 6},
      {"movaps [rsp+0x20], xmm6", {0x0F, 0x29, 0x74, 0x24, 0x20}, 5},
      {"vzeroupper", {0xC5, 0xF8, 0x77}, 3},
      {"vmovups [rsp+0x20], ymm6", {0xC5, 0xFC, 0x11, 0x74, 0x24, 0x20}, 6},
      {"vpshufd xmm0, xmm1, 0x1b (C4 map 1)", {0xC4, 0xE1, 0x79, 0x70, 0xC1, 0x1B}, 6},
      {"pshufd xmm0, xmm1, 0x1b", {0x66, 0x0F, 0x70, 0xC1, 0x1B}, 5},
      {"test byte [rcx], 1", {0xF6, 0x01, 0x01}, 3},
      {"test dword [rcx], 1", {0xF7, 0x01, 0x01, 0, 0, 0}, 6},
      {"neg dword [rcx]", {0xF7, 0x19}, 2},
      {"mov rax, gs:[0x30]", {0x65, 0x48, 0x8B, 0x04, 0x25, 0x30, 0, 0, 0}, 9},
      {"lock xadd [rcx], eax", {0xF0, 0x0F, 0xC1, 0x01}, 4},
      {"jmp [rip+0x1000]", {0xFF, 0x25, 0x00, 0x10, 0x00, 0x00}, 6, 2, Branch::None, true},
      {"call [rax]", {0xFF, 0x10}, 2},
      {"ret", {0xC3}, 1, -1, Branch::None, true},
      {"ret 8", {0xC2, 0x08, 0x00}, 3, -1, Branch::None, true},
      {"jmp rel32", {0xE9, 0, 1, 0, 0}, 5, -1, Branch::Jump32, true},
      {"jmp rel8", {0xEB, 0x10}, 2, -1, Branch::Jump8, true},
      {"call rel32", {0xE8, 0, 0, 0, 0}, 5, -1, Branch::Call32},
      {"je rel8", {0x74, 0x03}, 2, -1, Branch::Cond8},
      {"jne rel32", {0x0F, 0x85, 0x10, 0, 0, 0}, 6, -1, Branch::Cond32},
      {"jrcxz", {0xE3, 0x02}, 2, -1, Branch::Loop8},
      {"int3", {0xCC}, 1},
      {"enter 0x20, 0", {0xC8, 0x20, 0x00, 0x00}, 4},
      {"mov eax, [moffs64]", {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {"pextrd eax, xmm0, 1 (0F 3A)", {0x66, 0x0F, 0x3A, 0x16, 0xC0, 0x01}, 6},
      {"pshufb xmm0, [rip+4] (0F 38)", {0x66, 0x0F, 0x38, 0x00, 0x05, 4, 0, 0, 0}, 9, 5},
      // refused
      {"EVEX", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00}, 0},
      {"invalid in 64-bit mode (push es)", {0x06}, 0},
      {"two REX prefixes", {0x48, 0x48, 0x89, 0xE5}, 0},
      {"cut short: mov rax, imm64", {0x48, 0xB8, 1, 2, 3}, 0},
      {"cut short: modrm missing", {0x48, 0x89}, 0},
      {"cut short: empty", {}, 0},
      {"sixteen prefixes", std::vector<std::uint8_t>(16, 0x66), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_instruction(c.bytes);
    if (c.length == 0) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->length, c.length);
    EXPECT_EQ(decoded->rip_displacement_at, c.rip_at);
    EXPECT_EQ(decoded->branch, c.branch);
    EXPECT_EQ(decoded->ends_flow, c.ends);
  }
}

TEST(X64Decoder, BranchDisplacementAndCondition) {
  const std::vector<std::uint8_t> je_back{0x74, 0xFE};
  const auto decoded = decode_instruction(je_back);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->relative, -2);
  EXPECT_EQ(decoded->condition, 4);
}

}  // namespace
}  // namespace korvex_unreal::hooking
