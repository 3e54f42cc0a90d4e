#include <gtest/gtest.h>

#include "godot/variant.hpp"

using namespace godot;

// The rules are one-way: INT to FLOAT is allowed but FLOAT to INT is not, as a fraction could be
// lost.
TEST(Variant, StrictConversionFollowsTheEngineRules) {
  struct Case {
    Variant::Type from, to;
    bool ok;
  };
  const Case cases[] = {
      {Variant::INT, Variant::FLOAT, true},          {Variant::BOOL, Variant::FLOAT, true},
      {Variant::STRING_NAME, Variant::STRING, true}, {Variant::NODE_PATH, Variant::STRING, true},
      {Variant::INT, Variant::BOOL, true},           {Variant::FLOAT, Variant::BOOL, true},
      {Variant::FLOAT, Variant::INT, false},         {Variant::STRING, Variant::INT, false},
      {Variant::INT, Variant::STRING, false},        {Variant::STRING, Variant::BOOL, false},
      {Variant::ARRAY, Variant::DICTIONARY, false},  {Variant::TRANSFORM3D, Variant::TRANSFORM3D, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(Variant::can_convert_strict(c.from, c.to), c.ok)
        << Variant::get_type_name(c.from) << " -> " << Variant::get_type_name(c.to);
}

TEST(Variant, DictionaryKeepsInsertionOrderAndIsShared) {
  Dictionary d;
  d["zeta"] = 1;
  d["alpha"] = 2;
  d["mid"] = 3;
  d["alpha"] = 20;  // replaced in place
  d.erase("zeta");
  d["zeta"] = 4;  // back at the end
  std::vector<std::string> keys;
  for (auto& [k, v] : d.entries()) keys.push_back(String(k).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "mid", "zeta"}));
  EXPECT_EQ(int64_t(d.get("alpha", Variant())), 20);

  // Copying a Dictionary copies a reference, so a key added through alias shows up in d. Boxing in
  // a Variant and unboxing keeps that same identity.
  Dictionary alias = d;
  alias["new"] = true;
  EXPECT_TRUE(d.has("new"));
  Variant boxed(d);
  Dictionary back = boxed;
  EXPECT_TRUE(back.same_as(d));
}

// 1 and 1.0 are equal as C++ numbers, so a lookup comparing only values would merge them and give
// size 2.
TEST(Variant, KeysOfDifferentTypesStayApart) {
  Dictionary d;
  d[1] = "int";
  d[1.0] = "float";
  d["1"] = "string";
  EXPECT_EQ(d.size(), 3);
}

TEST(Variant, TextForms) {
  struct Case {
    Variant value;
    const char* text;
  };
  Dictionary d;
  d["a"] = 1;
  d["b"] = "x";
  Array a;
  a.push_back("s");
  a.push_back(2.5);
  // Text is bare at the top level but quoted inside containers, and whole floats keep their ".0"
  // so they differ from integers.
  const Case cases[] = {
      {Variant(), "<null>"},          {Variant(true), "true"},
      {Variant(int64_t(-42)), "-42"}, {Variant(1.0), "1.0"},
      {Variant(0.1), "0.1"},          {Variant(1e300), "1e+300"},
      {Variant("text"), "text"},      {Variant(d), "{ \"a\": 1, \"b\": \"x\" }"},
      {Variant(a), "[\"s\", 2.5]"},   {Variant(Vector2(1, 2)), "(1.0, 2.0)"},
  };
  for (auto& c : cases) EXPECT_EQ(c.value.stringify().utf8(), c.text);
}

TEST(Variant, LooseConversionsGiveEmptyValuesOnMismatch) {
  // Text is not parsed, so "12" gives 0, whereas an integer does become text. 1e30 exceeds the
  // int64_t range and is clamped to its maximum.
  EXPECT_EQ(int64_t(Variant("12")), 0);
  EXPECT_EQ(String(Variant(int64_t(12))).utf8(), "12");
  EXPECT_EQ(int64_t(Variant(1e30)), INT64_MAX);
  EXPECT_TRUE(Dictionary(Variant(3)).is_empty());
  PackedStringArray names = Variant(Array());
  EXPECT_TRUE(names.data.empty());
}

TEST(Variant, AnyArrayConvertsToTextsAndAnythingElseToNone) {
  auto texts = [](const Variant& v) {
    std::vector<std::string> out;
    for (auto& s : PackedStringArray(v).data) out.push_back(s.utf8());
    return out;
  };
  // Elements are converted one by one and the empty text is kept, so four elements give four texts
  // and positions still match.
  Array mixed;
  mixed.push_back("a");
  mixed.push_back(int64_t(2));
  mixed.push_back(true);
  mixed.push_back("");
  using List = std::vector<std::string>;
  EXPECT_EQ(texts(mixed), (List{"a", "2", "true", ""}));
  EXPECT_EQ(texts(PackedInt64Array{{1, -2}}), (List{"1", "-2"}));
  EXPECT_EQ(texts(PackedFloat32Array{{1.5f, 2.0f}}), (List{"1.5", "2.0"}));
  EXPECT_EQ(texts(PackedByteArray{{7}}), (List{"7"}));
  EXPECT_EQ(texts(PackedVector3Array{{Vector3(1, 2, 3)}}), (List{"(1.0, 2.0, 3.0)"}));
  // A single value is not wrapped into a list of one; it gives an empty list.
  EXPECT_EQ(texts(Variant("a lone text")), List{});
  EXPECT_EQ(texts(Variant(int64_t(3))), List{});
}

TEST(Math, AffineInverseUndoesTheTransform) {
  // This basis scales two axes by 2 as well as rotating, so its transpose is not its inverse. The
  // comparison allows for float rounding.
  Transform3D t(Basis(Vector3(0, -2, 0), Vector3(2, 0, 0), Vector3(0, 0, 1)), Vector3(1, 2, 3));
  Vector3 p(4, 5, 6);
  Vector3 back = t.affine_inverse().xform(t.xform(p));
  EXPECT_NEAR(back.x, p.x, 1e-5);
  EXPECT_NEAR(back.y, p.y, 1e-5);
  EXPECT_NEAR(back.z, p.z, 1e-5);
}
