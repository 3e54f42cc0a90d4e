// The length and the position-dependent parts of one x64 instruction, as far
// as moving a function's first instructions elsewhere needs them: how long it
// is, where a RIP-relative displacement sits in it, and whether it is a
// relative branch (and of which kind) or ends the function's straight-line
// code. It reads untrusted bytes: it never reads past the span it is given
// and answers nothing for what it doesn't know.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korvex_unreal::hooking {

enum class Branch : std::uint8_t {
  None,
  Jump8,   // EB rel8
  Jump32,  // E9 rel32
  Cond8,   // 70..7F rel8
  Cond32,  // 0F 80..8F rel32
  Call32,  // E8 rel32
  Loop8,   // E0..E3 (loop, jrcxz): no long form exists
};

struct Instruction {
  std::uint8_t length = 0;
  // Offset of the 32-bit displacement of a RIP-relative memory operand, or -1.
  std::int8_t rip_displacement_at = -1;
  Branch branch = Branch::None;
  std::uint8_t condition = 0;  // the low four bits of a conditional jump's opcode
  std::int32_t relative = 0;   // a branch's displacement, from the end of the instruction
  // Control never falls through to the next byte: a return, an unconditional
  // jump (direct or indirect).
  bool ends_flow = false;
};

inline constexpr std::size_t MAX_INSTRUCTION_LENGTH = 15;

// The instruction at the start of `code`; none when the bytes are no
// instruction this decoder knows, or are cut short.
std::optional<Instruction> decode_instruction(std::span<const std::uint8_t> code) noexcept;

}  // namespace korvex_unreal::hooking
