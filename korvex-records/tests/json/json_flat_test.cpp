// The flat reading of a JSON document: the same values, spans and errors as
// the tree reader, with texts kept as views of the source where they have no
// escapes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "korvex/records/json/flat.hpp"
#include "korvex/records/json/reader.hpp"

namespace json = korvex_records::json;

namespace {

// Equal values with equal spans, member names and their spans included.
::testing::AssertionResult same_tree(const json::Value& a, const json::Value& b, std::string path = "$") {
  // This comparison must come first: the loops below index b with a's sizes, so they rely on
  // unequal trees having returned here.
  if (!(a == b)) return ::testing::AssertionFailure() << "values differ at " << path;
  if (a.span != b.span) {
    return ::testing::AssertionFailure() << "spans differ at " << path << ": " << a.span.begin << ".." << a.span.end
                                         << " against " << b.span.begin << ".." << b.span.end;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    // The first mismatch found comes back unchanged, with a path grown on the way down: $ becomes
    // $.a for a member and $.a[1] for an element in it.
    if (auto r = same_tree(a.items[i], b.items[i], path + "[" + std::to_string(i) + "]"); !r) return r;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].key_span != b.members[i].key_span)
      return ::testing::AssertionFailure() << "key spans differ at " << path << "." << a.members[i].key;
    if (auto r = same_tree(a.members[i].value, b.members[i].value, path + "." + a.members[i].key); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

// Both readers on one text: the same error, or the same tree.
::testing::AssertionResult reads_alike(std::string_view text) {
  auto tree = json::parse(text);
  auto flat = json::parse_flat(text);
  if (bool(tree) != bool(flat)) {
    return ::testing::AssertionFailure() << "one reader fails: " << (tree ? flat.error().text() : tree.error().text());
  }
  if (!tree) {
    if (tree.error().text() != flat.error().text() || tree.error().point != flat.error().point)
      return ::testing::AssertionFailure() << tree.error().text() << " against " << flat.error().text();
    return ::testing::AssertionSuccess();
  }
  return same_tree(*tree, json::to_value(flat->root()));
}

// Only agreement is checked here, so a mistake shared by both readers would pass; the JsonReader
// tests hold the tree reader to exact messages.
TEST(JsonFlat, ReadsAsTheTreeReaderDoes) {
  const std::string_view texts[] = {
      "",
      "  \n ",
      R"({"a":1} x)",
      R"({"a":1}{"b":2})",
      "[1,]",
      R"({"a":1,})",
      "[1 2]",
      R"({"a" 1})",
      R"({a:1})",
      "[1",
      R"({"a":1)",
      R"("abc)",
      "\"a\tb\"",
      R"("\x")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      R"("\u12G4")",
      "\"\xff\"",
      "\"\xc3\"",
      "01",
      "-",
      "1.",
      "1.e5",
      "1e400",
      "-1e400",
      "tru",
      "trux",
      "x",
      "\n\n  [",
      R"({"k\"":1,"\u00e9":2})",
      R"({"a":{"b":[1,{"c":"d"}]},"e":[],"f":{}, "g" : null })",
      " \t\r\n{\"a\" : [1, -2, 2.5, true, null, \"x\\u00e9\\ud83d\\ude00\"]}\n\n",
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1.0, 1e2, 0, -0]",
      R"({"b":1,"a":2,"b":3})",
      "\"\"",
      R"("\"")",
      R"(["", "\\", "a\/b", "\b\f\n\r\t"])",
      "[[[[]]],[[]],[]]",
  };
  for (std::string_view text : texts) EXPECT_TRUE(reads_alike(text)) << text;
}

TEST(JsonFlat, ReadsRandomTextsAsTheTreeReaderDoes) {
  // Texts made of JSON's own pieces, so that most get some way in before
  // they fail, and some read.
  const std::vector<std::string> pieces = {
      "{", "}",  "[",   "]",   ",",    ":",    " ", "\n",     "\"a\"",    "\"\\n\"", "\"\\u00e9\"", "\"", "\\",
      "1", "-2", "3.5", "1e5", "true", "null", "f", "\"k\":", "\xc3\xa9", "\xff",    "\"\\ud800\"", "0"};
  // The fixed seed and plain remainders give the same texts on every run and platform: the
  // standard fixes the output of mt19937, but not that of its distributions.
  std::mt19937 random(20261214);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    ASSERT_TRUE(reads_alike(text)) << text;
  }
  // And documents that read, cut or changed at one byte.
  const std::string document =
      R"({"list":{"what":"w","file":"f\\g","inside":null,"keys":"k.*"},"read":{"items":[{"id":"a","name":"A \"b\"",)"
      R"("icon":"/c/a.png"},{"id":"\u00e9","name":"E"}],"cut":18446744073709551615},"x":[1.5,-0,true,{}]})";
  ASSERT_TRUE(reads_alike(document));
  // The bound includes size(), so the last cut is the whole document; there is no byte at that
  // index to change, hence the break before the second half.
  for (std::size_t at = 0; at <= document.size(); ++at) {
    ASSERT_TRUE(reads_alike(document.substr(0, at))) << at;
    if (at == document.size()) break;
    std::string changed = document;
    // Only a piece's first byte is used, so this can plant a lone 0xC3 or 0xFF, which is invalid
    // UTF-8. Index 0 needs every piece to be non-empty.
    changed[at] = pieces[random() % pieces.size()][0];
    ASSERT_TRUE(reads_alike(changed)) << changed;
  }
}

TEST(JsonFlat, TextsWithoutEscapesAreViewsOfTheSource) {
  const std::string text = R"({"plain":"abc \u00e9","caf)"
                           "\xc3\xa9"
                           R"(":"d\u00e9f","es\"c":"x\ny","":""})";
  auto document = json::parse_flat(text);
  ASSERT_TRUE(document) << document.error().text();
  const json::FlatValue& root = document->root();
  // The loop below steps through four members without looking for an end, so a wrong count has to
  // stop the test here.
  ASSERT_EQ(root.count, 4u);
  struct Expected {
    std::string_view name;
    bool name_in_source;
    std::string_view string;
    bool string_in_source;
  };
  // The literal is split before the f because a hex escape takes in every hex digit that follows
  // it.
  const Expected expected[] = {
      {"plain", true, "abc \xc3\xa9", false},
      {"caf\xc3\xa9", true,
       "d\xc3\xa9"
       "f",
       false},
      {"es\"c", false, "x\ny", false},
      {"", true, "", true},
  };
  const char* const begin = text.data();
  const char* const end = text.data() + text.size();
  const json::FlatValue* member = root.first();
  for (const Expected& e : expected) {
    EXPECT_EQ(member->name(), e.name);
    EXPECT_EQ(member->string(), e.string);
    EXPECT_EQ(member->key >= begin && member->key <= end, e.name_in_source) << e.name;
    EXPECT_EQ(member->text >= begin && member->text <= end, e.string_in_source) << e.name;
    member = member->after();
  }
  // A plain text is the bytes between its quotes.
  auto plain = json::parse_flat(R"(["one", "tw\u006f", "three"])");
  ASSERT_TRUE(plain);
  const json::FlatValue* first = plain->root().first();
  EXPECT_EQ(first->string(), "one");
  EXPECT_EQ(first->after()->string(), "two");
  EXPECT_EQ(first->after()->after()->string(), "three");
  // Counting from 0, the third string's opening quote is at offset 20, so a span includes the
  // quotes although string() does not; the escape before it counts as six source bytes.
  EXPECT_EQ(first->after()->after()->span.begin, 20u);
}

TEST(JsonFlat, ValuesLieInDocumentOrderWithTheirSizes) {
  auto document = json::parse_flat(R"({"a":[1,[2,3],{}],"b":{"c":null},"a":4})");
  ASSERT_TRUE(document);
  // The ten are the root, the array under a with its 1, [2,3], 2, 3 and {}, the object under b,
  // its null, and the last 4. Names are not counted.
  EXPECT_EQ(document->value_count(), 10u);
  const json::FlatValue& root = document->root();
  EXPECT_EQ(root.size, 10u);
  ASSERT_EQ(root.count, 3u);
  const json::FlatValue* a = root.first();
  EXPECT_EQ(a->name(), "a");
  EXPECT_EQ(a->kind, json::Kind::array);
  EXPECT_EQ(a->count, 3u);
  // size counts a value and everything nested in it, while count takes direct children only: 1 for
  // the array, 1 for the number, 3 for [2,3] and 1 for {} make 6.
  EXPECT_EQ(a->size, 6u);
  const json::FlatValue* b = a->after();
  EXPECT_EQ(b->name(), "b");
  EXPECT_EQ(b->first()->name(), "c");
  EXPECT_EQ(b->first()->kind, json::Kind::null);
  const json::FlatValue* again = b->after();
  EXPECT_EQ(again->name(), "a");  // a name given twice stays twice
  EXPECT_EQ(again->magnitude, 4u);
  EXPECT_EQ(again->key_span, (korvex_records::text::Span{33, 36}));
  // The last member ends where its parent does, so stepping past either gives the same pointer.
  EXPECT_EQ(again->after(), root.after());
}

TEST(JsonFlat, LimitsNestingTo128Levels) {
  EXPECT_TRUE(json::parse_flat(std::string(128, '[') + std::string(128, ']')));
  auto deep = json::parse_flat(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int k = 0; k < 200; ++k) objects += "{\"a\":";
  EXPECT_TRUE(reads_alike(objects));
  EXPECT_FALSE(json::parse_flat(std::string(1'000'000, '[')));
}

}  // namespace
