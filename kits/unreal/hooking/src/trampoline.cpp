// Building a trampoline: the target's first whole instructions, covering at
// least the bytes the hook's jump overwrites, re-encoded for the trampoline's
// address, then an absolute jump back to the first byte not moved. What each
// instruction is (its length, displacement, branch) is read with Zydis
// (instruction.hpp).
//
// RIP-relative operands keep their displacement's size (the trampoline lies
// within 2 GB of the target; an EIP-relative one, under an address-size
// prefix, wraps at 4 GB and always reaches); relative branches become absolute
// ones (a call pushes its return address and jumps through a pointer; a
// conditional jump is inverted over an absolute jump), but for xbegin, whose
// displacement is rewritten. What can't be moved is refused: loops and jrcxz
// (no long form), relative branches of other kinds or with an operand-size
// prefix, a branch into the moved bytes, a target out of reach, a function
// that ends before enough bytes are covered, and bytes that are no valid
// instruction.
#include <cstring>
#include <optional>

#include "korvex/unreal/hooking/inline_hook.hpp"
#include "korvex/unreal/hooking/instruction.hpp"

namespace korvex_unreal::hooking {
namespace {

void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The 32-bit displacement that names `target` from an instruction ending at
// `end`; none when the target is out of its reach.
std::optional<std::int32_t> displacement_to(std::uint64_t target, std::uint64_t end, bool wraps) {
  if (wraps) return static_cast<std::int32_t>(static_cast<std::uint32_t>(target) - static_cast<std::uint32_t>(end));
  const auto distance = static_cast<std::int64_t>(target - end);
  if (distance < INT32_MIN || distance > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(distance);
}

}  // namespace

std::vector<std::uint8_t> absolute_jump(std::uint64_t to) {
  std::vector<std::uint8_t> out{0xFF, 0x25, 0, 0, 0, 0};
  put64(out, to);
  return out;
}

korvex::Result<TrampolineCode, HookStatus> build_trampoline(std::span<const std::uint8_t> code, std::uint64_t source,
                                                            std::uint64_t trampoline, std::size_t needed) {
  constexpr auto refused = korvex::Err{HookStatus::UnsupportedFunction};
  TrampolineCode out;
  std::vector<std::uint64_t> branch_targets;
  std::size_t offset = 0;
  while (offset < needed) {
    const auto instruction = read_instruction(code.subspan(offset), source + offset);
    if (!instruction) return refused;
    const std::size_t length = instruction->length;
    const std::uint8_t* bytes = code.data() + offset;
    switch (instruction->branch) {
      case Branch::None:
      case Branch::Transaction: {
        // Copied, with its displacement rewritten for its new place.
        const std::size_t at = out.bytes.size();
        out.bytes.insert(out.bytes.end(), bytes, bytes + length);
        const std::uint64_t end = trampoline + at + length;
        std::int8_t place = instruction->displacement_at;
        std::optional<std::int32_t> displacement;
        if (instruction->branch == Branch::Transaction) {
          if (instruction->relative_size != 4) return refused;
          branch_targets.push_back(instruction->target);
          place = instruction->relative_at;
          displacement = displacement_to(instruction->target, end, false);
        } else if (place >= 0) {
          displacement = displacement_to(instruction->target, end, instruction->address_wraps);
        }
        if (place >= 0) {
          if (!displacement) return refused;
          std::memcpy(out.bytes.data() + at + place, &*displacement, 4);
        }
        break;
      }
      case Branch::Call: {
        branch_targets.push_back(instruction->target);
        // call [rip+2]; jmp +8; <target>
        out.bytes.insert(out.bytes.end(), {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08});
        put64(out.bytes, instruction->target);
        break;
      }
      case Branch::Jump: {
        branch_targets.push_back(instruction->target);
        const auto jump = absolute_jump(instruction->target);
        out.bytes.insert(out.bytes.end(), jump.begin(), jump.end());
        break;
      }
      case Branch::Conditional: {
        branch_targets.push_back(instruction->target);
        // j<not cc> +14; jmp [rip+0]; <target>
        out.bytes.push_back(static_cast<std::uint8_t>(0x70 | (instruction->condition ^ 1)));
        out.bytes.push_back(14);
        const auto jump = absolute_jump(instruction->target);
        out.bytes.insert(out.bytes.end(), jump.begin(), jump.end());
        break;
      }
      case Branch::Loop:
      case Branch::Other: return refused;
    }
    offset += length;
    if (instruction->ends_flow && offset < needed) return refused;
  }
  for (const std::uint64_t target : branch_targets) {
    if (target > source && target < source + offset) return refused;
  }
  out.moved = offset;
  const auto back = absolute_jump(source + offset);
  out.bytes.insert(out.bytes.end(), back.begin(), back.end());
  return out;
}

}  // namespace korvex_unreal::hooking
