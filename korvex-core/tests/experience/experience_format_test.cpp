// Experiences read from a scenario's [experience] table and from a standalone
// draft text, and written back: defaults, every form of a goal and of
// `start`, the errors with their places and key paths, the compact layout, and
// read(write(x)) == x with toml++ reading the same values.
#include <gtest/gtest.h>

#include "korvex/core/experience/experience.hpp"
#include "korvex/core/scenario/scenario.hpp"
#include "korvex/records/record/error.hpp"
#include "support/reading_errors.hpp"
#include "support/toml_reference.hpp"

namespace korvex_core::experience {
namespace {

using testing::ExpectedError;

struct ReadCase {
  const char* what;
  const char* text;  // standalone
  Experience want;
};

// A field that a text doesn't name must keep its default, and since whole experiences are
// compared, a value that strays into another field fails as well. Surplus elements of a start or
// of a goal written as an array are dropped without an error.
const ReadCase READ_CASES[] = {
    {"the empty text", "", {}},
    {"a title and one goal",
     "title = \"Tower\"\n[[goal]]\ntext = \"Climb\"\ndone_on = \"top\"\n",
     {.title = "Tower", .goal = {{"Climb", "top"}}}},
    {"every text kept as written; lists in order",
     "title = \" \"\nintro = \"i\"\nwin_on = \"w\"\nlose_on = \"l\"\nwin_text = \"W\"\nlose_text = \"L\"\nplay_as = "
     "\"hero\"\n"
     "locks = [\"stacking\", \"devices\"]\ntools = [\"grab\", \"noclip\"]\n",
     {.title = " ",
      .intro = "i",
      .win_on = "w",
      .lose_on = "l",
      .win_text = "W",
      .lose_text = "L",
      .play_as = "hero",
      .locks = {"stacking", "devices"},
      .tools = {"grab", "noclip"}}},
    {"a start of integers", "start = [0, 10, -2]\n", {.start = std::array<float, 3>{0, 10, -2}}},
    {"a start of four numbers drops the fourth",
     "start = [1.5, 2, 3.25, 9]\n",
     {.start = std::array<float, 3>{1.5f, 2, 3.25f}}},
    {"goals as arrays of two and three texts",
     "goal = [[\"a\", \"b\"], [\"c\", \"d\", \"e\"]]\n",
     {.goal = {{"a", "b"}, {"c", "d"}}}},
    {"goals as inline tables; empty texts read", "goal = [{ text = \"\", done_on = \"\" }]\n", {.goal = {{"", ""}}}},
    {"locks and tools that mean nothing read",
     "locks = [\"nope\"]\ntools = [\"???\"]\n",
     {.locks = {"nope"}, .tools = {"???"}}},
};

// A failed read ends the test at once, because the next line takes the value out of the result.
// The rendered error is printed with the case, so the place in the text can be seen.
TEST(ExperienceFormat, ReadsStandaloneTexts) {
  for (const ReadCase& c : READ_CASES) {
    auto experience = parse_experience(c.text);
    ASSERT_TRUE(experience) << c.what << "\n" << experience.error().render();
    EXPECT_EQ(*experience, c.want) << c.what;
  }
}

TEST(ExperienceFormat, ReadsEveryFormInAScenario) {
  struct Case {
    const char* what;
    const char* text;
    Experience want;
  };
  // An array is read by position in the declared order of the fields: title, intro, goal, win_on,
  // lose_on, win_text, lose_text, start, play_as, locks, tools. Moving a field in Experience
  // therefore changes what such a text means, and an array may stop early, leaving the rest at
  // their defaults.
  const Case cases[] = {
      {"an empty table", "scenario.name = \"x\"\n[experience]\n", {}},
      {"an empty array", "scenario.name = \"x\"\nexperience = []\n", {}},
      {"two texts by position", "scenario.name = \"x\"\nexperience = [\"T\", \"I\"]\n", {.title = "T", .intro = "I"}},
      {"all eleven by position and more dropped",
       "scenario.name = \"x\"\nexperience = [\"T\", \"I\", [[\"g\", \"s\"]], \"w\", \"l\", \"W\", \"L\", [1, 2, 3], "
       "\"p\", "
       "[\"remix\"], [\"weld\"], \"extra\"]\n",
       {"T", "I", {{"g", "s"}}, "w", "l", "W", "L", std::array<float, 3>{1, 2, 3}, "p", {"remix"}, {"weld"}}},
      {"dotted keys",
       "scenario.name = \"x\"\nexperience.title = \"T\"\nexperience.start = [1, 2.5, -3]\n",
       {.title = "T", .start = std::array<float, 3>{1, 2.5f, -3}}},
      {"goal entries",
       "scenario.name = \"x\"\n[[experience.goal]]\ntext = \"a\"\ndone_on = \"b\"\n",
       {.goal = {{"a", "b"}}}},
  };
  for (const Case& c : cases) {
    auto scenario = scenario::Scenario::from_toml(c.text);
    ASSERT_TRUE(scenario) << c.what << "\n" << scenario.error().render();
    ASSERT_TRUE(scenario->experience) << c.what;
    EXPECT_EQ(*scenario->experience, c.want) << c.what;
  }
  // A scenario that doesn't mention the experience has none, which differs from the empty table
  // and the empty array above: those give an experience with each field at its default.
  auto without = scenario::Scenario::from_toml("scenario.name = \"x\"\n");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->experience);
}

// The names stand in the order in which the message lists them, so a new, renamed or moved field
// has to be followed here. Both the standalone errors and the one for a whole scenario are built
// from this text.
constexpr const char* ELEVEN_KEYS =
    "one of `title`, `intro`, `goal`, `win_on`, `lose_on`, `win_text`, `lose_text`, `start`, `play_as`, `locks`, "
    "`tools`";

struct ErrorCase {
  const char* what;
  const char* text;  // standalone
  ExpectedError want;
};

// Built by a function rather than held as a constant table, because the messages for unknown
// fields are put together from ELEVEN_KEYS for each key.
std::vector<ErrorCase> error_cases() {
  const std::string unknown = std::string("unknown field `{}`, expected ") + ELEVEN_KEYS;
  // Works on a copy of the pattern, so the `{}` is still there for the next key. Replacing it in
  // `unknown` itself would leave nothing for the second call to find.
  auto unknown_field = [&](const char* key) {
    std::string text = unknown;
    return text.replace(text.find("{}"), 2, key);
  };
  return {
      {"a misspelt key", "titel = \"x\"\n", {unknown_field("titel"), 1, 1, {}}},
      {"goals", "goals = []\n", {unknown_field("goals"), 1, 1, {}}},
      {"an [experience] section in the standalone text",
       "[experience]\ntitle = \"x\"\n",
       {unknown_field("experience"), 1, 2, {}}},
      {"aaa sorts before a bad `tools`", "tools = 1\naaa = 1\n", {unknown_field("aaa"), 2, 1, {}}},
      {"a bad `tools` sorts before zzz",
       "tools = 1\nzzz = 1\n",
       {"invalid type: integer `1`, expected a sequence", 1, 9, {"tools"}}},
      {"goal sorts before title",
       "title = 5\ngoal = 6\n",
       {"invalid type: integer `6`, expected a sequence", 2, 8, {"goal"}}},
      {"a title that is an integer", "title = 5\n", {"invalid type: integer `5`, expected a string", 1, 9, {"title"}}},
      {"a play_as that is a date-time",
       "play_as = 1979-05-27\n",
       {"invalid type: map, expected a string", 1, 11, {"play_as"}}},
      {"locks as one text",
       "locks = \"stacking\"\n",
       {"invalid type: string \"stacking\", expected a sequence", 1, 9, {"locks"}}},
      {"a lock that isn't a text",
       "locks = [\"a\", true]\n",
       {"invalid type: boolean `true`, expected a string", 1, 15, {"locks"}}},
      {"a start of two numbers",
       "start = [1, 2]\n",
       {"invalid length 2, expected an array of length 3", 1, 9, {"start"}}},
      {"a start that is a text",
       "start = \"here\"\n",
       {"invalid type: string \"here\", expected an array of length 3", 1, 9, {"start"}}},
      {"a start that is an inline table",
       "start = { x = 1 }\n",
       {"invalid type: map, expected an array of length 3", 1, 9, {"start"}}},
      {"a start whose first element is a text, short as it is",
       "start = [\"a\"]\n",
       {"invalid type: string \"a\", expected f32", 1, 10, {"start"}}},
      {"a start with an integer beyond 64 bits",
       "start = [1, 2, 99999999999999999999]\n",
       {"invalid type: integer `99999999999999999999` as i128, expected f32", 1, 16, {"start"}}},
      {"goals as one table", "[goal]\ntext = \"t\"\n", {"invalid type: map, expected a sequence", 1, 1, {"goal"}}},
      {"a goal with only a text", "[[goal]]\ntext = \"t\"\n", {"missing field `done_on`", 1, 1, {"goal"}}},
      {"a goal with neither key", "goal = [{}]\n", {"missing field `text`", 1, 9, {"goal"}}},
      {"a goal with a key of its own",
       "[[goal]]\ntext = \"t\"\ndone_on = \"s\"\nsignal = \"x\"\n",
       {"unknown field `signal`, expected `text` or `done_on`", 4, 1, {"goal"}}},
      {"a goal of one text",
       "goal = [[\"t\"]]\n",
       {"invalid length 1, expected struct Goal with 2 elements", 1, 9, {"goal"}}},
      {"a goal that is a text",
       "goal = [\"t\"]\n",
       {"invalid type: string \"t\", expected struct Goal", 1, 9, {"goal"}}},
      {"a goal that is a date-time",
       "goal = [07:32:00]\n",
       {"unknown field `$__toml_private_datetime`, expected `text` or `done_on`", 1, 9, {"goal"}}},
      {"a syntax error", "title = \n", {"", 0, 0, {}}},
  };
}

TEST(ExperienceFormat, RefusesWithMessagePlaceAndKeyPath) {
  for (const ErrorCase& c : error_cases()) {
    auto experience = parse_experience(c.text);
    ASSERT_FALSE(experience) << c.what;
    if (c.want.line == 0) {
      EXPECT_TRUE(experience.error().render().starts_with("TOML parse error at line 1, column 9\n")) << c.what;
      continue;
    }
    EXPECT_TRUE(testing::is_error(experience.error(), c.want)) << c.what;
  }
}

TEST(ExperienceFormat, ErrorsInAScenarioBeginTheirPathWithExperience) {
  auto scenario = scenario::Scenario::from_toml("scenario.name = \"x\"\n[experience]\n[[experience.goal]]\ntext = 1\n");
  ASSERT_FALSE(scenario);
  EXPECT_TRUE(testing::is_error(
      scenario.error(), {"invalid type: integer `1`, expected a string", 4, 8, {"experience", "goal", "text"}}));
  // A date-time reaches the reader as a table with one private key. Where a table is allowed, as
  // here, the complaint is thus about that key; where a text is expected, as for `play_as`, it is
  // about a map.
  auto datetime = scenario::Scenario::from_toml("scenario.name = \"x\"\nexperience = 1979-05-27T07:32:00Z\n");
  ASSERT_FALSE(datetime);
  EXPECT_TRUE(testing::is_error(
      datetime.error(),
      {std::string("unknown field `$__toml_private_datetime`, expected ") + ELEVEN_KEYS, 2, 14, {"experience"}}));
}

// The same experience is expected in two layouts, which differ in the [experience] header and in
// the prefix of the goal headers. A change to the writer usually has to be made in both texts.
struct WriteCase {
  const char* what;
  Experience experience;
  const char* standalone;
  const char* in_scenario;  // what follows the scenario's own table
};

// Fields at their default are left out. The goals come last although they are declared third,
// because in TOML a plain key after a [[goal]] header would belong to that goal. An experience
// with only goals needs no [experience] header, as [[experience.goal]] already implies the table;
// one with nothing set keeps the header, or it would be read back as no experience at all.
const WriteCase WRITE_CASES[] = {
    {"every field at its default", {}, "", "[experience]\n"},
    {"a title, one lock, two goals",
     {.title = "Tower", .goal = {{"Climb", "top"}, {"Jump", "down"}}, .locks = {"stacking"}},
     "title = \"Tower\"\nlocks = [\"stacking\"]\n\n[[goal]]\ntext = \"Climb\"\ndone_on = \"top\"\n\n[[goal]]\n"
     "text = \"Jump\"\ndone_on = \"down\"\n",
     "[experience]\ntitle = \"Tower\"\nlocks = [\"stacking\"]\n\n[[experience.goal]]\ntext = \"Climb\"\ndone_on = "
     "\"top\"\n"
     "\n[[experience.goal]]\ntext = \"Jump\"\ndone_on = \"down\"\n"},
    {"goals and nothing else",
     {.goal = {{"", ""}}},
     "[[goal]]\ntext = \"\"\ndone_on = \"\"\n",
     "[[experience.goal]]\ntext = \"\"\ndone_on = \"\"\n"},
    {"a blank win_on is written; an empty one isn't; start as floats",
     {.win_on = " ", .start = std::array<float, 3>{2, 0, -0.0f}, .tools = {"grab"}},
     "win_on = \" \"\nstart = [2.0, 0.0, -0.0]\ntools = [\"grab\"]\n",
     "[experience]\nwin_on = \" \"\nstart = [2.0, 0.0, -0.0]\ntools = [\"grab\"]\n"},
    {"every key in declared order",
     {"T", "I", {{"g", "s"}}, "w", "l", "W", "L", std::array<float, 3>{0.1f, 1e10f, -7}, "p", {"remix"}, {"weld"}},
     "title = \"T\"\nintro = \"I\"\nwin_on = \"w\"\nlose_on = \"l\"\nwin_text = \"W\"\nlose_text = \"L\"\n"
     "start = [0.1, 10000000000.0, -7.0]\nplay_as = \"p\"\nlocks = [\"remix\"]\ntools = [\"weld\"]\n\n[[goal]]\n"
     "text = \"g\"\ndone_on = \"s\"\n",
     "[experience]\ntitle = \"T\"\nintro = \"I\"\nwin_on = \"w\"\nlose_on = \"l\"\nwin_text = \"W\"\nlose_text = "
     "\"L\"\n"
     "start = [0.1, 10000000000.0, -7.0]\nplay_as = \"p\"\nlocks = [\"remix\"]\ntools = [\"weld\"]\n\n"
     "[[experience.goal]]\ntext = \"g\"\ndone_on = \"s\"\n"},
};

TEST(ExperienceFormat, WritesTheCompactLayoutAndReadsItBack) {
  for (const WriteCase& c : WRITE_CASES) {
    auto text = experience_to_toml(c.experience);
    ASSERT_TRUE(text) << c.what << ": " << text.error();
    // The exact text is compared as well as the values read back, since equality can't see
    // everything: -0.0 equals 0.0, so a lost sign would only show here. It also pins the short
    // form of floats, 0.1 for 0.1f rather than the digits of its nearest binary value.
    EXPECT_EQ(*text, c.standalone) << c.what;
    auto back = parse_experience(*text);
    ASSERT_TRUE(back) << c.what << "\n" << back.error().render();
    EXPECT_EQ(*back, c.experience) << c.what;
    // Reading back with the same library could hide a mistake that the writer and the reader
    // share, so a second TOML reader has to agree on the text.
    EXPECT_TRUE(testing::reads_alike_in_reference(*text)) << c.what;

    scenario::Scenario scenario;
    scenario.scenario.name = "x";
    // A block gives the body something after the experience. Without it the text couldn't show
    // that the experience is written between the scenario's own table and the blocks, with a blank
    // line on either side.
    scenario.block = {{.use = "a"}};
    scenario.experience = c.experience;
    auto body = scenario::Scenario::to_toml(scenario);
    ASSERT_TRUE(body) << c.what;
    EXPECT_EQ(*body, std::string("[scenario]\nname = \"x\"\n\n") + c.in_scenario + "\n[[block]]\nuse = \"a\"\n")
        << c.what;
    // The whole scenario is compared, not just its experience, so a key that ended up under the
    // wrong header would be noticed in the name or the block too.
    auto read = scenario::Scenario::from_toml(*body);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, scenario) << c.what;
  }
}

TEST(ExperienceFormat, AWriterErrorReachesTheCaller) {
  // The bytes C0 AF are an overlong form of a slash, which UTF-8 forbids. The goal's other text is
  // valid, so the message has to name `done_on`, and it does so without the goal's index.
  auto text = experience_to_toml({.goal = {{"ok", "\xC0\xAF"}}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "`goal.done_on` holds text that isn't valid UTF-8, which a TOML file can't hold");
}

}  // namespace
}  // namespace korvex_core::experience
