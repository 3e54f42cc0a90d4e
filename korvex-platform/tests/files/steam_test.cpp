#include "korvex/platform/files/steam.hpp"

#include "korvex/platform/files/files.hpp"
#include "korvex/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace korvex_platform;

TEST(SteamFolder, GivenOnlyWithSteamapps) {
  auto root = korvex_testing::scratch_folder("steam");
  auto configured = root / "Configured" / "Steam";
  auto fallback = root / "Fallback" / "Steam";
  std::filesystem::create_directories(configured / "steamapps");
  std::filesystem::create_directories(fallback);

  // The configured text comes back exactly as written, slashes and all.
  std::string written = files::utf8_from_path(root) + "/Configured//Steam";
  EXPECT_EQ(steam_folder_from(written, files::utf8_from_path(fallback)), written);
  // Without a configured folder, the fallback, but only with its steamapps.
  EXPECT_EQ(steam_folder_from(std::nullopt, files::utf8_from_path(fallback)), std::nullopt);
  std::filesystem::create_directories(fallback / "steamapps");
  EXPECT_EQ(steam_folder_from(std::nullopt, files::utf8_from_path(fallback)), files::utf8_from_path(fallback));
  // A configured folder without steamapps gives none, not the fallback.
  EXPECT_EQ(steam_folder_from(files::utf8_from_path(root / "Configured"), files::utf8_from_path(fallback)),
            std::nullopt);
  // steamapps must be a folder.
  auto file_only = root / "FileOnly";
  std::filesystem::create_directories(file_only);
  { std::ofstream(file_only / "steamapps") << "x"; }
  EXPECT_EQ(steam_folder_from(files::utf8_from_path(file_only), "nowhere"), std::nullopt);
}

TEST(SteamFolder, SystemLookupAnswers) {
  // Whatever this machine has, the answer is a folder that holds steamapps, or none.
  auto folder = steam_folder();
  if (folder) {
    EXPECT_TRUE(std::filesystem::is_directory(files::path_from_utf8(*folder) / "steamapps"));
  }
}

}  // namespace
