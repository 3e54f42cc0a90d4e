// string.find, match, gmatch and gsub in an addon against Lua's own in a
// bare state: each case's values, or its error with the script's line, must
// be the same. The cases go through the pattern language item by item, its
// malformed patterns (refused only when a match reaches the bad item), its
// limits (32 captures, the depth of pending choices), the functions'
// arguments and the replacements of gsub, and then cross every pattern of a
// list with every subject of another.
#include <gtest/gtest.h>

#include <string>

#include "as_lua.hpp"

namespace {

using namespace korvex_lua_test;

// One row of the table below: a label and a piece of Lua source. There is no field for the
// expected result, because the answer comes from running the same source in the bare state. Both
// members point at string literals, which live as long as the program, so copying a row copies two
// pointers and nothing has to be freed.
struct Same {
  // The label never enters the Lua source, so rewording it cannot change what is run or compared.
  const char* what;
  // The text is pasted after a `return`, so it must be an expression list; statements need a
  // function called on the spot, as in the gmatch case whose subject changes. Lua cuts every call
  // but the last in a list to its first value: in "find plain", string.find('a.b', '.', 1, true)
  // gives 2 and not 2, 2, while the final call gives everything. Where all the results matter, the
  // call goes last or alone. A NUL byte is written `\\0`, for Lua to decode, since a real one
  // would end this C string early.
  const char* expression;  // of any number of values
};

// Every value of a pcall as its type and its text, strings quoted with
// their bytes past 127 as escapes too (a log line is UTF-8; a text
// too long for a log line as its length, a hash and its start);
// matched_bytes(p): which of the bytes 0 to 255 the pattern p matches, as
// ranges.
constexpr const char* SHOW = R"(
local function show(...)
  local out = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    local text = type(v) == 'string' and
      string.format('%q', v):gsub('[\128-\255]', function(c) return '\\' .. c:byte() end)
    out[#out + 1] = type(v) .. ':' .. (text or tostring(v))
  end
  return table.concat(out, ' ')
end
local function short(text)
  if #text <= 1500 then return text end
  local hash = 0
  for i = 1, #text do hash = (hash * 31 + text:byte(i)) % 4294967296 end
  return #text .. '/' .. hash .. '/' .. text:sub(1, 1000)
end
local function matched_bytes(p)
  local out, from = {}, nil
  for b = 0, 256 do
    local yes = b < 256 and string.find(string.char(b), '^' .. p .. '$') ~= nil
    if yes and not from then from = b end
    if not yes and from then out[#out + 1] = from == b - 1 and tostring(from) or from .. '-' .. (b - 1); from = nil end
  end
  return table.concat(out, ',')
end
-- Each pattern against each subject, every call protected: the results joined.
local function cross(f, patterns, subjects)
  local out = {}
  for _, p in ipairs(patterns) do
    for _, s in ipairs(subjects) do out[#out + 1] = show(pcall(f, s, p)) end
  end
  return table.concat(out, '\n')
end
local function gmatch_all(s, p, init)
  local out = {}
  for a, b, c in string.gmatch(s, p, init) do out[#out + 1] = show(a, b, c) end
  return table.concat(out, '|')
end
local PATTERNS = {'', 'a', '^a', 'a$', '^$', '.', '.-', '.*', 'a*', 'a+', 'a-', 'a?', 'a-b', 'a*b', 'a?b', '^a*$',
  '(a)', '(a*)', '()', '()a()', '(a)(b)', '((a)(b))', '(a*(.)%w(%s*))', '%a+', '%A', '%d*', '[ab]', '[^ab]+',
  '[a-c]+', '[%a_]', '[]]', '[^]]', '[a-]', '[-a]', '%b()', '%bab', '%baa', '%f[%w]', '%f[%W]', '%f[%w]%w+',
  '(a)%1', '(.)%1', '(a*)%1$', '()%1', '^(.-)%s*$', 'a.-b', 'x*', 'b', 'ab', 'ba', '.b', 'b.', '%s', '%S+',
  '%', 'a%', '[a', '[', '[]', '[^]', '(', 'a(', ')', 'a)', '%1', '%0', '(a%1)', '%b', '%bx', '%f', '%fa', '%f[a',
  '$', '^', '^^', '$$', 'a$b', '%$', '%^a', '%%', '%.', '[%]]', '[%%]', '(()', '((a)', '(a))'}
local SUBJECTS = {'', 'a', 'b', 'ab', 'ba', 'aab', 'abab', 'aaa', '(a)(b)', 'x a_b  ', 'a\0b', 'aa ab', ']]a-'}
)";

// Builds the complete script for one case, working from the inside out: pcall turns an error into
// false and its message, show turns each value into text, short trims the result, and log receives
// one string. For string.find('b', 'a%1') the pcall returns true and nil, which becomes
// "boolean:true nil:nil". A raised error becomes "boolean:false" and the quoted message, so error
// cases are compared in the same way as values. show counts with select('#'), so a trailing nil
// still appears and a result of the wrong length is noticed.
std::string chunk(const Same& c) {
  // The raw string ends in a newline, so the expression starts on a line of its own, in the same
  // chunk as the helpers, and can use their locals such as cross, gmatch_all and PATTERNS. Adding
  // lines to the helpers moves the line number in error messages equally for both runs, and no
  // number is written down in a case. The std::string is needed because two C pointers cannot be
  // joined with +. The four closing brackets end pcall, show, short and log, in that order.
  return std::string(SHOW) + "log(short(show(pcall(function() return " + c.expression + " end))))";
}

// The fixture holds no state: a test reads its row with GetParam and shares nothing with the
// others, so cases can run alone or in any order.
class SameAsLua : public testing::TestWithParam<Same> {};

// Runs once for each row of CASES. A pass means that both states agree, not that a value matches
// one written here, so the Lua that the bare state runs decides what is right. The helpers call
// the string functions of whichever state they run in: show uses gsub with a byte set and
// matched_bytes uses find, so a difference in those can surface in cases about something else.
TEST_P(SameAsLua, Gives) {
  // Built once and given to both runs, which keeps the line in an error message the same on each
  // side. All the helpers go in, whether the case needs them or not. One of them, matched_bytes,
  // loops to 256, one past the last byte, so that a range still open at 255 gets closed: '[a-f]'
  // gives "97-102", '%]' gives "93", and a set reaching the top byte ends in "-255".
  const std::string text = chunk(GetParam());
  // The reference comes first, because it has to be known to be usable before anything is measured
  // against it.
  const std::string bare = run_bare(text);
  // Without this check, a script that failed alike in both states would count as agreement with
  // nothing compared. ASSERT leaves the test at once, so the addon run is skipped and the
  // reference is printed. A Lua error raised by the expression does not belong here, as the pcall
  // in the script has already made it an ordinary result. The search covers the whole output, so
  // no case may produce the text "(failed)" as one of its values.
  ASSERT_EQ(bare.find("(failed)"), std::string::npos) << bare;
  // The comparison is of whole text, error messages included. Above 1500 bytes the script logs
  // only the length, a hash and the first 1000 bytes, so a difference further on shows up as a
  // changed hash or length without saying where. For the cross cases, cutting down PATTERNS or
  // SUBJECTS finds the pair. Each call in a cross has its own pcall, so a malformed pattern adds
  // one failed entry and the remaining pairs still run.
  EXPECT_EQ(run_guarded(text), bare);
}

// A call that raises discards every other value of its row, since pcall then returns only false
// and the message; that is why most error cases have a row to themselves. The depth rows sit on
// both sides of a limit: 199 nested choices fit and 200 do not. A closed capture uses two levels,
// one to open and one to close, so 20 captures with 159 optionals make 40 + 159 = 199, and one
// more optional makes 200. An item that matches nothing adds no level, so 250 of 'b?' pass on a
// subject of only 'a'. Changing a repeat count can move a row across the limit.
const Same CASES[] = {
    // string.find: plain, and where a pattern search starts
    {"find plain",
     "string.find('a.b', '.', 1, true), string.find('abc', ''), string.find('abc', '', 10), string.find('abc', '', 4), "
     "string.find('', ''), string.find('a)', ')'), string.find('abc', 'c', -1), string.find('abc', 'x'), "
     "string.find('aab', 'ab'), string.find('a\\0b', '\\0'), string.find('abc', 'bc', 1, 1)"},
    {"find plain long",
     "string.find(string.rep('ab', 50000) .. 'c', string.rep('ab', 30000) .. 'c'), string.find(string.rep('x', 9e4), "
     "string.rep('x', 7e4) .. 'y', 1, true), string.find(string.rep('a', 2e5) .. 'bc', 'bc')"},
    {"find from a position",
     "string.find('hello', 'l+', -2), string.find('hello', 'l+', -100), string.find('hello', '()', 6), "
     "string.find('hello', '()', 7), string.find('abc', 'a*', 4), string.find('abc', 'a*', 5), string.find('abc', "
     "'^b', 2), string.find('abc', 'b$', 0)"},
    {"find of numbers", "string.find(12345, 3), string.find(12.5, '%.'), string.match(1e100, '%d+')"},
    {"find as a method", "('hello'):find('l'), ('hello'):match('(h)(.)'), ('x=1'):gsub('%d', '#')"},
    // string.match
    {"match",
     "string.match('hello world', '%a+'), string.match('key = val', '(%w+)%s*=%s*(%w+)'), string.match('abc', "
     "'()b()'), string.match('abc', 'x'), string.match('  x', '()x'), string.match('abc', '.', 0), "
     "string.match('abc', '.', -1)"},
    // the items
    {"classes over every byte",
     "matched_bytes('%a'), matched_bytes('%c'), matched_bytes('%d'), matched_bytes('%g'), matched_bytes('%l'), "
     "matched_bytes('%p'), matched_bytes('%s'), matched_bytes('%u'), matched_bytes('%w'), matched_bytes('%x')"},
    {"complements over every byte",
     "matched_bytes('%A'), matched_bytes('%C'), matched_bytes('%D'), matched_bytes('%G'), matched_bytes('%L'), "
     "matched_bytes('%P'), matched_bytes('%S'), matched_bytes('%U'), matched_bytes('%W'), matched_bytes('%X')"},
    {"escapes over every byte",
     "matched_bytes('%z'), matched_bytes('%Z'), matched_bytes('%q'), matched_bytes('%Q'), matched_bytes('%.'), "
     "matched_bytes('%%'), matched_bytes('%]'), matched_bytes('.'), matched_bytes('%\\0'), matched_bytes('%\\255')"},
    {"sets over every byte",
     "matched_bytes('[%a_]'), matched_bytes('[^%s]'), matched_bytes('[a-f]'), matched_bytes('[]]'), "
     "matched_bytes('[^]]'), matched_bytes('[a-]'), matched_bytes('[-a]'), matched_bytes('[%]]'), "
     "matched_bytes('[a-%%]'), matched_bytes('[%a-z]'), matched_bytes('[z-a]'), matched_bytes('[\\0-\\31]')"},
    {"more sets over every byte",
     "matched_bytes('[^\\0]'), matched_bytes('[%%-]'), matched_bytes('[]-a]'), matched_bytes('[^-]'), "
     "matched_bytes('[\\200-\\255]'), matched_bytes('[a-c-e]'), matched_bytes('[%w-]'), matched_bytes('[-]'), "
     "matched_bytes('[^^]'), matched_bytes('[a%-z]'), matched_bytes('[%d%u]'), matched_bytes('[%D%U]')"},
    {"repetitions",
     "string.match('aaab', 'a*'), string.match('aaab', 'a+'), string.match('aaab', 'a-b'), string.match('aaab', "
     "'a?b'), string.match('aaab', '.-b'), string.match('', 'a*'), string.match('xyz', 'a-'), string.match('3.25e', "
     "'%d+%.?%d*'), string.match('b', 'a+'), string.match('ab', 'a?a?ab'), string.match('aaa', '^a-$')"},
    {"backtracking",
     "string.match('aaa', '(a*)(a+)'), string.match('aaa', '(a-)(a+)'), string.match('abcabc', '(.+)%1'), "
     "string.match('abab', '^(ab)%1$'), string.match('xaaay', 'a*y'), string.match('aXbXc', '(.*)X(.*)'), "
     "string.match('aXbXc', '(.-)X(.*)'), string.match('one two', '(%a+) (%a+)$')"},
    {"captures",
     "string.match('hello world', '(h)(e)(l)(l)(o)'), string.find('flaaap', '()aa()'), string.match('abcd', "
     "'((a)(b(c)))'), string.match('abc', '()'), string.match('aa', '()%1'), string.match('abab', '(a)(b)%1%2')"},
    {"thirty-two captures", "string.match(string.rep('a', 40), string.rep('(a)', 32))"},
    {"too many captures", "string.match(string.rep('a', 40), string.rep('(a)', 33))"},
    {"thirty-two nested captures",
     "select('#', string.match('abc', string.rep('(', 32) .. 'b' .. string.rep(')', 32))), string.match('abc', "
     "string.rep('(', 31) .. '()b' .. string.rep(')', 31))"},
    {"thirty-three nested captures", "string.match('abc', string.rep('(', 33) .. 'b' .. string.rep(')', 33))"},
    {"too many captures never reached", "string.match('b', 'a' .. string.rep('()', 33))"},
    {"unfinished capture", "string.find('abc', '(a')"},
    {"unfinished capture in match", "string.match('abc', 'a(')"},
    {"capture closed twice", "string.find('abc', '(a))')"},
    {"balance",
     "string.match('f(a(b)c)d', '%b()'), string.match('((', '%b()'), string.match('xaxbx', '%bxx'), "
     "string.match(']]', '%b]]'), string.gsub('a (b (c) d) e', '%b()', ''), string.match('[[x]]', '%b[]'), "
     "string.match('(' .. string.rep('()', 20000) .. ')', '%b()')"},
    {"balance without arguments", "string.find('a', '%b')"},
    {"balance with one argument", "string.find('a', '%bx')"},
    {"balance and a repetition after", "string.match('()*', '%b()*'), string.match('()', '%b()*')"},
    {"frontier",
     "string.gsub('THE (quick) fox', '%f[%a]%a+', 'W'), string.gsub('abc de', '%f[%w]', '|'), string.gsub('abc de', "
     "'%f[%W]', '|'), string.find('a\\0b', '%f[%z]'), string.find('hello', '%f[^%z]'), string.find('', '%f[%z]')"},
    {"frontier without a set", "string.match('a', '%fa')"},
    {"frontier at the end of the pattern", "string.match('a', '%f')"},
    {"frontier without its bracket", "string.match('a', '%f[a')"},
    {"back reference to no capture", "string.find('a', '%1')"},
    {"back reference zero", "string.find('a', '%0')"},
    {"back reference past the captures", "string.find('aa', '(a)%2')"},
    {"back reference inside its capture", "string.find('a', '(a%1)')"},
    {"back reference never reached", "string.find('b', 'a%1')"},
    {"ends with an escape", "string.find('a', '%')"},
    {"ends with an escape, never reached", "string.find('', 'a%'), string.find('b', 'a%'), string.find('b', 'a[')"},
    {"ends with an escape after a match", "string.find('a', 'a%')"},
    {"set without its end", "string.find('a', '[a')"},
    {"empty set", "string.find('a', '[]')"},
    {"empty complement", "string.find(']', '[^]')"},
    {"bracket at the end", "string.find('a', '[')"},
    {"close with no capture", "string.find('a', ')')"},
    {"close with no capture, never reached", "string.find('b', 'a)')"},
    {"anchors",
     "string.find('aaa', '^a'), string.find('baa', '^a'), string.match('a^b', 'a^b'), string.match('a$b', 'a$b'), "
     "string.match('ab', 'b$'), string.match('ab', 'a$'), string.find('', '^$'), string.match('abc', '^(.-)$'), "
     "string.match('$', '$$'), string.match('^', '^^')"},
    {"nul bytes and high bytes",
     "string.match('a\\0b', '%z'), string.match('a\\0b', '[\\0]'), string.gsub('a\\0b\\0', '%c', '.'), "
     "string.match('\\0', '%\\0'), string.match('\\233t\\233', '%a+'), string.match('\\128\\255x', '[\\128-\\255]+'), "
     "string.find('a\\0b', 'b', 1), string.match('x\\0y', '.+')"},
    // the depth of pending choices and capture marks
    {"depth just within",
     "string.find(string.rep('a', 300), string.rep('a?', 199)), string.find(string.rep('ab', 300), string.rep('a*b', "
     "199)), string.find(string.rep('ab', 300), string.rep('a-b', 199)), string.find(string.rep('ab', 300), "
     "string.rep('a+b', 199))"},
    {"too complex with an optional", "string.find(string.rep('a', 300), string.rep('a?', 200))"},
    {"too complex with a star", "string.find(string.rep('ab', 300), string.rep('a*b', 200))"},
    {"too complex with a lazy repetition", "string.find(string.rep('ab', 300), string.rep('a-b', 200))"},
    {"too complex with a plus", "string.find(string.rep('ab', 300), string.rep('a+b', 200))"},
    {"a star that takes nothing holds no choice", "string.find(string.rep('a', 300), string.rep('a*', 250))"},
    {"too complex with captures", "string.find(string.rep('a', 300), string.rep('(a)', 32) .. string.rep('a?', 140))"},
    {"too complex with closed captures",
     "string.find(string.rep('a', 300), string.rep('(a)', 20) .. string.rep('a?', 159)), string.find(string.rep('a', "
     "300), string.rep('(a)', 20) .. string.rep('a?', 160))"},
    {"not too complex where nothing repeats",
     "string.find(string.rep('a', 300), string.rep('b?', 250) .. 'a'), string.find(string.rep('a', 300), "
     "string.rep('b*', 250) .. 'a'), string.find(string.rep('a', 300), string.rep('b-', 250) .. 'a'), "
     "string.find(string.rep('a', 300), string.rep('a', 250))"},
    {"too complex in gsub", "string.gsub(string.rep('a', 300), string.rep('a?', 200), '')"},
    {"too complex in gmatch", "gmatch_all(string.rep('a', 300), string.rep('a?', 200))"},
    {"too complex only late", "string.find(string.rep('b', 50) .. string.rep('a', 300), string.rep('a?', 200))"},
    // string.gmatch
    {"gmatch",
     "gmatch_all('k1=v1, k2=v2', '(%w+)=(%w+)'), gmatch_all('abc', ''), gmatch_all('hello world', '%a+', 3), "
     "gmatch_all('aXbX', '()X'), gmatch_all('abc', '()a*()'), gmatch_all('^a^b', '^.'), gmatch_all('abc', '.', -1), "
     "gmatch_all('abc', '.', 10), gmatch_all('', '.*'), gmatch_all('aaa', 'a-'), gmatch_all('a,b,,c', '([^,]*)')"},
    {"gmatch of a bad pattern", "gmatch_all('abc', '%')"},
    {"gmatch after its subject changes",
     "(function() local s = 'one two'; local it = s:gmatch('%a+'); s = 'x'; return it(), it(), it(), it() end)()"},
    // string.gsub
    {"gsub",
     "string.gsub('hello', '', '-'), string.gsub('abc', '%w', '%0%0'), string.gsub('abc', '(b)', {b = 'B'}), "
     "string.gsub('hello world', '(o)', '[%1]'), string.gsub('abc', 'b', '%%'), string.gsub('a.b.c', '%.', '/', 1), "
     "string.gsub('abc', '()', '%1'), string.gsub('abc', 'b', '%1'), string.gsub('abc', '', '-', 2)"},
    {"gsub anchored",
     "string.gsub('abc', '^', '>'), string.gsub('abc', '$', '<'), string.gsub('aaa', '^a', 'x'), string.gsub('baa', "
     "'^a', 'x'), string.gsub('', '^', 'x'), string.gsub('abc', '^.-', '(%0)')"},
    {"gsub with a table",
     "string.gsub('a b c', '%a', {a = 1, b = true, c = false}), string.gsub('a b', '(%a)', {}), string.gsub('ab', "
     "'()', {[1] = 'one', [3] = 'three'})"},
    {"gsub with a function",
     "string.gsub('a b c', '%a', function(x) if x == 'b' then return nil end return x:upper() end), "
     "string.gsub('abc', '(a)(b)(c)', function(...) return select('#', ...) .. table.concat({...}) end), "
     "string.gsub('x1y', '%d', function(d) return d + 1 end), string.gsub('ab', '()', function(p) return p end)"},
    {"gsub with a number", "string.gsub('abc', 'b', 5), string.gsub('abc', 'b', 0.5), string.gsub(123, 2, 9)"},
    {"gsub counts",
     "string.gsub('aaa', 'a', 'b', 0), string.gsub('aaa', 'a', 'b', -1), string.gsub('aaa', 'a', 'b', 2)"},
    {"gsub count not an integer", "string.gsub('aaa', 'a', 'b', 1.5)"},
    {"gsub replacement of a table value", "string.gsub('abc', 'b', {b = {}})"},
    {"gsub replacement of a function value", "string.gsub('abc', 'b', function() return {} end)"},
    {"gsub replacement of the wrong type", "string.gsub('abc', 'b', true)"},
    {"gsub replacement missing", "string.gsub('abc', 'b')"},
    {"gsub bad count and replacement", "string.gsub('abc', 'b', true, 'x')"},
    {"gsub bad escape", "string.gsub('abc', 'b', '%x')"},
    {"gsub escape at the end", "string.gsub('abc', 'b', 'x%')"},
    {"gsub bad escape, no match", "string.gsub('abc', 'z', '%x')"},
    {"gsub capture past the captures", "string.gsub('abc', '(b)', '%2')"},
    {"gsub capture two without captures", "string.gsub('abc', 'b', '%2')"},
    {"gsub unfinished capture", "string.gsub('a', '(', '')"},
    {"gsub unfinished capture in a replacement", "string.gsub('a', '(', '%1')"},
    {"gsub unfinished capture for a function", "string.gsub('a', '(', print)"},
    {"gsub function raises", "string.gsub('abc', 'b', function() error('in the function') end)"},
    {"gsub within gsub",
     "string.gsub('a-b', '%a', function(x) return (string.gsub('xyz', 'y', x)) end), (function() local function f(s) "
     "return (s:gsub('%((.*)%)', f)) .. '!' end return f('((()))') end)()"},
    {"gsub deep recursion", "(function() local function f(s) return (s:gsub('.', f)) end return f('ab') end)()"},
    {"gsub long",
     "#string.gsub(string.rep('k=v, ', 20000), '(%w+)=(%w+)', '%2=%1'), select(2, string.gsub(string.rep('a b ', "
     "30000), '%s+', ' ')), string.gsub(string.rep('x', 1000), 'x', {x = 'yy'}):sub(1, 10)"},
    // arguments
    {"subject missing", "string.find(nil, 'a')"},
    {"pattern missing", "string.match('a')"},
    {"gmatch of nothing", "string.gmatch()"},
    {"start not a number", "string.find('abc', 'b', 'x')"},
    {"start not an integer", "string.find('abc', 'b', 1.5)"},
    {"pattern of a table", "string.gsub('abc', {}, '')"},
    // every pattern of the list with every subject
    {"cross find", "cross(string.find, PATTERNS, SUBJECTS)"},
    {"cross match", "cross(string.match, PATTERNS, SUBJECTS)"},
    {"cross gmatch", "cross(gmatch_all, PATTERNS, SUBJECTS)"},
    {"cross gsub",
     "cross(function(s, p) return string.gsub(s, p, '<%0>') end, PATTERNS, SUBJECTS), cross(function(s, p) return "
     "string.gsub(s, p, function(...) return select('#', ...) end) end, PATTERNS, SUBJECTS)"},
};

// ValuesIn takes its length from the array, so a new row in CASES becomes a test without any
// change here. The last argument makes the test names, which GoogleTest requires to be unique
// within the suite and free of spaces and punctuation; two rows that end up with the same name
// stop the test program at registration.
INSTANTIATE_TEST_SUITE_P(Patterns, SameAsLua, testing::ValuesIn(CASES), CaseName());

}  // namespace
