// A release feed is edited by hand and read back before it is signed or
// extended: any text reads as a feed or fails with an error, and a feed that
// reads is written back into text that reads as the same feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/publish/releases.hpp"
#include "korvex/records/record/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace publish = korvex_content::publish;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto feed = publish::parse_releases(text);
  if (!feed) {
    (void)feed.error().render();
    return 0;
  }
  auto again = publish::parse_releases(publish::releases_text(*feed));
  if (!again || !(*again == *feed)) std::abort();
  return 0;
}
