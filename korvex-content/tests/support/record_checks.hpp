// What every records test checks: a table of readings that fail (the exact
// message, the key path, and where the rendering puts it), and records that
// read back equal from the text they are written to.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/record/error.hpp"

namespace korvex_content::testing {

struct Failure {
  std::string text;                   // what is read
  std::string message;                // the reader's message, exactly
  std::vector<std::string> key_path;  // outermost key first
  // The rendering's first line: "TOML parse error at line {}, column {}", or
  // for JSON the whole rendering.
  std::string place;
};

inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Checks one failed reading against its row.
inline void expect_failure(const korvex_records::record::Error& error, const Failure& row) {
  SCOPED_TRACE(row.text);
  EXPECT_EQ(error.message, row.message);
  EXPECT_EQ(error.key_path, row.key_path);
  const std::string rendered = error.render();
  if (error.syntax == korvex_records::record::Syntax::json) {
    EXPECT_EQ(rendered, row.place);
  } else {
    EXPECT_EQ(first_line(rendered), row.place) << rendered;
    EXPECT_TRUE(rendered.ends_with(row.message + "\n")) << rendered;
  }
}

// Reads each row's text with `read` (text -> a result with a record error)
// and checks that it fails as the row says.
template <class Read, std::size_t N>
void expect_failures(Read read, const Failure (&rows)[N]) {
  for (const Failure& row : rows) {
    auto result = read(row.text);
    if (result) {
      ADD_FAILURE() << "read without error: " << row.text;
      continue;
    }
    expect_failure(result.error(), row);
  }
}

// read(write(r)) == r for records written with `to_toml` and read with
// `from_toml`.
template <class R, std::size_t N>
void expect_toml_reads_back(const R (&records)[N]) {
  for (const R& r : records) {
    const std::string text = r.to_toml();
    auto back = R::from_toml(text);
    if (!back) {
      ADD_FAILURE() << back.error().render() << text;
      continue;
    }
    EXPECT_EQ(*back, r) << text;
  }
}

}  // namespace korvex_content::testing
