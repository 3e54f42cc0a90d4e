// `router recon`: its operand, the text lines and the JSON object (members in
// key order) on a fixture game inside a fixture Steam library, with and
// without an installed router for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "korvex/cli/router/router_recon.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using korvex_platform::files::path_text;

// Creates the parent folders first, since a file can't be opened in a folder that doesn't exist.
// ASSERT_TRUE returns from the function on failure, so it compiles only in a function returning
// void; that's why this helper gives nothing back.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

struct Out {
  korvex::Result<void, std::string> result;
  std::string out;
};

Out recon(const std::vector<std::string>& args, const std::optional<std::string>& steam) {
  std::ostringstream out;
  // The run finishes before the stream's text is copied, so `out` holds all that the command
  // printed, also when it ended in an error.
  auto result = run_router_recon_with(args, steam, out);
  return {std::move(result), out.str()};
}

// A Steam folder whose library holds "Farm Game" (app 620, build 42).
struct Library {
  // Members are initialised in declaration order and each path is built from the one above it, so
  // root, steam and game must stay in this order.
  fs::path root = korvex_testing::scratch_folder("cli-recon");
  fs::path steam = root / "Steam";
  fs::path game = steam / "steamapps" / "common" / "Farm Game";
  Library() {
    // The list names no library, so the game can be found only through the Steam folder's own
    // steamapps.
    write(steam / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\"\n{\n}\n");
    // "installdir" is what ties app 620 to the folder: it must equal the last part of `game`, or
    // the Steam line the tests expect would not appear.
    write(steam / "steamapps" / "appmanifest_620.acf",
          "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Farm Game\"\n\t\"installdir\"\t\t\"Farm Game\"\n"
          "\t\"buildid\"\t\t\"42\"\n\t\"StateFlags\"\t\t\"4\"\n}\n");
    write(game / "Farm.exe", "farm");
    write(game / "data.win", "x");
  }
};

TEST(RouterRecon, Operand) {
  EXPECT_EQ(recon({}, std::nullopt).result.error(), "expected the game's exe or folder");
  // A leading flag is not taken as the operand, and the word after it doesn't stand in for one
  // either.
  EXPECT_EQ(recon({"--json", "x"}, std::nullopt).result.error(), "expected the game's exe or folder");
  fs::path missing = korvex_testing::scratch_folder("cli-recon-missing") / "nope";
  EXPECT_EQ(recon({missing.string()}, std::nullopt).result.error(), path_text(missing) + " isn't on this PC");
}

TEST(RouterRecon, TextLines) {
  Library library;
  // Worked out from the fixture file rather than written down, so the expected build line follows
  // the bytes the fixture puts in Farm.exe.
  const std::string digest = korvex_core::games::file_sha256(library.game / "Farm.exe").value();
  // A subfolder of the game's install folder, written in other letter case, is matched to it.
  fs::path routers = library.root / "routers";
  // The routers folder hasn't been created yet: a missing folder gives the "none installed" line,
  // not an error.
  auto found = recon({library.game.string(), "--routers", routers.string()}, path_text(library.steam));
  ASSERT_TRUE(found.result) << found.result.error();
  EXPECT_EQ(found.out,
            "game:      " + path_text(library.game) + "\nprogram:   " + path_text(library.game / "Farm.exe") +
                "\nengine:    GameMaker\nkit:       no kit yet\nanti-cheat: none seen\n"
                "loaders:   none installed\nsteam:     app 620 (Farm Game), build 42\nbuild:     " +
                digest + "  (for tested_builds)\nrouter:    none installed for it (check the content hub too)\n");

  // The manifest spells the exe in capitals while the file is Farm.exe, so the match below holds
  // only if letter case is ignored.
  write(routers / "farm" / "router.toml",
        "[router]\nid = \"farm\"\nname = \"Farm\"\nversion = \"1\"\ngame_exe = \"FARM.EXE\"\n"
        "units = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"farm.w\"\nname = \"W\"\nkind = \"world\"\n");
  // Here the operand is the exe itself and no Steam folder is given, so the router is found
  // without any Steam data.
  auto existing = recon({path_text(library.game / "Farm.exe"), "--routers", routers.string()}, std::nullopt);
  ASSERT_TRUE(existing.result);
  EXPECT_NE(
      existing.out.find("router:    `farm` already exists (it's for Farm.exe): improve it (`korvex-cli router get "
                        "farm --out <folder>`), don't make a second\n"),
      std::string::npos)
      << existing.out;
  // A routers folder that doesn't load: no router line of its own.
  write(routers / "bad" / "router.toml", "[router\n");
  // The good `farm` router is still in the folder, yet it's no longer reported: one manifest that
  // doesn't parse keeps the whole folder from counting.
  auto broken = recon({path_text(library.game), "--routers", routers.string()}, std::nullopt);
  ASSERT_TRUE(broken.result);
  EXPECT_NE(broken.out.find("router:    none installed for it"), std::string::npos);
}

TEST(RouterRecon, JsonObject) {
  Library library;
  auto found =
      recon({library.game.string(), "--json", "--routers", (library.root / "none").string()}, path_text(library.steam));
  ASSERT_TRUE(found.result) << found.result.error();
  ASSERT_TRUE(found.out.ends_with("}\n"));
  // The check above proves the last character is the line break, so cutting one character leaves
  // just the object for the parser.
  auto value = korvex_records::json::parse(found.out.substr(0, found.out.size() - 1));
  ASSERT_TRUE(value.has_value());
  std::vector<std::string> keys;
  // Keys are collected in the order they were printed, so the comparison fails on a moved key as
  // well as on a missing or extra one.
  for (const auto& member : value->members) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"anti_cheat", "engine", "exe", "exe_sha256", "existing_router", "folder",
                                            "kit", "loaders", "notes", "steam_app", "steam_build"}));
  EXPECT_EQ(value->find("steam_app")->magnitude, 620u);
  EXPECT_EQ(value->find("engine")->text, "GameMaker");
  EXPECT_TRUE(value->find("existing_router")->is_null());

  fs::path empty = korvex_testing::scratch_folder("cli-recon-empty");
  // A folder with no exe is still a success: what can't be found is written as null, and the keys
  // stay in place.
  auto bare = recon({empty.string(), "--json"}, std::nullopt);
  ASSERT_TRUE(bare.result);
  EXPECT_NE(bare.out.find("\"exe\":null,\"exe_sha256\":null,"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("\"steam_app\":null,\"steam_build\":null}"), std::string::npos) << bare.out;

  // A folder whose name only begins with the game's install folder's is not the game's.
  fs::path beside = library.game.parent_path() / "Farm Game 2";
  // "Farm Game 2" starts with the letters of "Farm Game", so a plain text prefix test would
  // wrongly report app 620 here. Paths have to be compared by whole folder names.
  write(beside / "Other.exe", "other");
  auto sibling = recon({beside.string(), "--json"}, path_text(library.steam));
  ASSERT_TRUE(sibling.result) << sibling.result.error();
  EXPECT_NE(sibling.out.find("\"steam_app\":null,\"steam_build\":null}"), std::string::npos) << sibling.out;
}

}  // namespace
}  // namespace korvex_cli
