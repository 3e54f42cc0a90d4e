#include <gtest/gtest.h>

#include <cmath>

#include "view_math.hpp"

#include "in_engine.hpp"
#include "support/freeing_handlers.hpp"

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
  for (const Case& c : cases) {
    std::vector<std::string> refused;
    EXPECT_EQ(dictionary_string_list(d, c.key, refused), c.texts) << c.key;
    EXPECT_EQ(refused, std::vector<std::string>{}) << c.key;
  }
}

// An Object where texts are expected, at any depth of the value, makes it
// count as absent with one refusal, and so does a container that holds
// itself (looked into once), whose text the engine would cut short with an
// error. The Object's text is never asked for.
TEST(DictionaryStringList, AValueHoldingAnObjectIsRefused) {
  godot::Ref<godot::RefCounted> object = korvex_godot::engine_testing::freeing_text(0);
  const godot::Variant held(static_cast<godot::Object*>(object.ptr()));
  Array nested = list({"a"});
  Array inner;
  inner.push_back(held);
  nested.push_back(inner);
  Dictionary in_dictionary;
  in_dictionary["k"] = held;
  Array holding_dictionary = list({"a"});
  holding_dictionary.push_back(in_dictionary);
  Array itself = list({"a"});
  itself.push_back(itself);
  Dictionary d;
  d["object"] = held;
  d["nested"] = nested;
  d["dictionary"] = holding_dictionary;
  d["itself"] = itself;
  struct Case {
    const char* key;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"object", {"the value of \"object\" must be PackedStringArray, not Object"}},
      {"nested", {"the value of \"nested\" must be PackedStringArray, not Array holding Object"}},
      {"dictionary", {"the value of \"dictionary\" must be PackedStringArray, not Array holding Object"}},
      {"itself", {"the value of \"itself\" must be PackedStringArray, not Array holding itself"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> refused;
    const std::vector<std::string> texts = dictionary_string_list(d, c.key, refused);
    EXPECT_EQ(refused, c.refused) << c.key;
    if (!c.refused.empty()) EXPECT_EQ(texts, std::vector<std::string>{}) << c.key;
  }
  EXPECT_EQ(int64_t(object->get("asked")), 0);
  itself.clear();  // lets go of itself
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
  for (auto& c : cases) {
    std::vector<std::string> refused;
    EXPECT_EQ(collision_rule_from(c.filter, refused), c.rule);
    EXPECT_EQ(refused, std::vector<std::string>{});
  }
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
  for (auto& c : cases) {
    std::vector<std::string> refused;
    EXPECT_EQ(anticheat_rule_from(c.anticheat, refused), c.rule) << c.anticheat.size();
    EXPECT_EQ(refused, std::vector<std::string>{});
  }
}

TEST(SettingsText, EscapesBackslashesThenQuotes) {
  Dictionary settings;
  settings["mode"] = "a\"b";
  settings["path"] = "C:\\x";
  settings["count"] = 3;
  std::vector<std::string> refused;
  EXPECT_EQ(settings_text(settings, refused),
            "settings [settings]\nmode = \"a\\\"b\"\npath = \"C:\\\\x\"\ncount = \"3\"\n");
  EXPECT_EQ(refused, std::vector<std::string>{});
}

// An entry whose key or value holds an Object is left out, with its refusal.
TEST(SettingsText, AnEntryHoldingAnObjectIsLeftOut) {
  godot::Ref<godot::RefCounted> object = korvex_godot::engine_testing::freeing_text(0);
  const godot::Variant held(static_cast<godot::Object*>(object.ptr()));
  Dictionary settings;
  settings["mode"] = "a";
  settings["who"] = held;
  settings[held] = "x";
  Dictionary inside;
  inside["deep"] = list({"b"});
  Array deeper;
  deeper.push_back(held);
  inside["deeper"] = deeper;
  settings["table"] = inside;
  settings["last"] = 2;
  std::vector<std::string> refused;
  EXPECT_EQ(settings_text(settings, refused), "settings [settings]\nmode = \"a\"\nlast = \"2\"\n");
  EXPECT_EQ(refused, (std::vector<std::string>{
                         "the value of \"who\" must be String, not Object", "a key must be String, not Object",
                         "the value of \"table\" must be String, not Dictionary holding Object"}));
  EXPECT_EQ(int64_t(object->get("asked")), 0);
}

// A key or a value whose Arrays and Dictionaries nest past 64 levels, or hold
// themselves, is left out with its refusal, never turned into text: the
// engine would cut its text short with an error on its output, where a
// logger the game added runs. One nested 64 levels deep is the engine's text.
TEST(SettingsText, AnEntryNestedPastTheLimitIsLeftOut) {
  using korvex_godot::engine_testing::nested;
  godot::Array itself = korvex_godot::engine_testing::array_holding_itself();
  godot::Dictionary dictionary = korvex_godot::engine_testing::dictionary_holding_itself();
  Dictionary settings;
  settings["deep"] = nested(64);
  settings["deeper"] = nested(65);
  settings["itself"] = itself;
  settings["dictionary"] = dictionary;
  settings[itself] = "x";
  settings["last"] = 2;
  korvex_godot::engine_testing::clear_output();  // the engine's own hash of the key that holds itself says so
  std::vector<std::string> refused;
  const std::string deep = nested(64).stringify().replace("\\", "\\\\").replace("\"", "\\\"").utf8();
  EXPECT_EQ(settings_text(settings, refused), "settings [settings]\ndeep = \"" + deep + "\"\nlast = \"2\"\n");
  EXPECT_EQ(refused,
            (std::vector<std::string>{"the value of \"deeper\" must be String, not Array nested deeper than 64 levels",
                                      "the value of \"itself\" must be String, not Array holding itself",
                                      "the value of \"dictionary\" must be String, not Dictionary holding itself",
                                      "a key must be String, not Array holding itself"}));
  const std::vector<std::string> errors =
      korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR);
  EXPECT_EQ(errors, std::vector<std::string>{});
  itself.clear();  // each lets go of itself
  dictionary.clear();
}

// A value whose text, as the engine writes it (each part each time it is
// held), would be longer than TEXT_CHARACTERS is left out with its refusal,
// whatever it repeats: a chain of Arrays each holding the next twice around
// a text of one character, from 21 levels (14.7 million characters) to 40
// (days of the engine's time), a text of 100,000 characters held 101 times.
// One within it is the engine's text, whatever it repeats: the chain at 16
// levels (458,748 characters), a list of 16 held 4,000 times, 10,000 lists
// of 10 numbers each held 5 or 6 times, a long text held 4 or 5 times or in
// a PackedStringArray, a flat list of a million.
TEST(SettingsText, AnEntryWhoseTextIsTooLongIsLeftOut) {
  using korvex_godot::engine_testing::repeating;
  godot::Array shared;
  for (int i = 0; i < 16; ++i) shared.push_back(i);
  godot::Array often;
  for (int i = 0; i < 4000; ++i) often.push_back(shared);
  // 10,000 lists of 10, each held `times` times.
  const auto held = [](int times) {
    godot::Array out;
    for (int i = 0; i < 10000; ++i) {
      godot::Array ten;
      for (int j = 0; j < 10; ++j) ten.push_back(i);
      for (int k = 0; k < times; ++k) out.push_back(ten);
    }
    return out;
  };
  // A text of 100,000 characters held `times` times in a list.
  const godot::String long_text(std::string(100000, 'x'));
  const auto texts = [&](int times) {
    godot::Array out;
    for (int i = 0; i < times; ++i) out.push_back(long_text);
    return out;
  };
  godot::PackedStringArray packed_texts;
  for (int i = 0; i < 5; ++i) packed_texts.push_back(long_text);
  godot::Array flat;
  flat.resize(1000000);
  for (int64_t i = 0; i < flat.size(); ++i) flat[i] = "f";
  struct Row {
    const char* key;
    godot::Variant value;
    bool taken;
  };
  const Row rows[] = {
      {"fifteen", repeating(15), true},
      {"sixteen", repeating(16), true},
      {"often", often, true},
      {"five times", held(5), true},
      {"six times", held(6), true},
      {"four texts", texts(4), true},
      {"five texts", texts(5), true},
      {"packed texts", packed_texts, true},
      {"flat", flat, true},
      {"a hundred and one texts", texts(101), false},
      {"twenty-one", repeating(21), false},
      {"dictionaries", repeating(20, true), false},
      {"forty", repeating(40), false},
  };
  // The rows that would be written out at a cost go last, each refusal
  // asserted: the first one taken ends the case before the deeper ones.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    Dictionary settings;
    settings[row.key] = row.value;
    std::vector<std::string> refused;
    const std::string text = settings_text(settings, refused);
    if (row.taken) {
      const std::string engine = row.value.stringify().replace("\\", "\\\\").replace("\"", "\\\"").utf8();
      EXPECT_EQ(text, "settings [settings]\n" + std::string(row.key) + " = \"" + engine + "\"\n");
      EXPECT_EQ(refused, std::vector<std::string>{});
    } else {
      const std::string type = godot::Variant::get_type_name(row.value.get_type());
      ASSERT_EQ(refused, std::vector<std::string>{"the value of \"" + std::string(row.key) + "\" must be String, not " +
                                                  type + " " + godot::LONGER_TEXT});
      EXPECT_EQ(text, "settings [settings]\n");
    }
  }
  // As a key too.
  for (const godot::Variant& key : {repeating(30), godot::Variant(texts(101))}) {
    Dictionary settings;
    settings[key] = "x";
    std::vector<std::string> refused;
    EXPECT_EQ(settings_text(settings, refused), "settings [settings]\n");
    EXPECT_EQ(refused, std::vector<std::string>{std::string("a key must be String, not Array ") + godot::LONGER_TEXT});
  }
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
