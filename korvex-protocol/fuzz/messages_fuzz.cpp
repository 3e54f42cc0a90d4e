// Decodes peer bytes as every message kind: the first four bytes pick the kind
// code, the rest is the payload. A decoded message must encode back to exactly
// the bytes it came from, and its debug and readable texts must be buildable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "korvex/protocol/messages.hpp"

using namespace korvex_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t code;
  std::memcpy(&code, data, 4);
  const std::span<const std::uint8_t> payload(data + 4, size - 4);
  auto message = Message::decode(code, payload);
  if (!message) {
    const auto& error = message.error();
    if (error.kind != code || error.got != payload.size()) std::abort();
    (void)to_text(error);
    return 0;
  }
  if (message->kind_code() != code) std::abort();
  const auto encoded = message->encode();
  if (encoded.size() != payload.size() || message->encoded_size() != payload.size()) std::abort();
  if (!encoded.empty() && std::memcmp(encoded.data(), payload.data(), payload.size()) != 0) std::abort();
  (void)debug_text(*message);
  (void)readable_text(*message);
  return 0;
}
