/*
 * Checks escape_csv_field on a table of inputs: a field is put in quotes, its own quotes doubled,
 * only if it holds a quote, comma or line feed.
 */
#include "korvex/records/csv.hpp"

#include <gtest/gtest.h>

namespace korvex_records {
namespace {

TEST(EscapeCsvField, QuotesOnlyForQuoteCommaAndLineFeed) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  // The s suffix keeps the text after the NUL, where a plain literal would end.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"  spaced\t\r ", "  spaced\t\r "},
      {"nul\0inside"s, "nul\0inside"s},
      {"Grüße 🙂", "Grüße 🙂"},
      {"a,b", "\"a,b\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"\"", "\"\"\"\""},
      {"\"\"", "\"\"\"\"\"\""},
      {"cr\r,comma", "\"cr\r,comma\""},
      {"\"quoted\"", "\"\"\"quoted\"\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_csv_field(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvex_records
