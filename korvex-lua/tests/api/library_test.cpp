// The guarded library against Lua's own: each expression runs in an addon and
// in a bare Lua state with Lua's libraries, and the two must give the same
// values (every string byte for byte) or the same error, with the script's
// line. The cases take the guards' short paths (Lua's function whole) and
// their long ones (Lua's function a piece at a time); tables whose
// metamethods log every read and write show that the pieces read and write
// in Lua's order. The results are written out with functions the guarded
// library leaves as Lua has them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "as_lua.hpp"

namespace {

using namespace korvex_lua_test;

// Pairs a Lua expression with a label, and the rest turns each pair into a test. The chunk
// function puts the helpers of SHOW before a log call on the expression, and the AsLua test runs
// that one text through run_bare and then run_guarded and compares the two logged lines. No
// expected value is written down: bare Lua is the reference, so a case proves agreement and
// nothing about what the result ought to be. Both runs start from a new state, so cases share
// nothing and may run in any order.
struct Same {
  // Not part of the Lua text, since chunk reads only the expression. Both fields are plain
  // strings, so swapping them in an entry still compiles. Keep labels distinct from one another,
  // because a failure is easier to trace back to its entry that way.
  const char* what;
  // Placed right after `return`, so it must be an expression list; a case that needs statements
  // wraps them in a function called on the spot. In a list only the last call keeps all its
  // values: utf8.len gives nil and a position on bad input, and the position is seen only when
  // that call comes last. Backslashes are doubled so that Lua, not C++, reads the escapes. Don't
  // return a table or function itself, since tostring shows its address, which differs between the
  // two states.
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
-- A table of n numbers behind metamethods that log every read, write and length, with `eq` as its __eq.
local function logged(n, log, eq)
  local data = {}
  for i = 1, n do data[i] = i end
  local meta = {__eq = eq}
  meta.__len = function() log[#log + 1] = '#'; return n end
  meta.__index = function(_, k) log[#log + 1] = 'r' .. tostring(k); return data[k] end
  meta.__newindex = function(_, k, v) log[#log + 1] = 'w' .. tostring(k) .. '=' .. tostring(v); data[k] = v end
  return setmetatable({}, meta), data
end
local function joined(log, data, n)
  local out = {}
  for i = 1, n do out[i] = tostring(data[i]) end
  return table.concat(log, ' '), table.concat(out, ',')
end
-- Many values as two: their count and their texts joined.
local function digest(...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = tostring(t[i]) end
  return t.n, table.concat(t, ',', 1, t.n)
end
-- The numbers 1 to n modulo `modulo` (all when none), but `value` at `at`.
local function numbers(n, at, value, modulo)
  local t = {}
  for i = 1, n do t[i] = modulo and i % modulo or i end
  if at then t[at] = value end
  return t
end
)";

// Joins the helpers and the expression into a single chunk, so the expression can call SHOW's
// locals such as numbers, logged, joined and digest. Those helpers run inside the state under test
// too, which is why they should keep to functions that behave alike in both. The expressions hold
// no raw line breaks, so the whole log call sits on one Lua line, and adding a line to SHOW moves
// the reported line equally for both runs.
std::string chunk(const Same& c) {
  // The pcall turns an error into values, so a failing expression is compared like any other
  // result. The string 'ab' is logged as "boolean:true;string:2/3105/6162;": its length, the hash
  // 97 * 31 + 98, and its bytes in hexadecimal. An error gives "boolean:false;" and its message in
  // the same form. Strings past 200 bytes are told apart by length and hash, which keeps the line
  // short. The function around the expression delays its evaluation until pcall is running;
  // without it an error would escape and end the chunk.
  return std::string(SHOW) + "log(show(pcall(function() return " + c.expression + " end)))";
}

// Adds nothing to TestWithParam, which supplies GetParam. There is no setup because run_bare and
// run_guarded build and destroy what they need. As a parameterized suite each entry is a test of
// its own, so one that fails does not keep the later ones from running.
class AsLua : public testing::TestWithParam<Same> {};

// One body serves all entries, whether the expression is meant to succeed or to raise an error.
// The bare result is obtained and checked first, because a comparison means something only when
// the reference itself ran. The guarded run comes second and is held to it as plain text, so a
// different type, value, count of values or error message shows up as a difference between two
// strings.
TEST_P(AsLua, Gives) {
  // Built once and given to both runs, so any line number in an error message refers to the same
  // text. The chunk names must match as well: run_bare loads it as "@a.lua", and the runtime puts
  // "@" before the name of a text addon, so both messages begin with "a.lua:" and the line.
  const std::string text = chunk(GetParam());
  // Bare Lua is asked in the same process, so results that depend on the platform, such as a
  // float's text or a local date, are produced under the same C library and time zone on both
  // sides. Cases for os.date pass their time explicitly, because the current time could change
  // between the two runs.
  const std::string bare = run_bare(text);
  // run_bare gives this marker when the chunk doesn't compile or an error gets past the pcall,
  // which means that the case itself is broken, for example by a syntax error. An error the case
  // expects never gets here, as pcall has already made it a value. Nor can a result contain the
  // marker by chance, because strings are logged in hexadecimal. The assertion ends the test at
  // once and prints Lua's message, so a broken entry isn't mistaken for a difference.
  ASSERT_EQ(bare.find("(failed)"), std::string::npos) << bare;
  // run_guarded returns the first line only when the addon logged exactly two: the chunk's own,
  // then the "loaded" line that the runtime adds after the chunk has finished. If the addon is
  // stopped by a limit or fails to load, the log has another shape and is printed whole, so this
  // comparison fails and shows the reason. The expected text is the second argument, so in a
  // failure report the guarded result comes first.
  EXPECT_EQ(run_guarded(text), bare);
}

// To reach a guard's long path an entry needs enough items or bytes, hence the repeats in the
// thousands. Late failures check that argument numbers survive the pieces: numbers(400, 350, 'x')
// puts the bad value at argument 351, after the format, and called as a method Lua reports 350,
// since it leaves out the string itself. Limits are tried on both sides: utf8.offset with 65537
// moves 65536 characters, one full walk, and with 65538 it needs one more.
const Same CASES[] = {
    // string.format, whole
    {"format numbers",
     "string.format('%5.2f|%-5d|%+d|% d|%05d|%x|%X|%#x|%o|%e|%E|%g|%G|%.3g|%a|%A|%c|%u', 3.14159, 42, 7, 7, 42, 255, "
     "255, 255, 8, 1e10, 1e-10, 0.1, 1e20, 2/3, 1.0, 0.5, 65, 3)"},
    {"format floats wide", "string.format('%99.99f|%.0f|%f', 1e308, 0.5, -1/0)"},
    {"format strings", "string.format('%s|%10s|%-10s|%.3s|%%|%s|%s|%s', 'hi', 'r', 'l', 'abcdef', 1, 2.5, true)"},
    {"format quoted", "string.format('%q', 'a\\0b\"\\n\\r\\\\1\\2002\\0319\\127')"},
    {"format quoted numbers", "string.format('%q %q %q %q %q %q %q', 1/0, -1/0, math.mininteger, 2^63, 0.1, 42, -7)"},
    {"format no value", "string.format('%d %d', 1)"},
    {"format not an integer", "string.format('%d', 1.5)"},
    {"format bad conversion", "string.format('%y', 1)"},
    {"format as a method", "('%d'):format('x')"},
    // string.format, in pieces
    {"format many items", "string.format(string.rep('%d,%5.1f;', 300), table.unpack(numbers(600)))"},
    {"format long text", "string.format(string.rep('ab%%', 30000) .. '%d|%s', 5, string.rep('z', 70000))"},
    {"format many items, a bad value late",
     "string.format(string.rep('%d ', 400), table.unpack(numbers(400, 350, 'x')))"},
    {"format many items, a bad value late, as a method",
     "(string.rep('%d ', 400)):format(table.unpack(numbers(400, 350, {})))"},
    {"format many items, values missing", "string.format(string.rep('%d', 300), table.unpack(numbers(200)))"},
    {"format many items, a bad conversion late",
     "string.format(string.rep('%d', 300) .. '%y', table.unpack(numbers(301)))"},
    {"format many items, tostring",
     "(function() local n = 0; local meta = {__tostring = function() n = n + 1; return 'T' .. n end}; local t = {} for "
     "i = 1, 300 do t[i] = setmetatable({}, meta) end return string.format(string.rep('%s|%5s', 150), "
     "table.unpack(t)), "
     "n end)()"},
    {"format many items, tostring fails late",
     "(function() local t = {} for i = 1, 300 do t[i] = setmetatable({}, {__tostring = function() if i == 250 then "
     "error('no text') end return 'x' end}) end return string.format(string.rep('%s', 300), table.unpack(t)) end)()"},
    {"format a long quoted string",
     "string.format('<%q|%d>', string.rep('\\0' .. '1\\n\\r\"\\\\\\0019\\200', 3000) .. string.rep('\\1', 5000) .. "
     "'2', 7)"},
    {"format long quoted strings, many items",
     "string.format(string.rep('%q', 70), table.unpack((function() local t = {} for i = 1, 70 do t[i] = "
     "string.rep('\\3', 4000 + i) .. i end return t end)()))"},
    // string.pack, unpack, packsize, whole
    {"pack", "string.pack('<i4 >h b B z s1 d f n j', -2, 300, -1, 255, 'zz', 'abc', 1.5, 0.25, 2^53, math.maxinteger)"},
    {"pack aligned", "string.pack('!8 b i8 h !2 i8 Xi4 b', 1, 2, 3, 4, 5)"},
    {"pack overflow", "string.pack('i1', 200)"},
    {"pack values missing", "string.pack('i4 i4 i4', 1)"},
    {"unpack", "string.unpack('<i4 >h b B d', string.pack('<i4 >h b B d', -2, 300, -1, 255, -0.5))"},
    {"packsize", "string.packsize('i4 i8 !4 d'), string.packsize('c10 x Xi4 b')"},
    // string.pack, unpack, packsize, in pieces
    {"pack in pieces",
     "string.pack('>!4' .. string.rep(' i2 b Xi4 j d =i4 > x !8 i16', 200), table.unpack(numbers(1400, nil, nil, "
     "100)))"},
    {"pack in pieces, a bad value late",
     "string.pack(string.rep('i2 ', 2000), table.unpack(numbers(2000, 1800, 'x')))"},
    {"pack in pieces, an overflow late",
     "string.pack(string.rep('i2 ', 3000), table.unpack(numbers(3000, 2900, 1e5)))"},
    {"pack in pieces, values missing", "string.pack(string.rep('i4 ', 3000), table.unpack(numbers(2000)))"},
    {"pack in pieces, a bad option late", "string.pack(string.rep('x', 5000) .. 'q')"},
    {"pack a long padding",
     "string.pack('>i2 c100000 !8 b i8 c70001', 1, 'abc', 2, 3, ''), string.pack('c70000', 12345), "
     "string.pack('c' .. 65536 * 3, 'x')"},
    {"pack a long padding, too long a string", "string.pack('c70000', string.rep('x', 70001))"},
    {"unpack in pieces",
     "(function() local f = '>!4' .. string.rep(' i2 b Xi4 j d =i4 > x !8 i16', 200); return "
     "digest(string.unpack(f, string.pack(f, table.unpack(numbers(1400, nil, nil, 100))))) end)()"},
    {"unpack in pieces from a position",
     "(function() local f = string.rep('z s2 b ', 800); local t = {} for i = 1, 2400, 3 do t[i] = 'z' .. i; t[i + 1] "
     "= 's' .. i; t[i + 2] = i % 100 end; return digest(string.unpack(f, 'head' .. string.pack(f, "
     "table.unpack(t)), 5)) end)()"},
    {"unpack in pieces, data too short", "string.unpack(string.rep('i4', 3000), string.rep('x', 10000))"},
    {"packsize in pieces", "string.packsize('!8' .. string.rep('b i8 Xi16 h c3 ', 500))"},
    {"packsize in pieces, variable size late", "string.packsize(string.rep('i4', 3000) .. 's')"},
    {"packsize in pieces, too large late", "string.packsize(string.rep(' ', 5000) .. 'c2000000000 c2000000000 q')"},
    {"packsize in pieces, a digit first", "string.packsize('2' .. string.rep(' ', 5000))"},
    // string.upper and lower, whole and in parts
    {"upper and lower", "('Hello, World! \\xe9z'):upper(), ('Hello, World! \\xc9Z'):lower(), (''):upper()"},
    {"upper and lower in parts",
     "string.rep('aZ\\0\\xe9-', 3001):upper(), string.rep('aZ\\0\\xc9-', 3001):lower(), string.upper(12345)"},
    {"upper of no string", "string.upper({})"},
    // tonumber in a base, whole and in parts
    {"tonumber",
     "tonumber('  ff  ', 16), tonumber('zz', 36), tonumber('8', 8), tonumber('-10', 2), tonumber('1e1'), "
     "tonumber(' 0x10 '), tonumber('', 10), tonumber('7fffffffffffffffff', 16), tonumber('1 2', 10), tonumber(5), "
     "tonumber('x')"},
    {"tonumber bad base", "tonumber('12', 1)"},
    {"tonumber number with base", "tonumber(12, 10)"},
    {"tonumber in parts",
     "tonumber(string.rep('9', 9000), 10), tonumber(' \\t-' .. string.rep('Zz7', 3000) .. '\\n ', 36), "
     "tonumber('+' .. string.rep('12', 4500), 3), tonumber(string.rep('10', 6000), 2), tonumber(string.rep('7', "
     "4097), 8.0)"},
    {"tonumber in parts, not numerals",
     "tonumber(string.rep('9', 5000) .. ' 9', 10), tonumber(string.rep('9', 4096) .. '-' .. string.rep('9', 100), "
     "10), tonumber(string.rep('9', 6000) .. 'a', 10), tonumber(string.rep(' ', 9000), 10), tonumber('-' .. "
     "string.rep(' ', 9000), 10), tonumber(string.rep('1', 5000) .. '\\0' .. '1', 10), tonumber('--' .. "
     "string.rep('1', 5000), 10)"},
    // utf8.char, whole and in pieces
    {"utf8 char", "utf8.char(72, 0xE9, 0x10FFFF, 0x7FFFFFFF), utf8.char()"},
    {"utf8 char out of range", "utf8.char(0x80000000)"},
    {"utf8 char in pieces", "utf8.char(table.unpack(numbers(20000, nil, nil, 0x110000)))"},
    {"utf8 char in pieces, out of range late", "utf8.char(table.unpack(numbers(20000, 15000, 0x80000000)))"},
    {"utf8 char in pieces, not a number late", "utf8.char(table.unpack(numbers(20000, 15000, 'x')))"},
    // string.reverse, whole and in parts
    {"reverse", "('abc'):reverse(), (''):reverse(), string.reverse(12345)"},
    {"reverse in parts", "string.rep('ab\\0\\xff-', 14000):reverse(), string.rep('xy', 40000):reverse()"},
    {"reverse of no string", "string.reverse({})"},
    // utf8.len, whole and in parts: each part ends before a character
    {"utf8 len",
     "utf8.len('h\\xc3\\xa9llo'), utf8.len('\\xe4\\xb8\\x80x', 2), utf8.len('abc', 4), utf8.len('abc', 3, 1), "
     "utf8.len('a\\x80', 1, -1), utf8.len('\\xf4\\x90\\x80\\x80'), utf8.len('\\xf4\\x90\\x80\\x80', 1, -1, true)"},
    {"utf8 len out of bounds", "utf8.len('abc', 5)"},
    // utf8.offset, whole and in walks of at most 65536 characters
    {"utf8 offset in walks",
     "utf8.offset(string.rep('\\xc3\\xa9', 70000), 69999), utf8.offset(string.rep('\\xc3\\xa9', 70000), 70001), "
     "utf8.offset(string.rep('\\xc3\\xa9', 70000), 70002), utf8.offset(string.rep('ab', 70000), -70000), "
     "utf8.offset(string.rep('ab', 70000), -140000), utf8.offset(string.rep('ab', 70000), -140001), "
     "utf8.offset(string.rep('a', 200000), 150000, 3), utf8.offset(string.rep('a', 200000), -150000, 180000), "
     "utf8.offset(string.rep('a', 200000), 65537), utf8.offset(string.rep('a', 200000), 65538), "
     "utf8.offset(string.rep('a', 200000), -65536), utf8.offset(string.rep('a', 200000), -65537), "
     "utf8.offset(string.rep('\\xe4\\xb8\\x80', 100000), 99999, 4), utf8.offset('abc', 1e6), utf8.offset('abc', -1e6)"},
    {"utf8 offset in walks from a continuation byte", "utf8.offset('\\x80' .. string.rep('a', 200000), 100000, 1)"},
    {"utf8 offset in walks out of bounds", "utf8.offset(string.rep('a', 10), 100000, 20)"},
    {"utf8 len past the end", "utf8.len('abc', 1, 4)"},
    {"utf8 len in parts",
     "utf8.len(string.rep('\\xe4\\xb8\\x80', 30000)), utf8.len(string.rep('a\\xc3\\xa9', 30000), 2, -2), "
     "utf8.len(string.rep('\\xe4\\xb8\\x80', 30000), -70002), utf8.len(string.rep('\\xfd\\xbf\\xbf\\xbf\\xbf\\xbf', "
     "12000), 1, -1, true), utf8.len(string.rep('\\xfd\\xbf\\xbf\\xbf\\xbf\\xbf', 12000)), utf8.len('aaa' .. "
     "string.rep('\\xfd\\xbf\\xbf\\xbf\\xbf\\xbf', 12000), 1, -1, true)"},
    // A part ends at 65536 bytes: continuation bytes right after it.
    {"utf8 len in parts, failing late",
     "utf8.len(string.rep('a', 70000) .. '\\xff' .. string.rep('a', 9000)), utf8.len(string.rep('a', 65536) .. "
     "string.rep('\\x80', 20) .. string.rep('a', 5000)), utf8.len(string.rep('a', 65534) .. '\\xe4' .. "
     "string.rep('\\x80', 10) .. string.rep('a', 5000)), utf8.len(string.rep('a', 65533) .. '\\xfd' .. "
     "string.rep('\\xbf', 7) .. string.rep('a', 5000), 1, -1, true), utf8.len(string.rep('a', 70000) .. "
     "'\\xed\\xa0\\x80' .. string.rep('a', 5000)), utf8.len(string.rep('\\xe4\\xb8\\x80', 30000), 2)"},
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
    // string.rep
    {"rep",
     "string.rep('ab', 3, ','), string.rep('x', 0), string.rep('', 5), string.rep('x', -1, 'y'), string.rep(5, 2)"},
    {"rep in blocks",
     "string.rep('abc', 100003, '-'), string.rep('x', 196608), string.rep('x', 200001), string.rep('', 300000, 'ab')"},
    {"rep of a number in blocks", "string.rep(7, 200000, 8)"},
    {"rep too large", "string.rep('x', 2^40)"},
    {"rep not an integer", "string.rep('x', 1.5)"},
    // the table library, whole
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
    {"move",
     "(function() local t = {1, 2, 3}; table.move(t, 1, 3, 2); local u = table.move({1, 2, 3}, 1, 3, 1, {}); return "
     "table.concat(t, ','), table.concat(u, ',') end)()"},
    {"move too many", "table.move({}, -1, math.maxinteger, 1)"},
    {"move wrap around", "table.move({}, 1, 5000, math.maxinteger - 10)"},
    {"move to a string", "table.move({}, 1, 5000, 1, 'x')"},
    // the table library, in chunks, in Lua's order
    {"insert in chunks",
     "(function() local log = {}; local t, data = logged(3000, log); table.insert(t, 7, 'v'); return joined(log, "
     "data, 3001) end)()"},
    {"insert in chunks, out of bounds",
     "(function() local log = {}; local t = logged(3000, log); table.insert(t, 3002, 'v') end)()"},
    {"insert into a long plain table",
     "(function() local t = numbers(5000); table.insert(t, 2, 'v'); table.insert(t, 5000, 'w'); return "
     "table.concat(t, ',') end)()"},
    {"remove in chunks",
     "(function() local log = {}; local t, data = logged(3000, log); local v = table.remove(t, 5); return v, "
     "joined(log, data, 3000) end)()"},
    {"remove in chunks, out of bounds",
     "(function() local log = {}; local t = logged(3000, log); table.remove(t, 3002) end)()"},
    {"remove from a long plain table",
     "(function() local t = numbers(5000); return table.remove(t, 1), table.remove(t), table.concat(t, ',') end)()"},
    {"concat in chunks", "table.concat(numbers(5000), ', ', 3), table.concat(numbers(5000), '', 7, 3000)"},
    {"concat in chunks, through metamethods",
     "(function() local log = {}; local t = logged(3000, log); return table.concat(t, '-'), table.concat(log, ' ') "
     "end)()"},
    {"concat in chunks, a bad value late", "table.concat(numbers(5000, 4500, {}), ',')"},
    {"move up in chunks",
     "(function() local log = {}; local t, data = logged(3000, log); table.move(t, 100, 2900, 50); return joined(log, "
     "data, 3000) end)()"},
    {"move past itself in chunks",
     "(function() local log = {}; local t, data = logged(3000, log); table.move(t, 1, 1500, 1600); return joined(log, "
     "data, 3100) end)()"},
    {"move down over itself in chunks",
     "(function() local log = {}; local t, data = logged(3000, log); table.move(t, 1, 2900, 40); return joined(log, "
     "data, 3000) end)()"},
    {"move down over itself far",
     "(function() local log = {}; local t, data = logged(3000, log); table.move(t, 1, 2900, 1200); return "
     "joined(log, data, 4100) end)()"},
    {"move between tables that compare",
     "(function() local log = {}; local eq = function() log[#log + 1] = '='; return false end; local a = logged(3000, "
     "log, eq); local b, into = logged(0, log, eq); table.move(a, 1, 2500, 3, b); return joined(log, into, 2502) "
     "end)()"},
    {"move between tables equal by __eq",
     "(function() local log = {}; local eq = function() log[#log + 1] = '='; return true end; local a = logged(3000, "
     "log, eq); local b, into = logged(0, log, eq); table.move(a, 1, 2500, 3, b); return joined(log, into, 2502) "
     "end)()"},
    {"move between plain tables", "table.concat(table.move(numbers(5000), 1, 5000, 2, {}), ',', 2, 5001)"},
    {"table unpack", "table.unpack({1, 2, 3}, 2), select('#', table.unpack({}, 1, 3)), table.unpack({1, 2, 3}, -1, 1)"},
    {"table unpack a string", "table.unpack('abc')"},
    {"table unpack too many", "table.unpack({}, 1, 1e8)"},
    {"table unpack in chunks", "digest(table.unpack(numbers(5000))), digest(table.unpack(numbers(5000), -3, 4000))"},
    {"table unpack in chunks, through metamethods",
     "(function() local log = {}; local t = logged(3000, log); return digest(table.unpack(t)), table.concat(log, ' ') "
     "end)()"},
    {"table unpack in chunks, too many", "table.unpack(setmetatable({}, {__len = function() return 2^40 end}))"},
    {"table unpack in chunks, from a string", "digest(table.unpack('abc', 1, 3000))"},
    // os.date, whole and in pieces
    {"date", "os.date('!%Y-%m-%d %H:%M:%S', 86400), os.date('!*t', 0).year, os.date('%d', 0)"},
    {"date in pieces", "os.date('!' .. string.rep('%Y-%m-%d %H %%', 2000), 1e9)"},
    {"date in pieces with marks", "os.date('!' .. string.rep('a!b*t%d\\0', 3000), 0)"},
    {"date in pieces, local time", "os.date(string.rep('x', 5000) .. '%d %H', 0)"},
    {"date table with a long tail", "os.date('!*t\\0' .. string.rep('x', 5000), 0).month"},
    {"date in pieces, a bad conversion late", "os.date(string.rep('%d', 3000) .. '%Q' .. string.rep('x', 20), 0)"},
    {"date in pieces, a bad time", "os.date(string.rep('%d', 3000), 'x')"},
};

// A new entry in CASES becomes a test with no further change, and without this line the body above
// would run for none. ValuesIn copies the entries, which is fine because they hold only pointers
// to string literals. GoogleTest puts the instance name first, so the tests are called
// Library/AsLua.Gives/ and then the name that CaseName() makes, and a filter on that can run one
// case alone. Those names must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Library, AsLua, testing::ValuesIn(CASES), CaseName());

}  // namespace
