// The TOML reader on arbitrary bytes: it must refuse or read, never crash, and
// every span it gives must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvex/records/toml/parse.hpp"

namespace toml = korvex_records::toml;

namespace {

void check_span(toml::Span span, std::size_t size) {
  if (span.start > span.end || span.end > size) std::abort();
}

void walk(const toml::Value& value, std::size_t size) {
  check_span(value.span(), size);
  if (const toml::Table* t = value.as_table()) {
    check_span(t->header_span(), size);
    for (const toml::Entry& e : t->entries()) {
      check_span(e.key_span, size);
      if (t->find(e.key) != &e.value) std::abort();
      walk(e.value, size);
    }
  } else if (const toml::Array* a = value.as_array()) {
    for (const toml::Value& item : a->items()) walk(item, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto tree = toml::parse(text);
  if (!tree) {
    check_span(tree.error().span, size + 1);
    return 0;
  }
  for (const toml::Entry& e : tree->root().entries()) {
    check_span(e.key_span, size);
    walk(e.value, size);
  }
  return 0;
}
