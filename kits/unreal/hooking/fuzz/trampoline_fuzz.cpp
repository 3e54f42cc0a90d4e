// Arbitrary bytes through the instruction reader and the trampoline builder,
// checked against Zydis decoding on its own: neither may read past its input,
// and whatever the builder accepts it must move as Zydis reads it. The moved
// bytes are whole instructions, the last of them starting within the bytes
// the hook overwrites; each instruction's piece of the trampoline names the
// address Zydis gives for its operand or branch (a copy whose displacement
// still reaches it, or an absolute jump or call to it), and the trampoline
// ends with a jump back to the first byte not moved.
//
// The first input byte picks where the trampoline lies from the target (near,
// far, or where a 32-bit displacement no longer reaches); the rest is the
// target's code.
#include <Zydis/Zydis.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "korvex/unreal/hooking/inline_hook.hpp"
#include "korvex/unreal/hooking/instruction.hpp"

using namespace korvex_unreal::hooking;

namespace {

constexpr std::uint64_t SOURCE = 0x140001000;
constexpr std::uint64_t TRAMPOLINES[] = {SOURCE + 0x100000, SOURCE - 0x10000, SOURCE + 0x7FFF0000, SOURCE - 0x7FFF0000,
                                         SOURCE + 0x100000000};
constexpr std::size_t NEEDED = 5;

void check(bool holds) {
  if (!holds) std::abort();
}

struct Decoded {
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
};

bool decode(std::span<const std::uint8_t> code, Decoded& out) {
  static const ZydisDecoder decoder = [] {
    ZydisDecoder made;
    ZydisDecoderInit(&made, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return made;
  }();
  return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code.data(), code.size(), &out.instruction, out.operands));
}

// The operand whose address depends on the instruction's own: a RIP- or
// EIP-relative memory operand or a relative branch's immediate; null without.
const ZydisDecodedOperand* relative_operand(const Decoded& decoded) {
  for (std::uint8_t i = 0; i < decoded.instruction.operand_count; ++i) {
    const ZydisDecodedOperand& operand = decoded.operands[i];
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY &&
        (operand.mem.base == ZYDIS_REGISTER_RIP || operand.mem.base == ZYDIS_REGISTER_EIP)) {
      return &operand;
    }
    if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operand.imm.is_relative) return &operand;
  }
  return nullptr;
}

std::uint64_t absolute(const Decoded& decoded, const ZydisDecodedOperand& operand, std::uint64_t address) {
  ZyanU64 target = 0;
  check(ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&decoded.instruction, &operand, address, &target)));
  return target;
}

std::uint64_t read64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, 8);
  return value;
}

// "jmp [rip+0]; <to>" at `at` of the trampoline's bytes.
void check_absolute_jump(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t to) {
  const auto expected = absolute_jump(to);
  check(at + expected.size() <= bytes.size() && std::memcmp(bytes.data() + at, expected.data(), expected.size()) == 0);
}

// A conditional jump by its encoding: 70-7F (rel8) or 0F 80-8F (rel32). The
// check is this target's own, not the reader's list of mnemonics, on purpose:
// the builder is judged against Zydis alone, so a branch the reader files
// under the wrong kind is caught rather than agreed with.
bool is_conditional_jump(const ZydisDecodedInstruction& instruction) {
  const std::uint8_t row = instruction.opcode & 0xF0;
  return (instruction.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && row == 0x70) ||
         (instruction.opcode_map == ZYDIS_OPCODE_MAP_0F && row == 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t trampoline = TRAMPOLINES[data[0] % std::size(TRAMPOLINES)];
  const std::span<const std::uint8_t> code(data + 1, size - 1);

  // The reader alone: the same length as Zydis's, a displacement inside it.
  const auto read = read_instruction(code, SOURCE);
  Decoded first;
  const bool valid = decode(code, first);
  if (read) {
    check(valid && read->length == first.instruction.length && read->length <= MAX_INSTRUCTION_LENGTH);
    check(read->displacement_at < 0 || read->displacement_at + 4 <= read->length);
    check(read->relative_at < 0 || read->relative_at + read->relative_size <= read->length);
  }

  const auto built = build_trampoline(code, SOURCE, trampoline, NEEDED);
  if (!built) return 0;
  const std::span<const std::uint8_t> bytes(built->bytes);
  std::size_t offset = 0, at = 0;
  while (offset < built->moved) {
    check(offset < NEEDED);  // no instruction more than needed
    Decoded source;
    check(decode(code.subspan(offset), source));
    const std::uint8_t length = source.instruction.length;
    const std::uint64_t address = SOURCE + offset;
    const ZydisDecodedOperand* relative = relative_operand(source);
    const bool branch = relative && relative->type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
    const ZydisMnemonic mnemonic = source.instruction.mnemonic;
    const auto category = source.instruction.meta.category;
    if (category == ZYDIS_CATEGORY_RET || category == ZYDIS_CATEGORY_UNCOND_BR) check(offset + length >= NEEDED);
    if (branch) {
      const std::uint64_t target = absolute(source, *relative, address);
      check(!(target > SOURCE && target < SOURCE + built->moved));
    }
    if (branch && mnemonic != ZYDIS_MNEMONIC_XBEGIN) {
      const std::uint64_t target = absolute(source, *relative, address);
      if (mnemonic == ZYDIS_MNEMONIC_JMP) {
        check_absolute_jump(bytes, at, target);
        at += 14;
      } else if (mnemonic == ZYDIS_MNEMONIC_CALL) {
        const std::uint8_t call[] = {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08};
        check(at + 16 <= bytes.size() && std::memcmp(bytes.data() + at, call, 8) == 0);
        check(read64(bytes.data() + at + 8) == target);
        at += 16;
      } else {
        check(is_conditional_jump(source.instruction));
        check(at + 2 <= bytes.size() && bytes[at] == (0x70 | ((source.instruction.opcode & 0x0F) ^ 1)) &&
              bytes[at + 1] == 14);
        check_absolute_jump(bytes, at + 2, target);
        at += 16;
      }
    } else {
      // A copy: the same bytes but for the displacement, naming the same address.
      check(at + length <= bytes.size());
      Decoded moved;
      check(decode(bytes.subspan(at, length), moved));
      check(moved.instruction.length == length && moved.instruction.mnemonic == mnemonic);
      std::size_t skip_from = length, skip_to = length;
      if (relative) {
        const ZydisDecodedOperand* moved_relative = relative_operand(moved);
        check(moved_relative != nullptr);
        check(absolute(moved, *moved_relative, trampoline + at) == absolute(source, *relative, address));
        skip_from = branch ? source.instruction.raw.imm[0].offset : source.instruction.raw.disp.offset;
        skip_to = skip_from + 4;
      }
      for (std::size_t i = 0; i < length; ++i) {
        check((i >= skip_from && i < skip_to) || bytes[at + i] == code[offset + i]);
      }
      at += length;
    }
    offset += length;
  }
  check(offset == built->moved && built->moved >= NEEDED);
  check_absolute_jump(bytes, at, SOURCE + built->moved);
  check(at + 14 == bytes.size());
  return 0;
}
