/*
 * Sends query lines to answer_query over small scenes and checks the text that comes back, whole
 * where the exact JSON matters and by fragments elsewhere. Each answer is built from the query,
 * the scene and the game id passed in, so no running guest is needed. The last tests call the
 * helpers for numbers, log text and caseless search directly.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include "korvex/mock_guest/query.hpp"

namespace korvex_mock_guest {
namespace {

// The cube is in the scene whatever the arguments. A ramp adds one FakePlank object, and `walkers`
// sets how many FakeWalker objects there are.
Scene scene_with(std::uint64_t walkers, bool ramp) {
  MockGuestOptions options;
  options.npcs = Vec3{0, 0, 4};
  options.npc_count = walkers;
  if (ramp) options.ramp = Vec3{2, 0, -3};
  return Scene(options);
}

TEST(Query, Errors) {
  Scene scene = scene_with(3, false);
  struct Case {
    const char* query;
    const char* error;
  };
  // Spaces around a command are dropped, so a blank line names the command "" and `inspect  `
  // counts as having no argument. Command and object names are case-sensitive: `INFO` is unknown,
  // and `cube` does not find the object `Cube`.
  const Case cases[] = {
      {"", "unknown command \"\" (mock-guest knows: info, classes, objects, inspect, find)"},
      {"   ", "unknown command \"\" (mock-guest knows: info, classes, objects, inspect, find)"},
      {"INFO", "unknown command \"INFO\" (mock-guest knows: info, classes, objects, inspect, find)"},
      {"objects", "objects needs something after it"},
      {"inspect  ", "inspect needs something after it"},
      {"find", "find needs something after it"},
      {"test whatever", "mock-guest has no router data to test (it isn't on a kit)"},
      {"inspect cube", "no live object cube"},
  };
  for (const Case& c : cases) {
    QueryAnswer answer = answer_query(c.query, scene, "fake.cube");
    EXPECT_FALSE(answer.ok) << c.query;
    EXPECT_EQ(answer.text, c.error) << c.query;
  }
}

TEST(Query, InfoObject) {
  Scene scene = scene_with(0, false);
  QueryAnswer answer = answer_query("info with words", scene, "game\x01id");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text,
            "{\"kit\":\"mock-guest\",\"game\":\"game\\u0001id\",\"map\":\"\",\"player\":\"FakeCube\","
            "\"player_path\":\"/Fake/Cube\",\"commands\":[\"info\",\"classes\",\"objects\",\"inspect\",\"find\"]}");
}

// The largest count comes first, and of the two classes with one object the cube precedes the
// plank. `total` counts classes, not objects: 3 here, though the scene holds 5 objects.
TEST(Query, ClassesSortedByCount) {
  Scene scene = scene_with(3, true);
  QueryAnswer answer = answer_query("classes", scene, "g");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text,
            "{\"classes\":[{\"class\":\"FakeWalker\",\"count\":3,\"role\":\"character\",\"parents\":[\"Character\","
            "\"Pawn\",\"Actor\"],\"player\":false},{\"class\":\"FakeCube\",\"count\":1,\"role\":\"pawn\",\"parents\":"
            "[\"Pawn\",\"Actor\"],\"player\":true},{\"class\":\"FakePlank\",\"count\":1,\"role\":\"actor\",\"parents\":"
            "[\"Actor\"],\"player\":false}],\"total\":3,\"cut\":false}");
}

// A search ignores case and looks at class names and object names. Objects whose class already
// matched are not listed again, so `walker` and `cube` leave `objects` empty. `_1` is in no class
// name, so Walker_1 appears as an object.
TEST(Query, FindListsClassesAndOtherObjects) {
  Scene scene = scene_with(3, false);
  auto walker = answer_query("find walker", scene, "g");
  EXPECT_NE(walker.text.find("\"class\":\"FakeWalker\""), std::string::npos);
  EXPECT_NE(walker.text.find("\"objects\":[],\"objects_cut\":false}"), std::string::npos);
  auto one = answer_query("find _1", scene, "g");
  EXPECT_NE(one.text.find("{\"classes\":[],\"total\":0,\"cut\":false,\"objects\":[{\"name\":\"Walker_1\""),
            std::string::npos)
      << one.text;
  auto cube = answer_query("find cube", scene, "g");
  EXPECT_NE(cube.text.find("\"class\":\"FakeCube\""), std::string::npos);
  EXPECT_NE(cube.text.find("\"objects\":[]"), std::string::npos);
}

// The word after the class is a text filter on the objects, not a limit. Of three walkers `2`
// keeps Walker_2 alone; of twelve it keeps Walker_2 and Walker_12, hence a total of 2. The class
// must match in case too, and an unknown one gives an empty list, not an error text.
TEST(Query, ObjectsOfClassMatchClassExactly) {
  Scene three = scene_with(3, false);
  auto two = answer_query("objects FakeWalker 2", three, "g");
  ASSERT_TRUE(two.ok);
  EXPECT_NE(two.text.find("\"name\":\"Walker_2\""), std::string::npos);
  EXPECT_NE(two.text.find("\"total\":1,"), std::string::npos);
  auto lower = answer_query("objects fakewalker", three, "g");
  EXPECT_EQ(lower.text, "{\"class\":\"fakewalker\",\"objects\":[],\"total\":0,\"cut\":false}");
  Scene twelve = scene_with(12, false);
  auto many = answer_query("objects FakeWalker 2", twelve, "g");
  EXPECT_NE(many.text.find("\"total\":2,"), std::string::npos) << many.text;
}

TEST(Query, InspectByNameOrPath) {
  Scene scene = scene_with(0, false);
  // The name, the path and a path with the folder doubled must all reach the same object and give
  // the same answer, with the plain path in it.
  for (const char* q : {"inspect /Fake/Cube", "inspect Cube", "inspect /Fake//Fake/Cube"}) {
    auto answer = answer_query(q, scene, "g");
    ASSERT_TRUE(answer.ok) << q << answer.text;
    EXPECT_EQ(answer.text,
              "{\"name\":\"Cube\",\"path\":\"/Fake/Cube\",\"class\":\"FakeCube\",\"role\":\"pawn\",\"parents\":"
              "[\"Pawn\",\"Actor\"],\"at\":[0,1,-4],\"fields\":[{\"name\":\"Size\",\"type\":\"Float\",\"value\":1,"
              "\"owner\":\"FakeCube\"}],\"cut\":false}")
        << q;
  }
}

// JSON has no literal for NaN or infinity, so each such number becomes null on its own while the
// finite 0 beside them stays. The last two checks search the whole answer, so a new key containing
// `nan` or `inf` would fail them.
TEST(Query, NotANumberAndInfinityStayValidJson) {
  MockGuestOptions options;
  options.cube = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0};
  options.size = -std::numeric_limits<float>::infinity();
  Scene scene(options);
  auto answer = answer_query("inspect Cube", scene, "g");
  ASSERT_TRUE(answer.ok);
  EXPECT_NE(answer.text.find("\"at\":[null,null,0]"), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("\"value\":null"), std::string::npos) << answer.text;
  EXPECT_EQ(answer.text.find("nan"), std::string::npos);
  EXPECT_EQ(answer.text.find("inf"), std::string::npos);
}

// json_number drops an empty fraction, while float_text keeps `.0` on whole values. 0.1f must
// print as 0.1, not with the extra digits of its nearest float.
TEST(Query, Numbers) {
  EXPECT_EQ(json_number(1.0f), "1");
  EXPECT_EQ(json_number(-4.0f), "-4");
  EXPECT_EQ(json_number(0.5f), "0.5");
  EXPECT_EQ(json_number(0.1f), "0.1");
  EXPECT_EQ(float_text(4.0f), "4.0");
  EXPECT_EQ(float_text(-1.5f), "-1.5");
}

TEST(Query, LogTextIsTheFirstLineCutTo60Characters) {
  EXPECT_EQ(query_log_text("info\r\nmore"), "info");
  std::string long_line(70, 'x');
  EXPECT_EQ(query_log_text(long_line), std::string(60, 'x'));
  // The limit counts characters, not bytes: the two-byte é is one of the 60, so 59 y's follow and
  // the result is 61 bytes long.
  EXPECT_EQ(query_log_text("\xC3\xA9" + std::string(70, 'y')), "\xC3\xA9" + std::string(59, 'y'));
}

TEST(Query, ContainsIgnoreCase) {
  EXPECT_TRUE(contains_ignore_case("FakeWalker", "walker"));
  EXPECT_TRUE(contains_ignore_case("anything", ""));
  // Capital and small é differ in their second UTF-8 byte, so this passes only if case folding
  // goes beyond ASCII.
  EXPECT_TRUE(contains_ignore_case("\xC3\x89T\xC3\x89", "\xC3\xA9t"));
  EXPECT_FALSE(contains_ignore_case("Cube", "cubes"));
}

}  // namespace
}  // namespace korvex_mock_guest
