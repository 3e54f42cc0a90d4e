// `%NAME%` expansion and the recipe placeholders: the scan's rules, the
// {game} refusal, the order of the replacements, and the reduced expansion
// used before a game is known.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "korvex/core/setup/env_vars.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "support/expect_result.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;

// Feeds texts to the expanders and compares the whole result, sentence included, so a change of
// wording fails here too. Most tests answer `%NAME%` from a map through `table_lookup`; those of
// `expand_env_vars` and `expand_program_folders`, which take no lookup, set real variables with
// `ScopedVariable`. The returned function owns its map, so it may outlive the call, and it finds
// names by exact spelling, which makes case count. A name that isn't in the map gives nullopt,
// which the expanders must keep apart from an empty value.
VarLookup table_lookup(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// A row expects either a text, with `error` empty, or a failure, with `expanded` nullopt and the
// full sentence in `error`. An empty `expanded` is a success, as for `""`.
struct Case {
  const char* text;
  std::optional<std::string> expanded;
  std::string error;
};

TEST(ExpandVars, ScansPairsOfSignsFromLeftToRight) {
  const VarLookup lookup = table_lookup({{"A", "x"},
                                         {"B", "y"},
                                         {"PROGRAMFILES", "C:\\Program Files"},
                                         {"PCT", "%B%"},
                                         {"EMPTY", ""},
                                         {"with space", "s"}});
  // In `%A%%B%` the first pair encloses A, the scan goes on after its closing sign, and the next
  // pair encloses B: "xy". A value isn't scanned again, so `%PCT%` stays at "%B%" and doesn't
  // become "y". `%%` isn't an escaped sign but a pair around an empty name. The leftmost fault is
  // the one reported: `%UNSET% and 50%` complains of the variable, not of the open sign after it.
  const Case cases[] = {
      {"", "", ""},
      {"no signs at all", "no signs at all", ""},
      {"%A%%B%", "xy", ""},
      {"%PROGRAMFILES%\\MyGame", "C:\\Program Files\\MyGame", ""},
      {"%PCT%", "%B%", ""},
      {"[%EMPTY%]", "[]", ""},
      {"%with space%", "s", ""},
      {"50%", std::nullopt, "`50%` has a `%` with no closing `%`"},
      {"%A% then 5%", std::nullopt, "`%A% then 5%` has a `%` with no closing `%`"},
      {"%%", std::nullopt, "`%%` isn't set on this PC"},
      {"%UNSET%\\x", std::nullopt, "`%UNSET%` isn't set on this PC"},
      {"%a%", std::nullopt, "`%a%` isn't set on this PC"},
      {"%UNSET% and 50%", std::nullopt, "`%UNSET%` isn't set on this PC"},
  };
  for (const Case& c : cases) testing::expect_result(expand_vars_with(c.text, lookup), c.expanded, c.error, c.text);
}

TEST(ExpandVars, TheProcessEnvironmentCountsEmptyValuesAsSet) {
  korvex_testing::ScopedVariable set("KORVEX_EXPAND_SET", "v");
  korvex_testing::ScopedVariable empty("KORVEX_EXPAND_EMPTY", "");
  korvex_testing::ScopedVariable unset("KORVEX_EXPAND_UNSET", std::nullopt);
  EXPECT_EQ(*expand_env_vars("<%KORVEX_EXPAND_SET%|%KORVEX_EXPAND_EMPTY%>"), "<v|>");
  auto missing = expand_env_vars("%KORVEX_EXPAND_UNSET%");
  // An ASSERT, because the next line reads `error()`, which needs a result that failed.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "`%KORVEX_EXPAND_UNSET%` isn't set on this PC");
}

// The game's folder is the part the tests vary. The other three mix both separators on purpose, so
// that a row would show a separator being rewritten.
Placeholders folders(std::string game) {
  return {fs::path(std::move(game)), fs::path("K:\\korvex"), fs::path("T:/tools"), fs::path("R:/routers/alpha")};
}

TEST(ExpandPlaceholders, ReplacesTheFourFoldersInOrder) {
  // Two of the values hold placeholders themselves, which makes the order of the steps visible in
  // the results.
  const VarLookup lookup = table_lookup({{"A", "x"}, {"TOOLSVAR", "{tools}/bin"}, {"GAMEVAR", "{game}"}});
  struct PlaceholderCase {
    const char* what;
    Placeholders placeholders;
    const char* text;
    std::optional<std::string> expanded;
    std::string error;
  };
  // Variables go first, then the folders: `%TOOLSVAR%` becomes "{tools}/bin" and then
  // "T:/tools/bin". The refusal of {game} looks at the text before either step. So `{game}/x 50%`
  // with no game fails on {game} and not on its open sign, while `[%GAMEVAR%]` passes that check,
  // turns into "[{game}]" and ends as "[]".
  const PlaceholderCase cases[] = {
      {"separators are kept as they are", folders("C:\\Games\\MyGame"), "{game}/Binaries/Win64",
       "C:\\Games\\MyGame/Binaries/Win64", ""},
      {"all four, and again", folders("G:"), "{game}|{korvex}|{tools}|{router}|{game}",
       "G:|K:\\korvex|T:/tools|R:/routers/alpha|G:", ""},
      {"other brace words stay", folders("G:"), "{Game} {xyz} {setting.fov} { } {game",
       "{Game} {xyz} {setting.fov} { } {game", ""},
      {"a variable's value is replaced further", folders("G:"), "%TOOLSVAR%", "T:/tools/bin", ""},
      {"no game: {game} is refused before anything else", folders(""), "{game}/x 50%", std::nullopt,
       "`{game}/x 50%` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
       "[router.detect])"},
      {"no game: a {game} a variable brings becomes empty", folders(""), "[%GAMEVAR%]", "[]", ""},
      {"no game, no {game}: the rest expands", folders(""), "{korvex}/%A%", "K:\\korvex/x", ""},
      {"a variable's error comes back unchanged", folders("G:"), "{game}/%NOPE%", std::nullopt,
       "`%NOPE%` isn't set on this PC"},
      {"no router folder: {router} is empty", Placeholders{"G:", "K:", "T:", ""}, "{router}/r.lua", "/r.lua", ""},
  };
  for (const PlaceholderCase& c : cases) {
    testing::expect_result(expand_placeholders(c.placeholders, c.text, lookup), c.expanded, c.error, c.what);
  }
}

TEST(Placeholders, AFileFoundStandsForItsFolder) {
  const fs::path game = korvex_testing::scratch_folder("placeholders-game");
  // The file has to exist on disk: `make` takes the parent folder for a file it finds there, but
  // keeps the path of `gone.exe`, which was never written, as it is.
  std::ofstream(game / "MyGame.exe") << "x";
  registry::RouterRegistry registry;
  registry.folders["alpha"] = "/routers/alpha";
  const ProgramFolders program{"/korvex", "/korvex/tools"};

  auto from_file = Placeholders::make(program, registry, "alpha", (game / "MyGame.exe").string());
  EXPECT_EQ(from_file, (Placeholders{game, "/korvex", "/korvex/tools", "/routers/alpha"}));
  EXPECT_EQ(Placeholders::make(program, registry, "alpha", game.string()).game, game);
  EXPECT_EQ(Placeholders::make(program, registry, "alpha", (game / "gone.exe").string()).game, game / "gone.exe");
  auto none = Placeholders::make(program, registry, "Alpha", "");
  EXPECT_TRUE(none.game.empty());
  EXPECT_TRUE(none.router.empty()) << "router ids are matched with case";
}

TEST(ExpandProgramFolders, KnowsOnlyVariablesKorvexAndTools) {
  korvex_testing::ScopedVariable set("KORVEX_PROGRAM_DIR", "C:\\Program Files");
  korvex_testing::ScopedVariable unset("KORVEX_PROGRAM_UNSET", std::nullopt);
  const ProgramFolders program{"K:", "T:"};
  // The result is an optional and carries no sentence, so an unset variable and an open `%` below
  // look the same to the caller. {game} and {router} aren't errors here; they stay in the text as
  // written.
  EXPECT_EQ(expand_program_folders(program, "%KORVEX_PROGRAM_DIR%\\{korvex}\\{tools}"), "C:\\Program Files\\K:\\T:");
  EXPECT_EQ(expand_program_folders(program, "{game}\\x.exe {router}"), "{game}\\x.exe {router}");
  EXPECT_EQ(expand_program_folders(program, "%KORVEX_PROGRAM_UNSET%\\x.exe"), std::nullopt);
  EXPECT_EQ(expand_program_folders(program, "50%"), std::nullopt);
}

TEST(ExpandPlaceholders, RouterTextsThatStartWithTwoSeparatorsAreRefused) {
  const VarLookup lookup = table_lookup({{"SHARE", "\\\\nas\\games"}});
  const ProgramFolders program{"K:", "T:"};
  struct NetworkCase {
    const char* text;
    bool refused;
  };
  // The first two characters decide, in any mix of the two separators, and they are judged before
  // expansion. `%SHARE%\x` therefore passes although it expands to "\\nas\games\x", and so does a
  // doubled separator further in, as in `C:\Games\\x`.
  const NetworkCase cases[] = {
      {"\\\\server\\share\\kit.dll", true},
      {"//server/share/kit.dll", true},
      {"\\/server/x", true},
      {"/\\server\\x", true},
      {"\\\\?\\C:\\Windows\\x.dll", true},
      {"\\\\.\\PhysicalDrive0", true},
      {"\\x", false},
      {"/games/x", false},
      {"C:\\Games\\\\x", false},
      // A share reached through a placeholder or a variable is the player's own.
      {"%SHARE%\\x", false},
      {"{game}\\x", false},
  };
  for (const NetworkCase& c : cases) {
    auto full = expand_placeholders(folders("\\\\nas\\steam\\game"), c.text, lookup);
    // Compared for the refused rows alone: this call reads the process environment, where the
    // table's SHARE needn't exist, so its result for an accepted row could depend on the PC.
    auto reduced = expand_program_folders(program, c.text);
    if (c.refused) {
      ASSERT_FALSE(full) << c.text;
      EXPECT_EQ(full.error(),
                std::string("`") + c.text +
                    "` starts with two separators, a network or device path, which a router may not name");
      EXPECT_EQ(reduced, std::nullopt) << c.text;
    } else {
      EXPECT_TRUE(full) << c.text << ": " << full.error();
    }
  }
  EXPECT_EQ(*expand_placeholders(folders("\\\\nas\\steam\\game"), "{game}\\x", lookup), "\\\\nas\\steam\\game\\x");
}

// A router's path naming a device in any part, in any letter case, with or
// without an extension, is refused with the checked join's sentence for that
// part before it is expanded (so before anything opens it); detection paths
// are refused too. A launch argument is the game's own text, never opened
// here: a device's name in it is kept.
TEST(ExpandPlaceholders, PathsNamingADeviceAreRefused) {
  const VarLookup lookup = table_lookup({{"DATA", "C:\\Data"}});
  const ProgramFolders program{"K:", "T:"};
  // The second value is the part at fault as the recipe spells it, extension included:
  // `{game}\Saves\con.ini` is refused for "con.ini". The bytes C2 B2 are a superscript two in
  // UTF-8, which Windows takes as a port's digit just as it takes a plain 2.
  const std::pair<const char*, const char*> cases[] = {
      {"{game}/CON", "CON"},
      {"{game}\\Saves\\con.ini", "con.ini"},
      {"{game}/aux/kit.dll", "aux"},
      {"%DATA%/NUL.txt", "NUL.txt"},
      {"{korvex}\\Com1\\x", "Com1"},
      {"C:\\Games\\LPT9.log", "LPT9.log"},
      {"{tools}/lpt\xC2\xB2", "lpt\xC2\xB2"},
      {"{game}/conin$", "conin$"},
      {"prn", "prn"},
  };
  for (const auto& [text, device] : cases) {
    SCOPED_TRACE(text);
    auto full = expand_placeholders(folders("C:\\Games\\X"), text, lookup);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), std::string("`") + device + "` can't be used as a file name");
    EXPECT_EQ(expand_program_folders(program, text), std::nullopt);
    EXPECT_TRUE(expand_argument(folders("C:\\Games\\X"), text, lookup));
  }
  // Near misses that must go on working: a device's name counts when it is all of a part up to its
  // dot. "console" and "aux_data" are longer words, "com10" has two digits, and in "x.con" the
  // name is merely the extension.
  for (const char* text : {"{game}/console.ini", "{game}/CONFIG/aux_data", "{game}/com10.txt", "{game}/x.con"}) {
    EXPECT_TRUE(expand_placeholders(folders("C:\\Games\\X"), text, lookup)) << text;
  }
}

}  // namespace
}  // namespace korvex_core::setup
