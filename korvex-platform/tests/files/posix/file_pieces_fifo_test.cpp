// A FIFO or a device named like a file to read piece by piece is refused at
// once: nothing waits for a writer that never comes or reads a device without
// end. The whole-file reads open a FIFO without waiting for a writer either.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"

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

TEST(FilesPosix, WholeReadsOfAFifoDontWaitForAWriter) {
  const auto folder = korvex_testing::scratch_folder("files_fifo");
  const auto fifo = folder / "router.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes: each read ends at once with nothing.
  auto whole = files::read_whole(fifo);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, "");
  auto text = files::read_text(fifo);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "");
  auto most = files::read_at_most(fifo, 16);
  ASSERT_TRUE(most) << most.error();
  EXPECT_EQ(*most, std::optional<std::string>(""));

  // A writer that is there (another process, which closes its end a little
  // later): the read waits for it and takes its bytes to the end.
  const int writer_end = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer_end, 0);
  ASSERT_EQ(::write(writer_end, "[a]\n", 4), 4);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(50 * 1000);
    ::close(writer_end);
    ::_exit(0);
  }
  ::close(writer_end);
  whole = files::read_whole(fifo);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, "[a]\n");
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
