// Content lists as a router declares them, and the content cache documents
// that keep what was read from a game's files: each record's own unknown-key
// rule, the compact writers, and whether a cached reading's pictures are there.
#include <gtest/gtest.h>

#include "korvex/content/in_place/content_cache.hpp"
#include "korvex/content/in_place/content_cache_record.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support/record_checks.hpp"

namespace {

namespace in_place = korvex_content::in_place;
namespace record = korvex_records::record;
namespace json = korvex_records::json;
using in_place::Cached;
using in_place::ContentList;
using in_place::Contents;
using in_place::Item;
using korvex_content::testing::Failure;

// The keys stand in the order ContentList declares them. The TOML and the JSON cases both append
// this text to their unknown-field message, so a new key changes both.
constexpr std::string_view SIX_KEYS = "expected one of `what`, `file`, `inside`, `keys`, `name`, `icon`";

// A block's `content` list, as the router manifest holds it.
struct Lists {
  std::vector<ContentList> content;
};

}  // namespace

// A specialization must be declared in a namespace that encloses its template, so the unnamed
// namespace is closed before this and opened again after it. Lists itself stays visible here.
template <>
struct record::Record<Lists> {
  static constexpr std::string_view name = "Lists";
  // The key bound here is the first step of the error paths that the TOML failure cases expect,
  // such as `content`, then `keys`.
  static constexpr auto fields = std::make_tuple(record::optional("content", &Lists::content));
};

namespace {

// Fixes the reader's options, which leaves a function of one argument that expect_failures can
// take directly.
korvex::Result<Lists, record::Error> read_lists(std::string_view text) {
  return record::from_toml<Lists>(text, {record::KeyOrder::document});
}

TEST(ContentListToml, ReadsTheSixTexts) {
  // The second table gives all six keys in the reverse of their declared order, so the reader must
  // match by name rather than by place.
  auto read = read_lists(R"(
[[content]]
what = "mobs"
file = "{game}/mobs"
keys = "*.json"

[[content]]
icon = "icons/*.png"
name = "names.*"
keys = "a*b*"
inside = ""
file = "%APPDATA%/x.zip"
what = " "
)");
  ASSERT_TRUE(read) << read.error().render();
  // The size is asserted before the elements are indexed, since a shorter list would be read past
  // its end.
  ASSERT_EQ(read->content.size(), 2u);
  EXPECT_EQ(read->content[0], (ContentList{.what = "mobs", .file = "{game}/mobs", .keys = "*.json"}));
  // Nothing is trimmed or tested while reading: an empty `inside` is there.
  EXPECT_EQ(read->content[1], (ContentList{.what = " ",
                                           .file = "%APPDATA%/x.zip",
                                           .inside = "",
                                           .keys = "a*b*",
                                           .name = "names.*",
                                           .icon = "icons/*.png"}));
  // A list may also be an array in declared order. Four elements are enough, because only `name`
  // and `icon` come after `keys`; `inside` must be given to reach `keys`, as TOML has no null. The
  // seventh element, "x", is ignored here, while the JSON reader refuses one too many.
  auto positional =
      read_lists("content = [[\"w\", \"f\", \"i\", \"k\"], [\"w\", \"f\", \"i\", \"k\", \"n\", \"c\", \"x\"]]");
  ASSERT_TRUE(positional) << positional.error().render();
  EXPECT_EQ(positional->content[0], (ContentList{.what = "w", .file = "f", .inside = "i", .keys = "k"}));
  EXPECT_EQ(positional->content[1],
            (ContentList{.what = "w", .file = "f", .inside = "i", .keys = "k", .name = "n", .icon = "c"}));
}

TEST(ContentListToml, Failures) {
  // A wrong value is located at its own start: `keys = ` takes seven characters, so its value is
  // at column 8. An unknown key is located at the key, and a missing one at the start of the
  // table. Keys are case-sensitive, so `Keys` is unknown. For short arrays the length is the index
  // of the first required element that is missing: `keys` has index 3, and because `inside` may be
  // absent, two elements report length 3 just as three do.
  const Failure cases[] = {
      {"[[content]]\nwhat = \"m\"\nfile = \"f\"\n",
       "missing field `keys`",
       {"content"},
       "TOML parse error at line 1, column 1"},
      {"[[content]]\nwhat = \"m\"\n", "missing field `file`", {"content"}, "TOML parse error at line 1, column 1"},
      {"[[content]]\nwhat = \"m\"\nfile = \"f\"\nKeys = \"*\"\n",
       "unknown field `Keys`, " + std::string(SIX_KEYS),
       {"content"},
       "TOML parse error at line 4, column 1"},
      {"[[content]]\nwhat = \"m\"\nfile = \"f\"\nkeys = [\"*\"]\n",
       "invalid type: sequence, expected a string",
       {"content", "keys"},
       "TOML parse error at line 4, column 8"},
      {"[[content]]\nwhat = \"m\"\nfile = \"f\"\nkeys = \"*\"\nicon = false\n",
       "invalid type: boolean `false`, expected a string",
       {"content", "icon"},
       "TOML parse error at line 5, column 8"},
      {"content = [\"mobs\"]\n",
       "invalid type: string \"mobs\", expected struct ContentList",
       {"content"},
       "TOML parse error at line 1, column 12"},
      {"content = [[]]\n",
       "invalid length 0, expected struct ContentList with 6 elements",
       {"content"},
       "TOML parse error at line 1, column 12"},
      {"content = [[\"w\", \"f\"]]\n",
       "invalid length 3, expected struct ContentList with 6 elements",
       {"content"},
       "TOML parse error at line 1, column 12"},
      {"content = [[\"w\", \"f\", \"i\"]]\n",
       "invalid length 3, expected struct ContentList with 6 elements",
       {"content"},
       "TOML parse error at line 1, column 12"},
  };
  korvex_content::testing::expect_failures(read_lists, cases);
}

TEST(ContentListToml, EqualOnlyWhenAllSixAre) {
  const ContentList base{.what = "w", .file = "f", .inside = "i", .keys = "k", .name = "n", .icon = "c"};
  // Each copy differs from the base in exactly one member, so a comparison that overlooks a member
  // fails for that copy. The optional members are changed both ways: `inside` and `icon` become
  // unset, `name` becomes present but empty.
  ContentList changed[6] = {base, base, base, base, base, base};
  changed[0].what = "W";
  changed[1].file = "F";
  changed[2].inside.reset();
  changed[3].keys = "K";
  changed[4].name = "";
  changed[5].icon.reset();
  for (const ContentList& other : changed) EXPECT_NE(other, base);
  EXPECT_EQ(ContentList(base), base);
}

// `inside` and `icon` stay unset, so the expected JSON below shows how unset members are written.
const ContentList LIST{.what = "mobs", .file = "{game}/mobs.json", .keys = "mob.*", .name = "name.*"};
// One item has a picture and one has none, so both forms of `icon` pass through the writers and
// the reader.
const Contents READ{.what = "mobs",
                    .items = {{.id = "cow", .name = "Cow", .icon = "/cache/cow.png"}, {.id = "pig", .name = "Pig"}},
                    .cut = 3};
// Copies LIST and READ, so it must stay below them: constants at namespace scope in one file are
// initialized from top to bottom. The signature is arbitrary text; the record keeps it without
// needing the form that source_signature gives.
const Cached CACHED{.list = LIST, .source = "C:\\Games\\mobs.json", .signature = "1234:5678", .read = READ};
// Unset optional members are written as null rather than left out, so the document carries all six
// keys.
const std::string LIST_JSON =
    R"({"what":"mobs","file":"{game}/mobs.json","inside":null,"keys":"mob.*","name":"name.*","icon":null})";
const std::string READ_JSON =
    R"({"what":"mobs","items":[{"id":"cow","name":"Cow","icon":"/cache/cow.png"},{"id":"pig","name":"Pig","icon":null}],"cut":3})";
// Joined from the two texts above and therefore placed after them. The doubled backslashes are
// JSON escapes inside a raw literal; the path in CACHED has single ones.
const std::string CACHED_JSON =
    R"({"list":)" + LIST_JSON + R"(,"source":"C:\\Games\\mobs.json","signature":"1234:5678","read":)" + READ_JSON + "}";

TEST(ContentCacheJson, WritersAreCompactWithEveryKey) {
  json::Writer w;
  // The record writers append to a Writer owned by the caller and report failure through their
  // result; take() then hands over the text.
  ASSERT_TRUE(in_place::content_list_to_json(w, LIST));
  EXPECT_EQ(w.take(), LIST_JSON);
  json::Writer contents;
  ASSERT_TRUE(in_place::contents_to_json(contents, READ));
  EXPECT_EQ(contents.take(), READ_JSON);
  json::Writer item;
  // The quote, the backslash and the control byte 0x01 must be escaped, while the two UTF-8 bytes
  // of the accented letter pass through unchanged.
  ASSERT_TRUE(in_place::item_to_json(item, Item{.id = "a\"\\\x01", .name = "\xC3\xA9"}));
  EXPECT_EQ(item.take(), "{\"id\":\"a\\\"\\\\\\u0001\",\"name\":\"\xC3\xA9\",\"icon\":null}");
  json::Writer empty;
  // Empty contents still write all their keys, with an empty array for the items.
  ASSERT_TRUE(in_place::contents_to_json(empty, Contents{}));
  EXPECT_EQ(empty.take(), R"({"what":"","items":[],"cut":0})");
  EXPECT_EQ(CACHED.to_json().value(), CACHED_JSON);

  // The cache writer assembles the document around the record writers.
  json::Writer document;
  // The test writes no commas itself. The nested record writers must leave the Writer ready for
  // the next key, so that `source` follows the list with its comma in place.
  document.begin_object();
  document.key("list");
  ASSERT_TRUE(in_place::content_list_to_json(document, LIST));
  document.key("source");
  document.string(CACHED.source);
  document.key("signature");
  document.string(CACHED.signature);
  document.key("read");
  ASSERT_TRUE(in_place::contents_to_json(document, READ));
  document.end_object();
  EXPECT_EQ(document.take(), CACHED_JSON);
}

// A path that no text can carry: a byte that isn't UTF-8 where paths are
// bytes, an unpaired surrogate where they are UTF-16.
std::filesystem::path path_that_is_not_unicode() {
  // This function isn't a template, so both branches are compiled on every platform and the one
  // not taken must still be valid code.
  if constexpr (sizeof(std::filesystem::path::value_type) == 2) {
    // 0xD800 is a high surrogate and needs a low one after it; a full stop follows instead, so it
    // stays unpaired.
    return std::filesystem::path(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'.', L'p', L'n', L'g'});
  } else {
    // The byte 0xFF occurs nowhere in valid UTF-8. The escape ends at the full stop, which isn't a
    // hexadecimal digit.
    return std::filesystem::path(std::string("/cache/\xFF.png"));
  }
}

TEST(ContentCacheJson, AnIconPathThatIsNotUnicodeCannotBeWritten) {
  const Item item{.id = "a", .name = "A", .icon = path_that_is_not_unicode()};
  json::Writer w;
  auto written = in_place::item_to_json(w, item);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  // The bad item is added after two good ones, so the failure arises in the middle of the
  // document. It must come out of to_json with the same sentence instead of a shortened text.
  Cached cached = CACHED;
  cached.read.items.push_back(item);
  auto document = cached.to_json();
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), "path contains invalid UTF-8 characters");
}

TEST(ContentCacheJson, ReadsWhatWasWritten) {
  auto read = Cached::from_json(CACHED_JSON);
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, CACHED);

  // The default record has empty texts and no items. The other sets all the optional members of
  // the list and holds an item whose name is empty, a line feed in the source, and the largest
  // 64-bit count.
  const Cached others[] = {
      Cached{},
      Cached{.list = {.what = "w", .file = "f", .inside = "in.json", .keys = "*", .name = "n*", .icon = "i*"},
             .source = "\xC3\xA9\n",
             .read = {.items = {{.id = "x", .name = ""}}, .cut = UINT64_MAX}},
  };
  for (const Cached& c : others) {
    auto back = Cached::from_json(c.to_json().value());
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, c);
  }
}

TEST(ContentCacheJson, EachRecordKeepsItsOwnUnknownKeyRule) {
  // Extra keys in the document, the contents and an item are skipped (also
  // twice); a null icon, an absent one and swapped keys read alike; trailing
  // line feeds are white space.
  const std::string text =
      R"({"extra":1,"list":)" + LIST_JSON +
      R"(,"source":"C:\\Games\\mobs.json","extra":[{"deep":null}],"signature":"1234:5678","read":{"cut":3,"more":true,)"
      R"("what":"mobs","items":[{"name":"Cow","id":"cow","icon":"/cache/cow.png","size":9},{"id":"pig","name":"Pig"}]}})"
      "\n\n";
  auto read = Cached::from_json(text);
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, CACHED);
  // CACHED_JSON holds `"inside":null`, which must read as unset and not as an empty text.
  auto null_inside = Cached::from_json(CACHED_JSON);
  ASSERT_TRUE(null_inside);
  EXPECT_FALSE(null_inside->list.inside.has_value());

  const std::string list_head = R"({"what":"mobs","file":"f","keys":"*")";
  // Puts a list into a document that is otherwise good, so a failure can come only from the list.
  // The list starts at column 9, after the eight characters of `{"list":`.
  auto with_list = [](const std::string& list) {
    return R"({"list":)" + list + R"(,"source":"s","signature":"g","read":{"what":"w","items":[],"cut":0}})";
  };
  // A missing, unknown or duplicate key gives the path of the record around it; a value of the
  // wrong type adds its own key, as in `read`, then `cut`. The path holds no index for an item in
  // an array. The list refuses an unknown key here although the records around it skip theirs. As
  // a worked column, list_head has 36 characters after the first eight, the comma is 45, and
  // `"extra"` ends at 52.
  const Failure cases[] = {
      {with_list(list_head + R"(,"extra":1})"),
       "unknown field `extra`, " + std::string(SIX_KEYS),
       {"list"},
       "unknown field `extra`, " + std::string(SIX_KEYS) + " at line 1 column 52"},
      {with_list(list_head + R"(,"what":"again"})"),
       "duplicate field `what`",
       {"list"},
       "duplicate field `what` at line 1 column 51"},
      {with_list(R"({"what":"mobs","file":"f"})"),
       "missing field `keys`",
       {"list"},
       "missing field `keys` at line 1 column 34"},
      {with_list(R"("mobs")"),
       "invalid type: string \"mobs\", expected struct ContentList",
       {"list"},
       "invalid type: string \"mobs\", expected struct ContentList at line 1 column 14"},
      {R"({"list":)" + LIST_JSON + R"(,"source":"s","signature":"g","read":{"what":"w","cut":0}})",
       "missing field `items`",
       {"read"},
       "missing field `items` at line 1 column 163"},
      {R"({"list":)" + LIST_JSON + R"(,"source":"s","signature":"g","read":{"what":"w","items":[],"cut":-1}})",
       "invalid value: integer `-1`, expected usize",
       {"read", "cut"},
       "invalid value: integer `-1`, expected usize at line 1 column 174"},
      {R"({"list":)" + LIST_JSON + R"(,"source":"s","signature":"g","read":{"what":"w","items":[],"cut":1.5}})",
       "invalid type: floating point `1.5`, expected usize",
       {"read", "cut"},
       "invalid type: floating point `1.5`, expected usize at line 1 column 175"},
      {R"({"list":)" + LIST_JSON + R"(,"source":"s","signature":"g","read":{"what":"w","items":[{"id":"a"}],"cut":0}})",
       "missing field `name`",
       {"read", "items"},
       "missing field `name` at line 1 column 174"},
      {R"({"list":)" + LIST_JSON +
           R"(,"source":"s","signature":"g","read":{"what":"w","items":[{"id":"a","name":"A","icon":5}],"cut":0}})",
       "invalid type: integer `5`, expected path string",
       {"read", "items", "icon"},
       "invalid type: integer `5`, expected path string at line 1 column 193"},
      {R"({"list":)" + LIST_JSON + R"(,"source":"s","signature":"g"})",
       "missing field `read`",
       {},
       "missing field `read` at line 1 column 136"},
      {CACHED_JSON + "{}", "trailing characters", {}, "trailing characters at line 1 column 293"},
      {"[]",
       "invalid length 0, expected struct Cached with 4 elements",
       {},
       "invalid length 0, expected struct Cached with 4 elements at line 1 column 2"},
  };
  korvex_content::testing::expect_failures([](std::string_view text) { return Cached::from_json(text); }, cases);
  EXPECT_FALSE(Cached::from_json(""));
  // Only the closing brace is cut off, so a document that is complete except for its last byte is
  // still refused.
  EXPECT_FALSE(Cached::from_json(CACHED_JSON.substr(0, CACHED_JSON.size() - 1)));
}

TEST(ContentCacheJson, ArrayForms) {
  // The null keeps the place of `inside`, so that the fourth element is read as `keys`.
  const std::string list = R"(["mobs","f",null,"*"])";
  // The records may all be arrays, nested in one another. The first item stops after its name,
  // which leaves its icon unset like a null.
  auto read = Cached::from_json(R"([)" + list + R"(,"s","g",["w",[["a","A"],["b","B","/b.png"]],2]])");
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, (Cached{.list = {.what = "mobs", .file = "f", .keys = "*"},
                           .source = "s",
                           .signature = "g",
                           .read = {.what = "w", .items = {{"a", "A", {}}, {"b", "B", "/b.png"}}, .cut = 2}}));
  struct Case {
    std::string text;
    std::string message;
  };
  // The lengths follow the rule of the TOML cases: the number is the index of the first required
  // element that is missing, so a list of two reports 3. An element too many gives "trailing
  // characters" instead. Only the message is compared here, not the position or the path.
  const Case cases[] = {
      {R"([)" + list + R"(,"s","g",["w",[["a"]],2]])", "invalid length 1, expected struct Item with 3 elements"},
      {R"([)" + list + R"(,"s","g",["w",[["a","A",null,"x"]],2]])", "trailing characters"},
      {R"([)" + list + R"(,"s","g",["w",[]]])", "invalid length 2, expected struct Contents with 3 elements"},
      {R"([)" + list + R"(,"s","g"])", "invalid length 3, expected struct Cached with 4 elements"},
      {R"([["mobs","f"],"s","g",["w",[],0]])", "invalid length 3, expected struct ContentList with 6 elements"},
      {R"([["mobs","f",null,"*","n","i","x"],"s","g",["w",[],0]])", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto failed = Cached::from_json(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().message, c.message) << c.text;
  }
}

TEST(ContentCacheFiles, AllListFilesExist) {
  const auto folder = korvex_testing::scratch_folder("content-cache");
  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "cow.png", "png"));
  ASSERT_TRUE(korvex_platform::files::write_whole(folder / "pig.png", "png"));
  // The item without a picture stands between two with one, so the check must pass over it and go
  // on to the last.
  std::vector<Item> items = {{.id = "cow", .name = "Cow", .icon = folder / "cow.png"},
                             {.id = "hen", .name = "Hen"},
                             {.id = "pig", .name = "Pig", .icon = folder / "pig.png"}};
  // With no items, or with items that have no picture, there is nothing to look for and the answer
  // is true.
  EXPECT_TRUE(in_place::all_list_files_exist({}));
  EXPECT_TRUE(in_place::all_list_files_exist(std::vector<Item>{{.id = "a", .name = "A"}}));
  EXPECT_TRUE(in_place::all_list_files_exist(items));

  // One missing picture among several is enough to turn the answer.
  ASSERT_TRUE(korvex_platform::files::remove(folder / "pig.png"));
  EXPECT_FALSE(in_place::all_list_files_exist(items));
  std::filesystem::create_directory(folder / "pig.png");  // a folder where the picture was
  EXPECT_FALSE(in_place::all_list_files_exist(items));
}

}  // namespace
