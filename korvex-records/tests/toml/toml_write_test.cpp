// The compact writer: layout of keys and sections, float and string forms, and
// round trips through the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "korvex/records/toml/parse.hpp"
#include "korvex/records/toml/write.hpp"

namespace toml = korvex_records::toml;

namespace {

toml::Value strings(std::initializer_list<const char*> items) {
  toml::Array a;
  for (const char* s : items) a.push_back(toml::Value(s));
  return toml::Value(std::move(a));
}

TEST(TomlWrite, CompactLayoutPutsSectionsAfterPlainKeys) {
  // Tables are inserted before plain keys on purpose. The writer has to move the plain keys
  // forward, since a key written below a header would belong to that header's table: `wire` comes
  // before [scenario], and `instance` before [block.screen].
  toml::Table root;
  toml::Table scenario;
  scenario.insert("name", toml::Value("Night run"));
  scenario.insert("addons", strings({"hud", "fog"}));
  root.insert("scenario", toml::Value(std::move(scenario)));
  toml::Array blocks;
  for (const char* id : {"a.world", "b.npcs"}) {
    toml::Table block;
    block.insert("use", toml::Value(id));
    toml::Table screen;
    // A whole float is written as 2.0, because a bare 2 would be read back as an integer.
    screen.insert("size", toml::Value::floating(2));
    block.insert("screen", toml::Value(std::move(screen)));
    block.insert("instance", toml::Value("x"));
    blocks.push_back(toml::Value(std::move(block)));
  }
  root.insert("block", toml::Value(std::move(blocks)));
  // An empty array has no entries to write as [[wire]] sections, so it is laid out as a plain key.
  root.insert("wire", toml::Value(toml::Array()));

  EXPECT_EQ(toml::write_compact(root),
            "wire = []\n"
            "\n"
            "[scenario]\n"
            "name = \"Night run\"\n"
            "addons = [\"hud\", \"fog\"]\n"
            "\n"
            "[[block]]\n"
            "use = \"a.world\"\n"
            "instance = \"x\"\n"
            "\n"
            "[block.screen]\n"
            "size = 2.0\n"
            "\n"
            "[[block]]\n"
            "use = \"b.npcs\"\n"
            "instance = \"x\"\n"
            "\n"
            "[block.screen]\n"
            "size = 2.0\n");
}

TEST(TomlWrite, TablesWithoutLinesOfTheirOwn) {
  toml::Table root;
  toml::Table outer;
  toml::Table inner;
  inner.insert("k", toml::Value::integer(1));
  outer.insert("inner", toml::Value(std::move(inner)));
  root.insert("outer", toml::Value(std::move(outer)));
  root.insert("empty", toml::Value(toml::Table()));
  // `outer` holds nothing but a table, and [outer.inner] already implies it, so it gets no header.
  // Nothing else would mention `empty`, so its header has to be written.
  EXPECT_EQ(toml::write_compact(root), "[outer.inner]\nk = 1\n\n[empty]\n");
  EXPECT_EQ(toml::write_compact(toml::Table()), "");
}

TEST(TomlWrite, FloatForms) {
  struct Case {
    toml::Float value;
    const char* text;
  };
  // Numbers are written without an exponent and with a decimal point, and zero keeps its sign. The
  // last two cases hold the same number: 0.1f widened to a double is 0.10000000149011612, and the
  // third field makes the writer use the digits a float needs, 0.1.
  const Case cases[] = {
      {{2.0}, "2.0"},
      {{0.0}, "0.0"},
      {{-0.0}, "-0.0"},
      {{0.1}, "0.1"},
      {{1e-7}, "0.0000001"},
      {{1e20}, "100000000000000000000.0"},
      {{std::numeric_limits<double>::infinity()}, "inf"},
      {{-std::numeric_limits<double>::infinity()}, "-inf"},
      {{std::nan("")}, "nan"},
      {{0.1f, false, true}, "0.1"},
      {{static_cast<double>(0.1f)}, "0.10000000149011612"},
  };
  for (const Case& c : cases) EXPECT_EQ(toml::format_float(c.value), c.text);
  // This form differs from `format_float` in how it spells NaN; infinity reads the same in both.
  EXPECT_EQ(toml::describe_float(std::nan("")), "NaN");
  EXPECT_EQ(toml::describe_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(toml::describe_float(1e16), "10000000000000000.0");
  EXPECT_EQ(toml::describe_float(2.5), "2.5");
}

TEST(TomlWrite, RoundTripsThroughTheReader) {
  toml::Table root;
  root.insert("text", toml::Value("quote \" back \\ tab \t bell \x07 é\n"));
  root.insert("odd key", toml::Value::integer(-3));
  // An empty key is allowed in TOML as long as it is quoted.
  root.insert("", toml::Value(true));
  root.insert("u64", toml::Value::unsigned_integer(18446744073709551615ull));
  root.insert("min", toml::Value::integer(std::numeric_limits<std::int64_t>::min()));
  // These doubles must come back exactly; 5e-324 is the smallest one above zero.
  for (double d : {0.1, 1e300, 5e-324, -2.5, 123456.789}) {
    // The key is made from the number of entries so far. Five precede the loop, so the names run
    // from f5 to f9; another entry inserted above would shift them and break the lookups below.
    root.insert("f" + std::to_string(root.size()), toml::Value::floating(d));
  }
  root.insert("f32", toml::Value::floating32(3.3f));
  toml::DateTime when;
  when.year = 1979, when.month = 5, when.day = 27, when.hour = 7, when.minute = 32;
  // 999000000 nanoseconds with three digits is a fraction of .999, and -420 minutes is an offset
  // of -07:00.
  when.nanosecond = 999000000, when.fraction_digits = 3, when.offset_minutes = -420;
  root.insert("when", toml::Value(when, toml::Type::offset_date_time));
  toml::Table inline_table;
  inline_table.insert("a", toml::Value::integer(1));
  // With an integer beside it, the table cannot become a [[mixed]] section, so the array has to be
  // written inline.
  toml::Array mixed;
  mixed.push_back(toml::Value::integer(1));
  mixed.push_back(toml::Value(std::move(inline_table)));
  root.insert("mixed", toml::Value(std::move(mixed)));

  std::string text = toml::write_compact(root);
  auto back = toml::parse(text);
  ASSERT_TRUE(back) << back.error().message << "\n" << text;
  const toml::Table& r = back->root();
  EXPECT_EQ(*r.find("text")->as_string(), "quote \" back \\ tab \t bell \x07 é\n");
  EXPECT_EQ(r.find("odd key")->as_integer()->to_i64(), -3);
  EXPECT_EQ(*r.find("")->as_boolean(), true);
  EXPECT_EQ(r.find("u64")->as_integer()->to_u64(), 18446744073709551615ull);
  EXPECT_EQ(r.find("min")->as_integer()->to_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r.find("f5")->as_float()->value, 0.1);
  EXPECT_EQ(r.find("f6")->as_float()->value, 1e300);
  EXPECT_EQ(r.find("f7")->as_float()->value, 5e-324);
  EXPECT_EQ(r.find("f8")->as_float()->value, -2.5);
  EXPECT_EQ(r.find("f9")->as_float()->value, 123456.789);
  // The text holds the few digits a float needs, and the reader makes a double of them. That
  // double is not the widened 3.3f, so the two are compared as floats.
  EXPECT_EQ(static_cast<float>(r.find("f32")->as_float()->value), 3.3f);
  EXPECT_EQ(*r.find("when")->as_date_time(), when);
  EXPECT_EQ(toml::format_inline(*r.find("mixed")), "[1, { a = 1 }]");
  // Writing what was read gives the same text again.
  EXPECT_EQ(toml::write_compact(r), text);
}

}  // namespace

namespace {

TEST(TomlWrite, UnwritableNamesTheFirstValueTomlCantHold) {
  struct Case {
    const char* what;
    std::function<void(toml::Table&)> build;
    // Empty when the whole tree can be written, otherwise the message for the value in the way.
    std::optional<std::string> why;
  };
  // The message gives the path from the root: the bad key sits in a table in an array under `a`
  // and is named `a.b`, without an index. The message has to be readable itself, so the broken
  // byte \xFF appears in it as the replacement character, the bytes EF BF BD.
  const Case cases[] = {
      {"sound tree", [](toml::Table& root) { root.insert("name", toml::Value("caf\xC3\xA9")); }, std::nullopt},
      {"text", [](toml::Table& root) { root.insert("name", toml::Value("caf\xE9")); },
       "`name` holds text that isn't valid UTF-8, which a TOML file can't hold"},
      {"key deep inside",
       [](toml::Table& root) {
         toml::Table inner;
         inner.insert("b\xFF", toml::Value(true));
         toml::Array list;
         list.push_back(toml::Value(std::move(inner)));
         root.insert("a", toml::Value(std::move(list)));
       },
       "the key `a.b\xEF\xBF\xBD` isn't valid UTF-8, which a TOML file can't hold"},
      {"text in an array",
       [](toml::Table& root) {
         toml::Array list;
         list.push_back(toml::Value("ok"));
         list.push_back(toml::Value("\xC3"));
         root.insert("tags", toml::Value(std::move(list)));
       },
       "`tags` holds text that isn't valid UTF-8, which a TOML file can't hold"},
      {"integer without a value",
       [](toml::Table& root) {
         // Built by hand: the second field marks the integer as overflowed, so it has no digits to
         // write.
         root.insert("n", toml::Value(toml::Integer{false, true, 0}));
       },
       "`n` holds an integer beyond 128 bits, which has no value to write"},
  };
  for (const Case& c : cases) {
    toml::Table root;
    c.build(root);
    EXPECT_EQ(toml::unwritable(root), c.why) << c.what;
  }
}

TEST(TomlValue, SameValueIgnoresSpansKindsAndKeyOrder) {
  // Hands back the whole root as one value, so each case compares two complete texts.
  auto parsed = [](const char* text) {
    auto tree = toml::parse(text);
    EXPECT_TRUE(tree) << text;
    return toml::Value(std::move(tree->root()));
  };
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Layout does not count: an inline table equals a [x] section, and [[x]] equals an array of
  // inline tables. Types do, so 1 is not 1.0. Integer -0 is 0, but the floats 0.0 and -0.0 differ,
  // and two NaNs are the same although == would deny it. The order matters in arrays, not among
  // keys.
  const Case cases[] = {
      {"x = {a = 1, b = [2, 'c']}", "[x]\nb = [2, \"c\"]\na = 1", true},
      {"x = [{a = 1}]", "[[x]]\na = 1", true},
      {"x = 1", "x = 1.0", false},
      {"x = 0", "x = -0", true},
      {"x = 0.0", "x = -0.0", false},
      {"x = nan", "x = -nan", true},
      {"x = 1979-05-27T07:32:00Z", "x = 1979-05-27T07:32:00Z", true},
      {"x = 1979-05-27T07:32:00Z", "x = 1979-05-27T07:32:00", false},
      {"x = {a = 1}", "x = {a = 1, b = 2}", false},
      {"x = [1, 2]", "x = [2, 1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(toml::same_value(parsed(c.a), parsed(c.b)), c.same) << c.a << " / " << c.b;
}

}  // namespace
