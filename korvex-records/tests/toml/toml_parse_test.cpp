// The reader: spans of keys, values and headers, table kinds, the integer and
// float ranges, and the refusal of broken or hostile texts.
#include <gtest/gtest.h>

#include <string>

#include "korvex/records/toml/parse.hpp"

namespace toml = korvex_records::toml;

namespace {

// Turns a span into the bytes it covers, so that the tests can compare with readable text instead
// of offsets.
std::string_view text_of(const toml::Tree& tree, toml::Span span) { return tree.text_of(span); }

TEST(TomlParse, KeepsSpansOfKeysValuesAndHeaders) {
  auto tree = toml::parse("title = \"Demo\"  # c\n\n[router.link]\nprotocol = 'korvex'\n[[block]]\nid = 7\n");
  ASSERT_TRUE(tree) << tree.error().message;
  const toml::Table& root = tree->root();
  // `title`, `router` and `block`: `router` counts although it is named solely as a part of
  // [router.link].
  ASSERT_EQ(root.size(), 3u);
  const toml::Entry& title = root.entries()[0];
  EXPECT_EQ(text_of(*tree, title.key_span), "title");
  // The span of a string includes its quotes, while the string read from it on the next line does
  // not.
  EXPECT_EQ(text_of(*tree, title.value.span()), "\"Demo\"");
  EXPECT_EQ(*title.value.as_string(), "Demo");

  const toml::Table* router = root.find("router")->as_table();
  ASSERT_NE(router, nullptr);
  // There is no [router] line, so the table is implicit, while `link` below has a header of its
  // own.
  EXPECT_EQ(router->kind(), toml::TableKind::implicit);
  const toml::Table* link = router->find("link")->as_table();
  EXPECT_EQ(link->kind(), toml::TableKind::header);
  EXPECT_EQ(text_of(*tree, link->header_span()), "[router.link]");
  // A table opened by a header has no single stretch of value text, so its value's span is the
  // header, the same as `header_span`.
  EXPECT_EQ(text_of(*tree, router->find("link")->span()), "[router.link]");
  EXPECT_EQ(text_of(*tree, link->entries()[0].value.span()), "'korvex'");

  const toml::Array* blocks = root.find("block")->as_array();
  ASSERT_NE(blocks, nullptr);
  EXPECT_TRUE(blocks->of_tables());
  const toml::Table* block = (*blocks)[0].as_table();
  EXPECT_EQ(block->kind(), toml::TableKind::array_element);
  EXPECT_EQ(text_of(*tree, block->header_span()), "[[block]]");
  EXPECT_EQ(block->find("id")->as_integer()->to_i64(), 7);
}

TEST(TomlParse, DottedAndInlineTablesAreToldApart) {
  auto tree = toml::parse("a.b.c = 1\nd = { e = 2 }\n");
  ASSERT_TRUE(tree) << tree.error().message;
  const toml::Table* a = tree->root().find("a")->as_table();
  EXPECT_EQ(a->kind(), toml::TableKind::dotted);
  // A dotted table has neither a header nor braces to point at; its span is its own part of the
  // key, `b` out of `a.b.c`.
  EXPECT_EQ(text_of(*tree, a->find("b")->span()), "b");
  const toml::Entry* c = a->find("b")->as_table()->find_entry("c");
  EXPECT_EQ(text_of(*tree, c->key_span), "c");
  const toml::Value* d = tree->root().find("d");
  EXPECT_EQ(d->as_table()->kind(), toml::TableKind::inline_table);
  EXPECT_EQ(text_of(*tree, d->span()), "{ e = 2 }");
}

TEST(TomlParse, SortedEntriesFollowByteOrder) {
  auto tree = toml::parse("zeta = 1\nAlpha = 2\nbeta = 3\n");
  ASSERT_TRUE(tree);
  // Capitals come before small letters in byte order, so "Alpha" precedes "beta". The sorted list
  // is separate: the last check shows that the table itself still begins with `zeta`, as written.
  auto sorted = tree->root().sorted_entries();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0]->key, "Alpha");
  EXPECT_EQ(sorted[1]->key, "beta");
  EXPECT_EQ(sorted[2]->key, "zeta");
  EXPECT_EQ(tree->root().entries()[0].key, "zeta");
}

struct IntegerCase {
  const char* literal;
  // The first of i64, u64, i128 and u128 that can hold the value. 9223372036854775808 is one too
  // large for i64 and gives u64; one below the smallest i64 cannot be unsigned and gives i128.
  toml::IntegerFit fit;
  // The value in base ten whatever the base of the literal, or the word "overflowed" when there is
  // no value.
  const char* decimal;
};

TEST(TomlParse, IntegersReadOverTheWhole128BitRange) {
  // The cases come in pairs around each limit: the last value that fits a type and the first that
  // does not. -0 reads as plain 0, and underscores are skipped, so 0b1_01 is 101 in binary, which
  // is 5.
  const IntegerCase cases[] = {
      {"0", toml::IntegerFit::i64, "0"},
      {"-0", toml::IntegerFit::i64, "0"},
      {"9223372036854775807", toml::IntegerFit::i64, "9223372036854775807"},
      {"-9223372036854775808", toml::IntegerFit::i64, "-9223372036854775808"},
      {"9223372036854775808", toml::IntegerFit::u64, "9223372036854775808"},
      {"18446744073709551615", toml::IntegerFit::u64, "18446744073709551615"},
      {"18446744073709551616", toml::IntegerFit::i128, "18446744073709551616"},
      {"-9223372036854775809", toml::IntegerFit::i128, "-9223372036854775809"},
      {"170141183460469231731687303715884105727", toml::IntegerFit::i128, "170141183460469231731687303715884105727"},
      {"170141183460469231731687303715884105728", toml::IntegerFit::u128, "170141183460469231731687303715884105728"},
      {"340282366920938463463374607431768211455", toml::IntegerFit::u128, "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", toml::IntegerFit::overflowed, "overflowed"},
      {"-170141183460469231731687303715884105729", toml::IntegerFit::overflowed, "overflowed"},
      {"1234567890123456789012345678901234567890", toml::IntegerFit::overflowed, "overflowed"},
      {"0xffffffffffffffff", toml::IntegerFit::u64, "18446744073709551615"},
      {"0o17", toml::IntegerFit::i64, "15"},
      {"0b1_01", toml::IntegerFit::i64, "5"},
      {"1_000", toml::IntegerFit::i64, "1000"},
  };
  for (const IntegerCase& c : cases) {
    auto tree = toml::parse(std::string("n = ") + c.literal);
    // An integer beyond 128 bits is no parse error; the tree comes back with the value marked, and
    // it is up to the caller to look at `fit`.
    ASSERT_TRUE(tree) << c.literal << ": " << tree.error().message;
    const toml::Integer* n = tree->root().find("n")->as_integer();
    ASSERT_NE(n, nullptr) << c.literal;
    EXPECT_EQ(n->fit(), c.fit) << c.literal;
    EXPECT_EQ(n->decimal(), c.decimal) << c.literal;
  }
  auto max = toml::parse("n = 18446744073709551615");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->root().find("n")->as_integer()->to_u64(), 18446744073709551615ull);
  // A value that does not fit the asked type gives no value instead of a wrapped one.
  EXPECT_EQ(max->root().find("n")->as_integer()->to_i64(), std::nullopt);
}

TEST(TomlParse, FloatsBeyondADoubleAreMarked) {
  // Only too large a number counts as overflowed. 1e400 lies beyond the largest double, about
  // 1.8e308, and is marked; 1e-400 is too small and simply becomes 0. The mark does not hide the
  // sign, so -1e999 is still below zero.
  auto tree = toml::parse("big = 1e400\ntiny = 1e-400\nfine = 2.5\nneg = -1e999\n");
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_TRUE(tree->root().find("big")->as_float()->overflowed);
  EXPECT_FALSE(tree->root().find("tiny")->as_float()->overflowed);
  EXPECT_EQ(tree->root().find("tiny")->as_float()->value, 0.0);
  EXPECT_EQ(tree->root().find("fine")->as_float()->value, 2.5);
  EXPECT_TRUE(tree->root().find("neg")->as_float()->overflowed);
  EXPECT_LT(tree->root().find("neg")->as_float()->value, 0);
}

struct ErrorCase {
  const char* text;
  const char* message;
  // Offset in bytes from 0 where the reported span begins.
  std::uint32_t start;
};

TEST(TomlParse, ErrorsNameTheOffendingBytes) {
  // The offset points at the part that is wrong, not at its line. In the fourth case the first two
  // lines take 4 and 8 bytes, so [a.b] begins at 12 and the offending `b` is at 15. For the inline
  // table it is `a`, at 13, that cannot be extended.
  const ErrorCase cases[] = {
      {"a = 1\na = 2\n", "duplicate key", 6},
      {"[a]\n[a]\n", "duplicate key", 5},
      {"a = 1\n[a]\n", "duplicate key", 7},
      {"[a]\nb.c = 1\n[a.b]\n", "duplicate key", 15},
      {"a = {b = 1}\n[a.c]\n", "an inline table cannot be extended", 13},
      {"a = \"x\ny\"\n", "a single-line string cannot hold a line break", 6},
      {"a = 1 2\n", "expected a new line after this", 6},
      {"a = \"\\q\"\n", "invalid escape sequence", 5},
      {"a = 0x\n", "invalid number", 4},
      {"a = 2021-02-30\n", "invalid date or time", 4},
      {"a = \xff\n", "invalid UTF-8", 4},
  };
  for (const ErrorCase& c : cases) {
    auto tree = toml::parse(c.text);
    ASSERT_FALSE(tree) << c.text;
    EXPECT_EQ(tree.error().message, c.message) << c.text;
    EXPECT_EQ(tree.error().span.start, c.start) << c.text;
  }
}

TEST(TomlParse, DeepNestingIsRefusedNotFollowed) {
  // A reader that called itself for each bracket without a limit could run out of stack here. The
  // brackets are never closed, so the message proves that the depth stopped it and not the missing
  // end.
  std::string arrays = "a = " + std::string(100000, '[');
  auto tree = toml::parse(arrays);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "nested more than 128 levels deep");

  std::string inline_tables = "a = ";
  for (int i = 0; i < 50000; ++i) inline_tables += "{b=";
  EXPECT_FALSE(toml::parse(inline_tables));

  // Each part of a dotted key makes another level, so long keys are refused as well, both before a
  // value and in a header.
  std::string dotted = "a";
  for (int i = 0; i < 50000; ++i) dotted += ".a";
  EXPECT_FALSE(toml::parse(dotted + " = 1"));
  EXPECT_FALSE(toml::parse("[" + dotted + "]"));

  // Ordinary nesting stays allowed: 100 levels are under the limit of 128.
  std::string fine = "a = " + std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(toml::parse(fine));
}

// The line of a span: counted from 1, a line feed ending its line (a carriage
// return before it is the line's own), a span past the end on the last line.
TEST(TomlLineMap, LineOfASpan) {
  struct Case {
    const char* name;
    std::string_view text;
    std::uint32_t start;
    std::size_t line;
  };
  const Case cases[] = {
      {"empty text", "", 0, 1},
      {"first byte", "a = 1\nb = 2\n", 0, 1},
      {"on the line feed", "a = 1\nb = 2\n", 5, 1},
      {"after the line feed", "a = 1\nb = 2\n", 6, 2},
      {"after the last line feed", "a = 1\nb = 2\n", 12, 3},
      {"past the end", "a = 1\nb = 2\n", 400, 3},
      {"blank lines", "\n\n\nx = 1", 3, 4},
      {"carriage returns", "a = 1\r\n\r\nb = 2", 9, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toml::LineMap(c.text).line_of({c.start, c.start}), c.line);
  }
}

}  // namespace
