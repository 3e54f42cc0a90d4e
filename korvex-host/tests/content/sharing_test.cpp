// Sharing a scenario where the package can't go: a pipe or a device at the
// output is refused before anything is made (no key, no package), and stays
// what it was; a plain file there is replaced by the package. The device is a
// private copy of the null device's node; what the system can't make here is
// left out, said so.
#include "korvex/host/content/sharing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "korvex/content/content/package.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"

namespace korvex_host::content {
namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

// Saves one small scenario as a package through share() and looks at what then stands at the
// output path. The scratch folder is made with the fixture, and SetUp points LOCALAPPDATA, the
// content folders, the record and the key folder into it, so a key made while sharing would show
// up there. The first test plants special files and expects a refusal that leaves no trace; the
// second starts from a plain file and expects a readable package in its place.
class SharedScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    local_.emplace("LOCALAPPDATA", files::path_text(root_));
    for (const char* folder : {"routers", "scenarios", "addons", "devices"}) fs::create_directories(root_ / folder);
    places_.routers = files::path_text(root_ / "routers");
    places_.scenarios = files::path_text(root_ / "scenarios");
    places_.addons = files::path_text(root_ / "addons");
    places_.devices = files::path_text(root_ / "devices");
    places_.record = files::path_text(root_ / "packages" / "installed.toml");
    places_.hubs = std::vector<std::string>{};
    places_.game_folders = std::vector<std::string>{};
    places_.keys_dir = files::path_text(root_ / "keys");
    std::ofstream(root_ / "scenarios" / "castle.toml") << "[scenario]\nname = \"Castle\"\n";
  }
  void TearDown() override {
    local_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  korvex::Result<void, std::string> share(const fs::path& out) {
    return save_scenario(root_ / "scenarios" / "castle.toml", out, places_, "Ann", {});
  }

  const fs::path root_ = korvex_testing::scratch_folder("korvex-host-sharing");
  std::optional<korvex_testing::ScopedVariable> local_;
  ContentPlaces places_;
};

TEST_F(SharedScenario, NeverWrittenOverAPipeOrADevice) {
  struct Case {
    const char* what;
    // Makes the special file at the given path, or returns why it couldn't.
    korvex::Result<void, std::string> (*plant)(const fs::path&);
    fs::file_type type;
  };
  const Case cases[] = {
      {"a pipe", korvex_testing::make_pipe, fs::file_type::fifo},
      {"a device", korvex_testing::make_device, fs::file_type::character},
  };
  std::size_t planted_count = 0;
  for (const Case& c : cases) {
    const fs::path out = root_ / "out" / (std::string(c.what) + ".korvex");
    fs::create_directories(out.parent_path());
    // A kind the system can't make is reported and passed over, not failed, since making such
    // files can depend on the platform and on privileges.
    if (auto planted = c.plant(out); !planted) {
      std::cout << c.what << " left out: " << planted.error() << "\n";
      continue;
    }
    ++planted_count;
    auto shared = share(out);
    ASSERT_FALSE(shared) << c.what;
    EXPECT_EQ(shared.error(), files::path_text(out) +
                                  ": it isn't a plain file (a device, a pipe or a socket), and Korvex never writes "
                                  "over one")
        << c.what;
    // symlink_status looks at the entry without opening it; opening a pipe could block until
    // another process takes the other end.
    EXPECT_EQ(fs::symlink_status(out).type(), c.type) << c.what << " is no longer what it was";
    // me.key would be made on the way to a signed package, so its absence shows that the refusal
    // came first.
    EXPECT_FALSE(fs::exists(root_ / "keys" / "me.key")) << "a key was made for " << c.what;
  }
  // With nothing planted no refusal was tested, so the run counts as skipped and not as passed.
  if (planted_count == 0) GTEST_SKIP() << "no pipe or device could be made here";
  // Nothing was written beside them.
  std::size_t entries = 0;
  // With both kinds planted the folder must hold exactly two entries; a temporary file left by a
  // refused save would make it three.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "out")) ++entries;
  EXPECT_EQ(entries, planted_count);
}

TEST_F(SharedScenario, APlainFileThereIsReplaced) {
  const fs::path out = root_ / "castle.korvex";
  std::ofstream(out) << "an older file";
  auto shared = share(out);
  ASSERT_TRUE(shared) << shared.error();
  // Reading the file back as a package shows that the old text is gone, not merely written around.
  auto package = korvex_content::content::read_package_files(out);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->toml.package.id, "castle");
}

}  // namespace
}  // namespace korvex_host::content
