// Setting up an installed router's game: the router, its recipe and its game
// looked up in that order, and the count of the journal's changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/core/setup/setup_router.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;

TEST(SetupRouter, FindsTheRouterItsRecipeAndItsGameThenRuns) {
  const fs::path root = korvex_testing::scratch_folder("setup-router");
  fs::create_directories(root / "game");
  std::ofstream(root / "game" / "Game.exe") << "MZ";
  fs::create_directories(root / "routers" / "alpha");
  std::ofstream(root / "routers" / "alpha" / "kit.dll") << "kit";

  manifest::RouterInfo alpha;
  alpha.id = "alpha";
  alpha.name = "Alpha Game";
  alpha.detect = manifest::Detect{std::nullopt, {(root / "game" / "Game.exe").string()}};
  alpha.setup = Recipe{"{game}/kit.dll", {}, {Step{"{router}/kit.dll", std::nullopt, "{game}/kit.dll"}}};
  manifest::RouterInfo bare = alpha;
  bare.id = "bare";
  bare.name = "Bare Game";
  bare.setup.reset();
  manifest::RouterInfo lost = alpha;
  lost.id = "lost";
  lost.name = "Lost Game";
  lost.detect = manifest::Detect{std::nullopt, {(root / "nowhere.exe").string()}};
  registry::RouterRegistry registry;
  for (const auto* router : {&alpha, &bare, &lost}) registry.routers[router->id] = *router;
  registry.folders["alpha"] = root / "routers" / "alpha";
  const ProgramFolders program{root / "program", root / "tools"};
  const games::PathExpander expand = [&](std::string_view text) { return expand_program_folders(program, text); };

  struct Case {
    const char* id;
    std::string error;
  };
  const Case failures[] = {
      {"Alpha", "no router `Alpha`"},
      {"bare", "Bare Game has no setup recipe"},
      {"lost", "Lost Game isn't installed on this PC"},
  };
  for (const Case& c : failures) {
    auto count = setup_router(registry, c.id, {}, expand, program, root / "setup");
    ASSERT_FALSE(count) << c.id;
    EXPECT_EQ(count.error(), c.error);
  }
  auto count = setup_router(registry, "alpha", {}, expand, program, root / "setup");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_TRUE(fs::exists(root / "game" / "kit.dll"));
  EXPECT_TRUE(fs::exists(root / "setup" / "alpha" / "journal.toml"));
  // A second run adds nothing, and the count is the journal's.
  EXPECT_EQ(*setup_router(registry, "alpha", {}, expand, program, root / "setup"), 1u);

  // An undo acts in the folder detection finds, and in no other.
  EXPECT_EQ(*detected_game_folder(registry, "alpha", {}, expand), root / "game");
  const Case unknown[] = {
      {"gone",
       "Korvex can't undo its setup of `gone` now: no installed router has that id, so Korvex can't tell which game "
       "folder to put back (the journal is kept; install the router again to undo)"},
      {"lost",
       "Korvex can't undo its setup of `lost` now: Lost Game isn't found on this PC, so Korvex can't tell which "
       "game folder to put back (the journal is kept)"},
  };
  for (const Case& c : unknown) {
    auto folder = detected_game_folder(registry, c.id, {}, expand);
    ASSERT_FALSE(folder) << c.id;
    EXPECT_EQ(folder.error(), c.error);
  }
  auto undone = undo("alpha", root / "setup", [&] { return detected_game_folder(registry, "alpha", {}, expand); });
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->empty());
  EXPECT_FALSE(fs::exists(root / "game" / "kit.dll"));
}

}  // namespace
}  // namespace korvex_core::setup
