// Cache files sit in the user's folder where anything may change them: reading
// any text ends in a document or an error, and a document that reads is
// written to a text that reads back as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/in_place/content_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvex_content::in_place::Cached;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = Cached::from_json(text);
  if (!read) {
    (void)read.error().render();
    return 0;
  }
  auto written = read->to_json();
  if (!written) return 0;  // an icon path that isn't Unicode
  auto again = Cached::from_json(*written);
  if (!again || *again != *read) std::abort();
  return 0;
}
