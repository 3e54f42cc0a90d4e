/*
 * Holds the JSON reader to exact values, source spans and error texts, and the JSON writer to
 * exact output bytes. The reader cases go from text through json::parse to either a tree, whose
 * kinds, magnitudes and spans are looked at, or an error with its line and column. The writer
 * cases build text by append_string or by ordered Writer calls. The last test joins the two,
 * parsing, writing and parsing again, so that the values have to survive the trip.
 */
#include <gtest/gtest.h>

#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"

namespace json = korvex_records::json;

namespace {

// Folds success into the text ok, so that a reader error and a successful read can be compared the
// same way.
std::string error_of(std::string_view text) {
  auto r = json::parse(text);
  if (r) return "ok";
  return r.error().text();
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneValue) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Where the text runs out, the error sits on its last byte: column 2 for [1 and column 0 for an
  // empty text. In [1 2] the error sits on the unexpected 2, at column 4.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {R"({"a":1}{"b":2})", "trailing characters at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({a:1})", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n  [", "EOF while parsing a list at line 3 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, AcceptsOneValueWithWhiteSpaceAround) {
  auto v = json::parse(" \t\r\n{\"a\" : [1, -2, 2.5, true, null, \"x\\u00e9\\ud83d\\ude00\"]}\n\n");
  ASSERT_TRUE(v) << v.error().text();
  const json::Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 6u);
  EXPECT_EQ(a->items[0].kind, json::Kind::integer);
  EXPECT_EQ(a->items[0].magnitude, 1u);
  EXPECT_TRUE(a->items[1].negative);
  EXPECT_EQ(a->items[2].kind, json::Kind::floating);
  EXPECT_EQ(a->items[5].text, "x\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(a->span.begin, 11u);
}

TEST(JsonReader, KeepsIntegersApartFromFloats) {
  auto v = json::parse(
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, "
      "-9223372036854775809, 1.0, 1e2, 0, -0]");
  ASSERT_TRUE(v);
  const auto& items = v->items;
  EXPECT_EQ(items[0].kind, json::Kind::integer);
  EXPECT_EQ(items[0].magnitude, UINT64_MAX);
  EXPECT_EQ(items[1].kind, json::Kind::floating);  // beyond 64 bits: a float, as JSON readers commonly do
  EXPECT_EQ(items[2].kind, json::Kind::integer);
  EXPECT_TRUE(items[2].negative);
  // One below the least signed 64-bit value, so it no longer fits as a negative integer.
  EXPECT_EQ(items[3].kind, json::Kind::floating);
  // A fraction or exponent makes a number floating even when its value is whole.
  EXPECT_EQ(items[4].kind, json::Kind::floating);
  EXPECT_EQ(items[5].kind, json::Kind::floating);
  EXPECT_EQ(items[6].kind, json::Kind::integer);
  EXPECT_EQ(items[7].kind, json::Kind::integer);
  // -0 is read as the integer zero and its sign is dropped.
  EXPECT_FALSE(items[7].negative);
}

TEST(JsonReader, LimitsNestingTo128Levels) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(ok));
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 129");
  const std::string objects = std::string(64, '[') + std::string(65 * 6, ' ');
  std::string mixed;
  for (int k = 0; k < 200; ++k) mixed += "{\"a\":";
  // Each level is five bytes, so 128 levels fill 640 columns and the 129th brace stands at column
  // 641.
  EXPECT_EQ(error_of(mixed), "recursion limit exceeded at line 1 column 641");
  // A very deep text fails without exhausting the stack.
  EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
}

TEST(JsonReader, KeepsDuplicateMembersInDocumentOrder) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[2].key, "b");
  EXPECT_EQ(v->members[2].key_span.begin, 13u);
  EXPECT_EQ(v->members[2].key_span.end, 16u);
}

TEST(JsonWriter, EscapesExactlyWhatJsonRequires) {
  std::string out;
  json::append_string(out, std::string("q\" b\\ /\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 17));
  EXPECT_EQ(out, "\"q\\\" b\\\\ /\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
  out.clear();
  // 0xFF can't occur in UTF-8 and is replaced by U+FFFD, the bytes ef bf bd. The literal is split
  // because b would join the hex escape.
  json::append_string(out,
                      "a\xff"
                      "b");
  EXPECT_EQ(out,
            "\"a\xef\xbf\xbd"
            "b\"");
}

TEST(JsonWriter, WritesCompactObjectsInWrittenOrder) {
  json::Writer w;
  w.begin_object();
  w.key("router");
  w.string("r");
  w.key("list");
  w.begin_array();
  w.unsigned_integer(1);
  w.integer(-2);
  // The .0 is kept in the output, so the number reads back as floating and not as an integer.
  w.floating(2.0);
  w.floating(0.1);
  w.floating(1e21);
  w.floating(1.5e-7);
  w.end_array();
  w.key("none");
  w.null();
  w.key("o");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.text(), R"({"router":"r","list":[1,-2,2.0,0.1,1e21,1.5e-7],"none":null,"o":{}})");
}

TEST(JsonWriter, RoundTripsParsedValues) {
  const std::string_view texts[] = {
      R"({"a":[1,-2,2.5,true,false,null,"x\n\u0001é"],"b":{},"c":[]})",
      R"([18446744073709551615,-9223372036854775808,1e-300])",
  };
  for (std::string_view text : texts) {
    auto first = json::parse(text);
    ASSERT_TRUE(first);
    auto second = json::parse(json::to_string(*first));
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second) << text;
  }
}

}  // namespace
