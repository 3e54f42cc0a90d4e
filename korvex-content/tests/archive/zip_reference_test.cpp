// Debian's minizip and unzip as outside references for our zip reader and
// writer: each reads what the other wrote, and zipinfo shows the writer's fixed
// options. Linux only: the references have no Windows build here.
#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvex/content/archive/zip.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "zip_sample.hpp"

namespace {

namespace archive = korvex_content::archive;
using korvex_content::testing::SAMPLE;
using korvex_content::testing::written;

// The stream is a temporary, destroyed at the end of the statement. That flushes and closes the
// file before another tool opens it. Binary mode keeps newlines as they are.
void save(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Zip, MinizipReadsOursAndOursReadsMinizips) {
  const auto folder = korvex_testing::scratch_folder("zip_minizip");
  const auto ours = folder / "ours.zip";
  save(ours, written(SAMPLE));
  unzFile reading = unzOpen(ours.c_str());
  ASSERT_NE(reading, nullptr);
  std::size_t index = 0;
  // Any status other than UNZ_OK ends the walk, an error as well as the end of the list, so the
  // count compared after the loop is what shows a walk that stopped early.
  for (int status = unzGoToFirstFile(reading); status == UNZ_OK; status = unzGoToNextFile(reading), ++index) {
    char name[256];
    unz_file_info info{};
    unzGetCurrentFileInfo(reading, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // Ends the test before an extra member could index past the end of SAMPLE.
    ASSERT_LT(index, SAMPLE.size());
    EXPECT_EQ(name, SAMPLE[index].first);
    // The upper 16 bits of the external attributes hold the Unix mode: a regular file, readable by
    // everyone and writable by its owner. The zipinfo test sees the same value as -rw-r--r--.
    EXPECT_EQ(info.external_fa, 0100644u << 16);
    EXPECT_EQ(info.version >> 8, 3u);
    std::string bytes(info.uncompressed_size, '\0');
    ASSERT_EQ(unzOpenCurrentFile(reading), UNZ_OK);
    // The return value is the number of bytes read, 0 for empty.lua. Each member must be read to
    // its end, as minizip compares the CRC on closing only then.
    EXPECT_EQ(unzReadCurrentFile(reading, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    EXPECT_EQ(unzCloseCurrentFile(reading), UNZ_OK);  // its CRC check
    EXPECT_EQ(bytes, SAMPLE[index].second);
  }
  EXPECT_EQ(index, SAMPLE.size());
  unzClose(reading);

  const auto theirs = folder / "theirs.zip";
  zipFile writing = zipOpen(theirs.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(writing, nullptr);
  for (const auto& [name, bytes] : SAMPLE) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(writing, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9),
              ZIP_OK);
    zipWriteInFileInZip(writing, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(writing);
  }
  // Closing writes the central directory, without which our reader would have nothing to find the
  // members by, so it must come before the open below.
  zipClose(writing, nullptr);
  auto file = archive::FileSource::open(theirs);
  ASSERT_TRUE(file) << file.error();
  auto zip = archive::ZipReader::open(*file);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->entries().size(), SAMPLE.size());
  for (std::size_t i = 0; i < SAMPLE.size(); ++i) EXPECT_EQ(*zip->read(zip->entries()[i], 1 << 20), SAMPLE[i].second);
}

// Collects standard output only, which is why the callers add 2>&1. The number after "exit" is the
// raw status from pclose, not the exit code: on Linux a command that exits with 1 shows 256. If
// the pipe can't be opened the text is empty.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  out += "exit " + std::to_string(pclose(pipe));
  return out;
}

TEST(Zip, UnzipTestsOursAndZipinfoShowsTheFixedOptions) {
  if (std::system("command -v unzip >/dev/null && command -v zipinfo >/dev/null") != 0) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line("unzip or zipinfo is not installed",
                                                        "the zip reference tests need Debian's unzip package"));
  }
  const auto path = korvex_testing::scratch_folder("zip_unzip") / "ours.zip";
  save(path, written(SAMPLE));
  // The -t option unpacks the members in memory and checks their CRCs without writing files. The
  // quotes keep a path with spaces in one piece.
  const std::string tested = command_output("unzip -t '" + path.string() + "' 2>&1");
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  // With -T the times are printed as plain digits, year to second, so the fixed date can be looked
  // for as one string whatever the locale.
  const std::string listed = command_output("zipinfo -T '" + path.string() + "' 2>&1");
  for (const auto& [name, bytes] : SAMPLE) EXPECT_NE(listed.find(name), std::string::npos) << listed;
  EXPECT_NE(listed.find("-rw-r--r--"), std::string::npos) << listed;
  EXPECT_NE(listed.find("19800101.000000"), std::string::npos) << listed;
  // Positions in the listing stand for the order of the members. The loop above has already
  // checked that each name is there, since a missing one would give npos and distort the
  // comparison.
  EXPECT_LT(listed.find("package.toml"), listed.find("routers/x/router.toml"));
  EXPECT_LT(listed.find("empty.lua"), listed.find("thumbnail.png"));
}

}  // namespace
