// Reading `feed.toml` through its record declaration, and the search for the
// key that signed a text.
#include "korvex/content/publish/feed.hpp"

#include "korvex/content/publish/feed_record.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_content::publish {

namespace record = korvex_records::record;

korvex::Result<Feed, record::Error> Feed::from_toml(std::string_view text) {
  return record::from_toml<Feed>(text, {record::KeyOrder::document});
}

std::optional<std::string_view> find_verifying_key(std::span<const std::string_view> keys, std::string_view message,
                                                   std::string_view signature) {
  for (std::string_view key : keys) {
    if (verify_signature(key, message, signature)) return key;
  }
  return std::nullopt;
}

}  // namespace korvex_content::publish
