// The feed comes from the network: reading any text as a feed ends in a record
// or an error, and the key search over it never fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvex/content/publish/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvex_content::publish::Feed;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto feed = Feed::from_toml(text);
  if (!feed) (void)feed.error().render();
  // The first line as a signature, the second as a key, the rest as the text.
  const std::size_t first = text.find('\n');
  const std::string_view signature = text.substr(0, first);
  const std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
  const std::size_t second = rest.find('\n');
  const std::array<std::string_view, 2> keys = {rest.substr(0, second), signature.substr(0, 64)};
  const std::string_view message = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  (void)korvex_content::publish::find_verifying_key(keys, message, signature);
  return 0;
}
