// Is a game set up: the installed_when path, the requirements in recipe
// order, and the setup root under the user data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/core/setup/install_state.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "setup/helper/crash_fixture.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using testing::no_variables;

TEST(InstallState, InstalledWhenFirstThenEveryMissingRequirementInOrder) {
  const fs::path game = korvex_testing::scratch_folder("install-state");
  // Loader and kit.dll are there while a.dll is never made, so `loader` is met and `a` is missing
  // in the cases below.
  fs::create_directories(game / "Loader");
  std::ofstream(game / "kit.dll") << "k";
  const Placeholders placeholders{game, "", "", ""};
  const Require loader{"Loader 1.0", "{game}/Loader", "Install it", std::nullopt};
  const Require a{"A", "{game}/a.dll", "Get A", "https://a.example"};
  const Require b{"B", "%KORVEX_INSTALL_STATE_UNSET%/b", "Get B", std::nullopt};
  // The checks look names up through no_variables, which knows none; clearing the process's
  // variable as well keeps `b` missing whichever lookup is used.
  korvex_testing::ScopedVariable unset("KORVEX_INSTALL_STATE_UNSET", std::nullopt);

  struct Case {
    const char* what;
    Recipe recipe;
    InstallState want;
  };
  // A recipe here is installed_when, requirements, steps. The first case lacks both `a` and `b`
  // and still wants an empty list, since installed_when decides first. In the third, gone.dll is
  // absent and `loader` is met, so it drops out from between the other two and leaves A, then B.
  const Case cases[] = {
      {"the installed_when path exists", {"{game}/kit.dll", {a, b}, {}}, {InstallKind::installed, {}}},
      {"a folder counts as existing", {"{game}/Loader", {a}, {}}, {InstallKind::installed, {}}},
      {"missing ones in recipe order",
       {"{game}/gone.dll", {a, loader, b}, {}},
       {InstallKind::missing, {{"A", "Get A", "https://a.example"}, {"B", "Get B", std::nullopt}}}},
      {"every requirement there", {"{game}/gone.dll", {loader}, {}}, {InstallKind::nothing_missing, {}}},
      {"an installed_when that doesn't expand is not set up",
       {"%KORVEX_INSTALL_STATE_UNSET%", {}, {}},
       {InstallKind::nothing_missing, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(check_installed(c.recipe, placeholders, no_variables), c.want) << c.what;
  // With no game folder "{game}/a.dll" names no place to look, and that has to count as missing.
  EXPECT_TRUE(requirement_missing(a, Placeholders{}, no_variables)) << "{game} without a game";
  EXPECT_FALSE(requirement_missing(loader, placeholders, no_variables));
}

TEST(InstallState, TheSetupRootIsUnderTheUserDataFolder) {
  const fs::path data = korvex_testing::scratch_folder("install-state-root");
  korvex_testing::ScopedVariable local("LOCALAPPDATA", data.string());
  auto root = setup_dir();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, data / "Korvex" / "setup");
  EXPECT_TRUE(root->is_absolute());
  EXPECT_EQ(*router_setup_folder(*root, "alpha"), *root / "alpha");
  // None of these may become a router's folder: ".." climbs out, "a/b" and "a\b" nest, the empty
  // id is the root itself, and "C:x" and "nul" are a drive-relative path and a device on Windows.
  // They are refused on either system.
  for (const char* id : {"..", "a/b", "a\\b", "", "C:x", "nul"}) {
    EXPECT_FALSE(router_setup_folder(*root, id)) << id;
  }
}

}  // namespace
}  // namespace korvex_core::setup
