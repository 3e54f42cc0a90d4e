// What the trampoline reads of one instruction, over a table of instructions
// found in function prologues, encodings a hand-written opcode table gets
// wrong, and bytes that must be refused. The instruction lies at ADDRESS.
#include <gtest/gtest.h>

#include <vector>

#include "korvex/unreal/hooking/instruction.hpp"

namespace korvex_unreal::hooking {
namespace {

// Decodes byte sequences with read_instruction as if they lay at this address and compares the
// result with what each should give. Most of the work is one table, where a row lists the bytes
// and the expected length, operand position, branch kind and target; two smaller tests check the
// fields the table leaves out. Nothing is read from the address itself, which only serves to
// compute targets. It lies above 4 GB, so a target cut to 32 bits differs from a full one.
constexpr std::uint64_t ADDRESS = 0x140001000;

// The defaults describe an instruction that can be copied as it is: no RIP-relative operand, no
// branch, and control going on to the next instruction. A row names only what departs from that.
struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  int length;  // 0: refused
  // Offset of the RIP-relative displacement within the instruction, or -1 without one.
  // build_trampoline rewrites four bytes there, so a wrong offset would corrupt the moved code.
  int rip_at = -1;
  // Relative branches only. An indirect jmp or call stays None, since it can be copied like any
  // other instruction once its memory operand, if RIP-relative, is adjusted.
  Branch branch = Branch::None;
  // True when control can't fall through to the next instruction, as after jmp, ret or ud2; a call
  // or a conditional jump leaves it false.
  bool ends = false;
  std::uint64_t target = 0;  // of a branch or a RIP-relative operand
};

// Targets count from the end of the instruction, not from the displacement. In mov dword [rip+8],
// 1 the displacement is at offset 2 and a 4-byte immediate follows it, so the length is 10 and the
// target ADDRESS + 10 + 8. With the 0x67 prefix the sum is cut to 32 bits: 0x140001017 becomes
// 0x40001017.
TEST(Instruction, PrologueInstructions) {
  const std::vector<Case> cases = {
      {"push rbp", {0x55}, 1},
      {"rex push rbp", {0x40, 0x55}, 2},
      {"two REX prefixes: the first is ignored", {0x48, 0x48, 0x89, 0xE5}, 4},
      {"mov rbp, rsp", {0x48, 0x89, 0xE5}, 3},
      {"sub rsp, 0x28", {0x48, 0x83, 0xEC, 0x28}, 4},
      {"sub rsp, 0x1000", {0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00}, 7},
      {"mov [rsp+8], rbx", {0x48, 0x89, 0x5C, 0x24, 0x08}, 5},
      {"mov [rsp+0x100], rbx (disp32 SIB)", {0x48, 0x89, 0x9C, 0x24, 0x00, 0x01, 0x00, 0x00}, 8},
      {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4},
      {"mov rax, [rip+0x10]",
       {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00},
       7,
       3,
       Branch::None,
       false,
       ADDRESS + 7 + 0x10},
      {"lea rcx, [rip-4]", {0x48, 0x8D, 0x0D, 0xFC, 0xFF, 0xFF, 0xFF}, 7, 3, Branch::None, false, ADDRESS + 7 - 4},
      {"cmp byte [rip+0], 0", {0x80, 0x3D, 0x00, 0x00, 0x00, 0x00, 0x00}, 7, 2, Branch::None, false, ADDRESS + 7},
      {"mov dword [rip+8], 1", {0xC7, 0x05, 0x08, 0, 0, 0, 0x01, 0, 0, 0}, 10, 2, Branch::None, false, ADDRESS + 18},
      {"mov eax, [eip+0x10] (address-size prefix)",
       {0x67, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00},
       7,
       3,
       Branch::None,
       false,
       (ADDRESS + 7 + 0x10) & 0xFFFFFFFF},
      {"mov rax, imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
      {"mov eax, imm32", {0xB8, 1, 2, 3, 4}, 5},
      {"mov ax, imm16", {0x66, 0xB8, 1, 2}, 4},
      {"xor rax, imm32 (66 with REX.W: the immediate stays 32-bit)", {0x66, 0x48, 0x35, 1, 2, 3, 4}, 7},
      {"mov rax, imm32 (66 with REX.W)", {0x66, 0x48, 0xC7, 0xC0, 1, 2, 3, 4}, 8},
      {"nopw [rax+rax]", {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, 6},
      {"movaps [rsp+0x20], xmm6", {0x0F, 0x29, 0x74, 0x24, 0x20}, 5},
      {"vzeroupper", {0xC5, 0xF8, 0x77}, 3},
      {"vmovups [rsp+0x20], ymm6", {0xC5, 0xFC, 0x11, 0x74, 0x24, 0x20}, 6},
      {"vpshufd xmm0, xmm1, 0x1b (C4 map 1)", {0xC4, 0xE1, 0x79, 0x70, 0xC1, 0x1B}, 6},
      {"vmovups zmm0, [rax] (EVEX)", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00}, 6},
      {"vmovups zmm0, [rip+0x40] (EVEX)",
       {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 0x40, 0, 0, 0},
       10,
       6,
       Branch::None,
       false,
       ADDRESS + 10 + 0x40},
      {"vprotd xmm0, xmm0, 5 (XOP)", {0x8F, 0xE8, 0x78, 0xC2, 0xC0, 0x05}, 6},
      {"vprotd xmm0, [rip+0x20], 5 (XOP, an immediate after the displacement)",
       {0x8F, 0xE8, 0x78, 0xC2, 0x05, 0x20, 0, 0, 0, 0x05},
       10,
       5,
       Branch::None,
       false,
       ADDRESS + 10 + 0x20},
      {"mov rbp, cr0 (ModRM's mode bits ignored)", {0x0F, 0x20, 0x05, 0x10, 0, 0, 0}, 3},
      {"mov cr3, rax", {0x0F, 0x22, 0x18}, 3},
      {"mov rax, dr7", {0x0F, 0x21, 0xF8}, 3},
      {"mov dr0, rax (mode bits 00)", {0x0F, 0x23, 0x00}, 3},
      {"pshufd xmm0, xmm1, 0x1b", {0x66, 0x0F, 0x70, 0xC1, 0x1B}, 5},
      {"test byte [rcx], 1", {0xF6, 0x01, 0x01}, 3},
      {"test dword [rcx], 1", {0xF7, 0x01, 0x01, 0, 0, 0}, 6},
      {"neg dword [rcx]", {0xF7, 0x19}, 2},
      {"mov rax, gs:[0x30]", {0x65, 0x48, 0x8B, 0x04, 0x25, 0x30, 0, 0, 0}, 9},
      {"lock xadd [rcx], eax", {0xF0, 0x0F, 0xC1, 0x01}, 4},
      {"jmp [rip+0x1000]", {0xFF, 0x25, 0x00, 0x10, 0x00, 0x00}, 6, 2, Branch::None, true, ADDRESS + 6 + 0x1000},
      {"call [rax]", {0xFF, 0x10}, 2},
      {"jmp rax", {0xFF, 0xE0}, 2, -1, Branch::None, true},
      {"ret", {0xC3}, 1, -1, Branch::None, true},
      {"ret 8", {0xC2, 0x08, 0x00}, 3, -1, Branch::None, true},
      {"ud2", {0x0F, 0x0B}, 2, -1, Branch::None, true},
      {"jmp rel32", {0xE9, 0, 1, 0, 0}, 5, -1, Branch::Jump, true, ADDRESS + 5 + 0x100},
      {"jmp rel8", {0xEB, 0x10}, 2, -1, Branch::Jump, true, ADDRESS + 2 + 0x10},
      {"call rel32", {0xE8, 0, 0, 0, 0}, 5, -1, Branch::Call, false, ADDRESS + 5},
      {"je rel8", {0x74, 0x03}, 2, -1, Branch::Conditional, false, ADDRESS + 2 + 3},
      {"jne rel32", {0x0F, 0x85, 0x10, 0, 0, 0}, 6, -1, Branch::Conditional, false, ADDRESS + 6 + 0x10},
      {"jrcxz", {0xE3, 0x02}, 2, -1, Branch::Loop, false, ADDRESS + 4},
      {"loop", {0xE2, 0xFE}, 2, -1, Branch::Loop, false, ADDRESS},
      {"xbegin rel32", {0xC7, 0xF8, 0x10, 0, 0, 0}, 6, -1, Branch::Transaction, false, ADDRESS + 6 + 0x10},
      {"jmp with an operand-size prefix", {0x66, 0xE9, 0, 1, 0, 0}, 6, -1, Branch::Other, true, ADDRESS + 6 + 0x100},
      {"int3", {0xCC}, 1},
      {"enter 0x20, 0", {0xC8, 0x20, 0x00, 0x00}, 4},
      {"mov eax, [moffs64]", {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {"pextrd eax, xmm0, 1 (0F 3A)", {0x66, 0x0F, 0x3A, 0x16, 0xC0, 0x01}, 6},
      {"pshufb xmm0, [rip+4] (0F 38)",
       {0x66, 0x0F, 0x38, 0x00, 0x05, 4, 0, 0, 0},
       9,
       5,
       Branch::None,
       false,
       ADDRESS + 9 + 4},
      // refused
      {"invalid in 64-bit mode (push es)", {0x06}, 0},
      {"cut short: mov rax, imm64", {0x48, 0xB8, 1, 2, 3}, 0},
      {"cut short: modrm missing", {0x48, 0x89}, 0},
      {"cut short: XOP", {0x8F, 0xE8, 0x78, 0xC2, 0xC0}, 0},
      {"cut short: empty", {}, 0},
      {"sixteen prefixes", std::vector<std::uint8_t>(16, 0x66), 0},
      {"EVEX with a reserved bit cleared", {0x62, 0xF1, 0x78, 0x48, 0x10, 0x00}, 0},
      {"a REX prefix before VEX", {0x48, 0xC5, 0xF8, 0x77}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_instruction(c.bytes, ADDRESS);
    // A refused row has no instruction to compare, so the remaining checks are skipped.
    if (c.length == 0) {
      EXPECT_FALSE(read.has_value());
      continue;
    }
    // Stops the test here when nothing was decoded, because the lines below dereference the
    // result.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->length, c.length);
    EXPECT_EQ(read->displacement_at, c.rip_at);
    EXPECT_EQ(read->branch, c.branch);
    EXPECT_EQ(read->ends_flow, c.ends);
    // Other instructions have no target, and their rows leave the field at 0, so it isn't
    // compared.
    if (c.rip_at >= 0 || c.branch != Branch::None) {
      EXPECT_EQ(read->target, c.target);
    }
  }
}

// Covers the condition code and the place and size of a branch's own displacement, in the short
// and the long form.
TEST(Instruction, BranchDisplacementAndCondition) {
  const std::vector<std::uint8_t> je_back{0x74, 0xFE}, jg_long{0x0F, 0x8F, 0x00, 0x01, 0x00, 0x00};
  const auto short_jump = read_instruction(je_back, ADDRESS);
  ASSERT_TRUE(short_jump.has_value());
  // 0xFE is -2, counted from the end of a 2-byte instruction, so the jump leads back to its own
  // first byte.
  EXPECT_EQ(short_jump->target, ADDRESS);
  // The condition is the low four bits of the opcode, here 0x74. build_trampoline flips the lowest
  // bit to invert it: 4 becomes 5, which turns je into jne.
  EXPECT_EQ(short_jump->condition, 4);
  EXPECT_EQ(short_jump->relative_at, 1);
  EXPECT_EQ(short_jump->relative_size, 1);
  const auto long_jump = read_instruction(jg_long, ADDRESS);
  ASSERT_TRUE(long_jump.has_value());
  EXPECT_EQ(long_jump->condition, 0xF);
  // The long form has a two-byte opcode, 0F 8F, so its displacement starts one byte later than in
  // the short form.
  EXPECT_EQ(long_jump->relative_at, 2);
  EXPECT_EQ(long_jump->relative_size, 4);
}

// The same load with and without the 0x67 prefix. The flag makes build_trampoline compute the
// displacement modulo 4 GB, where any target is in reach, instead of refusing a distant one.
TEST(Instruction, AddressSizePrefixMarksTheOperandAsWrapping) {
  const std::vector<std::uint8_t> rip{0x8B, 0x05, 0, 0, 0, 0}, eip{0x67, 0x8B, 0x05, 0, 0, 0, 0};
  EXPECT_FALSE(read_instruction(rip, ADDRESS)->address_wraps);
  EXPECT_TRUE(read_instruction(eip, ADDRESS)->address_wraps);
}

}  // namespace
}  // namespace korvex_unreal::hooking
