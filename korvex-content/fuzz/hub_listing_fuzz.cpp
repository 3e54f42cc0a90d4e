// Version texts and file names come from a hub's index: comparing any two
// versions must end without a crash and be a strict order (never both ways,
// never a text against itself), and resolving any name must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\n');
  const std::string_view a = text.substr(0, split);
  const std::string_view b = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  if (korvex_content::version_is_newer(a, a)) std::abort();
  if (korvex_content::version_is_newer(a, b) && korvex_content::version_is_newer(b, a)) std::abort();
  (void)korvex_content::hub::resolve_location(a, b);
  return 0;
}
