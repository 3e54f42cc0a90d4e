// Feeds arbitrary bytes to the strict JSON reader and writes what it accepts
// back out: the written text must read again as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = korvex_records::json::parse(text);
  if (!value) {
    (void)value.error().text();
    return 0;
  }
  const std::string written = korvex_records::json::to_string(*value);
  auto again = korvex_records::json::parse(written);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
