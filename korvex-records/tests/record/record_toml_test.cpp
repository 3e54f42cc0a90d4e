// Records read from TOML: the reading rules and the rendered errors of the
// router manifest, scenario and content families, on small records of each.
#include <gtest/gtest.h>

#include "korvex/records/record/json.hpp"
#include "korvex/records/record/toml.hpp"

namespace record = korvex_records::record;

namespace {

// Checks how records are read from TOML text and how reading failures are worded and laid out.
// Each small struct below gets a Record specialization whose field tuple ties keys to members, and
// from_toml uses it to give back either the filled struct or an error. That error holds a message,
// an optional place in the text and a key path, and the rendering forms differ in which of these
// they show. The defaulted comparisons let the tests compare whole records, nested ones included.
struct Units {
  std::string length, up_axis, handedness;
  std::optional<double> health_max;
  bool operator==(const Units&) const = default;
};
struct Info {
  std::string id, name, version;
  // Keeps an absent key apart from an empty text: the tests expect nullopt when the key is left
  // out and "" when an empty string is given.
  std::optional<std::string> game_exe;
  std::vector<std::string> tested_builds;
  Units units;
  std::vector<std::string> contributors;
  bool operator==(const Info&) const = default;
};
struct Rule {
  // Filled from the key `class`, a word C++ reserves, so the member cannot carry the key's name.
  std::optional<std::string> cls;
  std::string kind;
  // Holds the range 0 to 4294967295; the tests below expect both -1 and 4294967296 to be refused.
  std::uint32_t team = 0;
  bool operator==(const Rule&) const = default;
};
struct Block {
  std::string id;
  std::vector<Rule> entity;
  bool operator==(const Block&) const = default;
};
struct Manifest {
  Info router;
  std::vector<Block> block;
  bool operator==(const Manifest&) const = default;
};
struct Signature {
  std::string key, name;
  bool operator==(const Signature&) const = default;
};
struct SignatureFile {
  Signature signature;
  bool operator==(const SignatureFile&) const = default;
};
struct Screen {
  std::array<float, 3> at{};
  float width = 2.4f;
  bool operator==(const Screen&) const = default;
};

}  // namespace

// The order of the tuple matters, because a record may also be written as an array filled by
// position: ["m", "y", "left"] sets length, up_axis and handedness, and the optional last field
// may be left off.
template <>
struct record::Record<Units> {
  static constexpr std::string_view name = "Units";
  static constexpr auto fields = std::make_tuple(
      record::required("length", &Units::length), record::required("up_axis", &Units::up_axis),
      record::required("handedness", &Units::handedness), record::optional("health_max", &Units::health_max));
};
template <>
struct record::Record<Info> {
  // The name used in messages, as in "expected struct RouterInfo"; it need not match the C++ type.
  static constexpr std::string_view name = "RouterInfo";
  // Three expectations rest on this order: the list of keys in an unknown-field message, which
  // missing key is named first (`name` before `units`), and the positions in the array form.
  // Moving a field changes all three.
  static constexpr auto fields =
      std::make_tuple(record::required("id", &Info::id), record::required("name", &Info::name),
                      record::required("version", &Info::version), record::optional("game_exe", &Info::game_exe),
                      record::optional("tested_builds", &Info::tested_builds), record::required("units", &Info::units),
                      record::optional("contributors", &Info::contributors));
};
template <>
struct record::Record<Rule> {
  static constexpr std::string_view name = "EntityRule";
  // `kind` is the second position, so the array form ["c"] fills only `class` and is refused with
  // length 1.
  static constexpr auto fields =
      std::make_tuple(record::optional("class", &Rule::cls), record::required("kind", &Rule::kind),
                      record::optional("team", &Rule::team));
};
template <>
struct record::Record<Block> {
  static constexpr std::string_view name = "BlockManifest";
  static constexpr auto fields =
      std::make_tuple(record::required("id", &Block::id), record::optional("entity", &Block::entity));
};
template <>
struct record::Record<Manifest> {
  static constexpr std::string_view name = "RouterManifest";
  static constexpr auto fields =
      std::make_tuple(record::required("router", &Manifest::router), record::optional("block", &Manifest::block));
};
template <>
struct record::Record<Signature> {
  static constexpr std::string_view name = "PackageSignature";
  static constexpr auto fields =
      std::make_tuple(record::required("key", &Signature::key), record::required("name", &Signature::name));
};
template <>
struct record::Record<SignatureFile> {
  static constexpr std::string_view name = "SignatureToml";
  static constexpr auto fields = std::make_tuple(record::required("signature", &SignatureFile::signature));
  // Applies to the top level of this record alone: the nested Signature does not set it, so an
  // unlisted key under [signature] is still an error.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};
template <>
struct record::Record<Screen> {
  static constexpr std::string_view name = "Screen";
  static constexpr auto fields =
      std::make_tuple(record::required("at", &Screen::at), record::optional("width", &Screen::width));
};

namespace {

// Holds just the required keys. The units are an inline table so that the text ends inside
// [router]: a line appended to it, such as game_exe, still belongs to the router, while an
// appended [[block]] opens a new table.
constexpr std::string_view GOOD_ROUTER =
    "[router]\nid = \"g\"\nname = \"G\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\", handedness = "
    "\"left\" }\n";

// Gives "ok" on success, so a text that is read against expectation shows up as a plain difference
// and error() is not asked of a good result.
template <class T>
std::string rendered(std::string_view text) {
  auto r = record::from_toml<T>(text);
  if (r) return "ok";
  return r.error().render();
}

// The gutter is as wide as the line number. The caret run follows the length of the faulty span in
// bytes: the quoted key in the last case has five characters, but its two accented letters take
// two bytes each, which gives seven carets.
TEST(RecordToml, RendersWithLineGutterAndCarets) {
  EXPECT_EQ(rendered<Manifest>(""),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | \n"
            "  | ^\n"
            "missing field `router`\n");
  // An unlisted key foo at the start of line 3.
  EXPECT_EQ(rendered<Manifest>("# a router\n\nfoo = 1\n" + std::string(GOOD_ROUTER)),
            "TOML parse error at line 3, column 1\n"
            "  |\n"
            "3 | foo = 1\n"
            "  | ^^^\n"
            "unknown field `foo`, expected `router` or `block`\n");
  EXPECT_EQ(rendered<Manifest>("[router]\n\n\n\n\n\n\n\n\nid = 5\n"),
            "TOML parse error at line 10, column 6\n"
            "   |\n"
            "10 | id = 5\n"
            "   |      ^\n"
            "invalid type: integer `5`, expected a string\n");
  // Columns count characters; a carriage return stays in the line.
  EXPECT_EQ(rendered<Manifest>("[router]\r\n\"\xc3\xa9t\xc3\xa9\" = 1\r\n"),
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | \"\xc3\xa9t\xc3\xa9\" = 1\r\n"
            "  | ^^^^^^^\n"
            "unknown field `\xc3\xa9t\xc3\xa9`, expected one of `id`, `name`, `version`, `game_exe`, `tested_builds`, "
            "`units`, `contributors`\n");
}

TEST(RecordToml, RendersWithoutPlaceAsMessageAndKeyPath) {
  // With no place to point at, the key path takes over: its parts run from the outermost inwards
  // and are joined with dots.
  EXPECT_EQ(record::render_toml("missing field `kind`", std::nullopt, {"block", "bind", "entity"}, nullptr),
            "missing field `kind`\nin `block.bind.entity`\n");
  // An empty path drops the "in" line altogether.
  EXPECT_EQ(record::render_toml("missing field `router`", std::nullopt, {}, nullptr), "missing field `router`\n");
  // A place at the end of the text is shown after its last character.
  const std::string text = "a = 1\nbb";
  EXPECT_EQ(record::render_toml("m", korvex_records::text::Span{8, 8}, {}, &text),
            "TOML parse error at line 2, column 3\n  |\n2 | bb\n  |   ^\nm\n");
}

// Texts whose lines must never be shown (a key file's secret) are rendered
// with their place and message alone.
TEST(RecordToml, RendersWithoutTheLineWhenAsked) {
  auto wrong = record::from_toml<Manifest>("[router]\n\n\n\n\n\n\n\n\nid = 5\n");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().render_without_line(),
            "TOML parse error at line 10, column 6\ninvalid type: integer `5`, expected a string\n");
  // The string is never closed, so this fails in the TOML syntax before any field is looked at.
  auto broken = record::from_toml<Manifest>("secret = \"0123456789abcdef");
  ASSERT_FALSE(broken);
  // The column is left open and only the start of the text is fixed. What counts is that the
  // secret appears nowhere, neither as a quoted line nor inside the message.
  const std::string text = broken.error().render_without_line();
  EXPECT_TRUE(text.starts_with("TOML parse error at line 1, column ")) << text;
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
  // An error without a place gives its message alone, with no position before it.
  EXPECT_EQ(record::Error("missing field `x`").render_without_line(), "missing field `x`\n");
  EXPECT_EQ(record::describe_kind(record::Kind::integer), "integer");
}

// Texts shown as a single line (an operation's one-line failure) give the
// place and the message on one line, or the message and the key path.
TEST(RecordToml, RendersOnOneLineWhenAsked) {
  auto wrong = record::from_toml<Manifest>("[router]\n\n\n\n\n\n\n\n\nid = 5\n");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().render_on_one_line(),
            "TOML parse error at line 10, column 6: invalid type: integer `5`, expected a string");
  // The line break in this message must come out as a space, or the result would no longer be one
  // line.
  record::Error keyed("missing field `x`\nsecond line");
  // Each call puts its key in front of the path so far, as happens when an error passes from an
  // inner table to the one around it: first `b`, then `a`, gives `a.b`.
  keyed.under("b").under("a");
  EXPECT_EQ(keyed.render_on_one_line(), "missing field `x` second line in `a.b`");
  EXPECT_EQ(record::Error("missing field `x`").render_on_one_line(), "missing field `x`");
}

// The first failing key decides the message, so sorting makes the outcome independent of the order
// of writing. With `id = 5` as the other fault, an unknown `zzz` loses to it because `id` sorts
// first, while an unknown `aaa` wins.
TEST(RecordToml, KeysAreVisitedInByteOrder) {
  // Some messages need tracing. A date is presented as a map with one private key, so a struct
  // meets an unknown field and a string meets a map. The integer ending in 728 is 2^127, one past
  // the signed 128-bit range, and is shown as u128; the 40-digit one passes 2^128 and overflows.
  // The array of three says length 5 because game_exe and tested_builds, at positions 3 and 4, are
  // optional, and the first required value it lacks is units at position 5.
  const std::pair<std::string, std::string> cases[] = {
      // `block` sorts before `router`: its failure wins over the router's.
      {"[router]\nid = \"g\"\n[[block]]\nid = \"g.a\"\nzz = 1\n", "unknown field `zz`, expected `id` or `entity`"},
      {"[router]\nzzz = 1\nid = 5\n", "invalid type: integer `5`, expected a string"},
      {"[router]\naaa = 1\nid = 5\n",
       "unknown field `aaa`, expected one of `id`, `name`, `version`, `game_exe`, `tested_builds`, `units`, "
       "`contributors`"},
      {"[router]\nunits = { length = \"m\", up_axis = \"y\", handedness = \"l\" }\n", "missing field `id`"},
      {"[router]\nid = \"g\"\nunits = { length = \"m\", up_axis = \"y\", handedness = \"l\" }\n",
       "missing field `name`"},
      {"[router]\nid = \"g\"\nversion = \"1\"\n", "missing field `name`"},
      {"[router]\nid = \"g\"\nname = \"G\"\nversion = \"1\"\n", "missing field `units`"},
      {"[router]\nID = \"g\"\n",
       "unknown field `ID`, expected one of `id`, `name`, `version`, `game_exe`, `tested_builds`, `units`, "
       "`contributors`"},
      {"blocks = 1\n", "unknown field `blocks`, expected `router` or `block`"},
      {"router = \"x\"\n", "invalid type: string \"x\", expected struct RouterInfo"},
      {"router = 2024-05-01\n",
       "unknown field `$__toml_private_datetime`, expected one of `id`, `name`, `version`, `game_exe`, "
       "`tested_builds`, "
       "`units`, `contributors`"},
      {"[router]\nname = 2024-05-01\n", "invalid type: map, expected a string"},
      {"[router]\nname = 1234567890123456789012345678901234567890\n", "integer number overflowed"},
      {"[router]\nname = 1e400\n", "floating-point number overflowed"},
      {"[router]\nname = 170141183460469231731687303715884105728\n",
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected a string"},
      {"[router]\ntested_builds = \"sha256:x\"\n", "invalid type: string \"sha256:x\", expected a sequence"},
      {"[router]\ncontributors = [\"a\", 3]\n", "invalid type: integer `3`, expected a string"},
      {"router = [\"g\", \"G\", \"1\"]\n", "invalid length 5, expected struct RouterInfo with 7 elements"},
      {"router = []\n", "invalid length 0, expected struct RouterInfo with 7 elements"},
      {"[router]\nid = \"g\"\nid = \"h\"\n", "duplicate key"},
  };
  for (const auto& [text, message] : cases) {
    auto r = record::from_toml<Manifest>(text);
    ASSERT_FALSE(r) << text;
    // Only the beginning is compared, so an entry such as "duplicate key" may leave out what
    // follows it.
    EXPECT_EQ(r.error().message.substr(0, message.size()), message) << text;
  }
}

TEST(RecordToml, EdgeCasesOfTheReadingRules) {
  // Upper-case letters sort before lower-case ones: Alpha is met first.
  auto order = record::from_toml<Manifest>("[router]\nzeta = 1\nAlpha = 2\n");
  ASSERT_FALSE(order);
  // The 23 characters end after the comma and space, which leaves the list of expected keys out of
  // the comparison.
  EXPECT_EQ(order.error().message.substr(0, 23), "unknown field `Alpha`, ");
  // A wrong type is reported before a missing key: values come first.
  auto typed = record::from_toml<Manifest>("[router]\nname = 5\n");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message, "invalid type: integer `5`, expected a string");
  // An unknown key given twice in JSON is passed over by a record that skips unknown keys.
  auto twice = record::from_json<SignatureFile>(R"({"x":1,"signature":{"key":"k","name":"n"},"x":[2]})");
  EXPECT_TRUE(twice) << twice.error().render();
  // Texts keep their spaces and case.
  auto spaced = record::from_toml<Manifest>(std::string(GOOD_ROUTER) + "game_exe = \"  Game.EXE \"\n");
  ASSERT_TRUE(spaced) << spaced.error().render();
  EXPECT_EQ(spaced->router.game_exe, "  Game.EXE ");
}

// Checks the two ways an error tells where it arose. The path has no array positions: a fault in
// the second block still gives just `block`, so it is the place that leads to the right element.
TEST(RecordToml, PlacesAndKeyPaths) {
  struct Case {
    std::string text;
    std::string place;  // the text the error points at
    // A wrong value has its own key at the end of the path, but an unknown key does not: `idd` is
    // reported under `block` alone.
    std::vector<std::string> path;
  };
  const std::string ok = std::string(GOOD_ROUTER);
  const Case cases[] = {
      {"[router]\nid = \"g\"\n", "[router]", {"router"}},  // a missing key: the table's header
      {"router = { id = \"g\" }\n", "{ id = \"g\" }", {"router"}},
      {"[router]\nunits = { length = 1 }\n", "1", {"router", "units", "length"}},
      {"[router]\nunits.length = 1\n", "1", {"router", "units", "length"}},
      {ok + "[[block]]\nid = \"a\"\n[[block]]\nidd = \"b\"\n", "idd", {"block"}},
      {ok + "[[block]]\nid = \"a\"\n[[block]]\n", "[[block]]", {"block"}},
      {ok + "[[block]]\nid = \"a\"\n[[block.entity]]\nteam = -1\n", "-1", {"block", "entity", "team"}},
      {ok + "[[block]]\nid = \"a\"\nentity = [{ kind = \"z\", team = 4294967296 }]\n",
       "4294967296",
       {"block", "entity", "team"}},
      {ok + "[[block]]\nid = \"a\"\nentity = [[\"c\"]]\n", "[\"c\"]", {"block", "entity"}},
      {ok + "[[block]]\nid = \"a\"\nentity = [1]\n", "1", {"block", "entity"}},
  };
  for (const Case& c : cases) {
    auto r = record::from_toml<Manifest>(c.text);
    ASSERT_FALSE(r) << c.text;
    ASSERT_TRUE(r.error().place) << c.text;
    // The span is half open and counts bytes from the start of the text, so end minus begin is its
    // length.
    const auto span = *r.error().place;
    EXPECT_EQ(c.text.substr(span.begin, span.end - span.begin), c.place) << c.text << r.error().render();
    EXPECT_EQ(r.error().key_path, c.path) << c.text;
  }
  auto team = record::from_toml<Manifest>(ok + "[[block]]\nid = \"a\"\n[[block.entity]]\nteam = -1\n");
  ASSERT_FALSE(team);
  // The kind is right and only the range is wrong, so this says "invalid value" where a text in
  // the same spot would be an invalid type.
  EXPECT_EQ(team.error().message, "invalid value: integer `-1`, expected u32");
  auto short_rule = record::from_toml<Manifest>(ok + "[[block]]\nid = \"a\"\nentity = [[\"c\"]]\n");
  ASSERT_FALSE(short_rule);
  // One value was given and `kind`, the second position, is required, so reading stops at length
  // 1.
  EXPECT_EQ(short_rule.error().message, "invalid length 1, expected struct EntityRule with 3 elements");
}

// Covers a header, an inline table, dotted keys, a nested header and the array form, each expected
// to fill the same record.
TEST(RecordToml, ReadsEveryFormOfATableAlike) {
  const std::string texts[] = {
      std::string(GOOD_ROUTER),
      "router = { id = \"g\", name = \"G\", version = \"1\", units = { length = \"m\", up_axis = \"y\", handedness = "
      "\"left\" } }\n",
      "router.id = \"g\"\nrouter.name = \"G\"\nrouter.version = \"1\"\nrouter.units.length = \"m\"\n"
      "router.units.up_axis = \"y\"\nrouter.units.handedness = \"left\"\n",
      "[router]\nid = \"g\"\nname = \"G\"\nversion = \"1\"\n[router.units]\nlength = \"m\"\nup_axis = "
      "\"y\"\nhandedness = "
      "\"left\"\n",
      "router = [\"g\", \"G\", \"1\", \"\", [], [\"m\", \"y\", \"left\"]]\n",
  };
  Manifest expected;
  // The order follows the members of Info: tested_builds and contributors stay empty, and
  // health_max is absent.
  expected.router = {"g", "G", "1", std::nullopt, {}, {"m", "y", "left", std::nullopt}, {}};
  for (const std::string& text : texts) {
    auto r = record::from_toml<Manifest>(text);
    ASSERT_TRUE(r) << text << r.error().render();
    Manifest want = expected;
    // TOML has no null, so the array form cannot leave out game_exe and still reach units; it
    // passes "" and that is kept as a present, empty text. The expected record is copied on each
    // turn so that this change does not reach the other forms.
    if (text.starts_with("router = [")) want.router.game_exe = "";
    EXPECT_EQ(*r, want) << text;
  }
}

TEST(RecordToml, ContentRecordsWalkInDocumentOrderAndSkipUnknownKeys) {
  // Without this option keys are taken in byte order, as the `sorted` read below shows with the
  // same text.
  const record::ReadOptions document{record::KeyOrder::document};
  // The unlisted `other` holds nested arrays and comes first, so skipping has to pass over a whole
  // value and go on to the next key.
  auto good =
      record::from_toml<SignatureFile>("other = { deep = [[1]] }\n[signature]\nkey = \"k\"\nname = \"n\"\n", document);
  ASSERT_TRUE(good) << good.error().render();
  EXPECT_EQ(good->signature.key, "k");
  // In document order the first failing key is the first written.
  auto bad = record::from_toml<SignatureFile>("[signature]\nzz = 1\npublic = 2\n", document);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown field `zz`, expected `key` or `name`");
  // `public` sorts before `zz`, so the default order names the other key.
  auto sorted = record::from_toml<SignatureFile>("[signature]\nzz = 1\npublic = 2\n");
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error().message, "unknown field `public`, expected `key` or `name`");
  // A missing key has no text of its own, so the error points at the header of the table that
  // lacks it.
  auto missing = record::from_toml<SignatureFile>("[signature]\nname = \"n\"\n", document);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().render(),
            "TOML parse error at line 1, column 1\n  |\n1 | [signature]\n  | ^^^^^^^^^^^\nmissing field `key`\n");
  auto number = record::from_toml<SignatureFile>("signature = 5\n", document);
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "invalid type: integer `5`, expected struct PackageSignature");
  EXPECT_EQ(number.error().key_path, std::vector<std::string>{"signature"});
}

TEST(RecordToml, FloatsOfBothWidths) {
  // Integers are accepted for floats, and the fourth number is dropped: a longer array fills the
  // three places, while a shorter one is refused below.
  auto s = record::from_toml<Screen>("at = [1, -2, 3.5, 9]\nwidth = 3\n");
  ASSERT_TRUE(s) << s.error().render();
  EXPECT_EQ(s->at, (std::array<float, 3>{1, -2, 3.5f}));
  EXPECT_EQ(s->width, 3.0f);
  auto big = record::from_toml<Screen>("at = [1e300, 0, 0]\n");
  ASSERT_TRUE(big);
  // 1e300 fits a double but not a float, so it turns into infinity without an error. Compare 1e400
  // above, which is beyond double and fails as an overflow.
  EXPECT_TRUE(std::isinf(big->at[0]));
  auto short_at = record::from_toml<Screen>("at = [1, 2]\n");
  ASSERT_FALSE(short_at);
  EXPECT_EQ(short_at.error().message, "invalid length 2, expected an array of length 3");
  auto text_at = record::from_toml<Screen>("at = \"x\"\n");
  ASSERT_FALSE(text_at);
  EXPECT_EQ(text_at.error().message, "invalid type: string \"x\", expected an array of length 3");
}

// Writes a record and reads it back, so the writer and the reader must agree on each value used
// here.
TEST(RecordToml, WrittenRecordsReadBack) {
  Manifest m;
  // The quotes and the line break in the name have to be escaped on writing, and every optional
  // field is set.
  m.router = {"g", "G \"x\"\n", "1", "game.exe", {"sha256:00"}, {"m", "y", "left", 100.5}, {"a", "b"}};
  // The second rule has no class, which must come back as nullopt and not as "", beside an empty
  // kind that must stay a text. The second block has no rules and must read back with an empty
  // list.
  m.block = {Block{"g.a", {Rule{"BP_Z", "zombie", 7}, Rule{std::nullopt, "", 0}}}, Block{"g.b", {}}};
  auto text = record::to_toml(m);
  ASSERT_TRUE(text);
  auto back = record::from_toml<Manifest>(*text);
  ASSERT_TRUE(back) << *text << back.error().render();
  EXPECT_EQ(*back, m);
}

}  // namespace
