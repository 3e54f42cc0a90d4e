// Linux: names are bytes, so a path or an environment value can be outside
// Unicode; the text forms replace or refuse what isn't.
#include "korvex/testing/environment.hpp"
#include "korvex/platform/files/files.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;

TEST(PosixFiles, PathTextReplacesBytesOutsideUnicode) {
  const std::filesystem::path path(std::string("/games/caf\xE9/x\xFF\xFE.exe"));
  EXPECT_EQ(files::path_text(path), "/games/caf\xEF\xBF\xBD/x\xEF\xBF\xBD\xEF\xBF\xBD.exe");
}

TEST(PosixFiles, EnvironmentValueOutsideUnicodeCountsAsUnset) {
  korvex_testing::ScopedVariable bad("KORVEX_FILES_NOT_UTF8", std::string("caf\xE9"));
  EXPECT_EQ(files::environment_value("KORVEX_FILES_NOT_UTF8"), std::nullopt);
}

}  // namespace
