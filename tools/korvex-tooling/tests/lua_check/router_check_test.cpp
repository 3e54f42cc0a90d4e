// The router script check: the Router API's name lists as its declarations
// give them (and the shipped copy of the declarations), the edit distance
// behind its suggestions, and the examples of what a script gets told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/tooling/lua_check/router_check.hpp"
#include "korvex/testing/required.hpp"

namespace korvex_tooling::lua_check {
// GoogleTest finds this function through the namespace of its argument, so it has to stand beside
// ApiProblem. A failed comparison then prints "3: text" for each problem.
void PrintTo(const ApiProblem& problem, std::ostream* out) { *out << problem.line << ": " << problem.text; }
}  // namespace korvex_tooling::lua_check

namespace {

using korvex_tooling::lua_check::ApiProblem;
using korvex_tooling::lua_check::check_router_script;
using korvex_tooling::lua_check::edit_distance;
using korvex_tooling::lua_check::router_api_names;
using korvex_tooling::lua_check::ROUTER_API_TYPES;

// These are the names the next test expects for Game, in the same order, joined as the message for
// a far name shows them. A function added to the declarations has to be added in both places.
const std::string GAME_LIST =
    "call, class, class_name, component, console, controller, find, find_all, full_name, get, is_a, load_scene, "
    "loaded, log, map, members, object, player, position, set, spawn, static, time, trace, valid, widget, world";

TEST(RouterApi, NamesComeFromTheDeclarations) {
  const std::vector<std::string> game = {
      "call",     "class", "class_name", "component", "console", "controller", "find",    "find_all", "full_name",
      "get",      "is_a",  "load_scene", "loaded",    "log",     "map",        "members", "object",   "player",
      "position", "set",   "spawn",      "static",    "time",    "trace",      "valid",   "widget",   "world"};
  EXPECT_EQ(router_api_names("Game"), game);
  EXPECT_EQ(router_api_names("Router"), (std::vector<std::string>{"block", "data", "id", "name", "settings"}));
  // A table the declarations don't have gives an empty list, not an error.
  EXPECT_TRUE(router_api_names("HUD").empty());
}

TEST(RouterApi, ShippedDeclarationsAreTheConstant) {
  const std::filesystem::path file = std::filesystem::path(KORVEX_DOCS_TYPES) / "router-api.lua";
  // Binary mode keeps line endings as they are on disk, so the comparison below is byte for byte.
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The file and the constant have to change together: a difference of one space or line ending
  // fails here.
  EXPECT_EQ(bytes.str(), ROUTER_API_TYPES);
  // The declarations are Lua too, and name only what they declare.
  EXPECT_EQ(check_router_script(ROUTER_API_TYPES, {"vein.world"}), std::vector<ApiProblem>{});
}

// Inserting, deleting or replacing a character costs one each. From kitten to sitting, k becomes
// s, e becomes i and a g is added, which makes 3. A change of case is a replacement like any
// other.
TEST(RouterCheck, EditDistanceCountsCharacters) {
  const struct {
    std::string_view from, to;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},
      {"", "find", 4},
      {"find", "", 4},
      {"fnd", "find", 1},
      {"Find", "find", 1},
      {"kitten", "sitting", 3},
      {"\xc3\xa9t\xc3\xa9", "ete", 2},      // "été": three characters, not five bytes
      {"\xe6\x97\xa5\xe6\x9c\xac", "", 2},  // "日本"
      {"a\xff", "ab", 1},                   // an ill-formed byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(edit_distance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
}

TEST(RouterCheck, Examples) {
  // The ids that router.toml is taken to declare. Most cases share this one, so a call naming
  // another block is a problem.
  const std::vector<std::string> vein = {"vein.world"};
  const struct {
    std::string_view what;
    // Game and Router names are skipped in comments and strings, but a Router.block call is
    // checked even when commented out. A letter joined to the front makes another name: é leaves
    // no Game to test, only Lua's complaint about its first byte, 0xC3, shown as 195.
    std::string_view script;
    std::vector<std::string> blocks;
    std::vector<ApiProblem> problems;
  } cases[] = {
      {"an empty script", "", vein, {}},
      {"a close name",
       "local p = Game.fnd(\"PlayerController\")",
       vein,
       {{1, "`Game.fnd` isn't in the Router API (did you mean `Game.find`?)"}}},
      {"a far name",
       "Game.teleport_all()",
       vein,
       {{1, "`Game.teleport_all` isn't in the Router API (Game has: " + GAME_LIST + ")"}}},
      {"names are case-sensitive",
       "Game.class(x)\nGame.class_name(x)\nGame.Find(x)",
       vein,
       {{3, "`Game.Find` isn't in the Router API (did you mean `Game.find`?)"}}},
      {"only a name of its own is tested",
       "MyGame.foo() x_Game.foo() self.Game.foo()",
       vein,
       {{1, "`Game.foo` isn't in the Router API (did you mean `Game.log`?)"}}},
      {"a letter of another script",
       "\xc3\xa9Game.foo()",
       vein,
       {{1, "Lua 5.4 can't read it: unexpected symbol near '<\\195>'"}}},
      {"strings and comments", "x = \"Game.x\" .. 'Game.y' -- Game.z\ny = \"\\\"Game.w\"", vein, {}},
      {"a long comment over lines",
       "--[[ Game.a\nGame.b\n]] Game.c()\n--[[]] Game.d()",
       vein,
       {{3, "`Game.c` isn't in the Router API (did you mean `Game.call`?)"},
        {4, "`Game.d` isn't in the Router API (did you mean `Game.find`?)"}}},
      {"only the first name after the table",
       "local m = Router.settings.mode\nRouter.blocks()",
       vein,
       {{2, "`Router.blocks` isn't in the Router API (did you mean `Router.block`?)"}}},
      {"a declared block", "Router.block \"vein.world\" { enter = function() end }", vein, {}},
      {"an undeclared block",
       "Router.block('vein.wrld') {}",
       vein,
       {{1, "`Router.block \"vein.wrld\"`: router.toml has no block `vein.wrld` (it has: vein.world)"}}},
      {"a commented-out call",
       "-- Router.block \"old.world\" {}",
       vein,
       {{1, "`Router.block \"old.world\"`: router.toml has no block `old.world` (it has: vein.world)"}}},
      {"no blocks", "Router.block(\"a\")", {}, {{1, "`Router.block \"a\"`: router.toml has no block `a` (it has: )"}}},
      {"an id to the end of the line",
       "Router.block(\"vein.world",
       vein,
       {{1, "Lua 5.4 can't read it: unfinished string near <eof>"}}},
      {"a parse problem, then the names",
       "Game.fnd(1\nx = 2",
       vein,
       {{2, "Lua 5.4 can't read it: ')' expected (to close '(' at line 1) near 'x'"},
        {1, "`Game.fnd` isn't in the Router API (did you mean `Game.find`?)"}}},
      {"carriage returns",
       "x = 1\r\nGame.fnd()\r\n",
       vein,
       {{2, "`Game.fnd` isn't in the Router API (did you mean `Game.find`?)"}}},
  };
  // The label is printed on failure because some scripts are empty or span lines and would be hard
  // to recognise.
  for (const auto& c : cases) EXPECT_EQ(check_router_script(c.script, c.blocks), c.problems) << c.what;
}

TEST(RouterCheck, FiveSyntaxErrorsGiveThree) {
  const std::string_view script =
      "x = = 1\n"
      "local = 2\n"
      "Game.log('ok')\n"
      "if then end\n"
      "y = {1,, 2}\n"
      "z = 3 +\n";
  const auto problems = check_router_script(script, {});
  // Only the first three syntax errors in source order are passed on. The doubled comma and the
  // unfinished sum are dropped without a note that more exist.
  const std::vector<ApiProblem> expected = {
      {1, "Lua 5.4 can't read it: unexpected symbol near '='"},
      {2, "Lua 5.4 can't read it: <name> expected near '='"},
      {4, "Lua 5.4 can't read it: unexpected symbol near 'then'"},
  };
  EXPECT_EQ(problems, expected);
}

}  // namespace
