// The three schema documents: equal to the committed docs/schemas, written
// byte for byte the same by `schema --write`, in the shape the readers have
// (required keys, defaults, descriptions, member order), and agreeing with
// the readers over the fixture files the independent validator checks too.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "korvex/cli/schemas.hpp"
#include "korvex/content/content/package_toml.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/scenario/scenario.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;
namespace json = korvex_records::json;
namespace files = korvex_platform::files;

namespace {

const fs::path FIXTURES = fs::path(KORVEX_CLI_FIXTURES) / "schema";

// Parses the generated schema with this file name. It returns a value, so it can't use ASSERT; a
// parse failure or an unknown name is recorded as a test failure and an empty value goes back,
// which the callers' own lookups then report.
json::Value document(std::string_view file_name) {
  for (const korvex_cli::Schema& schema : korvex_cli::write_schemas()) {
    if (schema.file_name != file_name) continue;
    auto value = json::parse(schema.json);
    EXPECT_TRUE(value);
    return value ? *value : json::Value{};
  }
  ADD_FAILURE() << file_name;
  return {};
}

// A null pointer, meaning the member is absent, becomes "(none)", while a JSON null prints as
// `null`. The tables below depend on telling the two apart.
std::string compact(const json::Value* v) { return v ? json::to_string(*v) : "(none)"; }

// Follows the keys down from the root and gives null at the first one missing; an empty path gives
// the root itself. The result points into `root`, so the document must outlive it, which is why
// the tests keep each document in a local.
const json::Value* at(const json::Value& root, std::initializer_list<std::string_view> path) {
  const json::Value* v = &root;
  for (std::string_view key : path) {
    v = v->find(key);
    if (!v) return nullptr;
  }
  return v;
}

TEST(Schemas, EqualTheCommittedFiles) {
  const auto schemas = korvex_cli::write_schemas();
  // Stops the test on a wrong count, as the indexing below would otherwise read past the end.
  ASSERT_EQ(schemas.size(), 3u);
  EXPECT_EQ(schemas[0].file_name, "router.schema.json");
  EXPECT_EQ(schemas[1].file_name, "scenario.schema.json");
  EXPECT_EQ(schemas[2].file_name, "package.schema.json");
  for (const korvex_cli::Schema& schema : schemas) {
    auto committed = files::read_whole(fs::path(KORVEX_SCHEMAS_DIR) / schema.file_name);
    ASSERT_TRUE(committed) << committed.error();
    // Compared as raw text, not as parsed JSON, so a change in spacing or member order also counts
    // as stale.
    EXPECT_EQ(*committed, schema.json) << schema.file_name << " is stale: run `korvex-cli schema --write`";
    EXPECT_TRUE(schema.json.starts_with("{\n"));
    EXPECT_TRUE(schema.json.ends_with("\n}\n"));
    // Only bare line feeds are allowed, so the bytes are the same on each platform.
    EXPECT_EQ(schema.json.find('\r'), std::string::npos);
    EXPECT_EQ(schema.json.find("Array_of_"), std::string::npos);
    EXPECT_EQ(schema.json.find("Nullable_"), std::string::npos);
    // The root alone carries a title (a property may be named "title": its value is an object).
    EXPECT_EQ(schema.json.find("\"title\": \""), schema.json.rfind("\"title\": \""));
  }
}

TEST(Schemas, CommandPrintsAndWritesThem) {
  const fs::path folder = korvex_testing::scratch_folder("cli-schemas");
  const fs::path before = fs::current_path();
  // The command writes to docs/schemas relative to the current folder, so the test moves into a
  // scratch folder first; otherwise it would write wherever the test was started.
  fs::current_path(folder);
  std::string printed, wrote;
  // The first run prints, the other two write. `foo` and `bar` show that extra words around
  // --write are ignored. Only the first list spells out its type, because the element type is
  // deduced from it and the rest convert to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"schema"}, {"schema", "foo", "--write", "bar"}, {"schema", "--write"}}) {
    // Fresh streams for each run keep the outputs apart. Both writing runs store into `wrote`, so
    // the text compared at the end is from the last one, which wrote over files that already
    // existed.
    std::ostringstream out, err;
    EXPECT_EQ(korvex_cli::cli_main(args, out, err), 0) << err.str();
    (args.size() == 1 ? printed : wrote) = out.str();
  }
  std::string expected_print, expected_wrote;
  for (const korvex_cli::Schema& schema : korvex_cli::write_schemas()) {
    // The schema already ends in a line break, so the added one leaves a blank line after each
    // document.
    expected_print += schema.file_name + ":\n" + schema.json + "\n";
    // A relative path, the same one the command prints. It resolves against the scratch folder, so
    // the files must be read before the old current folder is put back.
    const fs::path path = fs::path("docs/schemas") / schema.file_name;
    expected_wrote += "wrote " + files::path_text(path) + "\n";
    auto written = files::read_whole(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, schema.json);
  }
  fs::current_path(before);
  EXPECT_EQ(printed, expected_print);
  EXPECT_EQ(wrote, expected_wrote);
}

TEST(Schemas, RequiredKeysInFieldOrder) {
  const json::Value router = document("router.schema.json");
  const json::Value scenario = document("scenario.schema.json");
  const json::Value package = document("package.schema.json");
  struct Case {
    const json::Value* doc;
    std::string_view def;  // empty: the root
    // Compared as text, so the order of the names inside the array counts too.
    const char* required;  // compact JSON, "(none)" when absent
  };
  // A type whose keys can all be left out has no "required" member at all, not an empty array;
  // hence "(none)" for Link, Launch, Detect, Cost and Bind.
  const Case cases[] = {
      {&router, "", R"(["router"])"},
      {&router, "RouterInfo", R"(["id","name","version","units"])"},
      {&router, "Units", R"(["length","up_axis"])"},
      {&router, "AntiCheat", R"(["name","off_mode"])"},
      {&router, "Recipe", R"(["installed_when"])"},
      {&router, "Require", R"(["name","check","guide"])"},
      {&router, "Step", R"(["to"])"},
      {&router, "BlockManifest", R"(["id","name","kind"])"},
      {&router, "EntityRule", R"(["kind"])"},
      {&router, "Setting", R"(["id","name","kind"])"},
      {&router, "ContentList", R"(["what","file","keys"])"},
      {&router, "Link", "(none)"},
      {&router, "Launch", "(none)"},
      {&router, "Detect", "(none)"},
      {&router, "Cost", "(none)"},
      {&router, "Bind", "(none)"},
      {&scenario, "", R"(["scenario"])"},
      {&scenario, "Experience", "(none)"},
      {&scenario, "Goal", R"(["text","done_on"])"},
      {&scenario, "WireSpec", R"(["port","from","to"])"},
      {&scenario, "Screen", R"(["at"])"},
      {&package, "", R"(["package"])"},
      {&package, "PackageInfo", R"(["id","name","version"])"},
  };
  for (const Case& c : cases) {
    // An empty name picks the document itself; any other is looked up under $defs. For example
    // "Units" goes through $defs, then Units, and its "required" must print as
    // ["length","up_axis"].
    const json::Value* body = c.def.empty() ? c.doc : at(*c.doc, {"$defs", c.def});
    ASSERT_TRUE(body) << c.def;
    EXPECT_EQ(compact(body->find("required")), c.required) << c.def;
  }
}

TEST(Schemas, FieldSchemasDefaultsAndDescriptions) {
  const json::Value router = document("router.schema.json");
  const json::Value scenario = document("scenario.schema.json");
  struct Case {
    const json::Value* doc;
    std::string_view def;  // empty: the root
    std::string_view key;
    // The member of the field's schema to look at, such as "type" or "default". Don't confuse it
    // with `key`: Setting has a property that is itself called "default".
    const char* member;
    const char* value;  // compact JSON, "(none)" when absent
  };
  // Rows with "(none)" pin what must stay out of the schema. A default of `null` means the member
  // is written with that value, as for license, while launch has no default member at all.
  // Spelling matters as well: a whole number prints as 0, a fractional one as 0.0. The screen
  // width of 2.4 is held in single precision, and widening it to double gives 2.4000000953674316.
  const Case cases[] = {
      {&router, "", "block", "default", "(none)"},
      {&router, "", "block", "description", "(none)"},
      {&router, "RouterInfo", "link", "$ref", R"("#/$defs/Link")"},
      {&router, "RouterInfo", "link", "default", "(none)"},
      {&router, "RouterInfo", "launch", "anyOf", R"([{"$ref":"#/$defs/Launch"},{"type":"null"}])"},
      {&router, "RouterInfo", "launch", "default", "(none)"},
      {&router, "RouterInfo", "tested_builds", "default", "[]"},
      {&router, "RouterInfo", "license", "default", "null"},
      {&router, "Units", "handedness", "default", R"("right")"},
      {&router, "Units", "length", "enum", "(none)"},
      {&router, "Cost", "ram_gb", "default", "0.0"},
      {&router, "Cost", "gpu", "default", R"("low")"},
      {&router, "Cost", "must_stay_awake", "default", "false"},
      {&router, "EntityRule", "team", "default", "0"},
      {&router, "BlockManifest", "description", "default", R"("")"},
      {&router, "BlockManifest", "content", "default", "[]"},
      {&router, "BlockManifest", "setting", "default", "(none)"},
      {&router, "BlockManifest", "cost", "description", "(none)"},
      {&router, "Bind", "hide_game_view", "default", "null"},
      {&router, "Bind", "anchor", "type", R"(["array","null"])"},
      {&router, "Launch", "steam_app", "type", R"(["integer","null"])"},
      {&router, "Launch", "steam_app", "maximum", "(none)"},
      {&router, "Setting", "default", "anyOf", R"([{"$ref":"#/$defs/SettingValue"},{"type":"null"}])"},
      {&router, "Setting", "max", "description", "(none)"},
      {&router, "ContentList", "inside", "default", "null"},
      {&router, "ContentList", "file", "pattern", "(none)"},
      {&scenario, "", "block", "default", "[]"},
      {&scenario, "", "wire", "default", "(none)"},
      {&scenario, "", "device", "default", "(none)"},
      {&scenario, "", "experience", "anyOf", R"([{"$ref":"#/$defs/Experience"},{"type":"null"}])"},
      {&scenario, "Screen", "width", "default", "2.4000000953674316"},
      {&scenario, "Screen", "yaw", "default", "0.0"},
      {&scenario, "BlockUse", "instance", "type", R"(["string","null"])"},
      {&scenario, "BlockUse", "instance", "default", "(none)"},
      {&scenario, "BlockUse", "settings", "additionalProperties", R"({"$ref":"#/$defs/SettingValue"})"},
      {&scenario, "DeviceUse", "settings", "additionalProperties", "true"},
      {&scenario, "Experience", "start", "type", R"(["array","null"])"},
      {&scenario, "Experience", "lose_text", "description", "(none)"},
      {&scenario, "ScenarioInfo", "description", "description", "(none)"},
  };
  for (const Case& c : cases) {
    const json::Value* body = c.def.empty() ? c.doc : at(*c.doc, {"$defs", c.def});
    ASSERT_TRUE(body) << c.def;
    // Goes through "properties" first, so a field is never mixed up with a schema keyword of the
    // same name.
    const json::Value* field = at(*body, {"properties", c.key});
    ASSERT_TRUE(field) << c.def << "." << c.key;
    EXPECT_EQ(compact(field->find(c.member)), c.value) << c.def << "." << c.key << " " << c.member;
  }
}

TEST(Schemas, DefinitionsAndChoices) {
  const json::Value router = document("router.schema.json");
  const json::Value scenario = document("scenario.schema.json");
  std::string names;
  // The names are joined in document order, each followed by a space, so the expected text ends in
  // one too. A new, removed or renamed definition changes it, and so does a different order.
  for (const json::Member& m : router.find("$defs")->members) names += m.key + " ";
  EXPECT_EQ(names,
            "AntiCheat Bind BlockManifest ContentList Cost Detect EntityRule Launch Link Protocol Recipe Require "
            "RouterInfo Setting SettingKind SettingValue Step Units ");
  names.clear();
  for (const json::Member& m : scenario.find("$defs")->members) names += m.key + " ";
  EXPECT_EQ(names, "BlockUse DeviceUse Experience Goal ScenarioInfo Screen SettingValue WireSpec ");
  // Choices without a description share one "enum" entry, here number and text, while each
  // described choice gets an entry of its own with "const", so that its description has somewhere
  // to sit.
  EXPECT_EQ(compact(at(router, {"$defs", "SettingKind"})),
            R"({"oneOf":[{"type":"string","enum":["number","text"]},)"
            R"({"description":"One of a list of texts.","type":"string","const":"choice"},)"
            R"({"description":"On or off.","type":"string","const":"toggle"}]})");
  // Both documents carry their own copy of this definition, and the copies must not drift apart.
  EXPECT_EQ(compact(at(router, {"$defs", "SettingValue"})), compact(at(scenario, {"$defs", "SettingValue"})));
  EXPECT_EQ(compact(at(router, {"$defs", "SettingValue", "anyOf"})),
            R"([{"type":"boolean"},{"type":"number","format":"double"},{"type":"string"}])");
  // Index 0 is the router schema. The checks below need the raw text, because line breaks,
  // indentation and escapes are gone once it's parsed.
  const std::string text = korvex_cli::write_schemas()[0].json;
  // Documented references keep "description" first; a two-line text keeps its break.
  EXPECT_NE(
      text.find("\"units\": {\n          \"description\": \"How the game's numbers convert to Korvex's units.\",\n"
                "          \"$ref\": \"#/$defs/Units\"\n"),
      std::string::npos);
  // The doubled backslash looks for the two characters \n in the file: a line break inside a
  // description is written as a JSON escape, not as a real break.
  EXPECT_NE(text.find("Default: the launch\\nrecipe's Steam app"), std::string::npos);
  EXPECT_NE(text.find("\"description\": \"What it's called, e.g. \\\"Easy Anti-Cheat\\\".\""), std::string::npos);
  EXPECT_NE(text.find("(VISION.md §10)"), std::string::npos);
}

// The readers accept exactly the fixtures the validator accepts.
TEST(Schemas, ReadersAgreeWithTheValidatorFixtures) {
  // Counts the fixtures over all three kinds, for the floor checked at the end.
  int checked = 0;
  for (std::string_view kind : {"router", "scenario", "package"}) {
    // Each file in the folder is picked up, so a new fixture needs no change here, only a name
    // with the right prefix. A missing folder makes the iterator throw, which fails the test.
    for (const auto& entry : fs::directory_iterator(FIXTURES / kind)) {
      auto text = files::read_whole(entry.path());
      ASSERT_TRUE(text);
      // Exactly one of the three readers below runs for each file, chosen by its folder; the value
      // stays false if that reader gives an error.
      bool read = false;
      if (kind == "router") read = korvex_core::manifest::RouterManifest::from_toml(*text).has_value();
      if (kind == "scenario") read = korvex_core::scenario::Scenario::from_toml(*text).has_value();
      if (kind == "package") read = korvex_content::content::PackageToml::from_toml(*text).has_value();
      // The file name carries the expected answer: a name starting with "ok_" must be read, and
      // any other must be refused. Being too lenient therefore fails as surely as being too
      // strict.
      EXPECT_EQ(read, entry.path().filename().string().starts_with("ok_")) << entry.path();
      ++checked;
    }
  }
  // Without a floor, emptied fixture folders would pass with nothing compared.
  EXPECT_GE(checked, 10);
}

}  // namespace
