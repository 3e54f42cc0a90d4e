// Shared by the zip tests: a small sample of package-like members and the
// archive our writer makes of them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "korvex/content/archive/zip.hpp"

namespace korvex_content::testing {

inline std::string written(const std::vector<std::pair<std::string, std::string>>& members) {
  korvex_content::archive::ZipWriter writer;
  for (const auto& [name, bytes] : members) EXPECT_TRUE(writer.add(name, bytes));
  return *std::move(writer).finish();
}

inline const std::vector<std::pair<std::string, std::string>> SAMPLE = {
    {"package.toml", "[package]\nid = \"x\"\n"},
    {"routers/x/router.toml", std::string(5000, 'r')},
    {"empty.lua", ""},
    {"thumbnail.png", std::string("\x89PNG\r\n\x1a\n\0\1\2\3", 12)},
};

}  // namespace korvex_content::testing
