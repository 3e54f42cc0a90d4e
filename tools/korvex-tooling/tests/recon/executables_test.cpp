// The recon finders and version readers on fixture folders the tests make:
// Unreal project executables, the engine version from a UE4SS log or from the
// executable's marker (ASCII, UTF-16, split across two pieces, cut at the
// buffer's end, beyond the scan's bound), Unity versions and programs.
#include "korvex/tooling/recon/executables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_tooling::recon {
namespace {

namespace fs = std::filesystem;

// Creates the folders above `file`, so a test can name a nested path straight away. `bytes` is a
// view with its own length, so zero bytes inside it reach the file. A failed ASSERT_TRUE returns
// from this helper alone: the failure is recorded, but the calling test runs on.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

// Puts a zero byte after each byte, low byte first, which is UTF-16 as Windows stores it. This
// holds for ASCII input alone; "++" becomes the four bytes '+', 0, '+', 0.
std::string utf16(std::string_view ascii) {
  std::string wide;
  for (char c : ascii) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

// The table checks names without touching the disk, then the folder functions are run on real
// files. A literal is split after a hex escape where the next letter is a hex digit (the B of BER,
// the E of EXE), since the escape would otherwise swallow it.
TEST(Recon, GameExecutables) {
  // Unicode's lower case from the same tables on every system: U+0130 (I
  // with a dot) and U+212A (the Kelvin sign) lower to ASCII letters.
  for (const auto& [name, game] : std::vector<std::pair<std::string, bool>>{{"Game.exe", true},
                                                                            {"Game.EXE", true},
                                                                            {".exe", true},
                                                                            {"exe", false},
                                                                            {"a.ex", false},
                                                                            {"\xc3\x9c"
                                                                             "BER.EXE",
                                                                             true},
                                                                            {"CrashReportClient.exe", false},
                                                                            {"UnityCrashHandler64.exe", false},
                                                                            {"unins000.exe", false},
                                                                            {"Uninstall.exe", false},
                                                                            {"UN\xc4\xb0NS000.EXE", false},
                                                                            {"GAME.\xe2\x84\xaa"
                                                                             "EXE",
                                                                             false},
                                                                            {"GAME.EXE\xe2\x84\xaa", false},
                                                                            {"game.\xef\xbd\x85xe", false},
                                                                            {"game.exe.bak", false},
                                                                            {"Game", false}}) {
    EXPECT_EQ(is_game_executable(name), game) << name;
  }
  fs::path game = korvex_testing::scratch_folder("recon-first");
  // One of the five names is launchable, so the expected answer doesn't hang on the order in which
  // the system lists the folder. The contents are a single "x": the name decides.
  for (const char* name : {"CrashReporter.exe", "UnityCrashHandler64.exe", "unins000.exe", "Game.exe", "readme.txt"}) {
    write(game / name, "x");
  }
  EXPECT_EQ(first_launch_exe(game), game / "Game.exe");
  // A folder that doesn't exist gives an empty answer from both functions, not an exception.
  EXPECT_FALSE(first_launch_exe(game / "missing").has_value());
  EXPECT_TRUE(folder_entry_names(game / "missing").empty());

  fs::path launcher = korvex_testing::scratch_folder("recon-launcher");
  write(launcher / "launcher.exe", "x");
  write(launcher / "readme.txt", "x");
  fs::create_directories(launcher / "Data");
  auto names = folder_entry_names(launcher);
  // The order of a folder listing is unspecified, so the names are sorted before they are
  // compared. Folders such as Data are listed beside files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Data", "launcher.exe", "readme.txt"}));
  EXPECT_EQ(first_launch_exe(launcher), launcher / "launcher.exe");
}

TEST(Recon, UnrealProjectExecutable) {
  fs::path game = korvex_testing::scratch_folder("recon-unreal");
  // Engine has the same Binaries/Win64 layout as a project, so a search by layout alone could take
  // UnrealEditor.exe for the game.
  write(game / "Engine" / "Binaries" / "Win64" / "UnrealEditor.exe", "x");
  write(game / "MyGame" / "Binaries" / "Win64" / "MyGame.exe", "x");
  write(game / "MyGame" / "Binaries" / "Win64" / "notes.txt", "x");
  write(game / "file.txt", "x");
  EXPECT_EQ(unreal_project_exe(game), (UnrealProjectExe{"MyGame", "MyGame.exe"}));
  // MyGame.exe stays in place, so this shows that the Shipping build is preferred when both are
  // there.
  write(game / "MyGame" / "Binaries" / "Win64" / "MyGame-Win64-Shipping.exe", "x");
  EXPECT_EQ(unreal_project_exe(game), (UnrealProjectExe{"MyGame", "MyGame-Win64-Shipping.exe"}));
  // Inside Engine, Binaries lies directly under the folder asked about, with no project folder
  // between, so nothing is found.
  EXPECT_FALSE(unreal_project_exe(game / "Engine").has_value());
}

TEST(Recon, UnrealVersionFromTheLogFirst) {
  fs::path folder = korvex_testing::scratch_folder("recon-log");
  // The length is given because a plain C string would end at the first zero byte. 22 is 20
  // characters, the written zero and the literal's own terminator.
  write(folder / "Game.exe", std::string("xx++UE4+Release-4.27\0", 22));
  EXPECT_EQ(unreal_version(folder, folder / "Game.exe"), "4.27");
  // Two lines match and the first one counts. The space and carriage return after its text are
  // trimmed, and the log outranks the 4.27 in the program.
  write(folder / "UE4SS.log", "start\r\nUsing engine version: 5.1.1-0+++UE5+Release-5.1 \r\nUsing engine version: 9\n");
  EXPECT_EQ(unreal_version(folder, folder / "Game.exe"), "5.1.1-0+++UE5+Release-5.1");
  // The log in the ue4ss subfolder outranks the one beside the program.
  write(folder / "ue4ss" / "UE4SS.log", "Using engine version: 4.26\n");
  EXPECT_EQ(unreal_version(folder, folder / "Game.exe"), "4.26");
  // The byte 0xFF can't occur in UTF-8. An unreadable log doesn't end the search: the next source,
  // the outer log, answers.
  write(folder / "ue4ss" / "UE4SS.log", "\xff not text Using engine version: 1\n");  // skipped
  EXPECT_EQ(unreal_version(folder, folder / "Game.exe"), "5.1.1-0+++UE5+Release-5.1");
}

TEST(Recon, UnrealMarkerScan) {
  fs::path folder = korvex_testing::scratch_folder("recon-scan");
  const std::size_t piece = UNREAL_SCAN_PIECE;
  struct Case {
    std::string what;
    std::string bytes;
    std::optional<std::string> version;
  };
  // The paddings put the marker on a piece's border. With piece - 2 zeros, "++" ends one piece and
  // "UE4" starts the next; with piece - 3, the UTF-16 form is cut inside its second character.
  // With piece - 10, "++UE4+Rele" fills the piece exactly, so the text either runs on or ends with
  // the file. A text without "+Release-" comes back whole, up to 40 characters: 4 of "++UE" and 36
  // more.
  std::vector<Case> cases = {
      {"ascii", std::string("\x01\x02++UE4+Release-4.27\0rest", 25), "4.27"},
      {"utf-16", "\x01" + utf16("++UE4+Release-4.27") + std::string("\0\0", 2), "4.27"},
      {"no release", std::string("++UE5+Main\0", 11), "++UE5+Main"},
      {"forty at most", "++UE" + std::string(60, 'a'), "++UE" + std::string(36, 'a')},
      {"none", std::string(1000, 'x'), std::nullopt},
      {"empty", "", std::nullopt},
      {"split across two pieces", std::string(piece - 2, '\0') + "++UE4+Release-4.27 ", "4.27"},
      {"utf-16 split across two pieces", std::string(piece - 3, '\0') + utf16("++UE4+Release-4.25") + " ", "4.25"},
      // The text of a marker near a piece's end is read on into the next piece.
      {"text running into the next piece", std::string(piece - 10, '\0') + "++UE4+Release-4.27", "4.27"},
      {"text running to the end of the file", std::string(piece - 10, '\0') + "++UE4+Rele", "++UE4+Rele"},
  };
  for (const Case& c : cases) {
    write(folder / "Game.exe", c.bytes);
    EXPECT_EQ(unreal_version_in_file(folder / "Game.exe"), c.version) << c.what;
  }
  EXPECT_FALSE(unreal_version_in_file(folder / "missing.exe").has_value());
}

TEST(Recon, UnrealMarkerBeyondTheBoundIsNotRead) {
  fs::path file = korvex_testing::scratch_folder("recon-bound") / "Big.exe";
  {
    // The inner scope closes the stream, so the marker is on disk before the scan opens the file.
    std::ofstream out(file, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(UNREAL_SCAN_LIMIT));  // a sparse file: 512 MiB of zeros
    // The marker's first byte sits exactly at the limit, so none of it falls within the scanned
    // range.
    out << "++UE4+Release-4.27";
  }
  EXPECT_FALSE(unreal_version_in_file(file).has_value());
}

TEST(Recon, UnityVersionAndProgram) {
  fs::path game = korvex_testing::scratch_folder("recon-unity");
  struct Case {
    std::string bytes;
    std::optional<std::string> version;
  };
  // Three octal digits end an escape, so "\0002021" is a zero byte followed by "2021". In the
  // second row 5.6.7f1 is passed over, and so is 2019.4.40, which lacks an ending such as f1 or
  // b3.
  const std::vector<Case> cases = {
      {std::string("\x00\x01\x02\xff", 4) + std::string("\0\0\0\0002021.3.16f1\0\0", 17), "2021.3.16f1"},
      {std::string("5.6.7f1 2019.4.40 2020.1.2b3", 28), "2020.1.2b3"},
      {"2019.4.40 1.2.3.4", std::nullopt},
      {std::string(4100, ' ') + "2021.3.16f1", std::nullopt},  // past the first 4096 bytes
  };
  for (const Case& c : cases) {
    write(game / "MyGame_Data" / "globalgamemanagers", c.bytes);
    EXPECT_EQ(unity_version(game / "MyGame_Data" / "globalgamemanagers"), c.version) << c.bytes;
  }
  write(game / "MyGame.exe", "x");
  EXPECT_EQ(unity_exe(game, game / "MyGame_Data"), game / "MyGame.exe");
  // Every trailing "_Data" is dropped. Dropping one would look for MyGame_Data.exe, which doesn't
  // exist here.
  EXPECT_EQ(unity_exe(game, game / "MyGame_Data_Data"), game / "MyGame.exe");
  // Nothing is left of the name "_Data", and MyGame.exe in the same folder isn't taken in its
  // place.
  EXPECT_FALSE(unity_exe(game, game / "_Data").has_value());
  EXPECT_FALSE(unity_version(game / "missing").has_value());
}

}  // namespace
}  // namespace korvex_tooling::recon
