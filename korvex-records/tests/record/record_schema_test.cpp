// The schema generator over small declared records: the kinds of field, the
// nullable rule, required keys, documentation and defaults, names that clash,
// and the layout of the text (member order, escapes, numbers, empty values).
#include <gtest/gtest.h>

#include "korvex/records/json/reader.hpp"
#include "korvex/records/record/schema.hpp"

namespace record = korvex_records::record;
namespace json = korvex_records::json;

namespace {

// Only `slow` is documented in Words<Mode>, so that the schema has to show documented and
// undocumented words side by side.
enum class Mode { fast, slow, odd };

struct Inner {
  std::string tag;
  bool operator==(const Inner&) const = default;
};

struct Choice {
  std::variant<bool, std::string> value;
};

namespace other {
// A different type with the same short name as the Inner above. Both records call themselves
// "Inner", which forces the generator to tell them apart.
struct Inner {
  std::uint32_t n = 0;
};
}  // namespace other

// Holds a field for each kind of schema that the cases check. The member initialisers matter,
// because they are the defaults the schema shows: `count` = 7 becomes "default":7. `clash` is the
// exception, as its default comes from a function in Record<Outer>.
struct Outer {
  std::string text;
  bool flag = true;
  std::uint32_t count = 7;
  std::uint64_t big = 0;
  // The schema shows this as 2.4000000953674316, the float's exact value widened to double and
  // written in the shortest digits that identify it.
  float width = 2.4f;
  double ratio = 0;
  std::array<float, 3> at{};
  std::optional<std::array<double, 4>> anchor;
  std::vector<std::string> names;
  std::map<std::string, Choice> choices;
  std::optional<Inner> inner;
  std::vector<Inner> inners;
  Mode mode = Mode::slow;
  std::optional<Mode> maybe_mode;
  std::optional<std::string> label;
  other::Inner clash;
};

}  // namespace

template <>
struct record::Words<Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array words = {std::pair{std::string_view("fast"), Mode::fast},
                                       std::pair{std::string_view("slow"), Mode::slow},
                                       std::pair{std::string_view("odd"), Mode::odd}};
  // Runs parallel to `words`, one entry for each position. A documented word gets a schema entry
  // of its own with "const"; those without text share a single "enum".
  static constexpr std::array<std::string_view, 3> docs = {"", "Takes its time.", ""};
};

template <>
struct record::Untagged<Choice> {
  static constexpr std::string_view name = "Choice";
  static constexpr std::string_view doc = "A choice.";
  using Alternatives = std::tuple<bool, std::string>;
  // One overload for each alternative does the same work as a template would; the framework only
  // needs a call with each type in Alternatives to compile.
  static Choice from(bool v) { return {v}; }
  static Choice from(std::string v) { return {std::move(v)}; }
  static std::variant<bool, std::string> to(const Choice& c) { return c.value; }
};

template <>
struct record::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(required("tag", &Inner::tag));
};

template <>
struct record::Record<other::Inner> {
  // The repeated name is deliberate. Outer's fields reach the other Inner first, so that one keeps
  // "Inner" and this one is defined as "Inner2".
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(optional("n", &other::Inner::n).shows_default());
};

template <>
struct record::Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr std::string_view doc = "The \"outer\" one\nover two lines.";
  // The helpers decide what the schema says: `required` puts the key in "required", while
  // `optional` and `defaulted` do not. A default appears only with shows_default, which is why
  // `big` has none although its member is initialised. The order here also sets the order of the
  // "required" list and the order in which definitions are first met.
  static constexpr auto fields = std::make_tuple(
      required("text", &Outer::text).doc("Some text."), optional("flag", &Outer::flag).shows_default(),
      optional("count", &Outer::count).shows_default(), optional("big", &Outer::big),
      optional("width", &Outer::width).shows_default(), optional("ratio", &Outer::ratio).shows_default(),
      required("at", &Outer::at), optional("anchor", &Outer::anchor).shows_default(),
      optional("names", &Outer::names).shows_default(), optional("choices", &Outer::choices),
      optional("inner", &Outer::inner).doc("The inner one.").shows_default(), optional("inners", &Outer::inners),
      required("mode", &Outer::mode).doc("How."), optional("maybe_mode", &Outer::maybe_mode),
      optional("label", &Outer::label).shows_default(),
      defaulted("clash", &Outer::clash, [] { return other::Inner{3}; }).shows_default());
};

namespace {

// A mistyped literal is reported as a failure and replaced by an empty value, so the remaining
// cases of a table still run and nothing is read from a failed parse.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

std::string compact(const json::Value& v) { return json::to_string(v); }

// Each field is checked separately, so a failure names its key. An optional field admits null in
// one of two ways: a plain type becomes a list such as ["string","null"], while a reference is
// wrapped in "anyOf", as for `inner` and `maybe_mode`.
TEST(Schema, FieldKindsAsTheirSchemas) {
  record::SchemaGenerator generator;
  const json::Value document = generator.root<Outer>();
  const json::Value* properties = document.find("properties");
  ASSERT_TRUE(properties);
  struct Case {
    const char* key;
    const char* schema;
  };
  const Case cases[] = {
      {"text", R"({"type":"string","description":"Some text."})"},
      {"flag", R"({"type":"boolean","default":true})"},
      {"count", R"({"type":"integer","format":"uint32","minimum":0,"default":7})"},
      {"big", R"({"type":"integer","format":"uint64","minimum":0})"},
      {"width", R"({"type":"number","format":"float","default":2.4000000953674316})"},
      {"ratio", R"({"type":"number","format":"double","default":0.0})"},
      {"at", R"({"type":"array","items":{"type":"number","format":"float"},"maxItems":3,"minItems":3})"},
      {"anchor",
       R"({"type":["array","null"],"items":{"type":"number","format":"double"},"maxItems":4,"minItems":4,"default":null})"},
      {"names", R"({"type":"array","items":{"type":"string"},"default":[]})"},
      {"choices", R"({"type":"object","additionalProperties":{"$ref":"#/$defs/Choice"}})"},
      {"inner",
       R"({"anyOf":[{"$ref":"#/$defs/Inner"},{"type":"null"}],"description":"The inner one.","default":null})"},
      {"inners", R"({"type":"array","items":{"$ref":"#/$defs/Inner"}})"},
      {"mode", R"({"$ref":"#/$defs/Mode","description":"How."})"},
      {"maybe_mode", R"({"anyOf":[{"$ref":"#/$defs/Mode"},{"type":"null"}]})"},
      {"label", R"({"type":["string","null"],"default":null})"},
      {"clash", R"({"$ref":"#/$defs/Inner2","default":{"n":3}})"},
  };
  for (const Case& c : cases) {
    const json::Value* field = properties->find(c.key);
    ASSERT_TRUE(field) << c.key;
    // Both sides are compared as parsed values, so the spacing of the literals does not matter;
    // the text form serves only for the message.
    EXPECT_EQ(*field, parsed(c.schema)) << c.key << ": " << compact(*field);
  }
  // `mode` is listed although its member has an initialiser, since the helper decides and not the
  // member. `clash` is missing because it was declared with `defaulted`.
  EXPECT_EQ(compact(*document.find("required")), R"(["text","at","mode"])");
}

// Inner is used by both `inner` and `inners` but is defined once, and each use refers to it by
// name.
TEST(Schema, NamedKindsAreDefinedOnceWithTheirBodies) {
  record::SchemaGenerator generator;
  const json::Value document = generator.root<Outer>();
  const json::Value* defs = document.find("$defs");
  ASSERT_TRUE(defs);
  std::vector<std::string> names;
  for (const json::Member& m : defs->members) names.push_back(m.key);
  // This is the order in which the fields first reach each kind: choices, inner, mode, then clash.
  // It is not alphabetical, or Inner2 would come before Mode.
  EXPECT_EQ(names, (std::vector<std::string>{"Choice", "Inner", "Mode", "Inner2"}));
  EXPECT_EQ(*defs->find("Mode"), parsed(R"({"oneOf":[{"type":"string","enum":["fast","odd"]},)"
                                        R"({"type":"string","description":"Takes its time.","const":"slow"}]})"));
  EXPECT_EQ(*defs->find("Choice"),
            parsed(R"({"anyOf":[{"type":"boolean"},{"type":"string"}],"description":"A choice."})"));
  EXPECT_EQ(
      *defs->find("Inner"),
      parsed(
          R"({"type":"object","additionalProperties":false,"properties":{"tag":{"type":"string"}},"required":["tag"]})"));
  // Every field has a default: no "required".
  EXPECT_EQ(defs->find("Inner2")->find("required"), nullptr);
  // The title belongs to the root alone; a definition is already named by its key under "$defs".
  EXPECT_EQ(defs->find("Inner")->find("title"), nullptr);
  EXPECT_EQ(document.find("title")->text, "Outer");
  EXPECT_EQ(document.find("$schema")->text, "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(document.find("$id"), nullptr);
}

// Makes a schema accept null with the smallest change. `true` already accepts everything and stays
// as it is, and so does a schema that already lists null. A "const" has to become an "enum" of the
// value and null, because widening the type alone would still refuse null.
TEST(Schema, NullableRule) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"true", "true"},
      {R"({"type":"string"})", R"({"type":["string","null"]})"},
      {R"({"type":["string","null"]})", R"({"type":["string","null"]})"},
      {R"({"type":["string"]})", R"({"type":["string","null"]})"},
      {R"({"$ref":"#/$defs/R"})", R"({"anyOf":[{"$ref":"#/$defs/R"},{"type":"null"}]})"},
      {R"({"oneOf":[]})", R"({"anyOf":[{"oneOf":[]},{"type":"null"}]})"},
      {R"({"if":{}})", R"({"anyOf":[{"if":{}},{"type":"null"}]})"},
      {R"({"type":"string","const":"a"})", R"({"type":["string","null"],"enum":["a",null]})"},
      {R"({"type":"string","enum":["a"]})", R"({"type":["string","null"],"enum":["a",null]})"},
      {R"({"enum":["a",null]})", R"({"enum":["a",null]})"},
  };
  for (const Case& c : cases) {
    // Compared as text and not as values, so the order of members in the result counts as well.
    EXPECT_EQ(compact(record::schema::nullable(parsed(c.in))), compact(parsed(c.out))) << c.in;
  }
}

// In a schema "type" comes before "$ref", although "$" sorts lower, because it is one of the
// leaders. Inside "default" no such rule applies, and "type" comes last there in plain byte order.
// Arrays keep their order, so "required" stays ["b","a"].
TEST(Schema, TextLayout) {
  struct Case {
    const char* in;
    const char* text;
  };
  const Case cases[] = {
      // A schema's members: the fixed leaders, the rest in byte order, "$defs" last.
      {R"({"required":["b","a"],"$defs":{"b":{},"B":{"type":"x","description":"d"}},"items":true,"type":"object",)"
       R"("$ref":"r","title":"T","$schema":"s","additionalProperties":false,"anyOf":[{"type":"a","$ref":"q"}]})",
       "{\n  \"$schema\": \"s\",\n  \"title\": \"T\",\n  \"type\": \"object\",\n  \"$ref\": \"r\",\n"
       "  \"additionalProperties\": false,\n  \"anyOf\": [\n    {\n      \"type\": \"a\",\n      \"$ref\": \"q\"\n"
       "    }\n  ],\n  \"items\": true,\n  \"required\": [\n    \"b\",\n    \"a\"\n  ],\n  \"$defs\": {\n"
       "    \"B\": {\n      \"description\": \"d\",\n      \"type\": \"x\"\n    },\n    \"b\": {}\n  }\n}\n"},
      // Properties in byte order (a prefix first, "_" before lower case); defaults are plain data.
      {R"({"properties":{"ab":{},"a_":{},"a":{},"Z":{}},"default":{"type":1,"a":[],"$x":{"z":0.5,"b":2.0}}})",
       "{\n  \"properties\": {\n    \"Z\": {},\n    \"a\": {},\n    \"a_\": {},\n    \"ab\": {}\n  },\n"
       "  \"default\": {\n    \"$x\": {\n      \"b\": 2.0,\n      \"z\": 0.5\n    },\n    \"a\": [],\n    \"type\": 1\n"
       "  }\n}\n"},
      {"{}", "{}\n"},
  };
  // Compares every byte, including the indent of two spaces, the closing line break, and empty
  // objects and arrays kept on one line.
  for (const Case& c : cases) EXPECT_EQ(record::schema_text(parsed(c.in)), c.text) << c.in;
}

TEST(Schema, StringsAndNumbers) {
  json::Value v = record::schema::object();
  record::schema::set(v, "description", record::schema::text("a \"q\" \\ /\n\t\b\f\r\x01\x1f\x7f é"));
  record::schema::set(v, "default", json::Value::make_float(2.4f));
  // JSON has no number for infinity, so it is written as null.
  record::schema::set(v, "x-a", json::Value::make_float(std::numeric_limits<double>::infinity()));
  // A whole float keeps its .0, which sets it apart in the text from the integer -12 below.
  record::schema::set(v, "x-b", json::Value::make_float(-3.0));
  record::schema::set(v, "x-c", json::Value::make_integer(-12));
  EXPECT_EQ(record::schema_text(v),
            "{\n  \"description\": \"a \\\"q\\\" \\\\ /\\n\\t\\b\\f\\r\\u0001\\u001f\x7f é\",\n"
            "  \"default\": 2.4000000953674316,\n  \"x-a\": null,\n  \"x-b\": -3.0,\n  \"x-c\": -12\n}\n");
}

}  // namespace
