// Reconnaissance on fixture game folders the tests make: the root out of an
// Unreal project's Binaries/Win64, the engine rows (Unreal, Unity IL2CPP and
// Mono, Source and Source 2, Creation Engine, Godot, Java, unknown), the
// anti-cheat and loader tables with their notes, the block list and the
// program's digest.
#include "korvex/tooling/recon/recon.hpp"

#include <gtest/gtest.h>

#include "korvex/core/games/detect.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_tooling::recon {
namespace {

namespace fs = std::filesystem;
namespace games = korvex_core::games;

// Each fixture is made of such calls, and the parent folders come into being on the way, so
// "EasyAntiCheat/x.txt" is enough to make a marker folder.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

// The tests compare this note whole, so a change to its wording in the tool has to be made here
// too.
constexpr std::string_view ANTI_CHEAT_NOTE =
    "anti-cheat: Korvex only runs a game like this in its own launcher's official anti-cheat-off mode (e.g. Halo "
    "MCC's), and never disables, removes or fools anti-cheat (VISION.md §10, §11)";

// Recon starts from the program, not the folder: the root lies above Win64, Binaries and the
// project folder Vein. The lists are compared as vectors, so the order of their entries is checked
// as well.
TEST(ReconFolder, UnrealGameFromItsProgramInsideBinaries) {
  fs::path game = korvex_testing::scratch_folder("recon-unreal-game");
  fs::path program = game / "Vein" / "Binaries" / "Win64" / "Vein-Win64-Shipping.exe";
  // There is no UE4SS.log in this fixture, so 4.27 has to come from the marker in the program. 24
  // counts the zero bytes, the last being the literal's own terminator.
  write(program, std::string("MZ\0\0++UE4+Release-4.27\0", 24));
  write(game / "Vein" / "Content" / "Paks" / "Vein-WindowsNoEditor.pak", "pak");
  // Both loader markers lie beside the program, deep below the root, while the anti-cheat folders
  // lie at the root. Recon has to look in both places.
  write(game / "Vein" / "Binaries" / "Win64" / "ue4ss" / "UE4SS.dll", "x");
  write(game / "Vein" / "Binaries" / "Win64" / "dinput8.dll", "x");
  write(game / "EasyAntiCheat" / "x.txt", "x");
  write(game / "BattlEye" / "BEService.exe", "x");
  auto found = recon_folder(program);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->folder, game);
  EXPECT_EQ(found->exe, program);
  EXPECT_EQ(found->engine, "Unreal Engine 4.27 (project `Vein`)");
  EXPECT_EQ(found->kit, "Korvex's Unreal kit (through UE4SS): `korvex-cli router new <id> --kit unreal`");
  EXPECT_EQ(found->anti_cheat, (std::vector<std::string>{"Easy Anti-Cheat", "BattlEye"}));
  EXPECT_EQ(found->loaders, (std::vector<std::string>{"UE4SS", "a DLL loader (dinput8.dll)"}));
  EXPECT_EQ(found->notes, (std::vector<std::string>{
                              "its content is in .pak files: read it through the running game (Korvex never unlocks "
                              "encrypted paks)",
                              std::string(ANTI_CHEAT_NOTE)}));
  // The expected digest is computed from the same file, so the fixture's bytes can change without
  // an edit here.
  EXPECT_EQ(found->exe_sha256, games::file_sha256(program).value());

  // The same program in a folder not named Binaries/Win64: the root is its folder.
  fs::path loose = korvex_testing::scratch_folder("recon-loose") / "Bin" / "Win64" / "Game.exe";
  write(loose, "x");
  EXPECT_EQ(recon_folder(loose)->folder, loose.parent_path());
}

TEST(ReconFolder, EngineRows) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string engine;
    // The start of the kit text, compared as a prefix, so the rows needn't repeat the long advice.
    std::string kit_start;
  };
  // GameAssembly.dll is what separates IL2CPP from Mono in the Unity rows. The Source 2 row holds
  // both gameinfo.gi and gameinfo.txt, so it also shows that Source 2 wins over Source. Skyrim.ESM
  // and Game.JAR show that the case of an ending doesn't matter. The last two rows set limits:
  // Engine's own binaries don't make an Unreal game, and a marker inside a fourth nested folder
  // isn't reached.
  const std::vector<Case> cases = {
      {"unity il2cpp",
       {{"Game_Data/globalgamemanagers", std::string("\x01\x02\0\0002021.3.16f1\0", 17)},
        {"GameAssembly.dll", "x"},
        {"Game.exe", "x"}},
       "Unity 2021.3.16f1 (IL2CPP)",
       "Korvex's Unity kit"},
      {"unity mono two levels down",
       {{"bin/x64/UnityPlayer.dll", "x"}, {"bin/x64/Game_Data/data.unity3d", "2020.1.2f1 "}, {"Launcher.exe", "x"}},
       "Unity 2020.1.2f1 (Mono)",
       "the Unity kit doesn't run Mono games yet"},
      {"unity without version", {{"UnityPlayer.dll", "x"}}, "Unity ? (Mono)", "the Unity kit"},
      {"source 2", {{"game/csgo/gameinfo.gi", "x"}, {"game/csgo/gameinfo.txt", "x"}}, "Source 2", "no Source kit yet"},
      {"source", {{"hl2/hl2_textures_dir.vpk", "x"}}, "Source", "no Source kit yet"},
      {"creation engine", {{"Data/Skyrim.ESM", "x"}}, "Bethesda's Creation Engine", "no Bethesda kit yet"},
      {"godot", {{"game.pck", "x"}}, "Godot", "no kit yet; if it's open source"},
      {"gamemaker", {{"data.win", "x"}}, "GameMaker", "no kit yet"},
      {"ren'py", {{"renpy/x.py", "x"}}, "Ren'Py", "no kit yet"},
      {"rpg maker", {{"www/js/rpg_core.js", "x"}}, "RPG Maker MV/MZ", "no kit yet"},
      {"java", {{"Game.JAR", "x"}}, "Java", "Minecraft Java has the Fabric kit"},
      {"only an engine's own binaries", {{"Engine/Binaries/Win64/UnrealEditor.exe", "x"}}, "unknown", "no kit fits"},
      {"four levels down is not seen", {{"a/b/c/d/gameinfo.txt", "x"}}, "unknown", "no kit fits"},
  };
  for (const Case& c : cases) {
    // Each row uses the same scratch name and needs the folder empty: a UnityPlayer.dll left from
    // an earlier row would spoil the rows that expect "unknown".
    fs::path game = korvex_testing::scratch_folder("recon-rows");
    for (const auto& [name, bytes] : c.files) write(game / korvex_platform::files::path_from_utf8(name), bytes);
    auto found = recon_folder(game);
    ASSERT_TRUE(found.has_value()) << c.what;
    EXPECT_EQ(found->engine, c.engine) << c.what;
    // A failed starts_with shows no more than false, so the kit text is added to the message.
    EXPECT_TRUE(found->kit.starts_with(c.kit_start)) << c.what << ": " << found->kit;
  }
}

TEST(ReconFolder, UnityProgramNamedAfterItsDataFolderOrTheFirstLaunchable) {
  fs::path game = korvex_testing::scratch_folder("recon-unity-exe");
  write(game / "Game_Data" / "globalgamemanagers", "2021.3.16f1");
  write(game / "Game.exe", "x");
  write(game / "UnityCrashHandler64.exe", "x");
  // The data folder Game_Data names Game.exe; the crash handler beside it must not be chosen.
  EXPECT_EQ(recon_folder(game)->exe, game / "Game.exe");
  fs::path deep = korvex_testing::scratch_folder("recon-unity-deep");
  // No Game.exe lies beside this data folder, so the answer falls back to the launchable program
  // at the root.
  write(deep / "bin" / "Game_Data" / "globalgamemanagers", "2021.3.16f1");
  write(deep / "Start.exe", "x");
  EXPECT_EQ(recon_folder(deep)->exe, deep / "Start.exe");
}

TEST(ReconFolder, MarkersOnceAndTheBlockList) {
  fs::path game = korvex_testing::scratch_folder("recon-markers");
  write(game / "EasyAntiCheat" / "a", "x");
  // The plain and the EOS folder are two entries in the list, yet the anti-cheat note is expected
  // once.
  write(game / "EasyAntiCheat_EOS" / "a", "x");
  write(game / "ue4ss" / "UE4SS.dll", "x");
  // This is a second marker of the same loader, and UE4SS must still be listed once.
  write(game / "UE4SS-settings.ini", "x");
  // The block list has to match whatever the case of the name. Its note comes after the anti-cheat
  // note.
  write(game / "GTA5.EXE", "x");
  auto found = recon_folder(game);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->anti_cheat, (std::vector<std::string>{"Easy Anti-Cheat", "Easy Anti-Cheat (EOS)"}));
  EXPECT_EQ(found->loaders, std::vector<std::string>{"UE4SS"});
  EXPECT_EQ(found->notes,
            (std::vector<std::string>{std::string(ANTI_CHEAT_NOTE),
                                      "Take-Two (Rockstar) is on Korvex's publisher blocklist (VISION.md §11): no "
                                      "router for it can be published"}));
  fs::path bak = korvex_testing::scratch_folder("recon-bak");
  // The whole file name must match, so the extra ".bak" keeps the block list's note away. The path
  // given is a file that isn't a program.
  write(bak / "gta5.exe.bak", "x");
  EXPECT_TRUE(recon_folder(bak / "gta5.exe.bak")->notes.empty());
}

TEST(ReconFolder, EmptyAndMissing) {
  fs::path empty = korvex_testing::scratch_folder("recon-empty");
  auto found = recon_folder(empty);
  // An empty folder is a valid result with an unknown engine and no program, hence no digest. An
  // error is kept for a path that doesn't exist.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->engine, "unknown");
  // Pins the whole fallback text by its length in bytes, where the rows above check its start.
  // Rewording that text means updating this number.
  EXPECT_EQ(found->kit.size(), 220u);
  EXPECT_FALSE(found->exe.has_value());
  EXPECT_FALSE(found->exe_sha256.has_value());
  EXPECT_TRUE(found->notes.empty());
  auto missing = recon_folder(empty / "nope");
  ASSERT_FALSE(missing.has_value());
  // The path in the message goes through path_text, so the expected text is built the same way and
  // follows the scratch folder's place on each system.
  EXPECT_EQ(missing.error(), korvex_platform::files::path_text(empty / "nope") + " isn't on this PC");
}

}  // namespace
}  // namespace korvex_tooling::recon
