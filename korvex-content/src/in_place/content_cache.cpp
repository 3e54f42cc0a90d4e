// Reading and writing content cache documents through their record
// declarations, and the test that a cached reading's pictures are still there.
#include "korvex/content/in_place/content_cache.hpp"

#include <system_error>

#include "korvex/content/in_place/content_cache_record.hpp"
#include "korvex/records/record/json.hpp"

namespace korvex_content::in_place {

namespace record = korvex_records::record;
namespace json = korvex_records::json;

namespace {

// `write_json` gives an error only when it fails, so an empty result means success. The error text
// goes on to the caller as it is.
template <class T>
korvex::Result<void, std::string> append(json::Writer& out, const T& value) {
  if (auto error = record::write_json(out, value)) return korvex::Err{std::move(*error)};
  return korvex::ok();
}

}  // namespace

korvex::Result<Cached, record::Error> Cached::from_json(std::string_view text) {
  return record::from_json<Cached>(text);
}

// Fails where a value can't be written as JSON; `write_cache` then leaves the old cache file
// alone.
korvex::Result<std::string, std::string> Cached::to_json() const { return record::to_json(*this); }

korvex::Result<void, std::string> content_list_to_json(json::Writer& out, const ContentList& list) {
  return append(out, list);
}

korvex::Result<void, std::string> contents_to_json(json::Writer& out, const Contents& contents) {
  return append(out, contents);
}

korvex::Result<void, std::string> item_to_json(json::Writer& out, const Item& item) { return append(out, item); }

// An item without a picture is passed over, so a list with no pictures gives true. A path that
// can't be checked counts as missing instead of throwing, and `reusable` then has the list read
// again.
bool all_list_files_exist(std::span<const Item> items) {
  for (const Item& item : items) {
    if (!item.icon) continue;
    std::error_code error;
    if (!std::filesystem::is_regular_file(*item.icon, error)) return false;
  }
  return true;
}

}  // namespace korvex_content::in_place
