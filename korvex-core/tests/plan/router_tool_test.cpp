// The router commands' questions about one router and its plans: setting
// defaults, docs files, planned blocks by instance and port sources.
#include "korvex/core/plan/router_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "korvex/core/manifest/load.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::plan {
namespace {

namespace fs = std::filesystem;

// The tests reach blocks and settings by index, so their order matters: block 1 is `town.npcs`,
// with settings `scale`, `crowd` and `label`. Its `docs` value names a folder on purpose, for the
// docs test.
constexpr std::string_view ROUTER = R"([router]
id = "town"
name = "Town"
version = "1"
units = { length = "m", up_axis = "y" }

[[block]]
id = "town.world"
name = "World"
kind = "world"
docs = "docs/world.md"

[[block.setting]]
id = "speed"
name = "Speed"
kind = "number"
default = 3.0

[[block.setting]]
id = "mode"
name = "Mode"
kind = "choice"
choices = ["easy", "hard"]
default = "hard"

[[block]]
id = "town.npcs"
name = "NPCs"
kind = "character"
docs = "docs"

[[block.setting]]
id = "scale"
name = "Scale"
kind = "number"
default = 2.5

[[block.setting]]
id = "crowd"
name = "Crowd"
kind = "choice"
choices = ["few", "many"]
default = "many"

[[block.setting]]
id = "label"
name = "Label"
kind = "text"
default = "x"
)";

TEST(RouterTool, SettingDefaults) {
  auto manifest = manifest::parse_router_manifest(ROUTER);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  // Settings without a default, which only a manifest made in memory holds.
  manifest->block[1].setting[1].default_value.reset();
  manifest->block[1].setting[2].default_value.reset();
  // Without its default, the choice `crowd` falls back to its first choice, `few`, while the text
  // `label` is left out. Numbers lose needless zeros: 3.0 becomes `3`. Keys are bare setting ids,
  // gathered from both blocks.
  EXPECT_EQ(collect_setting_defaults(*manifest),
            (block_settings::SettingTexts{{"crowd", "few"}, {"mode", "hard"}, {"scale", "2.5"}, {"speed", "3"}}));
}

TEST(RouterTool, DocsFiles) {
  auto manifest = manifest::parse_router_manifest(ROUTER);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  const fs::path folder = korvex_testing::scratch_folder("router-tool-docs");
  // The folder exists before the first check, so only the file is missing there.
  fs::create_directories(folder / "docs");
  EXPECT_EQ(check_block_docs(folder, manifest->block[0]), "block `town.world`: docs file `docs/world.md` not found");
  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "docs" / "world.md", "# World\n"));
  EXPECT_EQ(check_block_docs(folder, manifest->block[0]), std::nullopt);
  // `docs` does exist on disk, but as a folder, and that doesn't count as a docs file.
  EXPECT_EQ(check_block_docs(folder, manifest->block[1]), "block `town.npcs`: docs file `docs` not found");
  manifest->block[1].docs.reset();
  // A block that names no docs has nothing to look for and passes.
  EXPECT_EQ(check_block_docs(folder, manifest->block[1]), std::nullopt);
}

TEST(RouterTool, PlanBlocksAndPortSources) {
  using manifest::Port;
  using manifest::PortKind;
  WorldPlan plan;
  // Two blocks share the instance `npcs`, so the lookup below shows that the first one in the plan
  // wins.
  for (const auto& [instance, block] :
       {std::pair{"world", "town.world"}, std::pair{"npcs", "town.npcs"}, std::pair{"npcs", "other.npcs"}}) {
    plan.blocks.emplace_back();
    plan.blocks.back().instance = instance;
    plan.blocks.back().block = block;
  }
  EXPECT_EQ(find_plan_block(plan, "npcs")->block, "town.npcs");
  EXPECT_EQ(find_plan_block(plan, "NPCS"), nullptr);

  const auto line = [](std::string instance, Port port, std::optional<scenario::Giver> from) {
    scenario::WiringLine made;
    made.instance = std::move(instance);
    made.port = std::move(port);
    made.from = std::move(from);
    return made;
  };
  // The `world` line must not show up in the answer for `npcs`. Of the rest, the two without a
  // giver get a source that depends on the port's kind, and the last names its giver's instance
  // and port.
  const std::vector<scenario::WiringLine> lines = {
      line("npcs", Port{PortKind::collision, std::nullopt}, std::nullopt),
      line("world", Port{PortKind::pose, std::nullopt}, std::nullopt),
      line("npcs", Port{PortKind::layer, "color"}, std::nullopt),
      line("npcs", Port{PortKind::entities, std::nullopt}, scenario::Giver{"world", Port{PortKind::entities, "all"}}),
  };
  // The lines keep their order, and a port's name follows its kind after a colon only when it has
  // one: `layer:color`, but plain `collision`.
  EXPECT_EQ(port_source_text(lines, "npcs"),
            (std::vector<std::string>{"collision from the Collision Hub", "layer:color from Korvex",
                                      "entities from world (entities:all)"}));
  // An instance with no lines gives an empty list, not an error.
  EXPECT_TRUE(port_source_text(lines, "nobody").empty());
}

}  // namespace
}  // namespace korvex_core::plan
