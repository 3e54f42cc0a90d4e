// The game file index: the share folders, the paths setup made, the walk
// (links and KorvexKit folders skipped) and the lookup by size and digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/content/in_place/cache_dir.hpp"
#include "korvex/content/publish/game_files.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

using namespace korvex_content::publish;
namespace fs = std::filesystem;
namespace setup = korvex_core::setup;
using korvex_core::games::SteamGame;
using korvex_core::setup::MyGame;

// The index tests lay out real files in scratch folders, build a GameFileIndex over them and ask
// by content, expecting the path of a matching file or nothing. Size and fill letter tell the
// files apart, so the answer shows which file was indexed or passed over. What setup made comes
// from two sources, the journals under a setup root and the recipes of the games' routers;
// setup_made_paths joins them, and its result goes into build as the second argument. The last
// test covers share_folders, which picks folders from the games, the Steam list and the cache.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // On failure ASSERT_TRUE returns from this helper only; the calling test goes on with its next
  // line.
  ASSERT_TRUE(korvex_platform::files::write_whole(path, bytes)) << path;
}

std::string bytes_of(std::size_t size, char fill) { return std::string(size, fill); }

TEST(PublishGameFiles, LooksUpFilesOf64BytesOrMoreByTheirCurrentBytes) {
  const fs::path game = korvex_testing::scratch_folder("publish_lookup");
  write(game / "small.bin", bytes_of(63, 's'));
  write(game / "edge.bin", bytes_of(64, 'e'));
  write(game / "changes.bin", bytes_of(100, 'c'));
  write(game / "goes.bin", bytes_of(200, 'g'));
  const GameFileIndex index = GameFileIndex::build({game}, {});
  EXPECT_EQ(index.folders(), std::vector<fs::path>{game});

  EXPECT_EQ(index.contains(bytes_of(63, 's')), std::nullopt);
  EXPECT_EQ(index.contains(bytes_of(64, 'e')), game / "edge.bin");
  // Same size as edge.bin but other bytes: a matching size alone is no match.
  EXPECT_EQ(index.contains(bytes_of(64, 'x')), std::nullopt);
  EXPECT_EQ(index.contains(bytes_of(65, 'e')), std::nullopt);

  // Changed or gone after the build: the lookup reads the file as it is now.
  write(game / "changes.bin", bytes_of(100, 'C'));
  fs::remove(game / "goes.bin");
  // The file still has 100 bytes, so the sizes taken at build time still lead to it, and its
  // current bytes decide.
  EXPECT_EQ(index.contains(bytes_of(100, 'c')), std::nullopt);
  EXPECT_EQ(index.contains(bytes_of(100, 'C')), game / "changes.bin");
  // A file that was indexed but is gone gives no match, not an error.
  EXPECT_EQ(index.contains(bytes_of(200, 'g')), std::nullopt);
}

TEST(PublishGameFiles, NamesTheFirstOfEqualFilesInWalkOrder) {
  const fs::path first = korvex_testing::scratch_folder("publish_first");
  const fs::path second = korvex_testing::scratch_folder("publish_second");
  write(second / "same.bin", bytes_of(80, 'q'));
  // Written after its twin and one folder deeper, yet this one is named, because build gets
  // `first` before `second`.
  write(first / "deep" / "same.bin", bytes_of(80, 'q'));
  const GameFileIndex index = GameFileIndex::build({first, second}, {});
  EXPECT_EQ(index.contains(bytes_of(80, 'q')), first / "deep" / "same.bin");
  // Equal files are all kept under their size; at() would throw if size 80 had no entry.
  EXPECT_EQ(index.by_size().at(80).size(), 2u);
}

TEST(PublishGameFiles, SkipsKorvexKitFoldersInAnyCaseAtAnyDepth) {
  const fs::path game = korvex_testing::scratch_folder("publish_kit");
  write(game / "KorvexKit" / "a.bin", bytes_of(70, 'a'));
  write(game / "Mods" / "korvexkit" / "sub" / "b.bin", bytes_of(71, 'b'));
  // The whole folder name must match: KORVEXKIT2 only begins like the skipped name, so its file
  // stays in the index.
  write(game / "Mods" / "KORVEXKIT2" / "c.bin", bytes_of(72, 'c'));
  const GameFileIndex index = GameFileIndex::build({game}, {});
  EXPECT_EQ(index.contains(bytes_of(70, 'a')), std::nullopt);
  EXPECT_EQ(index.contains(bytes_of(71, 'b')), std::nullopt);
  EXPECT_EQ(index.contains(bytes_of(72, 'c')), game / "Mods" / "KORVEXKIT2" / "c.bin");
}

TEST(PublishGameFiles, FollowsNoLinkInsideAShareFolderButWalksALinkedShareFolder) {
  const fs::path root = korvex_testing::scratch_folder("publish_links");
  const fs::path other = root / "other_game";
  write(other / "data.bin", bytes_of(90, 'd'));
  write(root / "game" / "own.bin", bytes_of(91, 'o'));
  std::error_code error;
  fs::create_directory_symlink(other, root / "game" / "linked", error);
  // Each link is tried only if the one before worked, so `error` still holds the first failure
  // when the skip message prints it.
  if (!error) fs::create_symlink(other / "data.bin", root / "game" / "linked.bin", error);
  if (!error) fs::create_directory_symlink(root / "game", root / "share", error);
  if (error) GTEST_SKIP() << "this system makes no symbolic links here: " << error.message();

  const GameFileIndex index = GameFileIndex::build({root / "share"}, {});
  // data.bin lies outside the share and can be reached through both the folder link and the file
  // link; following either would find it.
  EXPECT_EQ(index.contains(bytes_of(90, 'd')), std::nullopt);
  // The path keeps the share folder as it was given, root/share, and isn't resolved to root/game.
  EXPECT_EQ(index.contains(bytes_of(91, 'o')), root / "share" / "own.bin");
}

TEST(PublishGameFiles, LeavesOutWhatSetupMadeWhateverTheCaseAndSeparators) {
  const fs::path root = korvex_testing::scratch_folder("publish_made");
  const fs::path game = root / "Game";
  const fs::path setup_root = root / "setup";
  write(game / "Bin" / "Kit.dll", bytes_of(100, 'k'));
  write(game / "Bin" / "Replaced.dll", bytes_of(101, 'r'));
  write(game / "Config" / "mods.txt", bytes_of(102, 'm'));
  write(game / "Config" / "plugins.txt", bytes_of(103, 'p'));
  write(game / "Mods" / "Pack" / "deep" / "x.lua", bytes_of(104, 'x'));
  write(game / "Mods" / "Package.lua", bytes_of(105, 'y'));
  // The source of the copy holds the same bytes as x.lua in the game, but lies outside the indexed
  // folder and so adds to neither count below.
  write(root / "kit" / "pack" / "x.lua", bytes_of(104, 'x'));

  // An old journal (its router no longer installed) names files in other letters and separators.
  std::string bin = korvex_platform::files::path_text(game);
  // toupper is undefined for negative values, hence the cast to unsigned char. A path such as
  // /tmp/Game becomes \TMP\GAME.
  for (char& c : bin) c = static_cast<char>(c == '/' ? '\\' : std::toupper(static_cast<unsigned char>(c)));
  // Only the created and the replaced file count as made by setup. The added line leaves mods.txt
  // in the index, and the created folder Mods doesn't take Package.lua out with it.
  setup::Journal journal{
      "gone",
      {setup::CreatedFile{bin + "\\BIN\\KIT.DLL"}, setup::ReplacedFile{bin + "\\bin\\replaced.DLL", root / "backup"},
       setup::AddedLine{game / "Config" / "mods.txt", "kit"}, setup::CreatedDir{game / "Mods"}}};
  ASSERT_TRUE(setup::write_journal(setup_root / "gone" / "journal.toml", journal));
  // A journal that can't be parsed must not keep the one beside it from being read.
  write(setup_root / "broken" / "journal.toml", "not a journal");

  korvex_core::registry::RouterRegistry registry;
  auto& alpha = registry.routers["alpha"];
  alpha.id = "alpha";
  // One step of each kind that matters: a copied folder gives a prefix, a line added to
  // plugins.txt gives an exact path, and a target with an unset variable gives nothing.
  alpha.setup = setup::Recipe{
      .installed_when = "{game}/Bin/Kit.dll",
      .step = {{.copy = korvex_platform::files::path_text(root / "kit" / "pack"), .to = "{game}/Mods/Pack/"},
               {.add_line = "kit", .to = "{game}/Config/plugins.txt"},
               {.add_line = "x", .to = "%KORVEX_TEST_UNSET_VARIABLE%/Mods/Package.lua"}}};
  // Must live until setup_made_paths has run, so that a value from outside can't fill in the third
  // step's target.
  korvex_testing::ScopedVariable unset("KORVEX_TEST_UNSET_VARIABLE", std::nullopt);
  const std::vector<MyGame> games = {{.router = "alpha", .location = game}};

  const SetupMadePaths made = setup_made_paths(registry, games, {}, setup_root);
  // The closing slash keeps the prefix to the folder itself: without it, mods/pack would also
  // match mods/package.lua.
  EXPECT_EQ(made.prefixes, std::vector<std::string>{korvex_platform::files::path_key(game / "Mods" / "Pack") + "/"});
  const GameFileIndex index = GameFileIndex::build({game}, made);
  EXPECT_EQ(index.contains(bytes_of(100, 'k')), std::nullopt);
  EXPECT_EQ(index.contains(bytes_of(101, 'r')), std::nullopt);
  EXPECT_EQ(index.contains(bytes_of(102, 'm')), game / "Config" / "mods.txt");   // only a line added
  EXPECT_EQ(index.contains(bytes_of(103, 'p')), std::nullopt);                   // a step's `to`
  EXPECT_EQ(index.contains(bytes_of(104, 'x')), std::nullopt);                   // under a copied folder
  EXPECT_EQ(index.contains(bytes_of(105, 'y')), game / "Mods" / "Package.lua");  // its step was skipped
  EXPECT_EQ(index.file_count(), 2U);
  // Of the six files in the game, Kit.dll, Replaced.dll, plugins.txt and x.lua are left out;
  // mods.txt and Package.lua make up the 2 above.
  EXPECT_EQ(index.left_out(), 4U);

  // Without games only the journals count; without a setup root nothing does.
  EXPECT_TRUE(setup_made_paths(registry, {}, {}, setup_root).prefixes.empty());
  EXPECT_EQ(setup_made_paths(registry, {}, {}, setup_root).exact, read_setup_journals(setup_root));
  EXPECT_TRUE(setup_made_paths(registry, {}, {}, std::nullopt).empty());
  EXPECT_TRUE(read_setup_journals(root / "missing").empty());
}

TEST(PublishGameFiles, NormalizedPathTextsIgnoreCaseAndSeparators) {
  // Lower case applies beyond ASCII too: Ä and Ö become ä and ö.
  EXPECT_EQ(korvex_platform::files::path_key(korvex_platform::files::path_from_utf8("C:\\Games\\ÄÖ/Kit.DLL")),
            "c:/games/äö/kit.dll");
}

TEST(PublishGameFiles, ShareFoldersListEachExistingFolderOnce) {
  const fs::path root = korvex_testing::scratch_folder("publish_share");
  // Points the cache into the scratch folder, which has no cache yet, so the first expectation
  // sees game folders only.
  korvex_testing::ScopedVariable local("LOCALAPPDATA", korvex_platform::files::path_text(root / "data"));
  write(root / "steam" / "common" / "Alpha" / "alpha.exe", "exe");
  fs::create_directories(root / "steam" / "common" / "Beta");
  // Beta exists but isn't fully installed, and Gone is marked installed but has no folder: neither
  // gets in through this list.
  const std::vector<SteamGame> steam = {
      {.name = "Alpha", .install_dir = root / "steam" / "common" / "Alpha", .fully_installed = true},
      {.name = "Beta", .install_dir = root / "steam" / "common" / "Beta", .fully_installed = false},
      {.name = "Gone", .install_dir = root / "steam" / "common" / "Gone", .fully_installed = true},
  };
  const std::vector<MyGame> games = {
      {.router = "alpha", .location = root / "steam" / "common" / "Alpha" / "alpha.exe"},  // stands for its folder
      {.router = "beta",
       .location = fs::path(korvex_platform::files::path_text(root / "steam" / "common" / "Alpha") + "/")},
      {.router = "gamma"},
      {.router = "delta", .location = root / "steam" / "common" / "Beta"},
  };
  // Alpha is named three times, by Steam, by its exe and with a trailing slash, and is listed
  // once. Beta comes in through the delta game alone, and gamma, with no location, adds nothing.
  EXPECT_EQ(share_folders(games, steam),
            (std::vector<fs::path>{root / "steam" / "common" / "Alpha", root / "steam" / "common" / "Beta"}));

  // The content-list cache counts once it exists.
  const auto cache = korvex_content::in_place::cache_dir();
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, root / "data" / "Korvex" / "cache" / "content");
  fs::create_directories(*cache);
  // Without the games Beta drops out, and the cache comes after the Steam folders.
  EXPECT_EQ(share_folders({}, steam), (std::vector<fs::path>{root / "steam" / "common" / "Alpha", *cache}));
}

}  // namespace
