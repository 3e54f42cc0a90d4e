// What moving one x64 instruction elsewhere needs to know of it, read with
// the Zydis decoder: its length, where a RIP-relative displacement sits in it
// and the address it names, whether it is a relative branch (of which kind,
// and to where), and whether control can fall through it to the next byte.
// Every encoding the decoder knows is read (legacy, VEX, EVEX, XOP). The bytes
// are untrusted: nothing past the span is read, and bytes that are no valid
// instruction, or are cut short, give none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korvex_unreal::hooking {

enum class Branch : std::uint8_t {
  None,
  Jump,         // jmp rel8, jmp rel32
  Conditional,  // jcc rel8, jcc rel32
  Call,         // call rel32
  Loop,         // loop, loope, loopne, jrcxz, jecxz: rel8 only, no long form exists
  Transaction,  // xbegin rel32: the transaction's abort handler
  // Any other relative branch, and a relative branch with an operand-size
  // prefix, whose length and target differ between Intel's and AMD's processors.
  Other,
};

struct Instruction {
  std::uint8_t length = 0;
  // Offset of the 32-bit displacement of a RIP-relative memory operand, or -1.
  std::int8_t displacement_at = -1;
  // With an address-size prefix the operand is EIP-relative: its address is
  // worked out in 32 bits, wrapping at 4 GB.
  bool address_wraps = false;
  Branch branch = Branch::None;
  // Offset and size in bytes of a relative branch's displacement (0 without one).
  std::int8_t relative_at = -1;
  std::uint8_t relative_size = 0;
  std::uint8_t condition = 0;  // a conditional jump's condition: the low four bits of its opcode
  // The address a relative branch goes to, or a RIP-relative operand names,
  // for the instruction at the address it was read for.
  std::uint64_t target = 0;
  // Control never falls through to the next byte: a return, an unconditional
  // jump (direct or indirect), an undefined-instruction trap.
  bool ends_flow = false;
};

inline constexpr std::size_t MAX_INSTRUCTION_LENGTH = 15;

// The instruction at the start of `code`, which lies at `address`.
std::optional<Instruction> read_instruction(std::span<const std::uint8_t> code, std::uint64_t address) noexcept;

}  // namespace korvex_unreal::hooking
