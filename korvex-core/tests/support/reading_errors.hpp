// What the tests check of a reading error: its message, where its rendering
// puts it (line and column, from the first rendered line) and its key path.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "korvex/records/record/error.hpp"

namespace korvex_core::testing {

struct ExpectedError {
  std::string message;
  int line = 0;
  int column = 0;
  std::vector<std::string> key_path;
};

inline ::testing::AssertionResult is_error(const korvex_records::record::Error& error, const ExpectedError& want) {
  const std::string rendered = error.render();
  int line = 0, column = 0;
  if (std::sscanf(rendered.c_str(), "TOML parse error at line %d, column %d", &line, &column) != 2) {
    return ::testing::AssertionFailure() << "rendered without a place:\n" << rendered;
  }
  const std::string last_line = "\n" + want.message + "\n";
  const bool message_last = rendered.size() >= last_line.size() &&
                            rendered.compare(rendered.size() - last_line.size(), last_line.size(), last_line) == 0;
  if (error.message != want.message || !message_last || line != want.line || column != want.column ||
      error.key_path != want.key_path) {
    std::string path;
    for (const auto& key : error.key_path) path += (path.empty() ? "" : ".") + key;
    return ::testing::AssertionFailure() << "got \"" << error.message << "\" at " << line << ":" << column << " in `"
                                         << path << "`\n"
                                         << rendered;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korvex_core::testing
