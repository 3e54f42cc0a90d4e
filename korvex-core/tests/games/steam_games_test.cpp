// The Steam games of this PC: the library list (the Steam folder first,
// repeats dropped in their comparison form), app manifests (names, build ids,
// StateFlags, appid forms), which files are read, the 16 MB bound, and the
// order of the list.
#include "korvex/core/games/steam.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support/steam_fixture.hpp"

namespace korvex_core::games {
namespace {

namespace fs = std::filesystem;

TEST(SteamLibraries, TheFixtureListsTheSteamFolderThenEachOtherLibraryOnce) {
  const auto fixture = testing::steam_fixture("steam_libraries");
  // The fixture's list names the Steam folder again and the second library twice, yet two folders
  // come back. The library keeps the spelling of fixture.library, not that of its lower-case
  // repeat.
  EXPECT_EQ(steam_library_folders(fixture.steam), (std::vector<fs::path>{fixture.steam, fixture.library}));
}

TEST(SteamLibraries, ReadsOnlyTheFirstListAndTheTextPathOfEachChild) {
  struct Case {
    const char* what;
    std::optional<std::string> vdf;  // none: no file
    std::vector<std::string> libraries;
  };
  // Repeats are found without regard to case, slash direction or trailing slashes, and here the
  // folding reaches beyond ASCII: É and é are the same folder, though the KeyValues lookups keep
  // them apart. In the row of children that give nothing, the first child is a text, the next has
  // no path and the one after has a group as its path; the last gives E:/Games because PATH stands
  // before path.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"an empty file", "", {}},
      {"not UTF-8", "\"libraryfolders\" { \"1\" { \"path\" \"D:\\\\L\xFF\" } }", {}},
      {"ends inside a quoted text", "\"libraryfolders\" { \"1\" { \"path\" \"D:\\\\SteamLibrary", {}},
      {"the Windows form",
       R"("libraryfolders" { "1" { "path" "D:\\SteamLibrary" } "2" { "path" "d:/steamlibrary/" } })",
       {"D:\\SteamLibrary"}},
      {"Unicode lower case",
       "libraryfolders { 1 { path \"E:/\xC3\x89t\xC3\xA9\" } 2 { path \"e:/\xC3\xA9t\xC3\xA9//\" } }",
       {"E:/\xC3\x89t\xC3\xA9"}},
      {"children that give nothing",
       "LibraryFolders { contentstatsid 123 1 { label x } 2 { path { a b } } 3 { PATH E:/Games path F:/Other } }",
       {"E:/Games"}},
      {"only the first list", "libraryfolders { 1 { path E:/A } } libraryfolders { 1 { path E:/B } }", {"E:/A"}},
      {"a text list", "libraryfolders E:/A", {}},
  };
  for (const Case& c : cases) {
    const fs::path steam = korvex_testing::scratch_folder("steam_library_cases");
    fs::create_directories(steam / "steamapps");
    if (c.vdf) {
      ASSERT_TRUE(korvex_platform::files::write_whole(steam / "steamapps" / "libraryfolders.vdf", *c.vdf));
    }
    // The Steam folder is expected in front even when the list is absent or can't be read, so the
    // rows name only the libraries that follow it.
    std::vector<fs::path> expected{steam};
    // The bytes are converted as UTF-8 on purpose. On Windows a path built straight from a narrow
    // string is read in the active code page, which could garble the É of the Unicode row.
    for (const std::string& library : c.libraries) expected.push_back(korvex_platform::files::path_from_utf8(library));
    EXPECT_EQ(steam_library_folders(steam), expected) << c.what;
  }
}

TEST(AppManifest, ReadsTheFieldsOfTheFirstAppState) {
  // The test doesn't create this folder: the manifest comes in as text, and the library only
  // serves as the start of the expected game folders.
  const fs::path library = "L:/Library";
  const fs::path common = library / "steamapps" / "common";
  struct Case {
    const char* what;
    std::string text;
    std::optional<SteamGame> game;
  };
  // The last field of a game follows the bit worth 4 in StateFlags: 1030 is 1024 + 4 + 2 and has
  // it, 2 doesn't. 4294967300 is 2^32 + 4, so cutting it to 32 bits would leave 4 and wrongly set
  // the field; the row expects false. An appid may carry one plus sign and goes up to 4294967295;
  // one more gives no game. A missing name, or one that is a group, falls back to installdir,
  // while an empty name is kept.
  const Case cases[] = {
      {"every field",
       R"("AppState" { "appid" "620" "name" "Portal 2" "StateFlags" "4" "installdir" "Portal 2" "buildid" "1234567" })",
       SteamGame{"Portal 2", common / "Portal 2", "1234567", 620, true}},
      {"no name, no buildid", "AppState { appid 1 installdir Dir StateFlags 1030 }",
       SteamGame{"Dir", common / "Dir", "", 1, true}},
      {"an empty name stays empty", "AppState { appid 1 installdir Dir name \"\" }",
       SteamGame{"", common / "Dir", "", 1, false}},
      {"StateFlags 2", "AppState { appid 1 installdir D StateFlags 2 }", SteamGame{"D", common / "D", "", 1, false}},
      {"StateFlags text", "AppState { appid 1 installdir D StateFlags four }",
       SteamGame{"D", common / "D", "", 1, false}},
      {"StateFlags too big", "AppState { appid 1 installdir D StateFlags 4294967300 }",
       SteamGame{"D", common / "D", "", 1, false}},
      {"a plus sign", "AppState { appid +620 installdir D }", SteamGame{"D", common / "D", "", 620, false}},
      {"the largest appid", "AppState { appid 4294967295 installdir D }",
       SteamGame{"D", common / "D", "", 4294967295u, false}},
      {"keys in any ASCII case", "AppState { APPID 7 InstallDir D appid 8 NAME N }",
       SteamGame{"N", common / "D", "", 7, false}},
      {"the first AppState", "AppState { appid 1 installdir A } AppState { appid 2 installdir B }",
       SteamGame{"A", common / "A", "", 1, false}},
      {"a name that is a group", "AppState { appid 1 installdir D name { x y } }",
       SteamGame{"D", common / "D", "", 1, false}},
      {"appid -620", "AppState { appid -620 installdir D }", std::nullopt},
      {"appid 620x", "AppState { appid 620x installdir D }", std::nullopt},
      {"appid +", "AppState { appid + installdir D }", std::nullopt},
      {"appid empty", "AppState { appid \"\" installdir D }", std::nullopt},
      {"appid with a blank", "AppState { appid \" 620\" installdir D }", std::nullopt},
      {"appid too big", "AppState { appid 4294967296 installdir D }", std::nullopt},
      {"no appid", "AppState { installdir D }", std::nullopt},
      {"no installdir", "AppState { appid 1 }", std::nullopt},
      {"installdir a group", "AppState { appid 1 installdir { a b } }", std::nullopt},
      {"an empty AppState", "AppState { }", std::nullopt},
      {"a text AppState", "AppState x", std::nullopt},
      {"no AppState", "Other { appid 1 installdir D }", std::nullopt},
      {"not KeyValues", "AppState { appid 1 installdir D", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_app_manifest(c.text, library), c.game) << c.what;
}

TEST(SteamGames, TheFixtureGivesEveryReadableManifestSortedByName) {
  const auto fixture = testing::steam_fixture("steam_games");
  const fs::path steam = fixture.steam / "steamapps" / "common";
  const fs::path library = fixture.library / "steamapps" / "common";
  // The order ignores case, so beta stands between Alpha and gamma. gamma and Gamma are equal once
  // folded, and the one from the Steam folder comes first. The é names follow the ASCII ones, with
  // c before l deciding between them. The first é literal is split because the e and c after it
  // are hex digits and would join the escape; the l of the other one isn't.
  const std::vector<SteamGame> expected{
      {"Alpha", library / "Alpha", "", 801, true},
      {"beta", steam / "beta", "", 703, false},
      {"gamma", steam / "gamma lower", "5", 704, false},
      {"Gamma", library / "Gamma Upper", "8", 800, true},
      {"Portal 2", steam / "Portal 2", "1234567", 620, true},
      {"Proton 8.0", library / "Proton 8.0", "", 802, true},
      {"Steamworks Common Redistributables", library / "Steamworks Shared", "1", 228980, true},
      {"Unnamed Game", steam / "Unnamed Game", "77", 700, true},
      {"\xC3\xA9"
       "chec",
       library / "Echec", "", 804, true},
      {"\xC3\x89lan", library / "Elan", "", 803, true},
  };
  EXPECT_EQ(steam_games(fixture.steam), expected);
  // The folders keep the order of the games, and the two games whose last field is false, beta and
  // gamma, are left out. The call gets the expected list, so its result doesn't depend on the scan
  // above.
  EXPECT_EQ(collect_detected_game_folders(expected),
            (std::vector<fs::path>{library / "Alpha", library / "Gamma Upper", steam / "Portal 2",
                                   library / "Proton 8.0", library / "Steamworks Shared", steam / "Unnamed Game",
                                   library / "Echec", library / "Elan"}));
}

TEST(SteamGames, FilesOverTheBoundCountAsUnreadable) {
  const auto fixture = testing::steam_fixture("steam_games_bound");
  // Within the bound this manifest would give a game with appid 900, so its absence below comes
  // from the size.
  const std::string manifest = "AppState { appid 900 installdir Big name Big StateFlags 4 }";
  std::string big = manifest;
  // 16 << 20 is 16777216 bytes, and one more is just over the bound. The padding is spaces, which
  // the KeyValues reader skips, so the text itself would still read.
  big.resize((std::size_t{16} << 20) + 1, ' ');
  ASSERT_TRUE(korvex_platform::files::write_whole(fixture.steam / "steamapps" / "appmanifest_900.acf", big));
  std::string vdf = "libraryfolders { 1 { path E:/Elsewhere } }";
  vdf.resize((std::size_t{16} << 20) + 1, ' ');
  // Replaces the list the fixture wrote, so the fixture's second library is no longer named
  // either.
  ASSERT_TRUE(korvex_platform::files::write_whole(fixture.steam / "steamapps" / "libraryfolders.vdf", vdf));

  // If the oversized list were read, E:/Elsewhere would follow the Steam folder here.
  EXPECT_EQ(steam_library_folders(fixture.steam), std::vector<fs::path>{fixture.steam});
  for (const SteamGame& game : steam_games(fixture.steam)) EXPECT_NE(game.app_id, 900u) << game.name;
}

TEST(SteamGames, NoSteamFolderGivesNoGames) {
  // Only the parent is a scratch folder; the child `missing` is not created.
  const fs::path nowhere = korvex_testing::scratch_folder("steam_games_none") / "missing";
  // The given folder is returned although it doesn't exist, so a caller can't take a non-empty
  // list as proof of a Steam install. The game list is then simply empty, not an error.
  EXPECT_EQ(steam_library_folders(nowhere), std::vector<fs::path>{nowhere});
  EXPECT_TRUE(steam_games(nowhere).empty());
}

}  // namespace
}  // namespace korvex_core::games
