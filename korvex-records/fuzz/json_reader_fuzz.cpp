// Feeds arbitrary bytes to the strict JSON reader and writes what it accepts
// back out: the written text must read again as the same value. The flat
// reading of the same bytes must give the same error, or the same values with
// the same spans.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/records/json/flat.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"

namespace {

bool same_spans(const korvex_records::json::Value& a, const korvex_records::json::Value& b) {
  if (a.span != b.span || a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_spans(a.items[i], b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].key_span != b.members[i].key_span || !same_spans(a.members[i].value, b.members[i].value))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = korvex_records::json::parse(text);
  auto flat = korvex_records::json::parse_flat(text);
  if (bool(value) != bool(flat)) std::abort();
  if (!value) {
    if (value.error().text() != flat.error().text() || value.error().point != flat.error().point) std::abort();
    return 0;
  }
  const korvex_records::json::Value from_flat = korvex_records::json::to_value(flat->root());
  if (!(from_flat == *value) || !same_spans(from_flat, *value)) std::abort();
  const std::string written = korvex_records::json::to_string(*value);
  auto again = korvex_records::json::parse(written);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
