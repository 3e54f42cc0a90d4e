// Reads untrusted bytes as a recording file. Whatever the bytes, the reader
// must answer with a recording or one error text, and every entry of an
// accepted recording must decode and stay within its payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "korvex/protocol/recording.hpp"

using namespace korvex_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto recording = parse_recording(std::span<const std::uint8_t>(data, size));
  if (!recording) {
    if (recording.error().empty()) std::abort();
    return 0;
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < recording->size(); ++i) {
    const auto payload = recording->payload(i);
    if (payload.size() > size) std::abort();
    total += payload.size() + RECORD_HEADER_SIZE;
    const auto entry = recording->entry(i);
    if (const auto* message = std::get_if<Message>(&entry.item)) {
      if (message->encoded_size() != payload.size()) std::abort();
    }
  }
  if (total > size) std::abort();
  return 0;
}
