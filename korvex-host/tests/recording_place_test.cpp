// Where a link's recording may go: a plain file, new or replaced, in a folder
// that exists or in folders made for it, as many as the path names; an
// address is no path, and nothing is made for its text. A link records
// without a guest, so the cases need no channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvex/platform/files/files.hpp"
#include "korvex/protocol/recording.hpp"
#include "korvex/testing/scratch.hpp"
#include "link_fixture.hpp"

namespace korvex_host::testing {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) { return korvex_platform::files::path_text(path); }

class RecordingPlace : public ::testing::Test {
 protected:
  void SetUp() override { prepare_host(); }

  // Records to `target`: the error text, or none once a whole recording of
  // the game's is there.
  std::optional<std::string> record(const fs::path& target) {
    GuestLink link(owner, clock, processes);
    link.set_game_id("host.test");
    if (auto refused = link.record_to(utf8(target))) return refused;
    EXPECT_EQ(link.stop_recording(), 0);
    auto recording = korvex_protocol::read_recording(utf8(target));
    if (!recording) {
      ADD_FAILURE() << recording.error();
      return std::nullopt;
    }
    EXPECT_EQ(recording->game_id(), "host.test");
    return std::nullopt;
  }

  // The entries of `folder`, by name.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8(entry.path().filename()));
    return names;
  }

  const fs::path folder = korvex_testing::scratch_folder("recording_place");
  FakeOwner owner;
  FakeProcesses processes;
  ManualClock clock;
};

TEST_F(RecordingPlace, APlainFileInAFolderThatIsThereOrIsMadeForIt) {
  EXPECT_EQ(record(folder / "first.korvexrec"), std::nullopt);
  std::ofstream(folder / "earlier.korvexrec") << "an earlier file, replaced";
  EXPECT_EQ(record(folder / "earlier.korvexrec"), std::nullopt);
  // The recording's own folder is made, and every missing folder above it.
  EXPECT_EQ(record(folder / "sessions" / "new.korvexrec"), std::nullopt);
  EXPECT_EQ(names_in(folder / "sessions"), std::vector<std::string>{"new.korvexrec"});
  EXPECT_EQ(record(folder / "missing" / "sessions" / "x.korvexrec"), std::nullopt);
  EXPECT_EQ(names_in(folder / "missing" / "sessions"), std::vector<std::string>{"x.korvexrec"});
}

TEST_F(RecordingPlace, AnAddressIsNoPathAndNothingIsMadeForIt) {
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"an address", "http://127.0.0.1:1/x"},
      {"an address with a file name", "http://127.0.0.1:1/sessions/x.korvexrec"},
      {"an address below a folder", utf8(folder / "file://x" / "y.korvexrec")},
      {"a file address", "file:///" + utf8(folder / "z.korvexrec")},
  };
  const fs::path here = fs::current_path();
  for (const Case& c : cases) {
    GuestLink link(owner, clock, processes);
    link.set_game_id("host.test");
    EXPECT_EQ(link.record_to(c.target),
              c.target + ": it is an address, not a file path; a recording is written only to a file")
        << c.what;
    EXPECT_EQ(link.stop_recording(), -1) << c.what;
  }
  EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << "folders were made";
  for (const char* made : {"http:", "file:"})
    EXPECT_FALSE(fs::exists(here / made)) << made << " made in " << utf8(here);
}

// An empty path names no file: the answer is the path (none), a colon and
// the system's word for creating a file there, nothing is made in the working
// folder, and a recording going on goes on.
TEST_F(RecordingPlace, AnEmptyPathIsAnsweredAsTheSystemAnswersIt) {
  // The recordings' files in the working folder (none of this test's own).
  const auto partial_files_here = [] {
    std::vector<std::string> names;
    for (const std::string& name : names_in(fs::current_path()))
      if (name.ends_with(".partial")) names.push_back(name);
    return names;
  };
  const auto before = partial_files_here();
  GuestLink link(owner, clock, processes);
  link.set_game_id("host.test");
  const std::optional<std::string> refused = link.record_to("");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind(": ", 0), 0u) << *refused;
  EXPECT_GT(refused->size(), 2u) << *refused;
  EXPECT_EQ(refused->find("the path is empty"), std::string::npos) << *refused;
  EXPECT_EQ(link.stop_recording(), -1);
  ASSERT_EQ(link.record_to(utf8(folder / "going.korvexrec")), std::nullopt);
  EXPECT_EQ(link.record_to(""), refused);
  EXPECT_EQ(link.stop_recording(), 0);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"going.korvexrec"});
  EXPECT_EQ(partial_files_here(), before);
}

TEST_F(RecordingPlace, AFolderIsNoRecording) {
  fs::create_directories(folder / "taken");
  const auto refused = record(folder / "taken");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->rfind(utf8(folder / "taken") + ": ", 0), 0u) << *refused;
  EXPECT_TRUE(fs::is_directory(folder / "taken"));
}

}  // namespace
}  // namespace korvex_host::testing
