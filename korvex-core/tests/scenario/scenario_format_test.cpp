// Scenario files read into their records and written back: every record in
// all its forms, the errors with their messages, places and key paths, the
// written layout, and read(write(x)) == x with toml++ reading the same values.
#include <gtest/gtest.h>

#include <cmath>

#include "korvex/core/scenario/scenario.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/records/toml/parse.hpp"
#include "support/reading_errors.hpp"
#include "support/toml_reference.hpp"

namespace korvex_core::scenario {
namespace {

namespace toml = korvex_records::toml;
using block_settings::SettingValue;
using testing::ExpectedError;

// Wraps the text as the value of one key `v`, parses that small file and moves the value out of
// the tree, so tests can write settings in TOML's own syntax. The text must be a valid TOML value,
// because the tree is read right after the check.
toml::Value toml_value(const std::string& text) {
  auto tree = toml::parse("v = " + text);
  EXPECT_TRUE(tree) << text;
  return std::move(*tree->root().find("v"));
}

// Each text is parsed by itself, so "3" gives an integer and "07:32:00" a time. A TOML string
// needs its own quotes inside the C++ ones, as in "\"dotted\"".
DeviceSettings device_settings(std::initializer_list<std::pair<const char*, const char*>> entries) {
  DeviceSettings settings;
  for (const auto& [key, text] : entries) settings.emplace(key, toml_value(text));
  return settings;
}

// The smallest scenario that reads: `name` is the only key a file must have. Cases start from it
// and set what their text adds, so every other field stands at its default.
Scenario named(std::string name) {
  Scenario s;
  s.scenario.name = std::move(name);
  return s;
}

// ---------------------------------------------------------------- reading

struct ReadCase {
  // Printed when the case fails, as the only sign of which case it was.
  const char* what;
  const char* text;
  // Compared as a whole, so a field the text doesn't mention must come out of the reader at the
  // default it has here.
  Scenario want;
};

// Builds the cases afresh on each call. That lets round_trip_scenarios move the wanted scenarios
// out without emptying those that the reading test compares.
std::vector<ReadCase> read_cases() {
  std::vector<ReadCase> cases;
  cases.push_back({"only [scenario] with a name", "[scenario]\nname = \"Night run\"\n", named("Night run")});
  {
    // Leading and trailing spaces are part of the name: the reader must not trim. The addons are
    // deliberately not in alphabetical order, so a reader that sorted them would fail.
    Scenario s = named("  Spaced  ");
    s.scenario.description = "d";
    s.scenario.addons = {"hud", "fog"};
    cases.push_back({"texts keep their spaces; lists their order",
                     "[scenario]\nname = '  Spaced  '\ndescription = \"d\"\naddons = [\"hud\", \"fog\"]\n", s});
  }
  {
    // The wire names a block `a` that the scenario doesn't use. Reading only fills the record, and
    // whether the ends of a wire exist is settled later, by the wiring plan.
    Scenario s = named("x");
    s.wire = {{"collision", "korvex", "a"}};
    cases.push_back({"tables in any order; `from` korvex is plain text",
                     "[[wire]]\nport = \"collision\"\nfrom = \"korvex\"\nto = \"a\"\n\n[scenario]\nname = \"x\"\n", s});
  }
  cases.push_back({"dotted keys", "scenario.name = \"x\"\n", named("x")});
  cases.push_back({"inline table", "scenario = { name = \"x\" }\n", named("x")});
  cases.push_back({"positional ScenarioInfo of one", "scenario = [\"x\"]\n", named("x")});
  {
    // Array elements fill the fields in their order: `name`, `description`, `addons`. Fields past
    // the end of the array keep their defaults, so ["x", "d"] leaves `addons` empty, but the first
    // field can't be left out (see the empty positional ScenarioInfo among the errors).
    Scenario s = named("x");
    s.scenario.description = "d";
    cases.push_back({"positional ScenarioInfo of two", "scenario = [\"x\", \"d\"]\n", s});
  }
  {
    // One wanted scenario for three spellings: a [[block]] header, an array inside the array, and
    // an inline table. They must not be told apart after reading.
    Scenario s = named("x");
    s.block = {BlockUse{.use = "a.world"}};
    cases.push_back({"a block use with only `use`", "[scenario]\nname = \"x\"\n[[block]]\nuse = \"a.world\"\n", s});
    cases.push_back({"a block use by position", "block = [[\"a.world\"]]\n[scenario]\nname = \"x\"\n", s});
    cases.push_back({"an array of inline tables", "block = [{ use = \"a.world\" }]\n[scenario]\nname = \"x\"\n", s});
  }
  {
    Scenario s = named("x");
    // A width of 2.4 and a yaw of 0 are what the reader fills in when the screen has only `at`.
    // The instance is an optional text, so "" has to stay apart from a missing key, which gives no
    // value at all.
    s.block = {BlockUse{.use = "a.world", .instance = "", .screen = Screen{{0, 0, 5}, 2.4f, 0}}};
    cases.push_back(
        {"a screen with only `at`; an empty instance is present",
         "[scenario]\nname = \"x\"\n[[block]]\nuse = \"a.world\"\ninstance = \"\"\n[block.screen]\nat = [0, 0, 5]\n",
         s});
  }
  {
    Scenario s = named("x");
    // Both texts below give this screen. Whole numbers such as -2 and 90 are taken where a float
    // is wanted, and `at` reads three numbers and lets the 9 go.
    s.block = {BlockUse{.use = "a", .screen = Screen{{1.5f, -2, 3}, 3, 90}}};
    cases.push_back({"integers as f32; a fourth number dropped; a screen by position",
                     "[scenario]\nname = \"x\"\n[[block]]\nuse = \"a\"\nscreen = [[1.5, -2, 3, 9], 3, 90]\n", s});
    // The fourth element isn't even looked at, so its type can't cause an error. A string in
    // second place is refused, as the error cases show.
    cases.push_back(
        {"three numbers and a string",
         "[scenario]\nname = \"x\"\n[[block]]\nuse = \"a\"\nscreen = { at = [1.5, -2, 3, \"z\"], width = 3, "
         "yaw = 90.0 }\n",
         s});
  }
  {
    Scenario s = named("x");
    // The kind of a setting comes from its TOML type and not from its content: the quoted "true"
    // stays a text while the bare true is a toggle. An integer 3 becomes a plain number, so it is
    // later written as 3.0.
    s.block = {BlockUse{.use = "a",
                        .settings = {{"a", SettingValue::number(3)},
                                     {"b", SettingValue::text("true")},
                                     {"c", SettingValue::toggle(true)},
                                     {"d", SettingValue::number(-0.5)}}}};
    cases.push_back(
        {"block settings: number, text, toggle",
         "[scenario]\nname = \"x\"\n[[block]]\nuse = \"a\"\n[block.settings]\nc = true\nb = \"true\"\na = 3\n"
         "d = -0.5\n",
         s});
  }
  {
    Scenario s = named("x");
    // Unlike block settings, device settings keep the TOML type, so 3 stays an integer here. The
    // file has the keys in another order and spells the inner table with a header and a dotted
    // key; equality must see past both.
    s.device.emplace_back("lamp", std::array<float, 3>{1, 2, 3},
                          device_settings({{"colours", "[\"red\", \"blue\"]"},
                                           {"deep", "{ b = [1, [2, 3]], a = { z = 1979-05-27T07:32:00Z } }"},
                                           {"count", "3"},
                                           {"when", "07:32:00"}}));
    cases.push_back(
        {"device settings keep any TOML value",
         "[scenario]\nname = \"x\"\n[[device]]\ntype = \"lamp\"\nat = [1, 2, 3]\n[device.settings]\ncount = 3\n"
         "colours = [\"red\", \"blue\"]\nwhen = 07:32:00\n[device.settings.deep]\nb = [1, [2, 3]]\na.z = "
         "1979-05-27T07:32:00Z\n",
         s});
    Scenario positional = named("x");
    // The array stops after `at`, so `settings` stays empty.
    positional.device.emplace_back("lamp", std::array<float, 3>{1, 2, 3});
    cases.push_back({"a device by position", "device = [[\"lamp\", [1, 2, 3]]]\nscenario.name = \"x\"\n", positional});
  }
  {
    Scenario s = named("x");
    // The same rule as for the fourth number of `at`: elements past the last field are dropped,
    // whereas too few are an error.
    s.wire = {{"layer", "a", "b"}};
    cases.push_back({"a wire of four strings reads its first three",
                     "wire = [[\"layer\", \"a\", \"b\", \"c\"]]\n[scenario]\nname = \"x\"\n", s});
  }
  {
    Scenario s = named("x");
    // A header with no keys still makes the optional present. Leaving it empty here would make
    // this case the same as having no experience.
    s.experience = experience::Experience{};
    cases.push_back({"an empty [experience] is an experience", "[scenario]\nname = \"x\"\n[experience]\n", s});
    // The case above already holds its own copy of `s`, so filling in the two texts doesn't change
    // it.
    s.experience->title = "T";
    s.experience->intro = "I";
    cases.push_back({"an experience by position", "experience = [\"T\", \"I\"]\n[scenario]\nname = \"x\"\n", s});
  }
  return cases;
}

// A refused text ends the test at once, since the next line reads the value. A wrong value only
// marks its case and lets the others run.
TEST(ScenarioFormat, ReadsEveryFormOfItsRecords) {
  for (const ReadCase& c : read_cases()) {
    auto scenario = Scenario::from_toml(c.text);
    ASSERT_TRUE(scenario) << c.what << "\n" << scenario.error().render();
    EXPECT_EQ(*scenario, c.want) << c.what;
  }
}

// A text that must be refused, with the one error the reader gives. Several texts hold more than
// one mistake, and `want` then tells which of them wins.
struct ErrorCase {
  const char* what;
  const char* text;
  // Message, line, column and key path. Lines and columns count from 1. A wrong type points at the
  // value, an unknown or repeated key at the key, and a missing field at the table that lacks it:
  // in "name = 5" the value is at column 8. The path runs from the outermost key inwards and has
  // no array indexes, so an error in any [[block]] starts with just `block`.
  ExpectedError want;
};

const ErrorCase ERROR_CASES[] = {
    {"an empty file", "", {"missing field `scenario`", 1, 1, {}}},
    {"no [scenario]", "[[wire]]\nport = \"a\"\nfrom = \"b\"\nto = \"c\"\n", {"missing field `scenario`", 1, 1, {}}},
    {"a top-level key the record lacks",
     "[scenario]\nname = \"x\"\n\n[title]\n",
     {"unknown field `title`, expected one of `scenario`, `experience`, `block`, `wire`, `device`", 4, 2, {}}},
    {"a key named blocks",
     "blocks = []\n",
     {"unknown field `blocks`, expected one of `scenario`, `experience`, `block`, `wire`, `device`", 1, 1, {}}},
    {"Name with a capital N is an extra key before `name` is missed",
     "[scenario]\nName = \"x\"\n",
     {"unknown field `Name`, expected one of `name`, `description`, `addons`", 2, 1, {"scenario"}}},
    {"upper case sorts first",
     "[scenario]\nname = \"x\"\nzeta = 1\nAlpha = 2\n",
     {"unknown field `Alpha`, expected one of `name`, `description`, `addons`", 4, 1, {"scenario"}}},
    {"no name: at the [scenario] header",
     "\n[scenario]\ndescription = \"d\"\n",
     {"missing field `name`", 2, 1, {"scenario"}}},
    {"a name that is an integer",
     "[scenario]\nname = 5\n",
     {"invalid type: integer `5`, expected a string", 2, 8, {"scenario", "name"}}},
    {"an integer of 40 digits overflows before its type is looked at",
     "[scenario]\nname = 1234567890123456789012345678901234567890\n",
     {"integer number overflowed", 2, 8, {"scenario", "name"}}},
    {"a float beyond f64",
     "[scenario]\nname = 1e400\n",
     {"floating-point number overflowed", 2, 8, {"scenario", "name"}}},
    {"a name that is a date-time",
     "[scenario]\nname = 1979-05-27T07:32:00Z\n",
     {"invalid type: map, expected a string", 2, 8, {"scenario", "name"}}},
    {"the scenario that is a date-time",
     "scenario = 1979-05-27\n",
     {"unknown field `$__toml_private_datetime`, expected one of `name`, `description`, `addons`",
      1,
      12,
      {"scenario"}}},
    {"the scenario that is a text",
     "scenario = \"x\"\n",
     {"invalid type: string \"x\", expected struct ScenarioInfo", 1, 12, {"scenario"}}},
    {"addons that is one text",
     "[scenario]\nname = \"x\"\naddons = \"hud\"\n",
     {"invalid type: string \"hud\", expected a sequence", 3, 10, {"scenario", "addons"}}},
    {"addons holding an integer",
     "[scenario]\nname = \"x\"\naddons = [\"hud\", 1]\n",
     {"invalid type: integer `1`, expected a string", 3, 18, {"scenario", "addons"}}},
    {"an empty positional ScenarioInfo",
     "scenario = []\n",
     {"invalid length 0, expected struct ScenarioInfo with 3 elements", 1, 12, {"scenario"}}},
    {"a key written twice", "[scenario]\nname = \"a\"\nname = \"b\"\n", {"duplicate key", 3, 1, {}}},
    {"a wire without from and to: from first, at its header",
     "scenario.name = \"x\"\n[[wire]]\nport = \"p\"\n",
     {"missing field `from`", 2, 1, {"wire"}}},
    {"a wire without port or to: port first",
     "scenario.name = \"x\"\n[[wire]]\nfrom = \"p\"\n",
     {"missing field `port`", 2, 1, {"wire"}}},
    {"a wire of two strings",
     "scenario.name = \"x\"\nwire = [[\"a\", \"b\"]]\n",
     {"invalid length 2, expected struct WireSpec with 3 elements", 2, 9, {"wire"}}},
    {"wire as one table",
     "scenario.name = \"x\"\n[wire]\nport = \"a\"\n",
     {"invalid type: map, expected a sequence", 2, 1, {"wire"}}},
    {"block as one table",
     "scenario.name = \"x\"\nblock = { use = \"a\" }\n",
     {"invalid type: map, expected a sequence", 2, 9, {"block"}}},
    {"a block use without `use`: at its own header",
     "scenario.name = \"x\"\n[[block]]\ninstance = \"i\"\n",
     {"missing field `use`", 2, 1, {"block"}}},
    {"a key instances in a block use",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\ninstances = \"i\"\n",
     {"unknown field `instances`, expected one of `use`, `instance`, `screen`, `settings`", 4, 1, {"block"}}},
    {"aaa sorts before a bad `use`",
     "scenario.name = \"x\"\n[[block]]\nuse = 5\naaa = 1\n",
     {"unknown field `aaa`, expected one of `use`, `instance`, `screen`, `settings`", 4, 1, {"block"}}},
    {"a bad `use` sorts before zzz",
     "scenario.name = \"x\"\n[[block]]\nuse = 5\nzzz = 1\n",
     {"invalid type: integer `5`, expected a string", 3, 7, {"block", "use"}}},
    {"an empty positional block use",
     "scenario.name = \"x\"\nblock = [[]]\n",
     {"invalid length 0, expected struct BlockUse with 4 elements", 2, 10, {"block"}}},
    {"a screen that is an integer",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\nscreen = 5\n",
     {"invalid type: integer `5`, expected struct Screen", 4, 10, {"block", "screen"}}},
    {"a screen without `at`: at its own header",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\n[block.screen]\nwidth = 2\n",
     {"missing field `at`", 4, 1, {"block", "screen"}}},
    {"an `at` of two numbers",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\nscreen.at = [1, 2]\n",
     {"invalid length 2, expected an array of length 3", 4, 13, {"block", "screen", "at"}}},
    {"an empty `at`",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\nscreen.at = []\n",
     {"invalid length 0, expected an array of length 3", 4, 13, {"block", "screen", "at"}}},
    {"an `at` with a string second",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\nscreen.at = [1, \"y\", 3]\n",
     {"invalid type: string \"y\", expected f32", 4, 17, {"block", "screen", "at"}}},
    {"a width that is a string",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\nscreen = { at = [0, 0, 0], width = \"3\" }\n",
     {"invalid type: string \"3\", expected f32", 4, 36, {"block", "screen", "width"}}},
    {"a block setting that is an array",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\nsettings = { speed = [1] }\n",
     {"data did not match any variant of untagged enum SettingValue", 4, 22, {"block", "settings", "speed"}}},
    {"block settings that are not a table",
     "scenario.name = \"x\"\n[[block]]\nuse = \"a\"\nsettings = 5\n",
     {"invalid type: integer `5`, expected a map", 4, 12, {"block", "settings"}}},
    {"a device without type or at: type first",
     "scenario.name = \"x\"\n[[device]]\n",
     {"missing field `type`", 2, 1, {"device"}}},
    {"a device without at",
     "scenario.name = \"x\"\n[[device]]\ntype = \"lamp\"\n",
     {"missing field `at`", 2, 1, {"device"}}},
    {"Type with a capital T",
     "scenario.name = \"x\"\n[[device]]\nType = \"lamp\"\n",
     {"unknown field `Type`, expected one of `type`, `at`, `settings`", 3, 1, {"device"}}},
    {"a device of one string",
     "scenario.name = \"x\"\ndevice = [[\"lamp\"]]\n",
     {"invalid length 1, expected struct DeviceUse with 3 elements", 2, 11, {"device"}}},
    {"device settings that are not a table",
     "scenario.name = \"x\"\n[[device]]\ntype = \"lamp\"\nat = [0, 0, 0]\nsettings = [1]\n",
     {"invalid type: sequence, expected a map", 5, 12, {"device", "settings"}}},
    {"an overflow deep in device settings",
     "scenario.name = \"x\"\n[[device]]\ntype = \"lamp\"\nat = [0, 0, 0]\nsettings.a = { b = "
     "[99999999999999999999999999999999999999999] }\n",
     {"integer number overflowed", 5, 21, {"device", "settings", "a"}}},
    {"block is read before device",
     "scenario.name = \"x\"\n[[device]]\n[[block]]\n",
     {"missing field `use`", 3, 1, {"block"}}},
    {"an experience that is a text",
     "scenario.name = \"x\"\nexperience = \"x\"\n",
     {"invalid type: string \"x\", expected struct Experience", 2, 14, {"experience"}}},
    {"goals written as one table",
     "scenario.name = \"x\"\n[experience.goal]\ntext = \"t\"\n",
     {"invalid type: map, expected a sequence", 2, 1, {"experience", "goal"}}},
    {"a goal with a text and no signal",
     "scenario.name = \"x\"\n[[experience.goal]]\ntext = \"t\"\n",
     {"missing field `done_on`", 2, 1, {"experience", "goal"}}},
    {"a goal's text that is a number",
     "scenario.name = \"x\"\n[[experience.goal]]\ntext = 1\ndone_on = \"s\"\n",
     {"invalid type: integer `1`, expected a string", 3, 8, {"experience", "goal", "text"}}},
};

// The refusal is asserted first because the error can only be read from a failed result. The
// comparison itself goes on to the next case.
TEST(ScenarioFormat, RefusesWithMessagePlaceAndKeyPath) {
  for (const ErrorCase& c : ERROR_CASES) {
    auto scenario = Scenario::from_toml(c.text);
    ASSERT_FALSE(scenario) << c.what;
    EXPECT_TRUE(testing::is_error(scenario.error(), c.want)) << c.what;
  }
}

TEST(ScenarioFormat, AnEmptyFileRendersInFiveLines) {
  auto scenario = parse_scenario("");
  ASSERT_FALSE(scenario);
  EXPECT_EQ(scenario.error(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | \n"
            "  | ^\n"
            "missing field `scenario`\n");
}

// The carets cover the whole value: two of them for `12`, beginning at column 18 where the number
// begins. The same error with a one-digit number is among the cases above, with its place alone.
TEST(ScenarioFormat, AnErrorInAWideLineMarksItsValue) {
  auto scenario = parse_scenario("[scenario]\nname = \"x\"\naddons = [\"hud\", 12]\n");
  ASSERT_FALSE(scenario);
  EXPECT_EQ(scenario.error(),
            "TOML parse error at line 3, column 18\n"
            "  |\n"
            "3 | addons = [\"hud\", 12]\n"
            "  |                  ^^\n"
            "invalid type: integer `12`, expected a string\n");
}

// ---------------------------------------------------------------- writing

struct WriteCase {
  const char* what;
  Scenario scenario;
  const char* text;  // the body, without the file's header
};

// The wanted layouts, to the byte. `block = []` has to stand above [scenario], since TOML gives a
// plain key below a header to that header's table. Like read_cases, this builds new scenarios on
// each call.
std::vector<WriteCase> write_cases() {
  std::vector<WriteCase> cases;
  cases.push_back({"no blocks: an empty array above [scenario]; empty lists and texts left out", named("x"),
                   "block = []\n\n[scenario]\nname = \"x\"\n"});
  {
    // The first use has neither instance nor settings and the second has no screen, so each shows
    // what is left out. A yaw of 0 is written although it is the default, and the settings come
    // out as alpha, speed although they were given the other way round.
    Scenario s = named("x");
    s.block = {BlockUse{.use = "a.world", .screen = Screen{{1, 0, -2.5f}, 3, 0}},
               BlockUse{.use = "a.world",
                        .instance = "copy",
                        .settings = {{"speed", SettingValue::number(3)}, {"alpha", SettingValue::toggle(true)}}}};
    cases.push_back(
        {"blocks: screens with all three keys, 3.0 for a whole width, settings in key order", s,
         "[scenario]\nname = \"x\"\n\n[[block]]\nuse = \"a.world\"\n\n[block.screen]\nat = [1.0, 0.0, -2.5]\n"
         "width = 3.0\nyaw = 0.0\n\n[[block]]\nuse = \"a.world\"\ninstance = \"copy\"\n\n[block.settings]\n"
         "alpha = true\nspeed = 3.0\n"});
  }
  {
    Scenario s = named("x");
    s.scenario.description = "d";
    s.scenario.addons = {"hud"};
    // An empty experience has no keys to show that it is there, so it needs its own header line.
    // Without it the scenario would read back as having none.
    s.experience = experience::Experience{};
    s.wire = {{"layer", "a", "b"}};
    // 2.4f is written as 2.4 and not with the digits it has as a double (2.40000009...), and the
    // minus of -0.0 is kept. Among the settings, `n` must come before `list` and `t`: once a
    // sub-table's header is open, a plain key would belong to that table.
    s.device.emplace_back("lamp", std::array<float, 3>{0, 2.4f, -0.0f},
                          device_settings({{"n", "3"}, {"t", "{ b = 1, a = [1, 2] }"}, {"list", "[{ x = 1 }]"}}));
    cases.push_back(
        {"a lone [experience], wires, devices with any values", s,
         "block = []\n\n[scenario]\nname = \"x\"\ndescription = \"d\"\naddons = [\"hud\"]\n\n[experience]\n\n"
         "[[wire]]\nport = \"layer\"\nfrom = \"a\"\nto = \"b\"\n\n[[device]]\ntype = \"lamp\"\n"
         "at = [0.0, 2.4, -0.0]\n\n[device.settings]\nn = 3\n\n[[device.settings.list]]\nx = 1\n\n"
         "[device.settings.t]\na = [1, 2]\nb = 1\n"});
  }
  {
    Scenario s = named("x");
    // [[experience.goal]] already makes the `experience` table, so a header of its own would say
    // nothing more. Compare the empty experience above, which can't do without it.
    s.experience = experience::Experience{.goal = {{"Reach the tower", "tower"}}};
    cases.push_back({"an experience of goals alone has no [experience] line", s,
                     "block = []\n\n[scenario]\nname = \"x\"\n\n[[experience.goal]]\ntext = \"Reach the tower\"\n"
                     "done_on = \"tower\"\n"});
  }
  return cases;
}

// Scenario::to_toml gives the body alone; scenario_to_toml puts the header and one empty line
// before it. Checking both against one text keeps the two from drifting apart.
TEST(ScenarioFormat, WritesTheCompactLayout) {
  for (const WriteCase& c : write_cases()) {
    auto body = Scenario::to_toml(c.scenario);
    ASSERT_TRUE(body) << c.what << ": " << body.error();
    EXPECT_EQ(*body, c.text) << c.what;
    auto file = scenario_to_toml(c.scenario);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, std::string(SCENARIO_HEADER) + "\n\n" + c.text) << c.what;
  }
}

TEST(ScenarioFormat, ReadBackValuesAreNormalisedOnce) {
  // What reading settles (an integer width, a fourth number, key order, an
  // integer block setting) is written in its settled form.
  auto read = Scenario::from_toml(
      "[scenario]\nname = \"x\"\n[[block]]\nuse = \"a\"\nscreen = { at = [1, 2, 3, 4], width = 3 }\n"
      "settings = { speed = 3, alpha = \"a\" }\n[[device]]\ntype = \"t\"\nat = [0, 0, 0]\nsettings = { z = 3, a = [1] "
      "}\n");
  ASSERT_TRUE(read) << read.error().render();
  auto body = Scenario::to_toml(*read);
  ASSERT_TRUE(body);
  // The same integer 3 ends up in two forms: `speed` in the block settings becomes 3.0, while `z`
  // in the device settings stays 3. The `yaw` that wasn't in the input appears with its default,
  // and both settings tables are sorted.
  EXPECT_EQ(
      *body,
      "[scenario]\nname = \"x\"\n\n[[block]]\nuse = \"a\"\n\n[block.screen]\nat = [1.0, 2.0, 3.0]\nwidth = 3.0\n"
      "yaw = 0.0\n\n[block.settings]\nalpha = \"a\"\nspeed = 3.0\n\n[[device]]\ntype = \"t\"\nat = [0.0, 0.0, 0.0]\n"
      "\n[device.settings]\na = [1]\nz = 3\n");
}

// ---------------------------------------------------------------- round trips

std::vector<Scenario> round_trip_scenarios() {
  // Takes the scenarios of both case tables, so a new case there is tried in the round trips too,
  // and adds one made of edge values.
  std::vector<Scenario> all;
  for (ReadCase& c : read_cases()) all.push_back(std::move(c.want));
  for (WriteCase& c : write_cases()) all.push_back(std::move(c.scenario));
  // Characters that a writer must escape or pass through whole: a quote, a backslash, a tab, a
  // two-byte and a four-byte UTF-8 character, a newline and the DEL control character, which TOML
  // doesn't allow unescaped.
  Scenario odd = named("Quotes \" and \\ and\ttabs, \xC3\xA9, \xF0\x9F\x8E\xAE, line\nfeed, \x7f");
  odd.scenario.addons = {"", " "};
  // The start position mixes a value with no exact binary form, a very small negative one and one
  // close to the largest f32, so lost digits or a wrong exponent would show.
  odd.experience = experience::Experience{
      .title = " ", .start = std::array<float, 3>{0.1f, -1e-30f, 3.4e38f}, .locks = {"stacking", "devices"}};
  // Infinities, the smallest f32 above zero and a negative zero must survive. NaN can't be used
  // here, because it is unequal to itself and the comparison would fail even after a perfect round
  // trip. The setting keys "" and "k e y" can only be written in quotes.
  odd.block = {BlockUse{.use = "a",
                        .instance = "b",
                        .screen = Screen{{INFINITY, -INFINITY, 1e-45f}, 0.3f, -0.0f},
                        .settings = {{"", SettingValue::text("")}, {"k e y", SettingValue::number(1e300)}}}};
  // `a.b` is one key with a dot in it; written without quotes it would come back as a table `a`
  // holding `b`. `big` is the largest u64 and `neg` the smallest i64, and `tables` has an empty
  // table as its first element.
  odd.device.emplace_back("d", std::array<float, 3>{},
                          device_settings({{"a.b", "\"dotted\""},
                                           {"empty", "{}"},
                                           {"tables", "[{}, { a = [] }]"},
                                           {"big", "18446744073709551615"},
                                           {"neg", "-9223372036854775808"},
                                           {"when", "1979-05-27T00:32:00.999-07:00"}}));
  all.push_back(std::move(odd));
  return all;
}

// The text read back includes the header, so that header must be valid TOML that adds no key. The
// text is printed on failure, as the scenarios have no names to tell them apart.
TEST(ScenarioFormat, ReadingWhatWasWrittenGivesTheSameScenario) {
  for (const Scenario& scenario : round_trip_scenarios()) {
    auto text = scenario_to_toml(scenario);
    ASSERT_TRUE(text) << text.error();
    auto back = parse_scenario(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, scenario) << *text;
  }
}

// A mistake shared by this writer and this reader would cancel out in the round trip above; a
// second parser brings it to light. A scenario holding the u64 value is passed over whole, not
// just that one key.
TEST(ScenarioFormat, TomlPlusPlusReadsWhatWasWrittenAlike) {
  for (const Scenario& scenario : round_trip_scenarios()) {
    auto text = scenario_to_toml(scenario);
    ASSERT_TRUE(text);
    // toml++ holds integers up to i64: the u64 test value is ours alone.
    if (text->find("18446744073709551615") != std::string::npos) continue;
    EXPECT_TRUE(testing::reads_alike_in_reference(*text));
  }
}

// Text that isn't UTF-8 must stop the writing with a message that names the place. \xE9 begins a
// multi-byte character that never comes, so `name` can't be written. The second half does the same
// for a key, and through the other writing function.
TEST(ScenarioFormat, AWriterErrorReachesTheCaller) {
  Scenario bad = named("caf\xE9");
  auto text = scenario_to_toml(bad);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "`scenario.name` holds text that isn't valid UTF-8, which a TOML file can't hold");
  Scenario bad_key = named("x");
  bad_key.device.emplace_back("d", std::array<float, 3>{}, device_settings({}));
  bad_key.device[0].settings.emplace("\xFF", toml_value("1"));
  auto key_text = Scenario::to_toml(bad_key);
  ASSERT_FALSE(key_text);
  // The bad byte is shown as U+FFFD (EF BF BD), which keeps the message itself valid UTF-8. The
  // path has no index for the device, as in reading errors.
  EXPECT_EQ(key_text.error(), "the key `device.settings.\xEF\xBF\xBD` isn't valid UTF-8, which a TOML file can't hold");
}

// Device settings can nest tables and arrays, so a copy has to be deep and not share its inner
// values.
TEST(ScenarioFormat, CopiesKeepDeviceSettings) {
  Scenario s = named("x");
  s.device.emplace_back("d", std::array<float, 3>{1, 2, 3}, device_settings({{"t", "{ a = [1, { b = 2 }] }"}}));
  Scenario copy = s;
  EXPECT_EQ(copy, s);
  // Changes the first element of `a` from 1 to 5 in the copy alone. If the two shared that array,
  // the original would change with it and they would still be equal.
  copy.device[0].settings.at("t").as_table()->find("a")->as_array()->items()[0] = toml_value("5");
  EXPECT_NE(copy, s);
}

}  // namespace
}  // namespace korvex_core::scenario
