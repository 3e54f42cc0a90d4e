// The framework's own cases: words, untagged and tagged choices, the array
// form, places and key paths, and the TOML writing layout.
#include <gtest/gtest.h>

#include "non_unicode_path.hpp"
#include "korvex/records/record/json.hpp"
#include "korvex/records/record/toml.hpp"

namespace record = korvex_records::record;

namespace {

// Each value is read and written by its word in Words<Protocol>, so a value added here needs a
// pair there as well.
enum class Protocol { korvex, builtin };

struct Link {
  // The field is optional in Record<Link>, so the initialiser here is what a link holds when the
  // key is absent.
  Protocol protocol = Protocol::korvex;
  std::optional<std::string> game_id;
  bool operator==(const Link&) const = default;
};

// The variant lists its types in the same order as Alternatives in Untagged<SettingValue>. Keep
// the two in step, because the tests expect a value to land in the alternative that read it.
struct SettingValue {
  std::variant<bool, double, std::string> value;
  bool operator==(const SettingValue&) const = default;
};

struct CreatedDir {
  std::filesystem::path path;
  bool operator==(const CreatedDir&) const = default;
};
struct ReplacedFile {
  std::filesystem::path path;
  std::filesystem::path backup;
  bool operator==(const ReplacedFile&) const = default;
};
using Change = std::variant<CreatedDir, ReplacedFile>;

// The defaulted comparisons here and in both kinds of change let the tests compare a whole journal
// after a round trip, including which alternative each change holds.
struct Journal {
  std::string router;
  std::vector<Change> change;
  bool operator==(const Journal&) const = default;
};

struct NoKeys {
  bool operator==(const NoKeys&) const = default;
};

// Two records that share a key, as alternatives of one untagged choice.
struct Sized {
  std::string name;
  std::uint32_t size = 0;
  bool operator==(const Sized&) const = default;
};
struct Labelled {
  std::string name;
  std::string label;
  bool operator==(const Labelled&) const = default;
};
// Both alternatives start with `name`, so reading a Labelled gets partway through Sized before it
// fails. That overlap is what the test of failed alternatives depends on.
struct Shape {
  std::variant<Sized, Labelled> value;
  bool operator==(const Shape&) const = default;
};

struct Screen {
  std::array<float, 3> at{};
  // A screen given as `[[1,2,3]]` fills `at` alone and must keep this 2.4; the array form test
  // checks it.
  float width = 2.4f;
  float yaw = 0;
  bool operator==(const Screen&) const = default;
};
// The tests build this by position, as in BlockUse{"u", "i", Screen{...}, {...}}, and the array
// form reads Record<BlockUse>'s fields by position. Reordering members breaks the first, and
// reordering the tuple changes the second.
struct BlockUse {
  std::string use;
  std::optional<std::string> instance;
  std::optional<Screen> screen;
  // The map keeps its keys sorted, so the written order of settings does not depend on the order
  // of insertion.
  std::map<std::string, SettingValue> settings;
  bool operator==(const BlockUse&) const = default;
};
struct Info {
  std::string name;
  std::string description;
  std::vector<std::string> addons;
  bool operator==(const Info&) const = default;
};
struct Scenario {
  Info scenario;
  std::vector<BlockUse> block;
  std::vector<Link> wire;
  bool operator==(const Scenario&) const = default;
};

}  // namespace

// The specialisations stand outside the unnamed namespace because a template can be specialised
// only in a namespace that encloses it. They come before the tests because each must be declared
// before the first use that would instantiate it.
template <>
struct record::Words<Protocol> {
  static constexpr std::string_view name = "Protocol";
  // The order of the pairs is also the order in error texts: "expected `korvex` or `builtin`".
  // Matching is by exact case, so `Korvex` is an unknown variant.
  static constexpr std::array words = {std::pair{std::string_view("korvex"), Protocol::korvex},
                                       std::pair{std::string_view("builtin"), Protocol::builtin}};
};
template <>
struct record::Record<Link> {
  static constexpr std::string_view name = "Link";
  // Neither key has to be present. The tuple's order shows in the unknown field message, "expected
  // `protocol` or `game_id`".
  static constexpr auto fields =
      std::make_tuple(record::optional("protocol", &Link::protocol), record::optional("game_id", &Link::game_id));
};
// The alternatives are tried from left to right and the first that reads the value wins. The name
// appears in the error given when none of them does.
template <>
struct record::Untagged<SettingValue> {
  static constexpr std::string_view name = "SettingValue";
  using Alternatives = std::tuple<bool, double, std::string>;
  template <class A>
  static SettingValue from(A v) {
    // The argument has exactly the type of one alternative, so the variant's converting
    // constructor selects that one without any ambiguity between bool and double.
    return SettingValue{std::move(v)};
  }
  // Hands out a reference into the record, valid only while the record lives.
  static const std::variant<bool, double, std::string>& to(const SettingValue& v) { return v.value; }
};
template <>
struct record::Record<Sized> {
  static constexpr std::string_view name = "Sized";
  static constexpr auto fields =
      std::make_tuple(record::required("name", &Sized::name), record::required("size", &Sized::size));
};
template <>
struct record::Record<Labelled> {
  static constexpr std::string_view name = "Labelled";
  static constexpr auto fields =
      std::make_tuple(record::required("name", &Labelled::name), record::required("label", &Labelled::label));
};
// Sized must stay first: the test needs an alternative that takes `name` and then fails for want
// of `size`, before Labelled gets its turn.
template <>
struct record::Untagged<Shape> {
  static constexpr std::string_view name = "Shape";
  using Alternatives = std::tuple<Sized, Labelled>;
  template <class A>
  static Shape from(A v) {
    return Shape{std::move(v)};
  }
  static const std::variant<Sized, Labelled>& to(const Shape& v) { return v.value; }
};
template <>
struct record::Record<CreatedDir> {
  static constexpr std::string_view name = "CreatedDir";
  static constexpr auto fields = std::make_tuple(record::required("path", &CreatedDir::path));
  // A created_dir change that also carries `backup` and `line` therefore still reads. Link has no
  // such line, and there an extra key is an error.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};
template <>
struct record::Record<ReplacedFile> {
  static constexpr std::string_view name = "ReplacedFile";
  static constexpr auto fields =
      std::make_tuple(record::required("path", &ReplacedFile::path), record::required("backup", &ReplacedFile::backup));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};
// Change is an alias of the variant itself, so this describes that variant type directly, with no
// wrapping struct. On reading, the word under the tag picks the type, and the rest of the same
// table fills that type's fields.
template <>
struct record::Tagged<Change> {
  static constexpr std::string_view name = "Change";
  // The tag may stand anywhere in the table when read, even after `path`, but it is written first,
  // ahead of the variant's own fields.
  static constexpr std::string_view tag = "kind";
  using Variants = std::tuple<CreatedDir, ReplacedFile>;
  // Words pair with Variants by position: index 0 is CreatedDir, index 1 is ReplacedFile. Swapping
  // one list without the other would read each change as the wrong type.
  static constexpr std::array<std::string_view, 2> words = {"created_dir", "replaced_file"};
  template <class V>
  static Change wrap(V v) {
    return Change(std::move(v));
  }
  // The change already is the variant, so it is returned as it came, by reference and without a
  // copy.
  static const Change& unwrap(const Change& c) { return c; }
};
template <>
struct record::Record<Journal> {
  static constexpr std::string_view name = "Journal";
  static constexpr auto fields =
      std::make_tuple(record::required("router", &Journal::router), record::optional("change", &Journal::change));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};
template <>
struct record::Record<NoKeys> {
  static constexpr std::string_view name = "NoKeys";
  // An empty tuple is a valid record: it reads from `{}` and writes `{}`.
  static constexpr auto fields = std::make_tuple();
};
template <>
struct record::Record<Screen> {
  static constexpr std::string_view name = "Screen";
  // `at` comes first and is the sole required field, so in the array form a list with one element
  // is enough for a screen.
  static constexpr auto fields =
      std::make_tuple(record::required("at", &Screen::at), record::optional("width", &Screen::width),
                      record::optional("yaw", &Screen::yaw));
};
template <>
struct record::Record<BlockUse> {
  static constexpr std::string_view name = "BlockUse";
  // An absent instance or screen writes nothing. An empty map would still be a value to write, so
  // settings needs omit_empty to keep an empty `[block.settings]` out of the text.
  static constexpr auto fields = std::make_tuple(
      record::required("use", &BlockUse::use), record::optional("instance", &BlockUse::instance),
      record::optional("screen", &BlockUse::screen), record::optional("settings", &BlockUse::settings).omit_empty());
};
template <>
struct record::Record<Info> {
  // Messages use this name and not the C++ type's, as in "expected struct ScenarioInfo with 3
  // elements".
  static constexpr std::string_view name = "ScenarioInfo";
  // Leaving out an empty description or addons loses nothing, since an absent key reads back as
  // the same empty value. The name has no omit_empty: it is required, and a text without it could
  // not be read again.
  static constexpr auto fields = std::make_tuple(record::required("name", &Info::name),
                                                 record::optional("description", &Info::description).omit_empty(),
                                                 record::optional("addons", &Info::addons).omit_empty());
};
template <>
struct record::Record<Scenario> {
  static constexpr std::string_view name = "Scenario";
  // An empty `wire` is left out, but an empty `block` is written as `block = []`, because only
  // `wire` has omit_empty. The last assertion of the compact layout test depends on this
  // difference.
  static constexpr auto fields =
      std::make_tuple(record::required("scenario", &Scenario::scenario), record::optional("block", &Scenario::block),
                      record::optional("wire", &Scenario::wire).omit_empty());
};

namespace {

// Folds a read into one string so that tables of cases can compare message and place together:
// "ok" on success, otherwise the message and then the key path from the outermost key inwards. An
// error in a screen's `at` ends in " @block @screen @at"; list positions add no step of their own.
template <class T>
std::string message_of(std::string_view text) {
  auto r = record::from_json<T>(text);
  if (r) return "ok";
  std::string out = r.error().message;
  for (const std::string& k : r.error().key_path) out += " @" + k;
  return out;
}

// A word may also be given as a table with exactly one entry, whose key is the word and whose
// value is an empty array or an empty table. No entry, two entries, or anything inside the value
// is refused, each with its own message.
TEST(RecordRules, WordsAndTheirTableForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"protocol":"builtin"})", "ok"},
      {R"({"protocol":{"builtin":{}}})", "ok"},
      {R"({"protocol":{"builtin":[]}})", "ok"},
      {R"({"protocol":"Korvex"})", "unknown variant `Korvex`, expected `korvex` or `builtin` @protocol"},
      {R"({"protocol":{}})", "wanted exactly 1 element, found 0 elements @protocol"},
      {R"({"protocol":{"korvex":[],"builtin":[]}})", "wanted exactly 1 element, more than 1 element @protocol"},
      {R"({"protocol":{"builtin":[1]}})", "expected empty array @protocol"},
      {R"({"protocol":{"builtin":{"x":1}}})", "expected empty table @protocol"},
      {R"({"protocol":{"builtin":5}})", "expected table, found integer `5` @protocol"},
      {R"({"protocol":{"other":[]}})", "unknown variant `other`, expected `korvex` or `builtin` @protocol"},
      {R"({"protocol":5})", "wanted string or table @protocol"},
      {R"({"game":"x"})", "unknown field `game`, expected `protocol` or `game_id`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(message_of<Link>(text), message) << text;
  // The cases above show only that the table form reads; this shows that it yields the named value
  // and not the field's default, korvex.
  auto link = record::from_json<Link>(R"({"protocol":{"builtin":[]}})");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->protocol, Protocol::builtin);
}

TEST(RecordRules, UntaggedChoiceTriesEachAlternativeInOrder) {
  using Map = std::map<std::string, SettingValue>;
  // The integer 3 is refused by bool and taken by double, so it arrives as 3.0. The quoted "true"
  // is neither a boolean nor a number, so it falls through to the string.
  auto values = record::from_json<Map>(R"({"t":true,"i":3,"f":2.5,"s":"true"})");
  ASSERT_TRUE(values) << values.error().render();
  EXPECT_EQ(values->at("t").value, (std::variant<bool, double, std::string>(true)));
  EXPECT_EQ(values->at("i").value, (std::variant<bool, double, std::string>(3.0)));
  EXPECT_EQ(values->at("f").value, (std::variant<bool, double, std::string>(2.5)));
  EXPECT_EQ(values->at("s").value, (std::variant<bool, double, std::string>(std::string("true"))));
  // Counting bytes from 0, `[1]` occupies 11 to 13, so the span is 11 to 14 with the end
  // exclusive. Entry `a` reads well, so the key path names `b` alone.
  const std::string text = R"({"a":1,"b":[1]})";
  auto bad = record::from_json<Map>(text);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "data did not match any variant of untagged enum SettingValue");
  EXPECT_EQ(bad.error().key_path, std::vector<std::string>{"b"});
  EXPECT_EQ(bad.error().place, (korvex_records::text::Span{11, 14}));  // the value that did not match
}

TEST(RecordRules, AnAlternativeThatFailsLeavesEveryTextToTheNext) {
  // The whole-text readers move texts out of their tree; the first
  // alternative reads `name` before it fails on `size`, and the second must
  // still find it.
  using Map = std::map<std::string, Shape>;
  // The name has 33 characters, too long for the in-object buffer of the common standard
  // libraries. Moving it therefore hands over the heap buffer, and a reader that had moved it out
  // for Sized would leave Labelled without it.
  const Map expected = {{"s", Shape{Labelled{"a name longer than a short string", "y"}}}};
  auto json = record::from_json<Map>(R"({"s":{"name":"a name longer than a short string","label":"y"}})");
  ASSERT_TRUE(json) << json.error().render();
  EXPECT_EQ(*json, expected);
  // The same value again as a TOML inline table, since the rule has to hold for both readers.
  auto toml = record::from_toml<Map>("s = { name = \"a name longer than a short string\", label = \"y\" }\n");
  ASSERT_TRUE(toml) << toml.error().render();
  EXPECT_EQ(*toml, expected);
}

TEST(RecordRules, TaggedChoice) {
  // Left open on purpose: each case adds the value of `change` and the closing brace. The head is
  // 23 bytes long, which the spans below count on.
  const std::string head = R"({"router":"r","change":)";
  // A bad tag value is placed at the tag itself (@change @kind), while a missing tag or a fault in
  // the variant's fields stops at @change.
  const std::pair<std::string, std::string> cases[] = {
      {head + R"([{"path":"p","kind":"created_dir","backup":"b","line":"l"}]})", "ok"},
      {head + R"([{"kind":"replaced_file","path":"p"}]})", "missing field `backup` @change"},
      {head + R"([{"kind":"Created_dir","path":"p"}]})",
       "unknown variant `Created_dir`, expected `created_dir` or `replaced_file` @change @kind"},
      {head + R"([{"kind":5}]})", "invalid type: integer `5`, expected variant identifier @change @kind"},
      {head + R"([{"path":"p"}]})", "missing field `kind` @change"},
      {head + R"(["x"]})", "invalid type: string \"x\", expected internally tagged enum Change @change"},
      {head + R"([{"kind":"created_dir","path":1}]})", "invalid type: integer `1`, expected path string @change"},
      {head + R"({}})", "invalid type: map, expected a sequence @change"},
      {R"({"change":[]})", "missing field `router`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(message_of<Journal>(text), message) << text;

  // Errors in the variant's body have no place of their own: the list's.
  const std::string text = head + R"([{"kind":"created_dir"}]})";
  auto bad = record::from_json<Journal>(text);
  ASSERT_FALSE(bad);
  // The list begins right after the 23 bytes of the head and is 24 bytes long, hence 23 to 47,
  // brackets included.
  EXPECT_EQ(bad.error().place, (korvex_records::text::Span{23, 47}));
  // A missing tag is placed at the change's own table.
  auto untagged = record::from_json<Journal>(head + R"([{"path":"p"}]})");
  ASSERT_FALSE(untagged);
  // One byte further in than the list: the table `{"path":"p"}` starts at 24 and is 12 bytes long.
  EXPECT_EQ(untagged.error().place, (korvex_records::text::Span{24, 36}));

  // One change of each kind, so that both words, the tag's leading position and the order of
  // fields are seen in a single text.
  Journal j{"r", {CreatedDir{"a"}, ReplacedFile{"b", "c"}}};
  auto json = record::to_json(j);
  ASSERT_TRUE(json);
  EXPECT_EQ(
      *json,
      R"({"router":"r","change":[{"kind":"created_dir","path":"a"},{"kind":"replaced_file","path":"b","backup":"c"}]})");
  auto back = record::from_json<Journal>(*json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, j);
}

// In the array form elements fill the fields by position. A list may stop early if the remaining
// fields are optional, so `["n"]` is a full ScenarioInfo, while `[]` fails because the required
// name is missing. A null leaves an optional field without a value, which is how a block skips
// `instance` to reach `screen`.
TEST(RecordRules, ArrayFormFillsFieldsInOrder) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"scenario":["n"]})", "ok"},
      {R"({"scenario":[]})", "invalid length 0, expected struct ScenarioInfo with 3 elements @scenario"},
      {R"({"scenario":["n","d",["a"]],"block":[["b.x",null,[[1,2,3]]]]})", "ok"},
      {R"({"scenario":{"name":"n"},"block":[[]]})",
       "invalid length 0, expected struct BlockUse with 4 elements @block"},
      {R"({"scenario":{"name":"n"},"block":[{"use":"u","screen":{"at":[1,2]}}]})",
       "invalid length 2, expected an array of length 3 @block @screen @at"},
      {R"({"scenario":{"name":"n"},"block":[{"use":"u","screen":{"at":"x"}}]})",
       "invalid type: string \"x\", expected an array of length 3 @block @screen @at"},
      {R"({"scenario":{"name":"n"},"block":[{"use":"u","screen":{"at":[1,"y",3]}}]})",
       "invalid type: string \"y\", expected f32 @block @screen @at"},
      {R"({"scenario":"x"})", "invalid type: string \"x\", expected struct ScenarioInfo @scenario"},
      {R"({"scenario":{"name":"n","Name":"m"}})",
       "unknown field `Name`, expected one of `name`, `description`, `addons` @scenario"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(message_of<Scenario>(text), message) << text;
  // The nesting from the outside is: list of blocks, one block, its screen, then `at`. Here `at`
  // is given four numbers for its three places and the read is still expected to succeed, whereas
  // two numbers are refused above.
  auto s = record::from_json<Scenario>(R"({"scenario":["n","d",["a"]],"block":[["b.x",null,[[1,2,3,4]]]]})");
  ASSERT_TRUE(s) << s.error().render();
  EXPECT_EQ(s->scenario.addons, std::vector<std::string>{"a"});
  ASSERT_TRUE(s->block[0].screen);
  // The screen's list ended after `at`, so width must still hold its member initialiser.
  EXPECT_EQ(s->block[0].screen->width, 2.4f);
}

// With no fields to fill, the elements of an array are left over, which gives "trailing
// characters" instead of a length error. The unknown field message has its own wording because
// there are no names to offer.
TEST(RecordRules, RecordWithoutKeys) {
  EXPECT_EQ(message_of<NoKeys>(R"({})"), "ok");
  EXPECT_EQ(message_of<NoKeys>(R"([1,2])"), "trailing characters");
  EXPECT_EQ(message_of<NoKeys>(R"({"a":1})"), "unknown field `a`, there are no fields");
  EXPECT_EQ(record::to_json(NoKeys{}).value(), "{}");
}

// A number of the right kind but out of range is an "invalid value"; another kind is an "invalid
// type". So 1.0 is refused for u32 although it is whole, and 4294967295, which is 2^32 - 1, is the
// last that fits.
TEST(RecordRules, IntegersInRange) {
  using T = std::map<std::string, std::uint32_t>;
  EXPECT_EQ(message_of<T>(R"({"t":4294967295})"), "ok");
  EXPECT_EQ(message_of<T>(R"({"t":4294967296})"), "invalid value: integer `4294967296`, expected u32 @t");
  EXPECT_EQ(message_of<T>(R"({"t":-1})"), "invalid value: integer `-1`, expected u32 @t");
  EXPECT_EQ(message_of<T>(R"({"t":1.0})"), "invalid type: floating point `1.0`, expected u32 @t");
  EXPECT_EQ(message_of<T>(R"({"t":"1"})"), "invalid type: string \"1\", expected u32 @t");
  using S = std::map<std::string, std::int64_t>;
  // The digits 9223372036854775808 are one more than the largest i64, so they fit only with the
  // minus sign. The sign has to be taken into account before the range is judged.
  EXPECT_EQ(message_of<S>(R"({"t":-9223372036854775808})"), "ok");
  EXPECT_EQ(message_of<S>(R"({"t":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64 @t");
}

// Values too large for a float become infinity and are not errors. 16777217 is 2^24 + 1, halfway
// between the floats 16777216 and 16777218, and goes to the even one, 16777216.
TEST(RecordRules, FloatsNarrowToTheNearestOfTheirWidth) {
  using F = std::map<std::string, float>;
  auto f = record::from_json<F>(
      R"({"a":1e39,"b":-1e39,"c":3.4028235e38,"d":16777217,"e":-0.0,"f":3.40282356e38,"g":3.4028235677973366e38})");
  ASSERT_TRUE(f) << f.error().render();
  EXPECT_TRUE(std::isinf(f->at("a")) && f->at("a") > 0);
  EXPECT_TRUE(std::isinf(f->at("b")) && f->at("b") < 0);
  EXPECT_EQ(f->at("c"), std::numeric_limits<float>::max());
  EXPECT_EQ(f->at("d"), 16777216.0f);
  EXPECT_TRUE(std::signbit(f->at("e")));
  // This value is above the largest float but below the midpoint between it and the next step,
  // about 3.40282357e38, so it rounds back down to the largest.
  EXPECT_EQ(f->at("f"), std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isinf(f->at("g")));  // halfway rounds to even: up
  using D = std::map<std::string, double>;
  EXPECT_EQ(message_of<D>(R"({"x":true})"), "invalid type: boolean `true`, expected f64 @x");
}

// Control characters, the no-break space, the zero width space and the combining accent are
// escaped by code point, while the single-character é is kept as it is.
TEST(RecordRules, DescribesTextsFoundLikeDebugQuoting) {
  // The literal is split before the `e` because a hex escape takes as many hex digits as follow;
  // joined, it would be read as \x8be.
  EXPECT_EQ(record::describe_string("a\"b\\c\td\n\x01\xc2\xa0\xe2\x80\x8b"
                                    "e\xcc\x81 \xc3\xa9"),
            "string \"a\\\"b\\\\c\\td\\n\\u{1}\\u{a0}\\u{200b}e\\u{301} \xc3\xa9\"");
  // 2^100 is beyond 64 bits but fits a signed 128-bit integer, so the text gains "as i128". The
  // next value, 2^128 - 1, fits only the unsigned type and gains "as u128".
  record::Integer big{false, static_cast<unsigned __int128>(1) << 100, false};
  EXPECT_EQ(record::describe_integer(big), "integer `1267650600228229401496703205376` as i128");
  record::Integer huge{false, ~static_cast<unsigned __int128>(0), false};
  EXPECT_EQ(record::describe_integer(huge), "integer `340282366920938463463374607431768211455` as u128");
  // A large float is written out with all its digits and a final .0, not with an exponent.
  EXPECT_EQ(record::describe_float(1e21), "floating point `1000000000000000000000.0`");
}

// The text is compared byte for byte: blank lines between tables, none after the last, floats with
// a decimal point, and quotes escaped. The empty description, the absent instance and the second
// block's empty settings must leave no trace.
TEST(RecordRules, WritesTomlInTheCompactLayout) {
  Scenario s;
  s.scenario = {"Night \"run\"", "", {"hud", "map"}};
  BlockUse a{"game.world", std::nullopt, Screen{{1, 0, -2.5f}, 3, 90}, {}};
  // `speed` goes in before `alpha`, yet the text below has `alpha` first, from the map's sorted
  // order.
  a.settings["speed"] = SettingValue{2.0};
  a.settings["alpha"] = SettingValue{std::string("x")};
  BlockUse b{"game.mobs", std::string("mobs 2"), std::nullopt, {}};
  s.block = {a, b};
  auto text = record::to_toml(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[scenario]\n"
            "name = \"Night \\\"run\\\"\"\n"
            "addons = [\"hud\", \"map\"]\n"
            "\n"
            "[[block]]\n"
            "use = \"game.world\"\n"
            "\n"
            "[block.screen]\n"
            "at = [1.0, 0.0, -2.5]\n"
            "width = 3.0\n"
            "yaw = 90.0\n"
            "\n"
            "[block.settings]\n"
            "alpha = \"x\"\n"
            "speed = 2.0\n"
            "\n"
            "[[block]]\n"
            "use = \"game.mobs\"\n"
            "instance = \"mobs 2\"\n");

  Scenario empty;
  empty.scenario.name = "n";
  auto empty_text = record::to_toml(empty);
  ASSERT_TRUE(empty_text);
  // `block = []` has to precede the `[scenario]` header although the field comes second. After the
  // header, TOML would take it as a key of the scenario table.
  EXPECT_EQ(*empty_text, "block = []\n\n[scenario]\nname = \"n\"\n");
}

TEST(RecordRules, RoundTripOfATableOfRecords) {
  Scenario s;
  // Quotes, a backslash, control characters, line breaks and non-ASCII text each have to survive
  // the escaping of both formats. The blocks below add keys that TOML must quote, an empty
  // instance that must not turn into an absent one, and floats near the ends of their range.
  s.scenario = {"n \xc3\xa9 \"q\" \\ \x01\x7f", "d\n\t\"q\"", {"a", "", "x y"}};
  s.block = {
      BlockUse{
          "u", "i", Screen{{1.5f, -0.0f, 3e-3f}, 2.4f, 0}, {{"k", SettingValue{false}}, {"n", SettingValue{-1.25}}}},
      BlockUse{
          "v", std::nullopt, std::nullopt, {{"a b", SettingValue{std::string("")}}, {"\xc3\xa9", SettingValue{1e300}}}},
      BlockUse{"", std::string(""), Screen{{1e-30f, 3.4e38f, -7}, 0.1f, -360}, {}}};
  s.wire = {Link{Protocol::builtin, std::nullopt}, Link{Protocol::korvex, "g"}};
  Scenario bare;
  bare.scenario.name = "only";
  // The default Scenario has an empty name, which must still be written: if it were dropped,
  // reading would fail on a missing required field.
  const Scenario values[] = {s, bare, Scenario{}};
  for (const Scenario& v : values) {
    auto json = record::to_json(v);
    ASSERT_TRUE(json);
    auto from_json = record::from_json<Scenario>(*json);
    ASSERT_TRUE(from_json) << from_json.error().render() << "\n" << *json;
    EXPECT_EQ(*from_json, v);
    auto toml = record::to_toml(v);
    ASSERT_TRUE(toml);
    auto from_toml = record::from_toml<Scenario>(*toml);
    ASSERT_TRUE(from_toml) << from_toml.error().render() << "\n" << *toml;
    EXPECT_EQ(*from_toml, v) << *toml;
  }
}

// The text the record's tree would give through the tree writer.
template <class T>
std::string through_tree(const T& v) {
  // The codec fills this slot and returns an error or nothing, so a false result means success. If
  // the slot stays empty the function returns an empty string and the caller's comparison fails. T
  // has to write itself as a table, since the result of as_table is dereferenced.
  record::TomlSlot root;
  EXPECT_FALSE(record::Codec<T>::write_toml(v, root));
  return root ? korvex_records::toml::write_compact(*root->as_table()) : std::string();
}

// to_toml and the route through the tree must give the same bytes. A change to the layout in one
// of them has to be made in the other too.
TEST(RecordRules, WritesTomlStraightFromTheRecordAsItsTreeWouldBeWritten) {
  Scenario s;
  s.scenario = {"n", "d", {"a"}};
  s.block = {BlockUse{"u", "i", Screen{{1.5f, 0, 3}, 2.4f, 0}, {{"k", SettingValue{false}}}},
             BlockUse{"v", std::nullopt, std::nullopt, {}}};
  s.wire = {Link{Protocol::builtin, std::nullopt}, Link{Protocol::korvex, "g"}};
  Scenario bare;
  bare.scenario.name = "only";
  for (const Scenario& v : {s, bare}) EXPECT_EQ(*record::to_toml(v), through_tree(v));
  // Internally tagged choices and paths are written through their tree.
  const Journal journal{"alpha", {CreatedDir{"a/b"}, ReplacedFile{"c", "c.bak"}}};
  EXPECT_EQ(*record::to_toml(journal), through_tree(journal));
  // Comparing the two routes shows only that they agree; the literal text also fixes what they
  // agree on.
  EXPECT_EQ(*record::to_toml(journal),
            "router = \"alpha\"\n\n[[change]]\nkind = \"created_dir\"\npath = \"a/b\"\n\n[[change]]\n"
            "kind = \"replaced_file\"\npath = \"c\"\nbackup = \"c.bak\"\n");
  // TOML text is UTF-8, so a path that cannot be expressed in it makes the whole write fail with
  // an error, and no partial text is returned.
  const Journal unwritable{"r", {CreatedDir{korvex_records::testing::non_unicode_path()}}};
  auto text = record::to_toml(unwritable);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), record::PATH_NOT_UTF8);
}

}  // namespace
