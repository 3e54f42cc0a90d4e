// The repository's own build tool (korvex-build) as `release build` meets it:
// its metadata call, captured in the repository's root, read into the licence
// list. Linux only: the tool reads Debian's package data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korvex/cli/release/release.hpp"
#include "korvex/platform/processes/process.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ReleaseBuildTool, ItsMetadataListsTheOutsideLibrariesWithTheirLicences) {
  const fs::path repo = fs::path(KORVEX_SCHEMAS_DIR).parent_path().parent_path();
  const fs::path before = fs::current_path();
  fs::current_path(repo);
  const std::vector<std::string> args = {"metadata", "--format-version", "1", "--offline"};
  auto run = korvex_platform::process::Child::run_captured(KORVEX_BUILD_TOOL, args);
  fs::current_path(before);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_EQ(run->exit_code, 0u) << run->err.bytes;
  const std::string list = korvex_cli::license_list(run->out.bytes);
  // Each library once, by its Debian name, with the licence Debian states for it.
  struct Case {
    std::string name, license;
  };
  const Case cases[] = {{"libsodium", "ISC"},  {"zlib", "Zlib"},   {"lua5.4", "Expat"},
                        {"utf8proc", "Expat"}, {"zydis", "Expat"}, {"zycore-c", "Expat"}};
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = list.find('\n', start);
    lines.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (const Case& c : cases) {
    const auto found = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(c.name + " ") && line.ends_with(": " + c.license) &&
             line.find(" ?:") == std::string::npos;
    });
    EXPECT_EQ(found, 1) << c.name << " " << c.license << " in\n" << list;
  }
  // The repository's own packages have no source and are left out.
  EXPECT_EQ(list.find("korvex-cli "), std::string::npos) << list;
}

}  // namespace
