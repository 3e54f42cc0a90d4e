// The release zip checked by Debian's unzip and zipinfo: members test
// intact, deflated, dated 1980-01-01 00:00.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "korvex/cli/release/tree.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_cli::copy_tree;
using korvex_cli::zip_folder;
using korvex_cli::test_support::file_text;
using korvex_cli::test_support::write_file;

namespace {

TEST(ZipFolder, UnzipAgrees) {
  if (std::system("command -v unzip >/dev/null && command -v zipinfo >/dev/null") != 0) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line("unzip or zipinfo is not installed",
                                                        "the zip reference checks need Debian's unzip package"));
  }
  const fs::path root = korvex_testing::scratch_folder("cli-zip-unzip");
  write_file(root / "stage/README.txt", "r");
  // 70000 equal bytes pass the 16-bit limit of 65535 and shrink well under deflate.
  write_file(root / "stage/bin/x.dll", std::string(70000, 'q'));
  const fs::path zip = root / "out.zip";
  // The zip is written beside the stage folder, not in it, so it can't become a member of itself.
  ASSERT_TRUE(zip_folder(root / "stage", zip));
  // -t unpacks each member and compares its CRC; an exit code of 0 means that no error was found.
  EXPECT_EQ(std::system(("unzip -tq '" + zip.string() + "' >/dev/null").c_str()), 0);
  const std::string listing = (root / "zipinfo.txt").string();
  ASSERT_EQ(std::system(("zipinfo -v '" + zip.string() + "' > '" + listing + "'").c_str()), 0);
  const std::string info = file_text(listing);
  // This is the earliest date a zip's DOS time field can hold. The staged files were written just
  // now, so it can't come from their own times. One matching member is enough here.
  EXPECT_NE(info.find("1980 Jan 1 00:00:00"), std::string::npos) << info;
  EXPECT_NE(info.find("deflated"), std::string::npos);
}

}  // namespace
