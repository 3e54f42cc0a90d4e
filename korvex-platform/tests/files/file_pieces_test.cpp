// Reading a file piece by piece: every byte once, in order, through the
// caller's buffer; the system's error for a missing file; folders refused.
#include "korvex/platform/files/file_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

using namespace korvex_platform;

TEST(FilePieces, HandsEveryByteInOrderInPiecesOfTheBuffer) {
  const auto folder = korvex_testing::scratch_folder("file_pieces");
  std::string bytes;
  // As 7 is odd, the low byte runs through all 256 values before repeating, so zeros, line ends
  // and bytes past ASCII are all read back.
  for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>(i * 7));
  // Sizes on both sides of the 4096-byte buffer; 10000 takes two full buffers and 1808 bytes more.
  for (std::size_t size : {0u, 1u, 4096u, 4097u, 10000u}) {
    const auto file = folder / ("f" + std::to_string(size));
    ASSERT_TRUE(files::write_whole(file, std::string_view(bytes).substr(0, size)));
    std::vector<char> buffer(4096);
    std::string seen;
    std::size_t pieces = 0;
    auto read = files::read_pieces(file, buffer, [&](std::string_view piece) {
      // For the empty file this means the callback must not run at all.
      EXPECT_FALSE(piece.empty());
      EXPECT_LE(piece.size(), buffer.size());
      seen += piece;
      ++pieces;
    });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(seen, bytes.substr(0, size));
    // Rounded up: 4097 bytes need at least 2 pieces, 0 bytes none. Only a lower bound, so shorter
    // pieces pass too.
    EXPECT_GE(pieces, (size + 4095) / 4096) << size;
  }
}

TEST(FilePieces, RefusesWhatIsNoRegularFile) {
  const auto folder = korvex_testing::scratch_folder("file_pieces_refused");
  std::vector<char> buffer(16);
  const auto take = [](std::string_view) { ADD_FAILURE() << "nothing is read"; };

  auto missing = files::read_pieces(folder / "missing.exe", buffer, take);
  ASSERT_FALSE(missing);
  // 2 is the code for a file not found on both Linux and Windows.
  EXPECT_EQ(missing.error(), files::os_error_text(2));

  std::filesystem::create_directories(folder / "Game.exe");
  auto directory = files::read_pieces(folder / "Game.exe", buffer, take);
  EXPECT_FALSE(directory);
}

}  // namespace
