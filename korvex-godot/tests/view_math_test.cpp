#include <gtest/gtest.h>

#include <cmath>

#include "view_math.hpp"

#include "in_engine.hpp"

using namespace korvex_godot;
using godot::Array;
using godot::Dictionary;

namespace {
Array list(std::initializer_list<const char*> items) {
  Array a;
  for (auto* i : items) a.push_back(i);
  return a;
}
}  // namespace

TEST(DictionaryStringList, TheTextsUnderTheKey) {
  godot::PackedStringArray none;
  godot::PackedStringArray two = korvex_godot::engine_testing::packed<godot::PackedStringArray>({"a", "b c"});
  Dictionary d;
  d["two"] = two;
  d["none"] = none;
  d["array"] = list({"x", "y"});
  d["nil"] = godot::Variant();
  struct Case {
    const char* key;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"two", {"a", "b c"}}, {"none", {}}, {"missing", {}}, {"array", {"x", "y"}}, {"nil", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dictionary_string_list(d, c.key), c.texts) << c.key;
}

TEST(CollisionRule, FromTheFilterDictionary) {
  Dictionary both, except, only_empty;
  both["except"] = list({"c"});
  both["only"] = list({"a", "b"});
  except["except"] = list({"c"});
  only_empty["only"] = Array();
  struct Case {
    Dictionary filter;
    CollisionRule rule;
  };
  const Case cases[] = {
      {Dictionary(), {false, {}}},
      {both, {true, {"a", "b"}}},
      {except, {false, {"c"}}},
      {only_empty, {true, {}}},
  };
  for (auto& c : cases) EXPECT_EQ(collision_rule_from(c.filter), c.rule);
}

TEST(AntiCheatRule, FromTheAntiCheatDictionary) {
  godot::PackedStringArray processes =
      korvex_godot::engine_testing::packed<godot::PackedStringArray>({"guard.exe", "guard64.exe"});
  godot::PackedStringArray modules = korvex_godot::engine_testing::packed<godot::PackedStringArray>({"GUARD.DLL"});
  Dictionary full, name_only, lists_only;
  full["name"] = "TestGuard";
  full["off_mode"] = "-noac";
  full["processes"] = processes;
  full["modules"] = modules;
  name_only["name"] = "TestGuard";
  lists_only["modules"] = modules;
  using korvex_core::manifest::AntiCheat;
  struct Case {
    Dictionary anticheat;
    std::optional<AntiCheat> rule;
  };
  const Case cases[] = {
      {Dictionary(), std::nullopt},
      {full, AntiCheat{"TestGuard", "-noac", {"guard.exe", "guard64.exe"}, {"GUARD.DLL"}}},
      // A missing text is the engine's text of nil, a missing list empty.
      {name_only, AntiCheat{"TestGuard", "<null>", {}, {}}},
      {lists_only, AntiCheat{"<null>", "<null>", {}, {"GUARD.DLL"}}},
  };
  for (auto& c : cases) EXPECT_EQ(anticheat_rule_from(c.anticheat), c.rule) << c.anticheat.size();
}

TEST(SettingsText, EscapesBackslashesThenQuotes) {
  Dictionary settings;
  settings["mode"] = "a\"b";
  settings["path"] = "C:\\x";
  settings["count"] = 3;
  EXPECT_EQ(settings_text(settings), "settings [settings]\nmode = \"a\\\"b\"\npath = \"C:\\\\x\"\ncount = \"3\"\n");
}

TEST(SpawnRotation, OrthonormalizesAndRefusesDegenerateBases) {
  auto q = rotation_of(godot::Basis());
  ASSERT_TRUE(q);
  EXPECT_FLOAT_EQ(q->w, 1.0f);
  godot::Basis turn(godot::Vector3(0, 0, 1), godot::Vector3(0, 1, 0), godot::Vector3(-1, 0, 0));
  q = rotation_of(turn);
  ASSERT_TRUE(q);
  EXPECT_NEAR(q->y, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(q->w, std::sqrt(0.5f), 1e-6);
  godot::Basis scaled(godot::Vector3(3, 0, 0), godot::Vector3(0, 2, 0), godot::Vector3(0, 0, 5));
  q = rotation_of(scaled);
  ASSERT_TRUE(q);
  EXPECT_FLOAT_EQ(q->w, 1.0f);
  EXPECT_FALSE(rotation_of(godot::Basis(godot::Vector3(), godot::Vector3(), godot::Vector3())));
  EXPECT_FALSE(rotation_of(godot::Basis(godot::Vector3(1, 0, 0), godot::Vector3(1, 0, 0), godot::Vector3(0, 0, 1))));
}

TEST(PoseBasis, ScalesRowsOfTheRotation) {
  godot::Basis b = pose_basis(godot::Quaternion(0, 0, 0, 1), godot::Vector3(2, 1, 1));
  EXPECT_EQ(b[0], godot::Vector3(2, 0, 0));
  EXPECT_EQ(b[1], godot::Vector3(0, 1, 0));
  EXPECT_EQ(b[2], godot::Vector3(0, 0, 1));
}
