// The games list: a line per router with a game (found or not, the build
// check, the setup state), sorted by name, then the Steam games no router
// took, without Steam's own tools; and the word and detail of each status.
#include "korvex/core/setup/my_games.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using manifest::Detect;
using manifest::RouterInfo;

// SHA-256 of "Game.exe v1".
constexpr const char* V1 = "sha256:db9f44f460dd75cd4ad24d5536e93fcd1ec494178e63af4f820b974b8e86819f";
// The digest of V1 with its hex digits in capitals, so a test can show that the case of a digest
// doesn't decide a match.
constexpr const char* V1_UPPER = "sha256:DB9F44F460DD75CD4AD24D5536E93FCD1EC494178E63AF4F820B974B8E86819F";
constexpr const char* OTHER = "sha256:0000000000000000000000000000000000000000000000000000000000000000";

// Returns void because ASSERT_TRUE needs that. A failed write ends only this helper, so the
// calling test still runs on after the failure is recorded.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

// The lines of a registry over `program`'s folders.
struct Lister {
  registry::RouterRegistry registry;
  setup::ProgramFolders program;

  // Returns the entry inside the registry, so a test can go on to set the executable, builds,
  // setup or link on it before it calls list.
  RouterInfo& add(const std::string& id, const std::string& name, std::optional<Detect> detect) {
    RouterInfo& router = registry.routers[id];
    router.id = id;
    router.name = name;
    router.detect = std::move(detect);
    return router;
  }
  // Expansion uses the same `program` that is handed to my_games, so "{korvex}/Near" leads into
  // the scratch folder.
  std::vector<MyGame> list(const std::vector<games::SteamGame>& steam) const {
    const auto expand = [this](std::string_view text) { return setup::expand_program_folders(program, text); };
    return my_games(registry, steam, program, expand);
  }
};

// A status with no detail and no loaders. Whole statuses are compared, so an expectation built
// here also checks that both of those stay empty.
GameStatus status(GameStatusKind kind) { return {kind, {}, {}}; }

// Looks a line up by router id, so a test needn't know the sort order. A Steam line has no router
// and so never matches. A missing id fails the test but yields an empty line, and the remaining
// checks still run.
MyGame status_of(const std::vector<MyGame>& lines, std::string_view router) {
  for (const MyGame& line : lines) {
    if (line.router == router) return line;
  }
  ADD_FAILURE() << "no line for " << router;
  return {};
}

TEST(MyGames, BuildCheckGivesEachStatusWithItsDetail) {
  const fs::path games = korvex_testing::scratch_folder("my_games_build");
  // Near holds the executable two folders down, where the search finds it; Deep holds it five
  // folders down, where the search doesn't.
  write(games / "Near" / "bin" / "x64" / "Game.exe", "Game.exe v1");
  write(games / "Deep" / "a" / "b" / "c" / "d" / "e" / "Game.exe", "Game.exe v1");
  Lister lister{{}, {games, games / "tools"}};
  const auto near = [](RouterInfo& r, std::optional<std::string> exe, std::vector<std::string> tested) {
    r.game_exe = std::move(exe);
    r.tested_builds = std::move(tested);
  };
  // Three rules in one case: "game.exe" finds Game.exe, the capitals in the digest don't matter,
  // and a match on the second tested build is enough.
  near(lister.add("tested", "Tested", Detect{std::nullopt, {"{korvex}/Near"}}), "game.exe", {OTHER, V1_UPPER});
  near(lister.add("untested", "Untested", Detect{std::nullopt, {"{korvex}/Near"}}), "Game.exe", {OTHER});
  // V1 is the right digest for the file in Deep, so only the depth of the search can cause this
  // mismatch.
  near(lister.add("deep", "Deep", Detect{std::nullopt, {"{korvex}/Deep"}}), "Game.exe", {V1});
  // With no executable named there is nothing to compare, so the list of tested builds has no
  // effect.
  near(lister.add("no_exe", "No exe", Detect{std::nullopt, {"{korvex}/Deep"}}), std::nullopt, {OTHER});
  // With no tested builds, every build is accepted, and even an executable that isn't there does
  // no harm.
  near(lister.add("no_builds", "No builds", Detect{std::nullopt, {"{korvex}/Deep"}}), "Missing.exe", {});
  near(lister.add("lost", "Lost", Detect{std::nullopt, {"{korvex}/Nowhere"}}), "Game.exe", {V1});
  lister.add("builtin", "Builtin", std::nullopt).link.protocol = manifest::Protocol::builtin;

  const auto lines = lister.list({});
  // Seven routers were added, but the builtin one has nothing to detect and gets no line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(status_of(lines, "tested").status, status(GameStatusKind::Ready));
  EXPECT_EQ(
      status_of(lines, "untested").status,
      (GameStatus{GameStatusKind::VersionMismatch,
                  "this version of Game.exe wasn't tested with the router; its blocks are off until the router is "
                  "updated",
                  {}}));
  EXPECT_EQ(status_of(lines, "deep").status,
            (GameStatus{GameStatusKind::VersionMismatch, "Game.exe wasn't found where the game is installed", {}}));
  EXPECT_EQ(status_of(lines, "no_exe").status, status(GameStatusKind::Ready));
  EXPECT_EQ(status_of(lines, "no_builds").status, status(GameStatusKind::Ready));
  const MyGame lost = status_of(lines, "lost");
  // A game that isn't found still gets its line, with no location, found_by left at Path and the
  // app id at 0.
  EXPECT_EQ(lost,
            (MyGame{status(GameStatusKind::NotInstalled), "Lost", "lost", std::nullopt, games::FoundBy::Path, 0}));
  const MyGame tested = status_of(lines, "tested");
  EXPECT_EQ(tested.location, korvex_platform::files::path_text(games) + "/Near");
  EXPECT_EQ(tested.found_by, games::FoundBy::Path);
}

// Reading /dev/zero never reaches an end, so hashing it as a game would hang. The check has to
// refuse it before reading.
TEST(MyGames, AnExecutableThatIsNoFileIsAMismatchNotAWait) {
  const fs::path games = korvex_testing::scratch_folder("my_games_device");
  std::error_code error;
  fs::create_directories(games / "Game");
  // The overload with an error code doesn't throw, so a system that refuses the link leads to the
  // skip below.
  fs::create_symlink("/dev/zero", games / "Game" / "Game.exe", error);
  if (error || !fs::exists("/dev/zero")) GTEST_SKIP() << "no link to /dev/zero can be made here";
  Lister lister{{}, {games, {}}};
  RouterInfo& router = lister.add("zero", "Zero", Detect{std::nullopt, {"{korvex}/Game"}});
  router.game_exe = "Game.exe";
  router.tested_builds = {V1};
  const auto lines = lister.list({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, (GameStatus{GameStatusKind::VersionMismatch,
                                         korvex_platform::files::path_text(games / "Game" / "Game.exe") + ": " +
                                             std::string(korvex_platform::files::NOT_A_REGULAR_FILE),
                                         {}}));
}

// None of these routers names an executable or tested builds, so the build check passes and the
// recipe alone decides the status.
TEST(MyGames, TheSetupStateDecidesOnceTheBuildIsAccepted) {
  const fs::path games = korvex_testing::scratch_folder("my_games_setup");
  write(games / "Game" / "Game.exe", "x");
  write(games / "Game" / "mods" / "kit.dll", "kit");
  write(games / "Game" / "loader.dll", "loader");
  korvex_testing::ScopedVariable unset("KORVEX_MY_GAMES_UNSET", std::nullopt);
  Lister lister{{}, {games, {}}};
  // This loader's file was written above and the other one's wasn't, so `loader` counts as present
  // and `other` as missing.
  const setup::Require loader{"Loader", "{game}/loader.dll", "Install the loader.", "https://loader.example"};
  const setup::Require other{"Other loader", "{game}/other.dll", "Install the other one.", std::nullopt};
  struct Case {
    const char* id;
    std::optional<setup::Recipe> recipe;
    GameStatus status;
  };
  // The ids start with a to e because they also serve as names: the lines come back sorted by name
  // and must match this table by index. In b the kit is in place, so the missing loader isn't
  // asked for; in c only the kit is missing; in d just the absent loader is listed.
  const Case cases[] = {
      {"a_no_recipe", std::nullopt, status(GameStatusKind::Ready)},
      {"b_set_up", setup::Recipe{"{game}/mods/kit.dll", {other}, {}}, status(GameStatusKind::Ready)},
      {"c_needs_setup", setup::Recipe{"{game}/mods/missing.dll", {loader}, {}}, status(GameStatusKind::NeedsSetup)},
      {"d_needs_loader", setup::Recipe{"{game}/mods/missing.dll", {loader, other}, {}},
       GameStatus{GameStatusKind::NeedsModLoader, {}, {{"Other loader", "Install the other one.", std::nullopt}}}},
      {"e_unexpandable", setup::Recipe{"%KORVEX_MY_GAMES_UNSET%/kit.dll", {}, {}}, status(GameStatusKind::NeedsSetup)},
  };
  // The path names the executable itself, yet {game} has to be the folder around it, or b's
  // mods/kit.dll wouldn't be found.
  for (const Case& c : cases) lister.add(c.id, c.id, Detect{std::nullopt, {"{korvex}/Game/Game.exe"}}).setup = c.recipe;
  const auto lines = lister.list({});
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].status, cases[i].status) << cases[i].id;
}

TEST(MyGames, RoutersSortByNameThenComeTheSteamGamesNoRouterTook) {
  const fs::path games = korvex_testing::scratch_folder("my_games_order");
  fs::create_directories(games / "Portal 2");
  Lister lister{{}, {games, {}}};
  lister.add("a", "beta", Detect{620, {}});
  lister.add("b", "Alpha", Detect{std::nullopt, {"{korvex}/Portal 2"}});
  // Three names that differ only in case tie in the sort, and come out in the order of their ids:
  // c, d, e.
  lister.add("c", "Same", Detect{999, {}});
  lister.add("d", "same", Detect{999, {}});
  lister.add("e", "SAME", Detect{999, {}});
  lister.add("f", "Zulu", Detect{800, {}});
  // 901 is dropped as not fully installed and 620 because router a took it. "Shared bits" goes by
  // its app id alone, which is that of the Steamworks redistributables. Of the two Visual C++
  // entries only the one with a capital R goes, so that name check minds case.
  const std::vector<games::SteamGame> steam{
      {"Aardvark", "S:/Aardvark", "", 900, true},
      {"Half installed", "S:/Half", "", 901, false},
      {"Portal 2", "S:/Portal 2", "1", 620, true},
      {"Portal 2 by path", "S:/P2", "1", 621, true},
      {"Proton 8.0", "S:/Proton", "", 1493710, true},
      {"Steam Linux Runtime 3.0 (sniper)", "S:/SLR", "", 1628350, true},
      {"Steamworks Common Redistributables", "S:/SW", "", 228980, true},
      {"Shared bits", "S:/Shared", "", 228980, true},
      {"Visual C++ Redistributable", "S:/VC", "", 1000, true},
      {"Visual C++ redistributable", "S:/vc", "", 1001, true},
      {"Zulu (not installed)", "S:/Zulu", "", 800, false},
  };
  const auto lines = lister.list(steam);
  std::vector<std::string> names;
  for (const MyGame& line : lines) names.push_back(line.name);
  // Six router lines come first, then three Steam lines sorted among themselves, which is why
  // Aardvark follows Zulu.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Same", "same", "SAME", "Zulu", "Aardvark",
                                             "Portal 2 by path", "Visual C++ redistributable"}));
  // The location and app id come from the Steam entry for 620, since this router gives no paths of
  // its own.
  EXPECT_EQ(lines[1], (MyGame{status(GameStatusKind::Ready), "beta", "a", "S:/Portal 2", games::FoundBy::Steam, 620}));
  EXPECT_EQ(lines[5].status, status(GameStatusKind::NotInstalled));  // Steam has app 800 only half installed
  EXPECT_EQ(lines[6], (MyGame{status(GameStatusKind::NotSupportedYet), "Aardvark", std::nullopt, "S:/Aardvark",
                              games::FoundBy::Steam, 900}));
}

// The table is written by hand, so a new kind of status is checked only once it has a row here.
TEST(MyGames, EachStatusHasItsWord) {
  const std::pair<GameStatusKind, const char*> words[] = {
      {GameStatusKind::Ready, "Ready"},
      {GameStatusKind::NotInstalled, "Not installed"},
      {GameStatusKind::VersionMismatch, "Version mismatch"},
      {GameStatusKind::NotSupportedYet, "Not supported yet"},
      {GameStatusKind::NeedsModLoader, "Needs a mod loader"},
      {GameStatusKind::NeedsSetup, "Needs setup"},
  };
  for (const auto& [kind, word] : words) EXPECT_EQ(status_word(kind), word);
}

}  // namespace
}  // namespace korvex_core::setup
