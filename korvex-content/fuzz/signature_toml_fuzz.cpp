// signature.toml comes inside packages from anyone: reading any text ends in a
// record or an error text, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvex/content/publish/signature_toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)korvex_content::publish::parse_signature_toml(text);
  return 0;
}
