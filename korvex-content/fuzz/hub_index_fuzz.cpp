// A hub's index.toml and its signature come from the network: reading any text
// must end in an index or an error, never a crash or a hang; an index that
// reads is written to a text that reads back as the same index, and is for
// the addresses it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = korvex_content::hub::HubIndex::from_toml(text);
  if (!index) {
    (void)index.error().render();
  } else {
    auto again = korvex_content::hub::HubIndex::from_toml(index->to_toml());
    if (!again || *again != *index) std::abort();
    // An index is for every address it names, and naming none, for any.
    for (const std::string& location : index->locations) {
      if (!korvex_content::hub::index_is_for(*index, location)) std::abort();
    }
    if (index->locations.empty() && !korvex_content::hub::index_is_for(*index, "https://hub.example/index.toml")) {
      std::abort();
    }
  }
  // The first line as a signature, the rest as the index it signs.
  const std::size_t line_end = text.find('\n');
  const std::string_view signature = text.substr(0, line_end);
  const std::string_view signed_text =
      line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
  (void)korvex_content::publish::verify_signature(signature.substr(0, 64), signed_text, signature);
  (void)korvex_content::hub::check_index(signed_text, signature);
  return 0;
}
