/*
 * Pins the results of the checks on recipes, recipe paths, content lists and experiences, and of
 * adding and finding routers. The checks return a list of messages that is empty when nothing is
 * wrong. Where a test compares the whole list, the wording and order of the messages are part of
 * the contract. Only the router test carries state from step to step: its lookups and second
 * router rely on what was added before.
 */
#include <gtest/gtest.h>

#include "korvex/core/in_place/content_list.hpp"
#include "korvex/core/experience/experience.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/manifest/recipe.hpp"
#include "support/manifest_builders.hpp"

namespace korvex_core {
namespace {

TEST(CheckRecipe, StepsNumberedFromOne) {
  setup::Recipe recipe{.installed_when = "{game}/kit.dll"};
  EXPECT_TRUE(setup::check_recipe(recipe).empty());
  // Step 1 is a plain copy and passes. Step 4 passes too, because an empty `copy` still counts as
  // given; only step 2, which leaves out both fields, lacks an action.
  recipe.step = {
      {.copy = "a", .to = "x"}, {.to = "y"}, {.copy = "b", .add_line = "c", .to = "z"}, {.copy = "", .to = "w"}};
  EXPECT_EQ(setup::check_recipe(recipe),
            (std::vector<std::string>{"setup step 2: needs copy or add_line",
                                      "setup step 3: has both copy and add_line; keep one"}));
}

TEST(PathAnchor, KeepsWhereARecipePathStarts) {
  using setup::PathAnchor;
  EXPECT_EQ(setup::path_anchor("{game}/Mods/kit.dll"), PathAnchor::game);
  EXPECT_EQ(setup::path_anchor("{korvex}/kits"), PathAnchor::korvex);
  EXPECT_EQ(setup::path_anchor("{tools}/mock_guest.exe"), PathAnchor::tools);
  EXPECT_EQ(setup::path_anchor("{router}/router.lua"), PathAnchor::router);
  EXPECT_EQ(setup::path_anchor("%APPDATA%/Game"), PathAnchor::environment);
  // Without the closing percent sign this is no environment variable.
  EXPECT_EQ(setup::path_anchor("%APPDATA"), PathAnchor::other);
  EXPECT_EQ(setup::path_anchor("C:/Windows"), PathAnchor::other);
  EXPECT_EQ(setup::path_anchor("../x"), PathAnchor::other);
  EXPECT_EQ(setup::path_anchor("{setting.x}"), PathAnchor::other);
}

TEST(ContentListCheck, FileForms) {
  const char* good[] = {"{game}/x", "%APPDATA%", " {game}", "C:\\Games", "C:/Games", "\\\\?\\C:\\Games", "//server/x"};
  // On Windows `C:Games` depends on the drive's current folder and `\Games` on the current drive,
  // so neither is a full path. A single space counts as no path.
  const char* bad[] = {"C:Games", "\\Games", "Games/x", "", " "};
  for (const char* file : good) {
    in_place::ContentList list{.what = "mobs", .file = file, .keys = "*"};
    EXPECT_TRUE(list.check("block `a.b`").empty()) << file;
  }
  for (const char* file : bad) {
    in_place::ContentList list{.what = "mobs", .file = file, .keys = "*"};
    EXPECT_EQ(list.check("L").size(), 1u) << file;
  }
}

TEST(CheckExperience, LocksToolsGoals) {
  experience::Experience e;
  EXPECT_TRUE(experience::check_experience(e).empty());
  e.locks = {"devices", "Stacking"};
  // `carrot_launcher` passes though it isn't in the sandbox list below, so an unknown tool is
  // accepted when its text has the form of an id.
  e.tools = {"grab", "carrot_launcher", "Carrot-Launcher", ""};
  // Goal 3 holds only spaces, which count as missing, so it yields two messages.
  e.goal = {{.text = "a", .done_on = "s"}, {.text = "b", .done_on = "t"}, {.text = " ", .done_on = "  "}};
  const std::string tools = "grab, spawner, remover, weld, spawn_menu, context_menu, noclip";
  EXPECT_EQ(experience::check_experience(e),
            (std::vector<std::string>{
                "an Experience can't lock `Stacking` (it can lock devices, remix, stacking)",
                "tools: `Carrot-Launcher` isn't a sandbox tool (" + tools + ") or an addon tool's id",
                "tools: `` isn't a sandbox tool (" + tools + ") or an addon tool's id", "goal 3 has no text",
                "goal 3 (\" \") needs `done_on`: the signal that marks it done"}));
}

TEST(RouterRegistry, AddAndFind) {
  registry::RouterRegistry r;
  auto alpha = testing::valid_router("alpha");
  alpha.block.push_back(testing::block("alpha.world.extra", "system"));
  ASSERT_TRUE(registry::add_installed_router(r, alpha).has_value());
  auto again = registry::add_installed_router(r, testing::valid_router("alpha"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "two installed routers have the id `alpha`");
  // Still alpha's own two blocks: the refused router added nothing.
  EXPECT_EQ(r.blocks.size(), 2u);

  ASSERT_NE(registry::find_router_of_block(r, "alpha.world"), nullptr);
  EXPECT_EQ(registry::find_router_of_block(r, "alpha.world.extra")->id, "alpha");
  EXPECT_EQ(registry::find_router_of_block(r, "alpha"), nullptr);
  EXPECT_EQ(registry::find_router_of_block(r, "Alpha.world"), nullptr);
  EXPECT_EQ(registry::find_installed_router(r, "beta"), nullptr);
  EXPECT_FALSE(registry::router_folder_of(r, "alpha").has_value());

  // A later router's block with a taken id replaces the earlier one.
  auto beta = testing::valid_router("beta");
  beta.block[0].id = "alpha.world";
  beta.block[0].name = "from beta";
  // Unlike a repeated router id, a repeated block id doesn't make the add fail.
  ASSERT_TRUE(registry::add_installed_router(r, beta).has_value());
  EXPECT_EQ(r.blocks.at("alpha.world").name, "from beta");
}

}  // namespace
}  // namespace korvex_core
