// A FIFO or a device named like a file to read piece by piece is refused at
// once: nothing waits for a writer that never comes or reads a device without
// end. The whole-file reads refuse a FIFO at once too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/testing/special_files.hpp"

namespace {

using namespace korvex_platform;

TEST(FilePiecesPosix, RefusesFifosAndDevicesWithoutWaiting) {
  const auto folder = korvex_testing::scratch_folder("file_pieces_fifo");
  const auto fifo = folder / "Game.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<char> buffer(16);
  const auto take = [](std::string_view) { ADD_FAILURE() << "nothing is read"; };
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
    auto read = files::read_pieces(path, buffer, take);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), files::NOT_A_REGULAR_FILE);
  }
}

// A whole read of a FIFO is refused at once, whether a writer holds it or
// not: with one, reading would wait for as long as the writer likes.
TEST(FilesPosix, WholeReadsOfAFifoAreRefusedWithOrWithoutAWriter) {
  const auto folder = korvex_testing::scratch_folder("files_fifo");
  const auto expect_refused = [](const std::filesystem::path& fifo) {
    auto whole = files::read_whole(fifo);
    ASSERT_FALSE(whole) << fifo;
    EXPECT_EQ(whole.error(), files::NOT_PLAIN_FILE) << fifo;
    auto text = files::read_text(fifo);
    ASSERT_FALSE(text) << fifo;
    EXPECT_EQ(text.error(), files::NOT_PLAIN_FILE) << fifo;
    auto most = files::read_at_most(fifo, 16);
    ASSERT_FALSE(most) << fifo;
    EXPECT_EQ(most.error(), files::NOT_PLAIN_FILE) << fifo;
  };
  for (const auto kind : {korvex_testing::Special::pipe_nobody_opens, korvex_testing::Special::pipe_held_open}) {
    const auto fifo = folder / (std::string(korvex_testing::special_name(kind)) + ".toml");
    auto planted = korvex_testing::plant(kind, fifo);
    ASSERT_TRUE(planted) << planted.error();
    EXPECT_TRUE(planted->returns_unaided([&] { expect_refused(fifo); })) << fifo;
  }
}

}  // namespace
