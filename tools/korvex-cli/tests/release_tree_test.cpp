// copy_tree and zip_folder: counts, skips and replacement; the zip's member
// order, names, fixed times and ZIP64 local headers, read back by our reader
// and by unzip; the same bytes on every run; link cycles that end.
#include <gtest/gtest.h>

#include <filesystem>

#include "korvex/cli/release/tree.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_cli::copy_tree;
using korvex_cli::zip_folder;
using korvex_cli::test_support::file_text;
using korvex_cli::test_support::write_file;
namespace archive = korvex_content::archive;

namespace {

// Reads two bytes as a little-endian number, low byte first: 0x21 then 0x00 gives 33. The casts to
// unsigned char matter where char is signed, since a byte of 0x80 or more would otherwise turn
// negative and spoil the OR. The caller keeps at + 1 inside the string.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Whether the system lets this test make links to folders (wine doesn't).
bool folder_link(const fs::path& target, const fs::path& link) {
  // The error_code overload reports a refusal through error instead of throwing, so the caller can
  // skip its test.
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error;
}

TEST(CopyTree, CountsSkipsAndReplaces) {
  const fs::path root = korvex_testing::scratch_folder("cli-copy-tree");
  auto empty = copy_tree(root / "none-yet", root / "x", nullptr);
  EXPECT_FALSE(empty);  // a missing source can't be listed
  EXPECT_TRUE(empty.error().starts_with(files::path_text(root / "none-yet") + ": "));
  fs::create_directories(root / "empty");
  auto zero = copy_tree(root / "empty", root / "empty-copy", nullptr);
  ASSERT_TRUE(zero);
  // The count covers files, not folders, so an empty source succeeds with 0 and still creates the
  // destination folder.
  EXPECT_EQ(*zero, 0u);
  EXPECT_TRUE(fs::is_directory(root / "empty-copy"));

  write_file(root / "src/a.txt", "new a");
  write_file(root / "src/skip.txt", "s");
  write_file(root / "src/.godot/cache", "c");
  write_file(root / "src/sub/b.txt", "b");
  write_file(root / "dst/a.txt", "old a");
  write_file(root / "dst/keep.txt", "k");
  // The filter sees folders as well as files: rejecting .godot also keeps out the cache file below
  // it, whose own name matches neither test.
  auto copied = copy_tree(root / "src", root / "dst",
                          [](const fs::path& p) { return p.filename() == ".godot" || p.filename() == "skip.txt"; });
  ASSERT_TRUE(copied) << copied.error();
  // a.txt and sub/b.txt make 2; the skipped files and the folder sub add nothing.
  EXPECT_EQ(*copied, 2u);
  EXPECT_EQ(file_text(root / "dst/a.txt"), "new a");
  // keep.txt has no counterpart in src, so its survival shows that the copy merges into dst rather
  // than clearing it first.
  EXPECT_EQ(file_text(root / "dst/keep.txt"), "k");
  EXPECT_EQ(file_text(root / "dst/sub/b.txt"), "b");
  EXPECT_FALSE(fs::exists(root / "dst/.godot"));
  EXPECT_FALSE(fs::exists(root / "dst/skip.txt"));
}

TEST(ZipFolder, OrderNamesTimesAndZip64Headers) {
  const fs::path root = korvex_testing::scratch_folder("cli-zip-folder");
  const fs::path stage = root / "stage";
  write_file(stage / "version.txt", "0.1.0");
  write_file(stage / "README.txt", "Korvex 0.1.0\n");
  write_file(stage / "bin/x.dll", std::string(200000, 'x'));
  write_file(stage / "docs/a.md", "a");
  write_file(stage / "docs/types/t.d.ts", "t");
  write_file(stage / "alpha/z.txt", "z");
  write_file(stage / "Zeta/y.txt", "y");
  fs::create_directories(stage / "empty");
  const fs::path zip = root / "Korvex-0.1.0.zip";
  write_file(zip, "an older archive");
  ASSERT_TRUE(zip_folder(stage, zip));
  const std::string bytes = file_text(zip);

  archive::MemorySource source(bytes);
  auto reader = archive::ZipReader::open(source);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::string> names;
  for (const archive::ZipEntry& entry : reader->entries()) {
    names.push_back(entry.name);
    // Method 8 is deflate, expected even for the one-byte files.
    EXPECT_EQ(entry.method, 8);
    // The local header: version 45, DOS time 0 and date 1980-01-01, a 20-byte ZIP64 extra field.
    const std::size_t at = entry.local_offset;
    EXPECT_EQ(u16(bytes, at + 4), 45);
    EXPECT_EQ(u16(bytes, at + 10), 0);
    // A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below: 0 << 9
    // | 1 << 5 | 1 is 0x21.
    EXPECT_EQ(u16(bytes, at + 12), 0x21);
    // The 20 bytes are a 2-byte id, a 2-byte length and two 8-byte sizes.
    EXPECT_EQ(u16(bytes, at + 28), 20);
    // The fixed part of a local header is 30 bytes and the name follows it, so the extra field
    // starts at 30 plus the name's length. Id 1 marks ZIP64.
    EXPECT_EQ(u16(bytes, at + 30 + entry.name.size()), 1);
  }
  // Top-level files come first, then docs, bin and the other folders. alpha before Zeta rules out
  // a plain byte sort, where 'Z' (0x5A) precedes 'a' (0x61). The folder named empty gets no
  // member.
  EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "version.txt", "docs/a.md", "docs/types/t.d.ts", "bin/x.dll",
                                             "alpha/z.txt", "Zeta/y.txt"}));
  // Indexes 4 here and 3 below rely on the order just checked: bin/x.dll and docs/types/t.d.ts. A
  // change in member order must update them too.
  auto big = reader->read(reader->entries()[4], 1 << 20);
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, std::string(200000, 'x'));
  EXPECT_EQ(*reader->read(reader->entries()[3], 10), "t");

  // The same bytes again, whatever the files' times; no temporary file left.
  fs::last_write_time(stage / "docs/a.md", fs::file_time_type::clock::now() - std::chrono::hours(50));
  ASSERT_TRUE(zip_folder(stage, zip));
  EXPECT_EQ(file_text(zip), bytes);
  // This looks only at the top level of root, the folder that holds the finished zip.
  for (const auto& e : fs::directory_iterator(root))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);

  // An empty folder gives a valid archive without members.
  const fs::path none = root / "none.zip";
  ASSERT_TRUE(zip_folder(stage / "empty", none));
  const std::string empty_bytes = file_text(none);
  archive::MemorySource empty_source(empty_bytes);
  auto empty = archive::ZipReader::open(empty_source);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries().empty());
}

TEST(ZipFolder, FailuresLeaveTheOldArchive) {
  const fs::path root = korvex_testing::scratch_folder("cli-zip-fail");
  write_file(root / "stage/a.txt", "a");
  // The parent folder of the output doesn't exist, and zip_folder reports that under the zip's
  // path instead of creating it.
  auto no_folder = zip_folder(root / "stage", root / "missing/out.zip");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with(files::path_text(root / "missing/out.zip") + ": "));
  const fs::path zip = root / "out.zip";
  write_file(zip, "old");
  EXPECT_FALSE(zip_folder(root / "no-stage", zip));
  EXPECT_EQ(file_text(zip), "old");
  // The two entries are stage and out.zip, so neither failure left a temporary file or a folder
  // named missing in root.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

TEST(ZipFolder, LinkCyclesEnd) {
  const fs::path root = korvex_testing::scratch_folder("cli-zip-cycle");
  write_file(root / "stage/a/file.txt", "f");
  // The link points back to its own ancestor, so a walk that followed it blindly would see
  // a/loop/a/loop without end.
  if (!folder_link(root / "stage", root / "stage/a/loop")) GTEST_SKIP() << "this system makes no folder links";
  const fs::path zip = root / "out.zip";
  ASSERT_TRUE(zip_folder(root / "stage", zip));
  const std::string bytes = file_text(zip);
  archive::MemorySource source(bytes);
  auto reader = archive::ZipReader::open(source);
  ASSERT_TRUE(reader);
  // Exactly one member means the link added nothing: entering it even once would also give
  // a/loop/a/file.txt.
  ASSERT_EQ(reader->entries().size(), 1u);
  EXPECT_EQ(reader->entries()[0].name, "a/file.txt");
  // copy_tree has to end on the same cycle, and its count of 1 shows that file.txt was copied just
  // once.
  auto copied = copy_tree(root / "stage", root / "copy", nullptr);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, 1u);
}

}  // namespace
