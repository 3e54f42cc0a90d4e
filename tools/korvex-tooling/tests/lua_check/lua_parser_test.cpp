// The Lua parser of the router script check against Lua 5.4's own loader:
// every refused text gives Lua's first error (its line and words, which the
// cases hold and Lua itself confirms), every loaded text gives none, and
// reading goes on after an error to the later ones, in source order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "korvex/tooling/lua_check/lua_parser.hpp"
#include "lauxlib.h"
#include "lua.h"

namespace {

using namespace std::string_view_literals;
using korvex_tooling::lua_check::LUA_MAX_NESTING;
using korvex_tooling::lua_check::LuaSyntaxError;
using korvex_tooling::lua_check::parse_lua;

// Lua 5.4's answer for `text`: empty when it loads, else its message without
// the chunk name ("LINE: message", or the bare message when Lua names no line).
std::string lua_answer(std::string_view text) {
  lua_State* L = luaL_newstate();
  // Loading compiles the text without running it, so the cases may use undefined globals freely.
  // The length is passed along, which lets a text hold a NUL byte. The equals sign makes Lua use
  // the rest, s, as the chunk name exactly as written.
  const int status = luaL_loadbuffer(L, text.data(), text.size(), "=s");
  // The message belongs to the Lua state, so it has to be copied into a string before lua_close
  // frees it.
  std::string message = status == LUA_OK ? std::string() : std::string(lua_tostring(L, -1));
  lua_close(L);
  // Only the two characters of the chunk name go: "s:1: syntax error" becomes "1: syntax error". A
  // message without that prefix is kept whole.
  if (message.rfind("s:", 0) == 0) message.erase(0, 2);
  return message;
}

// Builds the same "LINE: message" form as lua_answer, with an empty string for no error, so the
// two can be compared directly.
std::string first_error(std::string_view text) {
  const auto errors = parse_lua(text);
  if (errors.empty()) return {};
  return std::to_string(errors[0].line) + ": " + errors[0].message;
}

// The first error as Lua writes it: without a line where Lua names none (its
// "C stack overflow").
std::string first_error_as_lua_writes_it(std::string_view text) {
  const auto errors = parse_lua(text);
  if (errors.empty()) return {};
  // The parser records a line for this error too, but Lua's message has none, so the line is
  // dropped here to make the two texts equal.
  if (errors[0].message == "C stack overflow") return errors[0].message;
  return std::to_string(errors[0].line) + ": " + errors[0].message;
}

TEST(LuaParser, RefusesWhatLuaRefusesWithLuasFirstError) {
  const struct {
    // A view made from a plain literal stops at its first NUL byte. The case with a NUL inside the
    // attribute therefore needs the sv suffix, which keeps the full length.
    std::string_view text;
    std::string_view first;  // "LINE: message"
  } cases[] = {
      // syntax
      {"function f()\n  x = 1\n\n", "4: 'end' expected (to close 'function' at line 1) near <eof>"},
      {"x = = 1", "1: unexpected symbol near '='"},
      {"if x then y = 1", "1: 'end' expected near <eof>"},
      {"local t = {1, 2\nx = 3", "2: '}' expected (to close '{' at line 1) near 'x'"},
      {"f(a, b\n", "2: ')' expected (to close '(' at line 1) near <eof>"},
      {"for i do end", "1: '=' or 'in' expected near 'do'"},
      {"function f(a, 1) end", "1: <name> or '...' expected near '1'"},
      {"x.y:z = 1", "1: function arguments expected near '='"},
      {"x + 1", "1: syntax error near '+'"},
      {"(f()) = 1", "1: syntax error near '='"},
      {"local = 2", "1: <name> expected near '='"},
      {"return 1 x = 2", "1: <eof> expected near 'x'"},
      {"end", "1: <eof> expected near 'end'"},
      {"x = 1 \"s\\0t\"", "1: unexpected symbol near '\"s'"},
      {"x = \x01", "1: unexpected symbol near '<\\1>'"},
      {"local a <const\0> = 1"sv, "1: '>' expected"},  // a NUL byte is no token to Lua: no "near"
      {"x = [==[\nab\r\ncd]==] + }", "3: unexpected symbol near '}'"},
      {"f(...)\nfunction g() return ... end", "2: cannot use '...' outside a vararg function near '...'"},
      // lexical
      {"x = \"abc\\q\"", "1: invalid escape sequence near '\"abc\\q'"},
      {"x = \"\\xg\"", "1: hexadecimal digit expected near '\"\\xg'"},
      {"x = \"\\u{110000000}\"", "1: UTF-8 value too large near '\"\\u{110000000'"},
      {"x = \"\\u{12\"", "1: missing '}' near '\"\\u{12\"'"},
      {"x = \"\\u12\"", "1: missing '{' near '\"\\u1'"},
      {"x = \"\\300\"", "1: decimal escape too large near '\"\\300\"'"},
      {"x = \"abc\ny = 1", "1: unfinished string near '\"abc'"},
      {"x = 'abc", "1: unfinished string near <eof>"},
      {"x = 3x", "1: malformed number near '3x'"},
      {"x = 1..2", "1: malformed number near '1..2'"},
      {"x = 0x1p", "1: malformed number near '0x1p'"},
      {"x = [==[ abc\n", "2: unfinished long string (starting at line 1) near <eof>"},
      {"--[[ abc\n\n", "3: unfinished long comment (starting at line 1) near <eof>"},
      {"x = [=x", "1: invalid long string delimiter near '[='"},
      {"x = \"a\\z\n\n  \\q\"", "3: invalid escape sequence near '\"a\\q'"},
      // refused when compiled
      {"goto a", "1: no visible label 'a' for <goto> at line 1"},
      {"do goto a end\ndo ::a:: end\n", "3: no visible label 'a' for <goto> at line 1"},
      {"break", "1: break outside loop at line 1"},
      {"::a:: ::a::", "1: label 'a' already defined on line 1"},
      {"::a:: do ::a:: end", "1: label 'a' already defined on line 1"},
      {"goto l; local y; ::l:: y = 1", "1: <goto l> at line 1 jumps into the scope of local 'y'"},
      {"local x <const> = 1; x = 2", "1: attempt to assign to const variable 'x'"},
      {"local x <const> = f(); function g() x = 1 end", "1: attempt to assign to const variable 'x'"},
      {"local x <close> = nil\nx = 2", "2: attempt to assign to const variable 'x'"},
      {"local x <const> = 1\nfunction x() end", "2: attempt to assign to const variable 'x'"},
      {"local x <foo> = 1", "1: unknown attribute 'foo'"},
      {"local a <close>, b <close> = nil", "1: multiple to-be-closed variables in local list"},
  };
  for (const auto& c : cases) {
    // The expected text is checked against the linked Lua first, so a wrong expectation shows up
    // apart from a fault in the parser.
    EXPECT_EQ(lua_answer(c.text), c.first) << "Lua itself, for: " << c.text;
    EXPECT_EQ(first_error(c.text), c.first) << c.text;
  }
}

TEST(LuaParser, LoadsWhatLuaLoads) {
  // Several cases sit next to a refused form. A goto may pass a local when its label ends the
  // block, as with continue, or when the local lives in an inner block that has already closed, as
  // with done. In the other test a statement follows the label, so the same kind of jump is
  // refused.
  const std::string_view cases[] = {
      "",
      "local x <const> = 1\nreturn x + 2",
      "local function f(a, ...) local t = {a, b = 2, [3] = 4; ...} return t, select('#', ...) end",
      "for i = 1, 3 do if i == 2 then goto continue end local y = i ::continue:: end",
      "while true do break end repeat local k = 1 until k == 1",
      "for k, v in pairs({}) do local _ <close> = nil end",
      "x = a.b.c:d 'e' {f} [[g]] (h)\n(f)()",
      "local s = [==[\n]] ]=] ]==] --[==[ long\ncomment ]==] x = 0x1p4 + 3e-2 + .5 + 0xA.8p0 + 1e+3",
      "x = \"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\\z  \n  \\x41\\65\\u{7FFFFFFF}\\\n\"",
      "x = 1 // 2 ~ 3 << 4 >> 5 & 6 | ~7 .. 'a' .. #t ^ -2 ~= 3 and not nil or false",
      "goto done; do local a end ::done::",
      "::top:: do goto top end",
      "local a, b <const> = 1, 2\nlocal function g() return a + b end",
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(lua_answer(text), "") << "Lua itself, for: " << text;
    EXPECT_EQ(first_error(text), "") << text;
  }
}

TEST(LuaParser, FollowsLuasLimits) {
  // With n = 2 this gives "x = ((1))", so n is exactly the depth of the parentheses.
  auto nested_parens = [](int n) { return "x = " + std::string(n, '(') + "1" + std::string(n, ')'); };
  // The first name is written outside the loop, so n counts all the names: 3 gives "local a0, a1,
  // a2".
  auto locals = [](int n) {
    std::string text = "local a0";
    for (int i = 1; i < n; ++i) text += ", a" + std::to_string(i);
    return text;
  };
  // The innermost function reads the locals of both functions around it, which makes them its
  // upvalues. With 2 and 1 it is "return a0 + a1 + b0". The names are split over two functions
  // because Lua allows one function only 200 locals, too few for the totals wanted here.
  auto upvalues = [&](int outer, int inner) {
    std::string text = locals(outer) + "\nfunction m() local b0";
    for (int i = 1; i < inner; ++i) text += ", b" + std::to_string(i);
    text += "\nreturn function() return a0";
    for (int i = 1; i < outer; ++i) text += " + a" + std::to_string(i);
    for (int i = 0; i < inner; ++i) text += " + b" + std::to_string(i);
    return text + " end end";
  };
  const std::string cases[] = {
      nested_parens(LUA_MAX_NESTING - 3),
      nested_parens(LUA_MAX_NESTING - 2),
      std::string(198, '-') + "1",
      std::string(199, '-') + "1",
      locals(200),
      locals(201),
      upvalues(150, 104),  // 254 upvalues and _ENV: 255
      upvalues(150, 105),
  };
  // No expected text is written down: the linked Lua decides whether each case loads and what its
  // message is. Only the first 40 characters are printed on failure, since the texts can run to
  // thousands.
  for (const std::string& text : cases)
    EXPECT_EQ(first_error_as_lua_writes_it(text), lua_answer(text)) << text.substr(0, 40);
}

// A parser that recursed once for each parenthesis without a limit could exhaust the native stack
// here and end the whole test program instead of failing one test.
TEST(LuaParser, HundredThousandOpenParenthesesEndInOneError) {
  const std::string text = "x = " + std::string(100000, '(');
  const auto errors = parse_lua(text);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].message, "C stack overflow");
  EXPECT_EQ(lua_answer(text), "C stack overflow");
  const std::string blocks = std::string(100000, '{') + std::string(50000, '[') + "function";
  // For nested tables the test asks only that the parser returns with some error. The wording
  // isn't compared with Lua.
  EXPECT_FALSE(parse_lua("x = " + blocks).empty());
}

TEST(LuaParser, GoesOnAfterAnErrorAndReportsInSourceOrder) {
  const std::string_view text =
      "local a = 1\n"
      "x = = 2\n"  // 2
      "function f()\n"
      "  if a then b( end\n"  // 4
      "  return 1\n"
      "end\n"
      "local t = {1, 2,, 3}\n"  // 7
      "y = \"unfinished\n"      // 8
      "for i = 1 do end\n"      // 9
      "z = 3\n";
  const auto errors = parse_lua(text);
  std::vector<std::uint64_t> lines;
  for (const auto& e : errors) lines.push_back(e.line);
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{2, 4, 7, 8, 9}));
  // The comparison of lines above lets the test continue after a failure, so this stops it before
  // errors[0] is read from an empty list.
  ASSERT_FALSE(errors.empty());
  // Lua's loader gives up at its first error, so only that one can be checked against it. The
  // later ones rest on the line numbers above.
  EXPECT_EQ("2: " + errors[0].message, lua_answer(text));
  EXPECT_EQ(parse_lua(text, 2), std::vector<LuaSyntaxError>(errors.begin(), errors.begin() + 2));
}

}  // namespace
