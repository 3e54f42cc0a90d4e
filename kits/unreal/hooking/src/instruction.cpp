// Reading one instruction with Zydis: the decoder in 64-bit mode gives the
// length, the attributes and the raw layout (where the displacement and the
// immediates sit); the operands are decoded only for an instruction that is
// relative to its own address, to find the RIP-relative memory operand or the
// branch's immediate and the address Zydis works out for it.
#include "korvex/unreal/hooking/instruction.hpp"

#include <Zydis/Zydis.h>

namespace korvex_unreal::hooking {
namespace {

const ZydisDecoder& decoder() {
  static const ZydisDecoder instance = [] {
    ZydisDecoder made;
    ZydisDecoderInit(&made, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return made;
  }();
  return instance;
}

Branch branch_kind(const ZydisDecodedInstruction& decoded) {
  // Intel's processors ignore an operand-size prefix on a near branch, AMD's
  // truncate the target to 16 bits (and read a 16-bit displacement).
  if (decoded.attributes & ZYDIS_ATTRIB_HAS_OPERANDSIZE) return Branch::Other;
  switch (decoded.mnemonic) {
    case ZYDIS_MNEMONIC_JMP: return Branch::Jump;
    case ZYDIS_MNEMONIC_CALL: return Branch::Call;
    case ZYDIS_MNEMONIC_JB:
    case ZYDIS_MNEMONIC_JBE:
    case ZYDIS_MNEMONIC_JL:
    case ZYDIS_MNEMONIC_JLE:
    case ZYDIS_MNEMONIC_JNB:
    case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JNL:
    case ZYDIS_MNEMONIC_JNLE:
    case ZYDIS_MNEMONIC_JNO:
    case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_JNS:
    case ZYDIS_MNEMONIC_JNZ:
    case ZYDIS_MNEMONIC_JO:
    case ZYDIS_MNEMONIC_JP:
    case ZYDIS_MNEMONIC_JS:
    case ZYDIS_MNEMONIC_JZ: return Branch::Conditional;
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_JRCXZ:
    case ZYDIS_MNEMONIC_JECXZ: return Branch::Loop;
    case ZYDIS_MNEMONIC_XBEGIN: return Branch::Transaction;
    default: return Branch::Other;
  }
}

bool ends_flow(const ZydisDecodedInstruction& decoded) {
  switch (decoded.mnemonic) {
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2: return true;
    default: return decoded.meta.category == ZYDIS_CATEGORY_RET || decoded.meta.category == ZYDIS_CATEGORY_UNCOND_BR;
  }
}

}  // namespace

std::optional<Instruction> read_instruction(std::span<const std::uint8_t> code, std::uint64_t address) noexcept {
  ZydisDecoderContext context;
  ZydisDecodedInstruction decoded;
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder(), &context, code.data(), code.size(), &decoded))) {
    return std::nullopt;
  }
  Instruction out;
  out.length = decoded.length;
  out.ends_flow = ends_flow(decoded);
  if (!(decoded.attributes & ZYDIS_ATTRIB_IS_RELATIVE)) return out;

  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder(), &context, &decoded, operands, ZYDIS_MAX_OPERAND_COUNT))) {
    return std::nullopt;
  }
  for (std::uint8_t i = 0; i < decoded.operand_count; ++i) {
    const ZydisDecodedOperand& operand = operands[i];
    const bool memory = operand.type == ZYDIS_OPERAND_TYPE_MEMORY &&
                        (operand.mem.base == ZYDIS_REGISTER_RIP || operand.mem.base == ZYDIS_REGISTER_EIP);
    const bool branch = operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operand.imm.is_relative;
    if (!memory && !branch) continue;
    ZyanU64 target = 0;
    if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&decoded, &operand, address, &target))) return std::nullopt;
    out.target = target;
    if (memory) {
      if (decoded.raw.disp.size != 32) return std::nullopt;  // RIP-relative displacements are always 32-bit
      out.displacement_at = static_cast<std::int8_t>(decoded.raw.disp.offset);
      out.address_wraps = operand.mem.base == ZYDIS_REGISTER_EIP;
    } else {
      out.branch = branch_kind(decoded);
      const auto& immediate = decoded.raw.imm[0];
      out.relative_at = static_cast<std::int8_t>(immediate.offset);
      out.relative_size = static_cast<std::uint8_t>(immediate.size / 8);
      if (out.branch == Branch::Conditional) out.condition = decoded.opcode & 0x0F;
    }
    return out;
  }
  return std::nullopt;  // relative to its own address in a way not known here
}

}  // namespace korvex_unreal::hooking
