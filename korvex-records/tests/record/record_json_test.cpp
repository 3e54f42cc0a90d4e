// Records read from and written to JSON: the content cache records, whose
// rules (document order, skipped or refused unknown members, null for none)
// exercise the framework's JSON side.
#include <gtest/gtest.h>

#include <random>

#include "non_unicode_path.hpp"
#include "korvex/records/record/json.hpp"

namespace record = korvex_records::record;

namespace {

struct Item {
  std::string id;
  std::string name;
  std::optional<std::filesystem::path> icon;
  bool operator==(const Item&) const = default;
};
struct Contents {
  std::string what;
  std::vector<Item> items;
  std::uint64_t cut = 0;
  bool operator==(const Contents&) const = default;
};
struct ContentList {
  std::string what;
  std::string file;
  std::optional<std::string> inside;
  std::string keys;
  std::optional<std::string> name;
  std::optional<std::string> icon;
  bool operator==(const ContentList&) const = default;
};
struct Cached {
  ContentList list;
  std::string source;
  std::string signature;
  Contents read;
  bool operator==(const Cached&) const = default;
};

}  // namespace

// The specializations stand outside the unnamed namespace because they must be declared in a
// namespace that encloses the primary template. They must also come before the first use of the
// record they describe.
template <>
struct record::Record<Item> {
  static constexpr std::string_view name = "Item";
  // The tuple's order is the order in which keys are written and in which the array form is read:
  // id, name, icon. An optional field that is absent or null reads as nullopt, and nullopt is
  // written as null.
  static constexpr auto fields = std::make_tuple(
      record::required("id", &Item::id), record::required("name", &Item::name), record::optional("icon", &Item::icon));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};
template <>
struct record::Record<Contents> {
  static constexpr std::string_view name = "Contents";
  // UsizeCodec reads cut as a whole number from 0 up; -1, 1.5 and even 1e2 are refused, as
  // SizesAreWholeNonNegativeNumbers shows.
  static constexpr auto fields =
      std::make_tuple(record::required("what", &Contents::what), record::required("items", &Contents::items),
                      record::required("cut", &Contents::cut).as<record::UsizeCodec>());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};
// No unknown_keys here, unlike the other three, so the framework's default applies and an unknown
// key is an error.
template <>
struct record::Record<ContentList> {
  static constexpr std::string_view name = "ContentList";
  // In an object inside may be left out, but in an array it holds third place and can't be
  // skipped, so ["w","f",null,"k"] needs its null. The order here is also that of the names in the
  // unknown field message.
  static constexpr auto fields =
      std::make_tuple(record::required("what", &ContentList::what), record::required("file", &ContentList::file),
                      record::optional("inside", &ContentList::inside).required_in_array(),
                      record::required("keys", &ContentList::keys), record::optional("name", &ContentList::name),
                      record::optional("icon", &ContentList::icon));
};
template <>
struct record::Record<Cached> {
  static constexpr std::string_view name = "Cached";
  static constexpr auto fields =
      std::make_tuple(record::required("list", &Cached::list), record::required("source", &Cached::source),
                      record::required("signature", &Cached::signature), record::required("read", &Cached::read));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

namespace {

// A record with awkward values: backslashes and quotes that need escaping, a line feed, a
// non-ASCII letter, optionals both set and empty, and the largest 64-bit count.
Cached sample() {
  Cached c;
  c.list = {"Mobs", "{game}/mobs.json", std::nullopt, "mob.*", std::string("name.*"), std::nullopt};
  c.source = "C:\\Games\\x\\mobs.json";
  c.signature = "file 1 2";
  c.read.what = "Mobs";
  c.read.items = {{"bat", "Bat \"the\" \xc3\xa9\n", std::nullopt}, {"cow", "Cow", std::filesystem::path("/c/cow.png")}};
  c.read.cut = 18446744073709551615u;
  return c;
}

TEST(RecordJson, WritesCompactlyInKeyOrderWithNulls) {
  auto text = record::to_json(sample());
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"list":{"what":"Mobs","file":"{game}/mobs.json","inside":null,"keys":"mob.*","name":"name.*","icon":null},)"
      R"("source":"C:\\Games\\x\\mobs.json","signature":"file 1 2","read":{"what":"Mobs","items":[)"
      "{\"id\":\"bat\",\"name\":\"Bat \\\"the\\\" \xc3\xa9\\n\",\"icon\":null},"
      R"({"id":"cow","name":"Cow","icon":"/c/cow.png"}],"cut":18446744073709551615}})");
}

TEST(RecordJson, RoundTrips) {
  // Cached{} covers the other end: empty texts, no items, a cut of 0 and nullopt for the
  // optionals, which go out as null and come back as nullopt.
  const Cached values[] = {sample(), Cached{}};
  for (const Cached& c : values) {
    auto text = record::to_json(c);
    ASSERT_TRUE(text);
    auto back = record::from_json<Cached>(*text);
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, c);
  }
}

TEST(RecordJson, PathThatIsNotUtf8CannotBeWritten) {
  Item item{"a", "A", korvex_records::testing::non_unicode_path()};
  auto text = record::to_json(item);
  ASSERT_FALSE(text);
  // One bad path fails the whole write, unlike json::append_string, which replaces invalid bytes.
  // The expected message is the same on every system.
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

std::string read_error(std::string_view text) {
  auto r = record::from_json<Cached>(text);
  if (r) return "ok";
  return r.error().render();
}

std::string contents_error(std::string_view text) {
  auto r = record::from_json<Contents>(text);
  if (r) return "ok";
  return r.error().render();
}

TEST(RecordJson, ReadingRules) {
  const std::string list = R"({"what":"w","file":"f","keys":"k"})";
  const std::string read = R"({"what":"w","items":[],"cut":0})";
  struct Case {
    std::string text;
    std::string error;
  };
  // An unknown or repeated key is placed on its closing quote: extra ends at column 49. A missing
  // field is placed on the closing brace of its object, column 95, as the absence is known only
  // there. A wrong type is placed on the last byte of the value, like the 5 at column 53. The text
  // [1] is taken as Cached in array form, so its 1 is read as the first field, list, and the
  // message names ContentList.
  const Case cases[] = {
      {R"({"extra":[1,{"deep":true}],"list":)" + list + R"(,"source":"s","signature":"g","read":)" + read + "}", "ok"},
      {R"({"list":{"what":"w","file":"f","keys":"k","extra":1},"source":"s","signature":"g","read":)" + read + "}",
       "unknown field `extra`, expected one of `what`, `file`, `inside`, `keys`, `name`, `icon` at line 1 column 49"},
      {R"({"list":{"what":"w","what":"v"}})", "duplicate field `what` at line 1 column 26"},
      {R"({"list":)" + list + R"(,"source":"s","read":)" + read + "}", "missing field `signature` at line 1 column 95"},
      {R"({"list":)" + list + R"(,"source":"s","signature":"g","read":)" + read + "} x",
       "trailing characters at line 1 column 113"},
      {R"({"list":)" + list + R"(,"source":"s","signature":"g","read":)" + read + "}\n\n", "ok"},
      {R"({"list":)" + list + R"(,"source":"s","signature":"g","read":)" + read + R"(}{"a":1})",
       "trailing characters at line 1 column 112"},
      {R"({"list":)" + list + R"(,"source":5,"signature":"g","read":)" + read + "}",
       "invalid type: integer `5`, expected a string at line 1 column 53"},
      {"[1]", "invalid type: integer `1`, expected struct ContentList at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct Cached at line 1 column 3"},
      {"null", "invalid type: null, expected struct Cached at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(RecordJson, SizesAreWholeNonNegativeNumbers) {
  // 1e2 equals 100 but is a float to the JSON reader, so it is refused and shown as 100.0. The
  // last case has its keys out of declared order and one unknown key, and still reads.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"what":"w","items":[],"cut":-1})", "invalid value: integer `-1`, expected usize at line 1 column 31"},
      {R"({"what":"w","items":[],"cut":1.5})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 32"},
      {R"({"what":"w","items":[],"cut":1e2})",
       "invalid type: floating point `100.0`, expected usize at line 1 column 32"},
      {R"({"what":"w","items":[],"cut":0})", "ok"},
      {R"({"what":"w","cut":0})", "missing field `items` at line 1 column 20"},
      {R"({"what":"w","items":{},"cut":0})", "invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"what":"w","items":[{"id":"a"}],"cut":0})", "missing field `name` at line 1 column 31"},
      {R"({"what":"w","items":[{"name":"A","id":"a","icon":null,"x":1}],"cut":0})", "ok"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(contents_error(text), error) << text;
}

TEST(RecordJson, ArrayFormOfRecords) {
  auto list = record::from_json<ContentList>(R"(["w","f",null,"k"])");
  ASSERT_TRUE(list) << list.error().render();
  EXPECT_EQ(list->keys, "k");
  EXPECT_FALSE(list->name);
  // Two elements end before inside and keys, so the read fails; name and icon could have been left
  // off. The 6 in the message counts the optional fields too.
  auto short_list = record::from_json<ContentList>(R"(["w","f"])");
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error().message, "invalid length 2, expected struct ContentList with 6 elements");
  auto long_item = record::from_json<Item>(R"(["a","A",null,"x"])");
  ASSERT_FALSE(long_item);
  // Item has three fields, so the fourth element is surplus, and the error points at its first
  // byte, column 15.
  EXPECT_EQ(long_item.error().render(), "trailing characters at line 1 column 15");
}

TEST(RecordJson, SyntaxErrorsKeepTheirPosition) {
  // By type alone the third bracket would already be wrong, standing where the text of what
  // belongs. The nesting error shows that syntax faults are reported ahead of such mismatches.
  EXPECT_EQ(read_error(std::string(200, '[')), "recursion limit exceeded at line 1 column 129");
  // After tru the reader expects an e and meets the line feed; a place on a line feed counts as
  // column 0 of the next line.
  EXPECT_EQ(read_error("{\n  \"list\": tru\n}"), "expected ident at line 3 column 0");
}

}  // namespace

// A read that owns its tree empties each list element once it is read: the
// record is the one a read of a tree it doesn't own gives, and an error in a
// later element still has its place.
TEST(RecordJson, OwnedReadEmptiesElementsAsItGoes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"what":"w","items":[{"id":"a","name":"A","icon":"/c/a.png"},{"id":"b","name":"B"},)"
       R"({"id":"c","name":"C","icon":null,"extra":[{"x":[1]}]}],"cut":2})",
       "ok"},
      {R"({"what":"w","items":[{"id":"a","name":"A","icon":"/c/a.png"},{"id":"b","name":"B","icon":5}],"cut":0})",
       "invalid type: integer `5`, expected path string at line 1 column 90"},
      {R"({"what":"w","items":[{"id":"a","name":"A"},{"id":"b"}],"cut":0})",
       "missing field `name` at line 1 column 53"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(contents_error(text), error) << text;
    if (error != "ok") continue;
    auto tree = korvex_records::json::parse(text);
    ASSERT_TRUE(tree);
    // This read makes the reference record from a tree of its own, against which the from_json
    // read and the owned read are both held.
    auto copied = record::read<Contents>(*tree, {record::KeyOrder::document});
    ASSERT_TRUE(copied) << copied.error().render();
    auto owned = record::from_json<Contents>(text);
    ASSERT_TRUE(owned) << owned.error().render();
    EXPECT_EQ(*owned, *copied);
    EXPECT_EQ(owned->items.size(), 3u);
    EXPECT_EQ(owned->items[0].icon, std::filesystem::path("/c/a.png"));
    auto own_tree = korvex_records::json::parse(text);
    ASSERT_TRUE(own_tree);
    auto moved = record::read_owned<Contents>(*own_tree, {record::KeyOrder::document});
    ASSERT_TRUE(moved) << moved.error().render();
    EXPECT_EQ(*moved, *copied);
    // members[1] is items in this text. Either the element list itself was emptied or its first
    // element remains with its members gone; both count as emptied, and the first test keeps
    // items[0] from being read in an empty list.
    EXPECT_TRUE(own_tree->members[1].value.items.empty() || own_tree->members[1].value.items[0].members.empty());
  }
}

namespace {

// A record read from the tree of json::parse, its texts moved out: what
// record::from_json gives from its flat reading, error for error.
template <class T>
korvex::Result<T, record::Error> from_tree(std::string_view text) {
  auto value = korvex_records::json::parse(text);
  if (!value) {
    record::Error e(value.error().message);
    // A parse error has a single point, so the place is a span of zero length there. Place, syntax
    // and source are set by hand to match what from_json reports, since the comparison includes
    // the rendered text and the place.
    e.place = korvex_records::text::Span{value.error().point, value.error().point};
    e.syntax = record::Syntax::json;
    e.source = std::string(text);
    return korvex::Err<record::Error>{std::move(e)};
  }
  auto result = record::read_owned<T>(*value, {record::KeyOrder::document});
  if (!result) {
    record::Error e = std::move(result).error();
    // read_owned is given only the tree, so the source text is attached here for rendering the
    // place as a line and column.
    e.source = std::string(text);
    return korvex::Err<record::Error>{std::move(e)};
  }
  return std::move(result).value();
}

template <class T>
::testing::AssertionResult reads_as_from_tree(std::string_view text) {
  auto flat = record::from_json<T>(text);
  auto tree = from_tree<T>(text);
  if (bool(flat) != bool(tree)) {
    return ::testing::AssertionFailure() << "one read fails: "
                                         << (flat ? tree.error().render() : flat.error().render());
  }
  if (!flat) {
    const record::Error& a = flat.error();
    const record::Error& b = tree.error();
    // The rendered text shows a place as one line and column, so a span that differs at its other
    // end is caught only by comparing place itself.
    if (a.render() != b.render() || a.message != b.message || a.place != b.place || a.key_path != b.key_path)
      return ::testing::AssertionFailure() << a.render() << " against " << b.render();
    return ::testing::AssertionSuccess();
  }
  if (!(*flat == *tree)) return ::testing::AssertionFailure() << "the records differ";
  return ::testing::AssertionSuccess();
}

// The flat read that record::from_json makes gives the record, or the error
// with its message, place and key path, that a read of the tree gives.
TEST(RecordJson, FlatReadGivesWhatTheTreeReadGives) {
  const std::string list = R"({"what":"w","file":"f","keys":"k"})";
  const std::string read = R"({"what":"w","items":[{"id":"a","name":"A","icon":"/c/a.png"}],"cut":3})";
  // The list adds what random texts seldom build: records in array form inside one another, an
  // unknown key given twice, and an item with a missing name followed by a bad cut, where both
  // reads must report the same error first.
  const std::string texts[] = {
      R"({"extra":[1,{"deep":true}],"list":)" + list + R"(,"source":"s","signature":"g","read":)" + read + "}",
      R"({"list":{"what":"w","file":"f","keys":"k","extra":1},"source":"s","signature":"g","read":)" + read + "}",
      R"({"list":{"what":"w","what":"v"}})",
      R"({"list":)" + list + R"(,"source":"s","read":)" + read + "}",
      R"({"list":)" + list + R"(,"source":"s\n\"t\" \u00e9","signature":"g","read":)" + read + "} x",
      R"({"list":)" + list + R"(,"source":5,"signature":"g","read":)" + read + "}",
      R"({"list":["w","f",null,"k"],"source":"s","signature":"g","read":["w",[["a","A"],["b","B",null]],0]})",
      R"({"list":["w","f"],"source":"s","signature":"g","read":)" + read + "}",
      R"({"list":)" + list + R"(,"source":"s","signature":"g","read":{"what":"w","items":[["a","A",null,1]],"cut":0}})",
      R"({"list":)" + list + R"(,"source":"s","signature":"g","read":{"what":"w","items":[{"id":"a"}],"cut":-1}})",
      R"({"list":)" + list + R"(,"source":"s","signature":"g","read":{"what":"w","items":[],"cut":1.5}})",
      R"({"list":)" + list + R"(,"x":5,"x":[],"source":"s","signature":"g","read":{"what":"w","items":[],"cut":0}})",
      R"({"list":)" + list +
          R"(,"source":"s","signature":"g","read":{"what":"w","items":[{"id":"a","name":"A","icon":4}],"cut":0}})",
      "[1]",
      "\"x\"",
      "null",
      std::string(200, '['),
      "{\n  \"list\": tru\n}",
      R"({"list":{"what":"w","file":"f","keys":"k"},"source":"s","signature":"g","read":{"what":"w","items":[],"cut":0}} {)",
  };
  for (const std::string& text : texts) EXPECT_TRUE(reads_as_from_tree<Cached>(text)) << text;

  // Texts of the records' own keys and values, mostly broken somewhere.
  const std::vector<std::string> pieces = {
      "{",         "}",         "[",          "]",         ",",           ":",
      "\"list\":", "\"read\":", "\"what\":",  "\"file\":", "\"keys\":",   "\"items\":",
      "\"cut\":",  "\"id\":",   "\"name\":",  "\"icon\":", "\"source\":", "\"signature\":",
      "\"x\":",    "\"s\"",     "\"a\\\"b\"", "null",      "0",           "-1",
      "2.5",       "true",      " ",          list,        read,          "\"\\u00e9\"",
      "\""};
  std::mt19937 random(14122026);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 20);
    for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    // The same text is tried against three record types, since a text that one refuses at once may
    // go deep into another.
    ASSERT_TRUE(reads_as_from_tree<Cached>(text)) << text;
    ASSERT_TRUE(reads_as_from_tree<Contents>(text)) << text;
    ASSERT_TRUE(reads_as_from_tree<Item>(text)) << text;
  }
  // A document that reads, cut at every byte.
  const std::string whole = texts[0];
  // With at equal to size(), substr gives the uncut text, so the one cut that reads is tried too.
  for (std::size_t at = 0; at <= whole.size(); ++at) ASSERT_TRUE(reads_as_from_tree<Cached>(whole.substr(0, at))) << at;
}

}  // namespace
