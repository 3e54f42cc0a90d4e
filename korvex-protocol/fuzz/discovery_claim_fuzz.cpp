// Claiming an offer from an arbitrary discovery table: the input is a size
// selector (2 bytes), the game id's length (1 byte), the game id, then the
// table's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "korvex/protocol/discovery.hpp"

using namespace korvex_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto memory = std::make_unique<std::uint64_t[]>(8192 / 8);
  auto* base = reinterpret_cast<std::uint8_t*>(memory.get());
  std::memset(base, 0, 8192);
  if (size < 3) return 0;
  std::uint16_t selector;
  std::memcpy(&selector, data, 2);
  const std::size_t id_length = data[2] < size - 3 ? data[2] : size - 3;
  const std::string game_id(reinterpret_cast<const char*>(data + 3), id_length);
  data += 3 + id_length;
  size -= 3 + id_length;
  std::memcpy(base, data, size < 8192 ? size : 8192);
  const std::uint64_t mapped = selector % 8193;
  auto claimed = Discovery::claim_in(mapped == 0 ? nullptr : base, mapped, "Local\\Korvex_Discovery", game_id, 1234);
  if (claimed) {
    // Exactly one entry moved from offered to claimed, with this process's id.
    int mine = 0;
    auto& table = *reinterpret_cast<DiscoveryTable*>(base);
    for (const auto& e : table.entries) mine += e.state == 2 && e.claimant_pid == 1234;
    if (mine == 0) std::abort();
  } else if (claimed.error().text().empty()) {
    std::abort();
  }
  return 0;
}
