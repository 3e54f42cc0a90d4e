// A table row of a record reading that fails, and the check every records test
// runs on it: the exact message, the key path, and where the rendering puts it.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace korvex_content::testing
