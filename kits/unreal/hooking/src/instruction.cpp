// The x64 instruction-length decoder: legacy prefixes, REX, the one-, two- and
// three-byte opcode maps, VEX, ModRM/SIB/displacement and immediates. The
// opcode tables are written as rules over ranges rather than 256-entry arrays,
// following the regular layout of the maps.
#include "korvex/unreal/hooking/x64_decoder.hpp"

#include <cstring>

namespace korvex_unreal::hooking {
namespace {

struct Reader {
  std::span<const std::uint8_t> code;
  std::size_t at = 0;
  bool take(std::uint8_t& out) {
    if (at >= code.size() || at >= MAX_INSTRUCTION_LENGTH) return false;
    out = code[at++];
    return true;
  }
  bool skip(std::size_t n) {
    if (at + n > code.size() || at + n > MAX_INSTRUCTION_LENGTH) return false;
    at += n;
    return true;
  }
  std::int32_t signed_at(std::size_t offset, std::size_t size) const {
    if (size == 1) return static_cast<std::int8_t>(code[offset]);
    std::int32_t value;
    std::memcpy(&value, code.data() + offset, 4);
    return value;
  }
};

// Reads ModRM, SIB and displacement; records a RIP-relative displacement.
bool read_modrm(Reader& r, Instruction& out, std::uint8_t& reg) {
  std::uint8_t modrm;
  if (!r.take(modrm)) return false;
  const std::uint8_t mod = modrm >> 6, rm = modrm & 7;
  reg = (modrm >> 3) & 7;
  if (mod == 3) return true;
  std::size_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
  if (rm == 4) {
    std::uint8_t sib;
    if (!r.take(sib)) return false;
    if (mod == 0 && (sib & 7) == 5) displacement = 4;
  } else if (mod == 0 && rm == 5) {
    out.rip_displacement_at = static_cast<std::int8_t>(r.at);
    displacement = 4;
  }
  return r.skip(displacement);
}

// Opcodes of the two-byte map (0F xx) without a ModRM byte.
bool two_byte_no_modrm(std::uint8_t op) {
  switch (op) {
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0B:
    case 0x0E:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x37:
    case 0x77:
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA8:
    case 0xA9:
    case 0xAA: return true;
    default: return op >= 0xC8 && op <= 0xCF;  // bswap
  }
}

// Opcodes of the two-byte map with a ModRM byte and an 8-bit immediate.
bool two_byte_imm8(std::uint8_t op) {
  return (op >= 0x70 && op <= 0x73) || op == 0xA4 || op == 0xAC || op == 0xBA || op == 0xC2 ||
         (op >= 0xC4 && op <= 0xC6);
}

bool invalid_two_byte(std::uint8_t op) {
  return op == 0x04 || op == 0x0A || op == 0x0C || op == 0x0F || op == 0x36 || op == 0x39 ||
         (op >= 0x3B && op <= 0x3F) || op == 0xFF;
}

}  // namespace

std::optional<Instruction> decode_instruction(std::span<const std::uint8_t> code) noexcept {
  Reader r{code};
  Instruction out;
  bool operand16 = false, address32 = false, rex_w = false;
  std::uint8_t op = 0;

  // Legacy prefixes, then at most one REX right before the opcode.
  for (;;) {
    if (!r.take(op)) return std::nullopt;
    if (op == 0x66) {
      operand16 = true;
    } else if (op == 0x67) {
      address32 = true;
    } else if (op == 0xF0 || op == 0xF2 || op == 0xF3 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x26 ||
               op == 0x64 || op == 0x65) {
    } else {
      break;
    }
  }
  if ((op & 0xF0) == 0x40) {
    rex_w = (op & 8) != 0;
    if (!r.take(op)) return std::nullopt;
    if ((op & 0xF0) == 0x40) return std::nullopt;  // two REX prefixes
  }
  const std::size_t imm_z = operand16 ? 2 : 4;  // "z" immediates: 16 or 32 bits
  std::uint8_t reg = 0;

  auto finish = [&](std::size_t immediate) -> std::optional<Instruction> {
    if (!r.skip(immediate)) return std::nullopt;
    out.length = static_cast<std::uint8_t>(r.at);
    return out;
  };
  auto branch = [&](Branch kind, std::size_t size) -> std::optional<Instruction> {
    const std::size_t at = r.at;
    if (!r.skip(size)) return std::nullopt;
    out.branch = kind;
    out.relative = r.signed_at(at, size);
    out.length = static_cast<std::uint8_t>(r.at);
    return out;
  };

  // VEX (C4, C5): in 64-bit mode always a VEX prefix.
  if (op == 0xC4 || op == 0xC5) {
    std::uint8_t map = 1, byte;
    if (!r.take(byte)) return std::nullopt;
    if (op == 0xC4) {
      map = byte & 0x1F;
      if (!r.take(byte)) return std::nullopt;
    }
    if (map < 1 || map > 3) return std::nullopt;
    std::uint8_t vop;
    if (!r.take(vop)) return std::nullopt;
    if (map == 1 && vop == 0x77) return finish(0);  // vzeroupper, vzeroall
    if (!read_modrm(r, out, reg)) return std::nullopt;
    const bool imm8 = map == 3 || (map == 1 && two_byte_imm8(vop));
    return finish(imm8 ? 1 : 0);
  }

  if (op == 0x0F) {
    std::uint8_t op2;
    if (!r.take(op2)) return std::nullopt;
    if (op2 >= 0x80 && op2 <= 0x8F) {
      out.condition = op2 & 0x0F;
      return branch(Branch::Cond32, 4);
    }
    if (op2 == 0x38 || op2 == 0x3A) {
      std::uint8_t op3;
      if (!r.take(op3)) return std::nullopt;
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(op2 == 0x3A ? 1 : 0);
    }
    if (invalid_two_byte(op2)) return std::nullopt;
    if (two_byte_no_modrm(op2)) return finish(0);
    if (!read_modrm(r, out, reg)) return std::nullopt;
    return finish(two_byte_imm8(op2) ? 1 : 0);
  }

  if (op < 0x40) {
    const std::uint8_t low = op & 7;
    if (low == 6 || low == 7) return std::nullopt;  // invalid in 64-bit mode (prefixes were taken above)
    if (low <= 3) {
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(0);
    }
    return finish(low == 4 ? 1 : imm_z);
  }
  if (op >= 0x50 && op <= 0x5F) return finish(0);
  if (op >= 0x70 && op <= 0x7F) {
    out.condition = op & 0x0F;
    return branch(Branch::Cond8, 1);
  }
  if (op >= 0x84 && op <= 0x8F) {
    if (!read_modrm(r, out, reg)) return std::nullopt;
    return finish(0);
  }
  if (op >= 0x90 && op <= 0x9F) return op == 0x9A ? std::nullopt : finish(0);
  if (op >= 0xB0 && op <= 0xB7) return finish(1);
  if (op >= 0xB8 && op <= 0xBF) return finish(rex_w ? 8 : imm_z);
  if (op >= 0xD8 && op <= 0xDF) {
    if (!read_modrm(r, out, reg)) return std::nullopt;
    return finish(0);
  }

  switch (op) {
    case 0x63:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(0);
    case 0x68: return finish(imm_z);
    case 0x69:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(imm_z);
    case 0x6A: return finish(1);
    case 0x6B:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(1);
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F: return finish(0);
    case 0x80:
    case 0x83:
    case 0xC0:
    case 0xC1:
    case 0xC6:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(1);
    case 0x81:
    case 0xC7:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(imm_z);
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3: return finish(address32 ? 4 : 8);
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF: return finish(0);
    case 0xA8: return finish(1);
    case 0xA9: return finish(imm_z);
    case 0xC2:
    case 0xCA: out.ends_flow = true; return finish(2);
    case 0xC3:
    case 0xCB:
    case 0xCF: out.ends_flow = true; return finish(0);
    case 0xC8: return finish(3);
    case 0xC9:
    case 0xCC:
    case 0xF1:
    case 0xF4:
    case 0xF5:
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFD:
    case 0xD7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF: return finish(0);
    case 0xCD:
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7: return finish(1);
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(0);
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: return branch(Branch::Loop8, 1);
    case 0xE8: return branch(Branch::Call32, 4);
    case 0xE9: out.ends_flow = true; return branch(Branch::Jump32, 4);
    case 0xEB: out.ends_flow = true; return branch(Branch::Jump8, 1);
    case 0xF6:
    case 0xF7:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return finish(reg <= 1 ? (op == 0xF6 ? 1 : imm_z) : 0);
    case 0xFE:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      return reg <= 1 ? finish(0) : std::nullopt;
    case 0xFF:
      if (!read_modrm(r, out, reg)) return std::nullopt;
      if (reg == 7) return std::nullopt;
      if (reg == 4 || reg == 5) out.ends_flow = true;  // jmp r/m, jmp far
      return finish(0);
    default: return std::nullopt;
  }
}

}  // namespace korvex_unreal::hooking
