// KorvexSessions called as scripts call it, inside the engine, each figure
// beside the same core work done directly in the same run (best of runs taken
// in turns), run by engine_bench through the library of the extension's cases:
//   - list_scenarios over 300 scenario files and 60 installed routers, with a
//     signed feed stored (reference: the registry, the game detection, the
//     listing and the planning of every file with the feed);
//   - list_blocks over 60 routers of 10 blocks, each block with a content list
//     (reference: the registry and the game detection, and the block lists;
//     korvex-host's catalogue alone, which the engine class turns into engine
//     values, is printed beside it, for what that turning costs).
// The fixture lives in a scratch folder, with the user's folders
// (LOCALAPPDATA, HOME) inside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_figures.hpp"
#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "korvex/content/in_place/block_lists.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/host/sessions/catalogue.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/host/sessions/planning.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "test_signer.hpp"

namespace fs = std::filesystem;
using namespace godot;
using korvex_godot::engine_bench::print;
using korvex_godot::engine_testing::call_static;

namespace {

// RUNS is the number of turns each timed case gets. The labels passed to print spell out 300, 60
// and 10 as text, so a change to these counts must be made there too.
constexpr int ROUTERS = 60, BLOCKS = 10, SCENARIOS = 300, RUNS = 5;
// Each timed case adds a number it computed to this volatile, so the compiler can't drop the work
// as unused.
volatile size_t g_sink = 0;

// The parent folders are made first because an ofstream creates only the file, never its folder.
// Binary mode keeps the newlines as they are given.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes routers, game folders, scenarios and the feed. Each router's detect path is the folder
// games/<id> that the same loop pass fills with items.txt, so the path exists by the time anything
// looks for the game.
void make_fixture(const fs::path& root) {
  for (int r = 0; r < ROUTERS; ++r) {
    std::string id = "r" + std::to_string(r);
    std::string text =
        "[router]\nid = \"" + id + "\"\nname = \"Router " + std::to_string(r) +
        "\"\nversion = \"1\"\n[router.units]\nlength = \"m\"\nup_axis = \"y\"\n[router.detect]\npaths = [\"" +
        (root / "games" / id).generic_string() + "\"]\n";
    for (int b = 0; b < BLOCKS; ++b) {
      // Block 0 is the router's only world block and the others are system blocks. The setting's
      // choices_from must match the content's "items", while the setting's own id changes with the
      // block: pick0 to pick9.
      text += "[[block]]\nid = \"" + id + ".b" + std::to_string(b) + "\"\nname = \"Block " + std::to_string(b) +
              "\"\nkind = \"" + (b == 0 ? "world" : "system") +
              "\"\ncost = { ram_gb = 1 }\n"
              "[[block.content]]\nwhat = \"items\"\nfile = \"{game}/items.txt\"\nkeys = \"*\"\n"
              "[[block.setting]]\nid = \"pick" +
              std::to_string(b) +
              "\"\nname = \"Pick\"\nkind = \"choice\"\nchoices_from = "
              "\"items\"\n";
    }
    write(root / "routers" / id / "router.toml", text);
    write(root / "games" / id / "items.txt", "one\ntwo\n");
  }
  for (int s = 0; s < SCENARIOS; ++s) {
    // The modulo keeps both ids within the routers written above. s59 uses r59.b0 and r0.b1, and
    // s60 has the same pair as s0, so each scenario has one world block and one system block from
    // different routers.
    std::string a = "r" + std::to_string(s % ROUTERS), b = "r" + std::to_string((s + 1) % ROUTERS);
    write(root / "scenarios" / ("s" + std::to_string(s) + ".toml"), "[scenario]\nname = \"S" + std::to_string(s) +
                                                                        "\"\n[[block]]\nuse = \"" + a +
                                                                        ".b0\"\n[[block]]\nuse = \"" + b + ".b1\"\n");
  }
  korvex_content::testing::TestSigner signer(7, "Korvex");
  // The feed names r3, which 10 of the 300 scenarios use: s2 and s3, then the same two again every
  // 60 files.
  std::string feed = "sequence = 1\nissued = \"2026-01-01\"\n[[block]]\nrouter = \"r3\"\nreason = \"off\"\n";
  // The key needs a variable of its own because the call below takes a pointer to it and a count
  // of one.
  const std::string_view key = signer.key();
  (void)korvex_content::publish::store_feed(korvex_content::publish::feed_dir(), feed, signer.sign(feed), {&key, 1});
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, Sessions) {
  const fs::path root = korvex_testing::scratch_folder("sessions-bench");
  // The variables must be set before make_fixture, because feed_dir() is given no path and the
  // feed would otherwise be stored outside the scratch folder.
  korvex_testing::ScopedVariable local("LOCALAPPDATA", (root / "appdata").string());
  korvex_testing::ScopedVariable home("HOME", (root / "home").string());
  korvex_testing::ScopedVariable xdg("XDG_DATA_HOME", std::nullopt);
  make_fixture(root);
  // Loading once here, untimed, stops the test on a fixture that doesn't parse, before the cases
  // below dereference the registry without checking it.
  auto loaded = korvex_core::registry::load_installed_routers(root / "routers");
  ASSERT_TRUE(loaded) << loaded.error();
  const String routers((root / "routers").string()), tools((root / "tools").string()),
      scenarios((root / "scenarios").string());

  // The registry is loaded again in every run, because the engine's call gets only folder paths
  // and has to start from the files as well.
  auto reference_list = [&] {
    auto registry = korvex_core::registry::load_installed_routers(root / "routers");
    auto games = korvex_host::sessions::detect_games(
        *registry, korvex_host::sessions::game_locations(routers.utf8(), tools.utf8()));
    auto files = korvex_core::scenario::list_scenario_files(root / "scenarios");
    size_t problems = games.size();
    for (auto& file : *files)
      if (file.scenario)
        problems += korvex_host::sessions::plan_world_with_feed(*file.scenario, *registry).problems.size();
    g_sink = g_sink + problems;
  };
  auto ours_list = [&] {
    Array list = call_static("KorvexSessions", "list_scenarios", {scenarios, routers, tools});
    g_sink = g_sink + size_t(list.size());
  };
  // This untimed call checks that every file is listed, and has the files read once before either
  // side is timed.
  EXPECT_EQ(Array(call_static("KorvexSessions", "list_scenarios", {scenarios, routers, tools})).size(), SCENARIOS);
  auto [list_ours, list_reference] = korvex_testing::best_seconds_in_turns(RUNS, ours_list, reference_list);
  print("list_scenarios (300 files, 60 routers)", list_ours, "the same core work directly", list_reference);

  auto reference_blocks = [&] {
    auto registry = korvex_core::registry::load_installed_routers(root / "routers");
    auto games = korvex_host::sessions::detect_games(
        *registry, korvex_host::sessions::game_locations(routers.utf8(), tools.utf8()));
    const auto program = korvex_host::sessions::program_folders(routers.utf8(), tools.utf8());
    const auto cache = korvex_content::in_place::cache_dir();
    size_t items = games.size();
    // The part of a block's id before the dot is its router's id: "r3.b7" gives "r3". A game that
    // isn't found, or has no location, leaves the location empty, and a list without a result
    // counts as 0 items.
    for (const auto& [id, block] : registry->blocks) {
      const auto* game = korvex_host::sessions::game_of_router(games, id.substr(0, id.find('.')));
      std::string location = game && game->location ? game->location->string() : std::string();
      auto holders = korvex_core::setup::Placeholders::make(program, *registry, id.substr(0, id.find('.')), location);
      for (const auto& list : korvex_content::in_place::read_block_lists(cache, block, holders))
        items += list.result ? list.result->items.size() : 0;
    }
    g_sink = g_sink + items;
  };
  auto ours_blocks = [&] {
    Array list = call_static("KorvexSessions", "list_blocks", {routers, tools});
    g_sink = g_sink + size_t(list.size());
  };
  // One entry is expected for each block of each router, 60 x 10 = 600.
  EXPECT_EQ(Array(call_static("KorvexSessions", "list_blocks", {routers, tools})).size(), ROUTERS * BLOCKS);
  auto catalogue = [&] { g_sink = g_sink + korvex_host::sessions::list_blocks(routers.utf8(), tools.utf8()).size(); };
  // The results come back in the order of the cases passed, so the names on the left must keep
  // that order.
  auto [blocks_ours, blocks_reference, catalogue_alone] =
      korvex_testing::best_seconds_in_turns(RUNS, ours_blocks, reference_blocks, catalogue);
  print("list_blocks (60 routers x 10 blocks)", blocks_ours, "the same core work directly", blocks_reference);
  std::printf("  (korvex-host's catalogue alone: %.3f ms)\n", catalogue_alone * 1e3);
  std::fflush(stdout);
  // The folder goes only after the last timed run, since every run reads it. A failed EXPECT above
  // doesn't end the test, so this line is still reached.
  fs::remove_all(root);
}

}  // namespace
