// A link's recording never goes onto what isn't a plain file: a link, a
// device, a pipe or a socket at the path is refused before anything is
// written, and stays what it was (renaming the finished recording over it
// would make it a file). The device is one of the test's own (a copy of
// /dev/null's node) where the test may make one; otherwise /dev/null itself,
// which the check refuses before it could be touched.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../link_fixture.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"

namespace korvex_host::testing {
namespace {

namespace fs = std::filesystem;

// A socket bound at `path`, kept open while the test runs.
struct BoundSocket {
  explicit BoundSocket(const fs::path& path) : fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (fd < 0 || text.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  bool bound = false;
};

TEST(RecordingTarget, ADevicePipeOrSocketIsRefusedAndLeftAsItWas) {
  prepare_host();
  const fs::path folder = korvex_testing::scratch_folder("recording_target");
  fs::path device = folder / "null";
  if (!korvex_testing::make_device(device)) device = "/dev/null";
  const fs::path fifo = folder / "pipe";
  const auto piped = korvex_testing::make_pipe(fifo);
  ASSERT_TRUE(piped) << piped.error();
  BoundSocket socket(folder / "socket");
  ASSERT_TRUE(socket.bound);

  struct Case {
    const char* what;
    fs::path target;
    bool (*still)(fs::file_status);
  };
  const Case cases[] = {
      {"a device", device, [](fs::file_status s) { return fs::is_character_file(s); }},
      {"a pipe", fifo, [](fs::file_status s) { return fs::is_fifo(s); }},
      {"a socket", folder / "socket", [](fs::file_status s) { return fs::is_socket(s); }},
  };
  for (const Case& c : cases) {
    FakeOwner owner;
    FakeProcesses processes;
    ManualClock clock;
    GuestLink link(owner, clock, processes);
    link.set_game_id("host.test");
    const auto refused = link.record_to(c.target.string());
    EXPECT_EQ(refused, c.target.string() +
                           ": it isn't a plain file (a device, a pipe or a socket); a recording is written only as a "
                           "plain file")
        << c.what;
    EXPECT_EQ(link.stop_recording(), -1) << c.what;
    EXPECT_TRUE(c.still(fs::symlink_status(c.target))) << c.what << " is no longer what it was";
  }
  // Nothing was written beside them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, device == "/dev/null" ? 2u : 3u);
}

// A link at the path, wherever it leads (a file elsewhere, the process's own
// output as /dev/stdout is, nothing), is refused and stays a link, and what
// it leads to is untouched; a link among the folders of the path is the
// caller's, and the recording goes there.
TEST(RecordingTarget, ALinkAtThePathIsRefusedAndLeftAsItWas) {
  prepare_host();
  const fs::path folder = korvex_testing::scratch_folder("recording_link");
  const fs::path elsewhere = korvex_testing::scratch_folder("recording_link_elsewhere");
  std::ofstream(elsewhere / "notes.txt") << "someone else's";
  struct Case {
    const char* what;
    fs::path link;
    fs::path to;
  };
  const Case cases[] = {
      {"a link to a file elsewhere", folder / "to-file.korvexrec", elsewhere / "notes.txt"},
      {"a link to this process's output", folder / "stdout", "/proc/self/fd/1"},
      {"a link to nothing", folder / "dangling.korvexrec", elsewhere / "none.korvexrec"},
  };
  for (const Case& c : cases) {
    std::error_code error;
    fs::create_symlink(c.to, c.link, error);
    ASSERT_FALSE(error) << error.message();
    FakeOwner owner;
    FakeProcesses processes;
    ManualClock clock;
    GuestLink link(owner, clock, processes);
    link.set_game_id("host.test");
    EXPECT_EQ(link.record_to(c.link.string()),
              c.link.string() +
                  ": it is a link or a junction; a recording is written only as a plain file, never over "
                  "a link")
        << c.what;
    EXPECT_EQ(link.stop_recording(), -1) << c.what;
    EXPECT_TRUE(fs::is_symlink(c.link)) << c.what << " is no longer a link";
    EXPECT_EQ(fs::read_symlink(c.link), c.to) << c.what;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, std::size(cases)) << "something was made beside the links";
  std::ifstream notes(elsewhere / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "someone else's");
  EXPECT_FALSE(fs::exists(elsewhere / "none.korvexrec"));

  // Through a folder that is a link: the caller named it.
  fs::create_directory_symlink(elsewhere, folder / "sessions");
  FakeOwner owner;
  FakeProcesses processes;
  ManualClock clock;
  GuestLink link(owner, clock, processes);
  link.set_game_id("host.test");
  EXPECT_EQ(link.record_to((folder / "sessions" / "new" / "x.korvexrec").string()), std::nullopt);
  EXPECT_EQ(link.stop_recording(), 0);
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "new" / "x.korvexrec"));
}

// An empty path names no file: Linux answers a file made there as missing,
// and that is the answer after the path (none) and its colon.
TEST(RecordingTarget, AnEmptyPathIsAnsweredAsLinuxAnswersCreatingAFileThere) {
  prepare_host();
  FakeOwner owner;
  FakeProcesses processes;
  ManualClock clock;
  GuestLink link(owner, clock, processes);
  link.set_game_id("host.test");
  EXPECT_EQ(link.record_to(""), ": No such file or directory");
  EXPECT_EQ(link.stop_recording(), -1);
}

}  // namespace
}  // namespace korvex_host::testing
