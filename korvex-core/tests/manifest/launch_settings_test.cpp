// A launch recipe's setting placeholders: filled in once, each value inside its
// own argument, the first problem ending it; the ids the blocks declare.
#include <gtest/gtest.h>

#include "korvex/core/manifest/launch_settings.hpp"

namespace korvex_core::manifest {
namespace {

using block_settings::Setting;

TEST(ExpandSettingPlaceholders, ReplacesEachPlaceholderOnce) {
  Launch launch{.steam_app = 440, .exe = "run.exe", .args = {"-map", "{setting.map}", "--fov={setting.fov}"}};
  auto expanded = expand_setting_placeholders(launch, {{"map", "dust"}, {"fov", "90"}});
  ASSERT_TRUE(expanded.has_value()) << expanded.error();
  EXPECT_EQ(expanded->args, (std::vector<std::string>{"-map", "dust", "--fov=90"}));
  EXPECT_EQ(expanded->exe, "run.exe");
  EXPECT_EQ(expanded->steam_app, 440u);

  auto literal = expand_setting_placeholders({.exe = "{setting.a}{setting.b}"}, {{"a", "{setting.b}"}, {"b", "x"}});
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(literal->exe, "{setting.b}x");
}

// A chosen value is outside input: it lands inside one argument, whatever it
// holds, and is never split into more arguments or read as a shell line.
TEST(ExpandSettingPlaceholders, ValuesStayInsideTheirArgument) {
  Launch launch{.exe = "game.exe", .args = {"-name={setting.name}", "-x"}};
  auto expanded = expand_setting_placeholders(launch, {{"name", "a b\" ; del *.* & -cheats"}});
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(expanded->args, (std::vector<std::string>{"-name=a b\" ; del *.* & -cheats", "-x"}));
}

TEST(ExpandSettingPlaceholders, FirstProblemEndsIt) {
  struct Case {
    Launch launch;
    const char* problem;
  };
  const Case cases[] = {
      {{.args = {"a", "{setting.map"}}, "`{setting.map`: {setting. without its closing }"},
      {{.args = {"x{setting.}"}}, "the launch recipe uses {setting.}, which no block of the game sets"},
      {{.exe = "{setting.nope}", .args = {"{setting.map"}},
       "the launch recipe uses {setting.nope}, which no block of the game sets"},
      {{.args = {"ok", "{setting.bad}", "{setting.map"}},
       "the launch recipe uses {setting.bad}, which no block of the game sets"},
  };
  for (const auto& c : cases) {
    auto expanded = expand_setting_placeholders(c.launch, {{"ok", "1"}});
    ASSERT_FALSE(expanded.has_value());
    EXPECT_EQ(expanded.error(), c.problem);
  }
}

TEST(DeclaredSettingIds, EveryBlock) {
  BlockManifest a{.id = "r.a"};
  a.setting = {Setting{.id = "x"}, Setting{.id = "y"}};
  BlockManifest b{.id = "r.b"};
  b.setting = {Setting{.id = "x"}, Setting{.id = "z"}};
  std::set<std::string> ids{"w"};
  declared_setting_ids({a, b}, ids);
  EXPECT_EQ(ids, (std::set<std::string>{"w", "x", "y", "z"}));
}

}  // namespace
}  // namespace korvex_core::manifest
