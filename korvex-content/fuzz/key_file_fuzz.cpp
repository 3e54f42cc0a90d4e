// A key file is read from wherever the user points: reading any text ends in a
// key or an error, and no error shows a line of the text (it may hold a
// secret).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvex/content/publish/key_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = korvex_content::publish::parse_key_file(text);
  if (!key && key.error().find(" | ") != std::string::npos) std::abort();
  return 0;
}
