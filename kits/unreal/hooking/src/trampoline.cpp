// Building a trampoline: the target's first whole instructions, covering at
// least the bytes the hook's jump overwrites, re-encoded for the trampoline's
// address, then an absolute jump back to the first byte not moved.
//
// RIP-relative operands keep their displacement's size (the trampoline lies
// within 2 GB of the target); relative branches become absolute ones (a call
// pushes its return address and jumps through a pointer; a conditional jump
// is inverted over an absolute jump). What can't be moved is refused: loops
// and jrcxz (no long form), a branch back into the moved bytes, a function
// that ends before enough bytes are covered, unknown instructions.
#include <cstring>

#include "korvex/unreal/hooking/inline_hook.hpp"
#include "korvex/unreal/hooking/x64_decoder.hpp"

namespace korvex_unreal::hooking {
namespace {

void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> absolute_jump(std::uint64_t to) {
  std::vector<std::uint8_t> out{0xFF, 0x25, 0, 0, 0, 0};
  put64(out, to);
  return out;
}

korvex::Result<TrampolineCode, HookStatus> build_trampoline(std::span<const std::uint8_t> code, std::uint64_t source,
                                                            std::uint64_t trampoline, std::size_t needed) {
  TrampolineCode out;
  std::vector<std::uint64_t> branch_targets;
  std::size_t offset = 0;
  while (offset < needed) {
    const auto instruction = decode_instruction(code.subspan(offset));
    if (!instruction) return korvex::Err{HookStatus::UnsupportedFunction};
    const std::size_t length = instruction->length;
    const std::uint64_t next = source + offset + length;
    const std::uint8_t* bytes = code.data() + offset;
    switch (instruction->branch) {
      case Branch::None: {
        const std::size_t at = out.bytes.size();
        out.bytes.insert(out.bytes.end(), bytes, bytes + length);
        if (instruction->rip_displacement_at >= 0) {
          std::int32_t displacement;
          std::memcpy(&displacement, bytes + instruction->rip_displacement_at, 4);
          const std::uint64_t target = next + static_cast<std::int64_t>(displacement);
          const std::int64_t moved = static_cast<std::int64_t>(target - (trampoline + at + length));
          if (moved < INT32_MIN || moved > INT32_MAX) return korvex::Err{HookStatus::UnsupportedFunction};
          const auto narrow = static_cast<std::int32_t>(moved);
          std::memcpy(out.bytes.data() + at + instruction->rip_displacement_at, &narrow, 4);
        }
        break;
      }
      case Branch::Loop8: return korvex::Err{HookStatus::UnsupportedFunction};
      case Branch::Call32: {
        const std::uint64_t target = next + static_cast<std::int64_t>(instruction->relative);
        // call [rip+2]; jmp +8; <target>
        out.bytes.insert(out.bytes.end(), {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08});
        put64(out.bytes, target);
        break;
      }
      case Branch::Jump8:
      case Branch::Jump32: {
        const std::uint64_t target = next + static_cast<std::int64_t>(instruction->relative);
        branch_targets.push_back(target);
        const auto jump = absolute_jump(target);
        out.bytes.insert(out.bytes.end(), jump.begin(), jump.end());
        break;
      }
      case Branch::Cond8:
      case Branch::Cond32: {
        const std::uint64_t target = next + static_cast<std::int64_t>(instruction->relative);
        branch_targets.push_back(target);
        // j<not cc> +14; jmp [rip+0]; <target>
        out.bytes.push_back(static_cast<std::uint8_t>(0x70 | (instruction->condition ^ 1)));
        out.bytes.push_back(14);
        const auto jump = absolute_jump(target);
        out.bytes.insert(out.bytes.end(), jump.begin(), jump.end());
        break;
      }
    }
    offset += length;
    if (instruction->ends_flow && offset < needed) return korvex::Err{HookStatus::UnsupportedFunction};
  }
  for (const std::uint64_t target : branch_targets) {
    if (target > source && target < source + offset) return korvex::Err{HookStatus::UnsupportedFunction};
  }
  out.moved = offset;
  const auto back = absolute_jump(source + offset);
  out.bytes.insert(out.bytes.end(), back.begin(), back.end());
  return out;
}

}  // namespace korvex_unreal::hooking
