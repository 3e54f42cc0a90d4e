// The guarded library against Lua's own: each expression runs in an addon and
// in a bare Lua state with Lua's libraries, and the two must give the same
// values (every string byte for byte) or the same error. The results are
// written out with functions the guarded library leaves as Lua has them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../lib/runtime_harness.hpp"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

using namespace korvex_lua_test;

struct Same {
  const char* what;
  const char* expression;  // of any number of values
};

// Writes the values of a pcall of the expression: each as its type and its
// text, strings as their length, a hash of their bytes and their first
// bytes in hexadecimal.
constexpr const char* SHOW = R"(
local digits = '0123456789abcdef'
local function hex(s)
  local out, hash = '', 0
  for i = 1, #s do
    local b = s:byte(i)
    hash = (hash * 31 + b) % 4294967296
    if i <= 200 then out = out .. digits:sub(b // 16 + 1, b // 16 + 1) .. digits:sub(b % 16 + 1, b % 16 + 1) end
  end
  return #s .. '/' .. hash .. '/' .. out
end
local function show(...)
  local out = ''
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    out = out .. type(v) .. ':' .. (type(v) == 'string' and hex(v) or tostring(v)) .. ';'
  end
  return out
end
)";

std::string chunk(const Same& c) {
  return std::string(SHOW) + "log(show(pcall(function() return " + c.expression + " end)))";
}

// The bare state's log: keeps the one line.
int keep_line(lua_State* L) {
  auto* line = static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  line->assign(text, size);
  return 0;
}

std::string run_bare(const std::string& text) {
  lua_State* L = luaL_newstate();
  const std::pair<const char*, lua_CFunction> libraries[] = {
      {LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_OSLIBNAME, luaopen_os},      {LUA_MATHLIBNAME, luaopen_math}};
  for (const auto& [name, open] : libraries) {
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
  }
  std::string line = "(nothing logged)";
  lua_pushlightuserdata(L, &line);
  lua_pushcclosure(L, keep_line, 1);
  lua_setglobal(L, "log");
  if (luaL_loadbufferx(L, text.data(), text.size(), "@a.lua", "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
    line = std::string("(failed) ") + lua_tostring(L, -1);
  lua_close(L);
  return line;
}

std::string run_guarded(const std::string& text) {
  korvex_lua::AddonRuntime runtime("", roomy_limits());
  with_addon(runtime, text);
  const auto log = texts(runtime.take_log());
  return log.size() == 2 ? log[0] : testing::PrintToString(log);
}

class AsLua : public testing::TestWithParam<Same> {};

TEST_P(AsLua, Gives) {
  const std::string text = chunk(GetParam());
  const std::string bare = run_bare(text);
  ASSERT_EQ(bare.find("(failed)"), std::string::npos) << bare;
  EXPECT_EQ(run_guarded(text), bare);
}

const Same CASES[] = {
    // string.format
    {"format numbers",
     "string.format('%5.2f|%-5d|%+d|% d|%05d|%x|%X|%#x|%o|%e|%E|%g|%G|%.3g|%a|%A|%c|%u', 3.14159, 42, 7, 7, 42, 255, "
     "255, 255, 8, 1e10, 1e-10, 0.1, 1e20, 2/3, 1.0, 0.5, 65, 3)"},
    {"format floats wide", "string.format('%99.99f|%.0f|%f', 1e308, 0.5, -1/0)"},
    {"format strings", "string.format('%s|%10s|%-10s|%.3s|%%|%s|%s|%s', 'hi', 'r', 'l', 'abcdef', 1, 2.5, true)"},
    {"format long string with width", "string.format('%5s|%-3s', string.rep('x', 200), string.rep('y', 99))"},
    {"format tostring", "string.format('%s', setmetatable({}, {__tostring = function() return 'T' end}))"},
    {"format quoted", "string.format('%q', 'a\\0b\"\\n\\r\\\\1\\2002\\0319\\127')"},
    {"format quoted numbers", "string.format('%q %q %q %q %q %q %q', 1/0, -1/0, math.mininteger, 2^63, 0.1, 42, -7)"},
    {"format quoted others", "string.format('%q %q', true, nil)"},
    {"format literal text", "string.format('a\\0b %d c', 1)"},
    {"format no value", "string.format('%d %d', 1)"},
    {"format no literal", "string.format('%q', {})"},
    {"format not an integer", "string.format('%d', 1.5)"},
    {"format bad conversion", "string.format('%y', 1)"},
    {"format too long", "string.format('%123456789012345678901234567890d', 1)"},
    {"format wide width", "string.format('%123d', 1)"},
    {"format bad flag", "string.format('%#d', 1)"},
    {"format zero width", "string.format('%05s', 'x')"},
    {"format q modifiers", "string.format('%.3q', 'x')"},
    {"format zeros in string", "string.format('%10s', 'a\\0b')"},
    {"format percent at the end", "string.format('abc%', 1)"},
    {"format nothing", "string.format()"},
    // patterns
    {"gmatch",
     "(function() local t = {} for a, b in ('k1=v1, k2=v2'):gmatch('(%w+)=(%w+)') do t[#t + 1] = a .. b end for w in "
     "('abc'):gmatch('') do t[#t + 1] = '[' .. w .. ']' end for w in ('hello world'):gmatch('%a+', 3) do t[#t + 1] = "
     "w end for p in ('aXbX'):gmatch('()X') do t[#t + 1] = p end return table.concat(t, '|') end)()"},
    {"find and match",
     "string.find('hello world', 'o w'), ('abc'):match('^(a)(b)()'), string.find('a+b', '+', 1, true), "
     "string.match('  x', '()x'), string.find('abc', 'b', -1), string.find('abc', 'b', 10), string.match('key = "
     "val', '(%w+)%s*=%s*(%w+)'), string.find('THE (quick) fox', '%((%a+)%)'), string.match('[[x]]', '%b[]')"},
    {"gsub",
     "string.gsub('hello', '', '-'), string.gsub('abc', '%w', '%0%0'), string.gsub('abc', '(b)', {b = 'B'}), "
     "string.gsub('hello world', '%f[%w]%w+', function(w) return w:upper() end), string.gsub('abc', 'b', '%%'), "
     "string.gsub('a.b.c', '%.', '/', 1)"},
    {"malformed pattern", "string.find('a', '%')"},
    {"unfinished capture", "string.gsub('a', '(', '')"},
    {"bad replacement", "string.gsub('a', 'a', '%2')"},
    // string.rep, upper, lower, reverse, char
    {"rep", "string.rep('ab', 3, ','), string.rep('x', 0), string.rep('', 5), string.rep('x', -1, 'y')"},
    {"rep long", "string.rep('abc', 100003, '-'):sub(-20), #string.rep('abc', 200003, 'de')"},
    {"upper lower reverse",
     "('Hello, World! \\xe9z'):upper(), ('Hello, World! \\xc9Z'):lower(), ('abc\\0d'):reverse(), (''):upper()"},
    {"char", "string.char(72, 105, 0, 255), string.char()"},
    {"char out of range", "string.char(65, 256)"},
    {"char no number", "string.char('x')"},
    // string.pack, unpack, packsize
    {"pack", "string.pack('<i4 >h b B z s1 d f n j', -2, 300, -1, 255, 'zz', 'abc', 1.5, 0.25, 2^53, math.maxinteger)"},
    {"pack aligned", "string.pack('!8 b i8 h !2 i8 Xi4 b', 1, 2, 3, 4, 5)"},
    {"pack wide", "string.pack('i16 I9 >i11 c5 x', -3, 7, -9, 'ab')"},
    {"pack native", "string.pack('=I2 l L T', 513, -1, 1, 2)"},
    {"pack bad size", "string.pack('i17', 1)"},
    {"pack missing size", "string.pack('c', 'a')"},
    {"pack overflow", "string.pack('i1', 200)"},
    {"pack unsigned overflow", "string.pack('I1', -1)"},
    {"pack bad option", "string.pack('q')"},
    {"pack bad alignment", "string.pack('!4 Xi3 i4', 1)"},
    {"pack X at the end", "string.pack('i4 X', 1)"},
    {"pack string too long", "string.pack('c2', 'abc')"},
    {"pack zeros", "string.pack('z', 'a\\0b')"},
    {"pack length too long", "string.pack('s1', string.rep('x', 300))"},
    {"unpack", "string.unpack('<i4 >h b B d', string.pack('<i4 >h b B d', -2, 300, -1, 255, -0.5))"},
    {"unpack strings", "string.unpack('z s1 c2', 'ab\\0\\3xyzcd')"},
    {"unpack wide", "string.unpack('i16 >I9', string.pack('i16 >I9', -3, 12345))"},
    {"unpack does not fit", "string.unpack('i9', ('\\255'):rep(8) .. '\\1')"},
    {"unpack short", "string.unpack('c3', 'ab')"},
    {"unpack positions", "string.unpack('b', 'abc', -1), string.unpack('b', 'abc', 2)"},
    {"unpack out of string", "string.unpack('b', 'abc', 5)"},
    {"unpack unfinished z", "string.unpack('z', 'abc')"},
    {"packsize", "string.packsize('i4 i8 !4 d'), string.packsize('c10 x X i4 b'), string.packsize('')"},
    {"packsize variable", "string.packsize('s')"},
    // the table library
    {"insert and remove",
     "(function() local t = {1, 2, 3}; table.insert(t, 2, 9); table.insert(t, 5); local a = table.remove(t); local b "
     "= table.remove(t, 1); return a, b, table.concat(t, ',') end)()"},
    {"remove at the edges", "table.remove({}), table.remove({}, 0), table.remove({1}, 2)"},
    {"remove out of bounds", "table.remove({1}, 3)"},
    {"insert out of bounds", "table.insert({}, 3, 1)"},
    {"insert wrong count", "table.insert({}, 1, 2, 3)"},
    {"insert into a string", "table.insert('abc', 1)"},
    {"concat", "table.concat({1, 2, 'x'}, '-', 2, 3), table.concat({}, 'x', 3, 2), table.concat({'a', 'b'})"},
    {"concat bad value", "table.concat({1, {}}, ',')"},
    {"concat metamethods",
     "table.concat(setmetatable({}, {__index = function(_, i) return 'v' .. i end, __len = function() return 3 end}), "
     "',')"},
    {"table unpack", "table.unpack({1, 2, 3}, 2), select('#', table.unpack({}, 1, 3)), table.unpack({1, 2, 3}, -1, 1)"},
    {"unpack a string", "table.unpack('abc')"},
    {"unpack too many", "table.unpack({}, 1, 1e8)"},
    {"table pack", "table.pack(1, nil, 3).n, table.pack().n, table.pack(1, nil, 3)[3]"},
    {"move",
     "(function() local t = {1, 2, 3}; table.move(t, 1, 3, 2); local u = table.move({1, 2, 3}, 1, 3, 1, {}); return "
     "table.concat(t, ','), table.concat(u, ',') end)()"},
    // utf8
    {"utf8 char", "utf8.char(72, 0xE9, 0x10FFFF, 0x7FFFFFFF), utf8.char(0x20AC), utf8.char()"},
    {"utf8 char out of range", "utf8.char(0x80000000)"},
    {"utf8 len",
     "utf8.len('h\\xc3\\xa9llo'), utf8.len('\\xff'), utf8.len('abc', 2), utf8.len('\\xed\\xa0\\x80'), "
     "utf8.len('\\xed\\xa0\\x80', 1, -1, true), utf8.len('', 1), utf8.len('abc', -1)"},
    {"utf8 len out of bounds", "utf8.len('abc', 5)"},
    {"utf8 codepoint", "utf8.codepoint('h\\xc3\\xa9llo', 1, -1)"},
    {"utf8 codepoint invalid", "utf8.codepoint('\\xff')"},
    {"utf8 codepoint out of bounds", "utf8.codepoint('abc', 0)"},
    {"utf8 offset",
     "utf8.offset('h\\xc3\\xa9llo', 3), utf8.offset('h\\xc3\\xa9llo', -1), utf8.offset('h\\xc3\\xa9llo', 0, 3), "
     "utf8.offset('abc', 10), utf8.offset('abc', -10), utf8.offset('abc', 4)"},
    {"utf8 offset continuation", "utf8.offset('h\\xc3\\xa9llo', 1, 3)"},
    {"utf8 codes",
     "(function() local t = '' for p, c in utf8.codes('h\\xc3\\xa9llo') do t = t .. p .. '=' .. c .. ' ' end return "
     "t end)()"},
    {"utf8 codes lax",
     "(function() local t = '' for p, c in utf8.codes('\\xed\\xa0\\x80a', true) do t = t .. p .. '=' .. c .. ' ' end "
     "return t end)()"},
    {"utf8 codes invalid", "(function() for p, c in utf8.codes('a\\xff') do end end)()"},
    // tonumber and os.date
    {"tonumber",
     "tonumber('  ff  ', 16), tonumber('zz', 36), tonumber('8', 8), tonumber('-10', 2), tonumber('1e1'), "
     "tonumber(' 0x10 '), tonumber('', 10), tonumber('7fffffffffffffffff', 16), tonumber('1 2', 10), tonumber(5), "
     "tonumber('x')"},
    {"tonumber bad base", "tonumber('12', 1)"},
    {"tonumber number with base", "tonumber(12, 10)"},
    {"tonumber nothing", "tonumber()"},
    {"date", "os.date('!%Y-%m-%d %H:%M:%S', 86400), os.date('!*t', 0).year, os.date('%d', 0)"},
    {"date in pieces", "os.date('!' .. string.rep('%Y-%m-%d %H %%', 2000), 1e9)"},
    {"date in pieces with marks", "os.date('!' .. string.rep('a!b*t%d\\0', 3000), 0)"},
    {"date in pieces, local time", "os.date(string.rep('x', 5000) .. '%d %H', 0)"},
    {"date table with a long tail", "os.date('!*t\\0' .. string.rep('x', 5000), 0).month"},
};

INSTANTIATE_TEST_SUITE_P(Library, AsLua, testing::ValuesIn(CASES), CaseName());

}  // namespace
