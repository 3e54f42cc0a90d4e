// The engine-free half of the sessions node: launches resolved for the shell,
// installed addons, and planning with the signed feed held on this PC.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/content/publish/feed_store.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/host/sessions/addons.hpp"
#include "korvex/host/sessions/launch.hpp"
#include "korvex/host/sessions/planning.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "test_signer.hpp"

namespace korvex_host::sessions {
namespace {

namespace fs = std::filesystem;
namespace km = korvex_core::manifest;
using korvex_core::setup::Placeholders;

// Runs the sessions code on small inputs: launch settings become an address, a program or an
// error, while addon folders and a router are written to scratch folders and read back from disk.
// The feed test goes furthest: it signs a feed, stores it, reads it back by the same key and plans
// with it, then compares the problems with those of a plan made without a feed.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps line ends as given on Windows too. The unnamed stream closes at the end of
  // the statement, so the file is complete before the caller reads it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ResolveLaunch, GivesTheStoreAddressTheProgramOrWhyNot) {
  const Placeholders found{"/games/g", "/program", "/tools", "/routers/r", {}};
  const Placeholders not_found{"", "/program", "/tools", "/routers/r", {}};
  struct Case {
    const char* what;
    km::Launch launch;
    const Placeholders& holders;
    ResolvedLaunch want;
  };
  // An app id drops the exe and its arguments. {game} becomes /games/g, an empty argument stays,
  // and {setting.x}, which has no value here, passes through as written. With an empty game
  // folder, one argument using {game} is enough for an error, though {tools} has a value.
  const Case cases[] = {
      {"a Steam app wins over the exe", {570u, "x.exe", {"-a"}}, found, LaunchUrl{"steam://rungameid/570"}},
      {"no exe", {std::nullopt, std::nullopt, {"-a"}}, found, LaunchError{std::string(NO_EXE)}},
      {"expanded",
       {std::nullopt, "{tools}/g.exe", {"{game}/save", "", "{setting.x}"}},
       found,
       LaunchProgram{"/tools/g.exe", {"/games/g/save", "", "{setting.x}"}}},
      {"the game's folder unknown",
       {std::nullopt, "{tools}/g.exe", {"{game}/save"}},
       not_found,
       LaunchError{"`{game}/save` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
                   "[router.detect])"}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_launch(c.launch, c.holders), c.want) << c.what;
  EXPECT_TRUE(launch_uses_game({std::nullopt, "a", {"b", "x{game}"}}));
  EXPECT_FALSE(launch_uses_game({std::nullopt, "{Game}", {}}));
}

TEST(ResolveLaunch, SaysHowAProgramStarts) {
  // Both kinds of slash end a folder name. Nothing follows the last slash in folder/, so the whole
  // text is shown.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Games\\Alpha\\Alpha.exe", "with Alpha.exe"},
      {"/games/beta/beta", "with beta"},
      {"gamma.exe", "with gamma.exe"},
      {"folder/", "with folder/"},
  };
  for (auto& [exe, how] : cases) EXPECT_EQ(launch_how(LaunchProgram{exe, {}}), how) << exe;
  EXPECT_EQ(launch_how(LaunchUrl{"steam://rungameid/1"}), "through Steam");
}

TEST(InstalledAddons, AreFoldersWithAnInitLuaSortedByteByByte) {
  const fs::path root = korvex_testing::scratch_folder("addons");
  // The description comes from the first comment line, even after code: the indent, the third
  // dash, the trailing spaces and the carriage return are cut.
  write(root / "alpha" / "init.lua", "local x = 1\n  --- Spawns boxes  \r\n-- later\n");
  write(root / "Zeta" / "init.lua", "print(1)\n");
  write(root / "empty" / "other.lua", "-- no init\n");
  write(root / "plain.lua", "-- a file\n");
  // By bytes, Z (0x5A) comes before a (0x61).
  std::vector<AddonEntry> want = {{"Zeta", ""}, {"alpha", "Spawns boxes"}};
  EXPECT_EQ(list_installed_addons(root), want);
  EXPECT_TRUE(list_installed_addons(root / "missing").empty());
  EXPECT_EQ(addon_about("--\n"), "");
  EXPECT_EQ(addon_about("x\n--[[ block"), "[[ block");
}

TEST(InstalledAddons, AnInitLuaPastAMegabyteIsListedUnreadAndNotUtf8IsNoAddon) {
  const fs::path root = korvex_testing::scratch_folder("addons-big");
  write(root / "huge" / "init.lua", std::string(1024 * 1024, ' ') + "\n-- found only by reading it all\n");
  // The byte 0xE9 before a line break is not valid UTF-8, so this folder drops out of the list,
  // while huge stays in with an empty description.
  write(root / "latin1" / "init.lua", "-- caf\xe9\n");
  std::vector<AddonEntry> want = {{"huge", ""}};
  EXPECT_EQ(list_installed_addons(root), want);
}

TEST(PlanWithFeed, TheStoredFeedTurnsOffTheRoutersItNames) {
  const fs::path root = korvex_testing::scratch_folder("plan-feed");
  korvex_testing::ScopedVariable local("LOCALAPPDATA", (root / "local").string());
  write(root / "routers" / "vein" / "router.toml",
        "[router]\nid = \"vein\"\nname = \"Vein\"\nversion = \"1.2\"\n[router.units]\nlength = \"m\"\nup_axis = \"y\"\n"
        "[[block]]\nid = \"vein.world\"\nname = \"Vein World\"\nkind = \"world\"\n");
  auto registry = korvex_core::registry::load_installed_routers(root / "routers");
  ASSERT_TRUE(registry) << registry.error();
  auto scenario = korvex_core::scenario::parse_scenario("[scenario]\nname = \"S\"\n[[block]]\nuse = \"vein.world\"\n");
  ASSERT_TRUE(scenario) << scenario.error();
  // Problems the plan has even without a feed. Each case adds to a copy of them, so only the
  // feed's effect is tested.
  const auto base = plan_world_with_feed(*scenario, *registry, std::nullopt).problems;

  korvex_content::testing::TestSigner maker(7, "Korvex");
  const std::string_view key = maker.key();
  const std::span<const std::string_view> keys(&key, 1);
  struct Case {
    const char* versions;
    bool turned_off;
  };
  // The installed version is 1.2: an empty list turns off every version, and 1.1 doesn't match.
  // The last case also needs its feed to replace the one stored before, which had turned the
  // router off.
  const Case cases[] = {{"[]", true}, {"[\"1.2\"]", true}, {"[\"1.1\"]", false}};
  uint64_t sequence = 0;
  for (const Case& c : cases) {
    std::string text = "sequence = " + std::to_string(++sequence) +
                       "\nissued = \"2026-01-01\"\n[[block]]\nrouter = \"vein\"\n"
                       "versions = " +
                       std::string(c.versions) + "\nreason = \"it crashes\"\n";
    auto stored =
        korvex_content::publish::store_feed(korvex_content::publish::feed_dir(), text, maker.sign(text), keys);
    ASSERT_TRUE(stored) << stored.error();
    auto problems = plan_world_with_feed(*scenario, *registry, stored_feed_blocks(keys)).problems;
    auto want = base;
    // The vectors compare in order, so the feed's problem has to come after the plan's own.
    if (c.turned_off) want.push_back("Korvex turned the Vein router (version 1.2) off: it crashes");
    EXPECT_EQ(problems, want) << c.versions;
  }
  // A feed that doesn't verify by the keys asked for counts as no feed.
  EXPECT_FALSE(stored_feed_blocks().has_value());
}

}  // namespace
}  // namespace korvex_host::sessions
