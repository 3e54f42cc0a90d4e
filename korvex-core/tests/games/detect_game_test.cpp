// Detecting a router's game through Steam and through its detection paths,
// the game's folder, the placeholders of a router id, finding the executable
// a few levels down, the digest of a file and the three forms of a build id.
#include "korvex/core/games/detect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/core/setup/placeholders_for.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::games {
namespace {

namespace fs = std::filesystem;
using manifest::Detect;
using manifest::Launch;
using manifest::RouterInfo;

std::string text_of(const fs::path& path) { return korvex_platform::files::path_text(path); }

// An ASSERT inside a helper returns only from the helper. A failed write is reported, but the
// calling test goes on without the file, so a later mismatch may merely follow from it.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

// The id and name are the same for each router made here, so results can differ only through the
// two tables and through what a test sets afterwards, such as game_exe.
RouterInfo router(std::optional<Detect> detect, std::optional<Launch> launch = std::nullopt) {
  RouterInfo info;
  info.id = "alpha";
  info.name = "Alpha";
  info.detect = std::move(detect);
  info.launch = std::move(launch);
  return info;
}

// The two program folders are fixed names that the detection tests never look into: their paths
// hold only %VARIABLE% parts or are absolute already.
const PathExpander EXPAND_ENVIRONMENT = [](std::string_view text) {
  return setup::expand_program_folders({"K:/korvex", "T:/tools"}, text);
};

TEST(DetectGame, ThroughSteamTakesTheFirstFullyInstalledEntryOfTheApp) {
  const fs::path found = korvex_testing::scratch_folder("detect_steam");
  // This file exists, so the path in the 630 case would be found if it were tried. The expected
  // empty result shows that a router with a Steam app isn't looked for through its paths.
  write(found / "Game.exe", "x");
  // App 620 is listed three times: half installed, then twice in full. Skipping the first and
  // taking the earlier of the others gives S:/common/Portal 2, whereas a plain search by app id
  // would stop at the half-installed one.
  const std::vector<SteamGame> steam{
      {"Other", "S:/common/Other", "1", 500, true},       {"Portal 2 (half)", "S:/common/Half", "2", 620, false},
      {"Portal 2", "S:/common/Portal 2", "3", 620, true}, {"Portal 2 again", "E:/common/Portal 2", "4", 620, true},
      {"Half", "S:/common/HalfOnly", "5", 630, false},
  };
  struct Case {
    const char* what;
    RouterInfo router;
    std::vector<SteamGame> steam;
    std::optional<DetectedGame> game;
  };
  const DetectedGame portal{FoundBy::Steam, 620, "S:/common/Portal 2"};
  // In the third case app 500 is fully installed too, so the result tells which table was asked:
  // the app of [router.detect] wins and the launch app isn't considered.
  const Case cases[] = {
      {"[router.detect]'s app", router(Detect{620, {}}), steam, portal},
      {"[router.launch]'s app", router(std::nullopt, Launch{620, std::nullopt, {}}), steam, portal},
      {"[router.detect] before [router.launch]", router(Detect{620, {}}, Launch{500, std::nullopt, {}}), steam, portal},
      {"an app Steam doesn't have fully, paths untried", router(Detect{630, {text_of(found / "Game.exe")}}), steam,
       std::nullopt},
      {"an empty Steam list", router(Detect{620, {}}), {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_game(c.router, c.steam, EXPAND_ENVIRONMENT), c.game) << c.what;
}

TEST(DetectGame, ThroughPathsTakesTheFirstThatExistsOnceExpanded) {
  const fs::path games = korvex_testing::scratch_folder("detect_paths");
  write(games / "X" / "Game.exe", "x");
  fs::create_directories(games / "Folder");
  // Makes sure the variable is absent even if the surroundings define it; the cases below count on
  // its expansion failing and on the next path being tried.
  korvex_testing::ScopedVariable unset("KORVEX_DETECT_UNSET", std::nullopt);
  korvex_testing::ScopedVariable root("KORVEX_DETECT_ROOT", text_of(games));
  const std::string exe = text_of(games / "X" / "Game.exe");
  const std::string missing = text_of(games / "Missing" / "Game.exe");
  struct Case {
    const char* what;
    RouterInfo router;
    std::optional<DetectedGame> game;
  };
  // The launch executable is looked at only if [router.detect] is absent or lists no paths. In the
  // third case it exists, yet nothing is found, because one path was listed, even though that path
  // is missing. The expanded path is returned as written, hence the plain "/Folder" joined to the
  // text.
  const Case cases[] = {
      {"an unset variable is skipped", router(Detect{std::nullopt, {"%KORVEX_DETECT_UNSET%/Game.exe", exe}}),
       DetectedGame{FoundBy::Path, 0, exe}},
      {"variables are expanded", router(Detect{std::nullopt, {missing, "%KORVEX_DETECT_ROOT%/Folder"}}),
       DetectedGame{FoundBy::Path, 0, text_of(games) + "/Folder"}},
      {"none exists", router(Detect{std::nullopt, {missing}}, Launch{std::nullopt, exe, {}}), std::nullopt},
      {"the launch exe without [router.detect]", router(std::nullopt, Launch{std::nullopt, exe, {}}),
       DetectedGame{FoundBy::Path, 0, exe}},
      {"the launch exe with empty paths", router(Detect{}, Launch{std::nullopt, exe, {}}),
       DetectedGame{FoundBy::Path, 0, exe}},
      {"nothing to look at", router(Detect{}, Launch{}), std::nullopt},
      {"no tables", router(std::nullopt), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_game(c.router, {}, EXPAND_ENVIRONMENT), c.game) << c.what;

  // A detected file stands for the folder that holds it, and a detected folder for itself. An
  // executable deeper in a game's tree therefore gives its own folder, X here, not the game's
  // root.
  const RouterInfo by_exe = router(Detect{std::nullopt, {"%KORVEX_DETECT_UNSET%/Game.exe", exe}});
  EXPECT_EQ(game_folder(by_exe, {}, EXPAND_ENVIRONMENT), games / "X");
  EXPECT_EQ(game_folder(router(Detect{std::nullopt, {text_of(games / "Folder")}}), {}, EXPAND_ENVIRONMENT),
            games / "Folder");
  EXPECT_EQ(game_folder(router(Detect{std::nullopt, {missing}}), {}, EXPAND_ENVIRONMENT), std::nullopt);
}

TEST(PlaceholdersFor, DetectsTheGameOfAnInstalledRouter) {
  const fs::path games = korvex_testing::scratch_folder("placeholders_for");
  write(games / "X" / "Game.exe", "x");
  registry::RouterRegistry registry;
  registry.routers["found"] = router(Detect{std::nullopt, {"{korvex}/X/Game.exe"}});
  registry.routers["lost"] = router(Detect{std::nullopt, {"{korvex}/Y/Game.exe"}});
  registry.folders["found"] = "R:/routers/found";
  // `games` takes the part of the program's own folder, so {korvex}/X/Game.exe in the registry
  // leads to the file written above. The tools folder is only passed through and needn't exist.
  const setup::ProgramFolders program{games, "T:/tools"};

  EXPECT_EQ(setup::placeholders_for(program, registry, "found", {}),
            (setup::Placeholders{games / "X", games, "T:/tools", "R:/routers/found"}));
  // A lost game and a missing router folder leave their places blank without spoiling the rest.
  // The same result for "Found" shows that router ids are matched with their case, unlike the file
  // names in find_file.
  EXPECT_EQ(setup::placeholders_for(program, registry, "lost", {}), (setup::Placeholders{{}, games, "T:/tools", {}}));
  EXPECT_EQ(setup::placeholders_for(program, registry, "Found", {}), (setup::Placeholders{{}, games, "T:/tools", {}}));
}

TEST(FindFile, MatchesFileNamesInAsciiCaseDownToItsDepth) {
  const fs::path root = korvex_testing::scratch_folder("find_file");
  // The depth counts folders below the start: a, b, c and d make four, so this file is found at
  // depth 4 but not at 3, and the one below `five` needs 5.
  write(root / "four" / "a" / "b" / "c" / "d" / "Game.exe", "4");
  write(root / "five" / "a" / "b" / "c" / "d" / "e" / "Game.exe", "5");
  // A folder with the wanted name: it must not be returned, and the search has to go on to the
  // real file in `sub`.
  fs::create_directories(root / "folder" / "Game.exe");
  write(root / "folder" / "sub" / "Game.exe", "sub");
  write(root / "shallow" / "deep" / "Game.exe", "deep");
  write(root / "shallow" / "GAME.EXE", "top");
  struct Case {
    const char* what;
    fs::path start;
    const char* name;
    unsigned depth;
    std::optional<fs::path> found;
  };
  // The found path keeps the spelling on disk, as GAME.EXE does when Game.exe is asked for. A
  // start that is itself a file is compared by name even at depth 0, and one with another name
  // ends the search without looking at its neighbours.
  const Case cases[] = {
      {"four levels below", root / "four", "game.EXE", 4, root / "four" / "a" / "b" / "c" / "d" / "Game.exe"},
      {"four levels below, depth 3", root / "four", "Game.exe", 3, std::nullopt},
      {"five levels below", root / "five", "Game.exe", 4, std::nullopt},
      {"a folder is no match", root / "folder", "Game.exe", 4, root / "folder" / "sub" / "Game.exe"},
      {"a folder's own files first", root / "shallow", "game.exe", 4, root / "shallow" / "GAME.EXE"},
      {"the start is the file", root / "shallow" / "GAME.EXE", "Game.exe", 0, root / "shallow" / "GAME.EXE"},
      {"the start is another file", root / "shallow" / "GAME.EXE", "Other.exe", 4, std::nullopt},
      {"a name with a separator", root / "shallow", "deep/Game.exe", 4, std::nullopt},
      {"a start that doesn't exist", root / "missing", "Game.exe", 4, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_file(c.start, c.name, c.depth), c.found) << c.what;
}

TEST(FileSha256, DigestsTheWholeFileInLowerCaseHex) {
  const fs::path folder = korvex_testing::scratch_folder("file_sha256");
  struct Case {
    const char* what;
    std::string bytes;
    const char* digest;
  };
  // The last text has 2^21 + 1 = 2,097,153 bytes, one more than a power of two, so a digest that
  // lost the final odd byte would differ.
  const Case cases[] = {
      {"an empty file", "", "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"larger than the buffer", std::string((std::size_t{1} << 21) + 1, 'a'),
       "sha256:16a429a1e5162fcf59e3079724763e9afafcef1e2c7f862571e9267b3d959113"},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / "file.bin";
    write(file, c.bytes);
    auto digest = file_sha256(file);
    ASSERT_TRUE(digest) << c.what << ": " << digest.error();
    EXPECT_EQ(*digest, c.digest) << c.what;
  }
  auto missing = file_sha256(folder / "missing.exe");
  ASSERT_FALSE(missing);
  // Error 2 means that no such file exists on both POSIX systems and Windows, so one number serves
  // for either platform.
  EXPECT_EQ(missing.error(), korvex_platform::files::os_error_text(2));
  EXPECT_FALSE(file_sha256(folder));
}

TEST(FileSha256, NeverReadsADeviceNamedLikeTheExecutable) {
  const fs::path folder = korvex_testing::scratch_folder("file_sha256_device");
  std::error_code error;
  // The error code form doesn't throw where links aren't allowed or the platform has no such
  // device; the test is then skipped, not failed.
  fs::create_symlink("/dev/zero", folder / "Game.exe", error);
  if (error || !fs::exists("/dev/zero")) GTEST_SKIP() << "no link to /dev/zero can be made here";
  // Read to its end, /dev/zero would never give a digest.
  auto digest = file_sha256(folder / "Game.exe");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), korvex_platform::files::NOT_A_REGULAR_FILE);
}

TEST(BuildId, IsTheSteamBuildElseTheShortDigestOfTheExecutable) {
  const fs::path games = korvex_testing::scratch_folder("build_id");
  // Both executables hold the same bytes, so a single digest serves for the file in the tree and
  // the one elsewhere. The build id follows the content, not the path.
  write(games / "Game" / "bin" / "x64" / "Game.exe", "Game.exe v1");
  write(games / "Elsewhere" / "Game.exe", "Game.exe v1");
  fs::create_directories(games / "Empty");
  // The short form is the prefix and the first 16 of the 64 hex digits, so it can't be compared
  // directly with what file_sha256 returns.
  const std::string digest = "sha256:db9f44f460dd75cd";
  // Portal 2 isn't fully installed, and its build is used nevertheless, while detect_game passes
  // such entries over.
  const std::vector<SteamGame> steam{{"Portal 2", "S:/Portal 2", "1234567", 620, false},
                                     {"No build", "S:/NoBuild", "", 630, true}};
  RouterInfo steam_router = router(Detect{620, {}});
  RouterInfo no_build = router(std::nullopt, Launch{630, std::nullopt, {}});
  RouterInfo unknown_app = router(Detect{999, {}});
  // Written in lower case while the file is Game.exe, so the fallback to the digest also relies on
  // the name being matched without regard to case.
  unknown_app.game_exe = "game.exe";
  RouterInfo by_path = router(Detect{std::nullopt, {"{korvex}/Game"}});
  by_path.game_exe = "Game.exe";
  RouterInfo without_exe = router(Detect{std::nullopt, {"{korvex}/Game"}});
  struct Case {
    const char* what;
    const RouterInfo& router;
    std::optional<fs::path> location;
    std::string build;
  };
  // An entry in Steam's list settles the answer: with an empty build it gives "steam:630:" and
  // doesn't turn to the executable. Otherwise the location passed in decides. by_path has a
  // detection path, but without a location the result is empty, so build_id doesn't detect the
  // game itself; its caller has to do that first.
  const Case cases[] = {
      {"Steam's build, installed fully or not", steam_router, std::nullopt, "steam:620:1234567"},
      {"Steam without a build id", no_build, std::nullopt, "steam:630:"},
      {"an app Steam doesn't list falls back to the digest", unknown_app, games / "Game", digest},
      {"a folder's executable two levels down", by_path, games / "Game", digest},
      {"the executable itself", by_path, games / "Elsewhere" / "Game.exe", digest},
      {"no executable under the folder", by_path, games / "Empty", ""},
      {"no location", by_path, std::nullopt, ""},
      {"no game_exe", without_exe, games / "Game", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(build_id(c.router, steam, c.location), c.build) << c.what;
}

}  // namespace
}  // namespace korvex_core::games
