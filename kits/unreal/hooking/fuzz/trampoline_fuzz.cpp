// Arbitrary bytes through the instruction-length decoder and the trampoline
// builder: neither may read past its input, and what they answer must hold
// together (a length within the input and the limit, a displacement inside
// the instruction, a trampoline that replaces at least the bytes asked for).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "korvex/unreal/hooking/inline_hook.hpp"
#include "korvex/unreal/hooking/x64_decoder.hpp"

using namespace korvex_unreal::hooking;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> code(data, size);
  if (const auto decoded = decode_instruction(code)) {
    if (decoded->length == 0 || decoded->length > size || decoded->length > MAX_INSTRUCTION_LENGTH) std::abort();
    if (decoded->rip_displacement_at >= 0 && decoded->rip_displacement_at + 4 > decoded->length) std::abort();
  }
  if (const auto built = build_trampoline(code, 0x140001000, 0x140100000)) {
    if (built->moved < 5 || built->moved > size) std::abort();
  }
  return 0;
}
