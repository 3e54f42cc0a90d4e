// A FIFO or a device named like a file to read is refused at once: nothing
// waits for a writer that never comes or reads a device without end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "korvex/testing/scratch.hpp"
#include "korvex/win/file_pieces.hpp"

namespace {

using namespace korvex_win;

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

}  // namespace
