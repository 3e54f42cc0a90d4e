// Reading a folder to pack it: only plain files inside it. A link of any kind
// (to a file or a folder, inside the folder or outside it, to a device) is
// refused with its path, never followed; so is a pipe; a file over what a
// package may hold is refused by its size, unread. The folder named may be a
// link itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "korvex/content/content/folder_files.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace content = korvex_content::content;
using korvex_platform::files::path_text;
using korvex_records::format;

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A router folder beside a folder of secrets.
fs::path router_folder(const std::string& name) {
  const fs::path root = korvex_testing::scratch_folder(name);
  write(root / "mygame" / "router.toml", "[router]\n");
  write(root / "mygame" / "docs" / "setup.md", "steps\n");
  write(root / "secrets" / "credentials", "password\n");
  return root;
}

TEST(FolderFiles, LinksAreRefusedWhereverTheyLead) {
  struct Case {
    const char* what;
    const char* name;  // the link's name in the router folder
    fs::path target;   // relative to the scratch root, or absolute
    bool folder;
  };
  const Case cases[] = {
      {"a file inside", "copy.toml", "mygame/router.toml", false},
      {"a file outside", "credentials", "secrets/credentials", false},
      {"a folder inside", "more-docs", "mygame/docs", true},
      {"a folder outside", "secrets", "secrets", true},
      {"a link that leads nowhere", "gone", "nothing/here", false},
#ifndef _WIN32
      {"a device", "zero.bin", "/dev/zero", false},
#endif
  };
  for (const Case& c : cases) {
    const fs::path root = router_folder("folder-links");
    const fs::path link = root / "mygame" / "docs" / c.name;
    const fs::path target = c.target.is_absolute() ? c.target : root / c.target;
    std::error_code error;
    c.folder ? fs::create_directory_symlink(target, link, error) : fs::create_symlink(target, link, error);
    if (error) GTEST_SKIP() << "this system makes no links: " << error.message();
    auto read = content::read_folder_files(root / "mygame");
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), format(content::LINK_REFUSED, path_text(link))) << c.what;
  }
}

TEST(FolderFiles, TheFolderNamedMayBeALink) {
  const fs::path root = router_folder("folder-named-link");
  std::error_code error;
  fs::create_directory_symlink(root / "mygame", root / "linked", error);
  if (error) GTEST_SKIP() << "this system makes no links: " << error.message();
  auto read = content::read_folder_files(root / "linked");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at("docs/setup.md"), "steps\n");
}

TEST(FolderFiles, AFileOverThePackageCapIsRefusedUnread) {
  // 600 MB that take no room on the disk: refused by their size before any
  // byte is read, so packing it takes no time and no memory.
  const fs::path root = router_folder("folder-sparse");
  const fs::path big = root / "mygame" / "big.bin";
  write(big, "");
  std::error_code error;
  fs::resize_file(big, content::PACKAGE_SIZE_CAP + (std::uint64_t{88} << 20), error);
  ASSERT_FALSE(error) << error.message();
  auto read = content::read_folder_files(root / "mygame");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), format(content::FOLDER_TOO_BIG, path_text(big)));

  std::uint64_t budget = content::PACKAGE_SIZE_CAP;
  auto named = content::read_packed_file(big, budget);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), format(content::FOLDER_TOO_BIG, path_text(big)));
  EXPECT_EQ(budget, content::PACKAGE_SIZE_CAP);
}

#ifndef _WIN32
TEST(FolderFiles, APipeIsNoPlainFile) {
  const fs::path root = router_folder("folder-fifo");
  const fs::path fifo = root / "mygame" / "log.pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = content::read_folder_files(root / "mygame");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), format(content::NOT_A_PLAIN_FILE, path_text(fifo)));
}
#endif

}  // namespace
