// The string functions of the guarded library (library.hpp): guards of Lua's
// string.rep, format, upper, lower and reverse, utf8.char, len and offset,
// and tonumber in a base.
// Lua's rep copies its string once for each repetition, a memcpy call each,
// so an empty string repeated 2^62 times never ends and 30 million one-byte
// pieces take a fifth of a second. Lua's format takes its items one by one,
// and some are slow: 100 000 items of "%99.99f" with 1e308 (20 µs each,
// 41 MB) took two seconds in one call, and "%q" writes each control byte of a
// string with snprintf (20 MB of zeros: two seconds). Lua's utf8.char makes a
// string of each value it takes, half a microsecond apiece: 900 000 values
// (the stack holds a million) took a tenth of a second. Lua's upper, lower
// and tonumber in a base look at each byte with the C library's toupper or
// isalnum, which in the Windows build are calls into the C runtime: 20 MB
// took a tenth and a third of a second there. Lua's reverse and utf8.len
// take a byte or a character at a time: 20 MB took a fifth and a quarter of
// the time limit, and the memory limit lets a script hold three times that;
// utf8.offset walks as many characters as it is asked to, as fast.
// The other string functions cost no more than a copy of what the memory
// limit lets a script hold, and are Lua's own.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

// string.rep: a block of about REP_BLOCK bytes is what its pieces add up to.
constexpr std::size_t REP_BLOCK = 64 * 1024;
// string.format: a piece of a format has at most FORMAT_ITEMS items that
// take a value, and FORMAT_BYTES bytes; a string longer than QUOTE_PART is
// quoted QUOTE_PART bytes at a time.
constexpr int FORMAT_ITEMS = 64;
constexpr std::size_t FORMAT_BYTES = 64 * 1024;
constexpr std::size_t QUOTE_PART = 4096;
// utf8.char: values a call of Lua's.
constexpr int UTF8_PIECE = 4096;
// upper, lower and tonumber in a base: bytes a call of Lua's (in the
// Windows build each byte is a call into the C runtime); reverse and
// utf8.len, which take a byte or a character in a few instructions: the
// same at most, for a string of up to that size.
constexpr std::size_t BYTES_PART = 4096;
constexpr std::size_t LONG_PART = 64 * 1024;
// The most continuation bytes a character of utf8.len has (lax, 31 bits).
constexpr int MAX_CONTINUATION = 5;
// What Lua's tonumber takes for white space around a numeral.
constexpr const char* SPACES = " \f\n\r\t\v";
// The largest value utf8.char takes, and Lua's text for one larger.
constexpr lua_Unsigned MAX_UTF8 = 0x7FFFFFFFu;
constexpr const char* VALUE_OUT_OF_RANGE = "value out of range";
// The characters of a format item between its '%' and its conversion (Lua's
// flags, width and precision).
constexpr const char* FORMAT_SPEC = "-+#0 123456789.";

// string.rep(s, n, sep): nothing to repeat gives "" at once. Many small
// pieces: Lua's rep makes a block of k pieces, and the result is n / k
// blocks (with the separator between them) and the rest, which Lua's rep
// makes too, put together in a buffer of the result's size a block at a
// time.
int guarded_rep(lua_State* L) {
  std::size_t size = 0;
  std::size_t separator_size = 0;
  luaL_checklstring(L, 1, &size);
  const lua_Integer n = luaL_checkinteger(L, 2);
  const char* separator = luaL_optlstring(L, 3, "", &separator_size);
  const std::size_t unit = size + separator_size;
  if (n > 0 && unit == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  // A result past the memory limit fails at once in Lua's rep, as too large
  // or for want of memory.
  const std::size_t most = std::min<std::size_t>(context(L).memory.limit, INT_MAX);
  const lua_Integer per_block = static_cast<lua_Integer>(REP_BLOCK / std::max<std::size_t>(unit, 1));
  if (per_block == 0 || n <= 2 * per_block || unit > most / static_cast<std::size_t>(n)) return run_original(L);
  auto rep = [&](lua_Integer count) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, count);
    lua_pushvalue(L, 3);
    lua_call(L, 3, 1);
  };
  lua_settop(L, 3);
  rep(per_block);  // 4: the block
  const auto total = static_cast<std::size_t>(n) * unit - separator_size;
  luaL_Buffer b;
  luaL_buffinitsize(L, &b, total);
  for (lua_Integer block = 0; block < n / per_block; ++block) {
    if (block > 0) luaL_addlstring(&b, separator, separator_size);
    lua_pushvalue(L, 4);
    luaL_addvalue(&b);
    charge_step(L);
  }
  if (n % per_block != 0) {
    luaL_addlstring(&b, separator, separator_size);
    rep(n % per_block);  // the rest
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  return 1;
}

// The end of the format item at the '%' at `p`, as Lua's format reads it;
// after "%%", which takes no value. A Lua string ends in a zero byte.
const char* item_end(const char* p, const char* end) {
  if (p[1] == '%') return p + 2;
  return std::min(p + 1 + std::strspn(p + 1, FORMAT_SPEC) + 1, end);
}

bool takes_value(const char* item) { return item[1] != '%'; }

// Whether the item at `p` is "%q" of a string (the value at `index`, of the
// `top` the script gave) longer than a part.
bool quotes_long_string(lua_State* L, const char* p, const char* end, int index, int top) {
  return p + 1 < end && p[1] == 'q' && index <= top && lua_type(L, index) == LUA_TSTRING &&
         lua_rawlen(L, index) > QUOTE_PART;
}

// Whether the format at index 1 fits in one piece.
bool short_format(lua_State* L, const char* format, std::size_t size, int top) {
  if (size > FORMAT_BYTES) return false;
  const char* const end = format + size;
  int values = 0;
  for (const char* p = format; (p = static_cast<const char*>(std::memchr(p, '%', end - p)));) {
    if (takes_value(p) && (++values > FORMAT_ITEMS || quotes_long_string(L, p, end, values + 1, top))) return false;
    p = item_end(p, end);
  }
  return true;
}

// Adds "%q" of the long string at `index` to `b`: Lua's format quotes it a
// part at a time, each added without its quotes. A part never ends between a
// control character and a digit, which Lua writes with three digits.
void quote_in_parts(lua_State* L, luaL_Buffer& b, int index) {
  std::size_t size = 0;
  const char* s = lua_tolstring(L, index, &size);
  luaL_addchar(&b, '"');
  for (std::size_t at = 0; at < size;) {
    std::size_t part = std::min(QUOTE_PART, size - at);
    if (at + part < size && std::iscntrl(static_cast<unsigned char>(s[at + part - 1])) &&
        std::isdigit(static_cast<unsigned char>(s[at + part])))
      ++part;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushliteral(L, "%q");
    lua_pushlstring(L, s + at, part);
    lua_call(L, 2, 1);
    std::size_t quoted_size = 0;
    const char* quoted = lua_tolstring(L, -1, &quoted_size);
    lua_pushlstring(L, quoted + 1, quoted_size - 2);
    lua_remove(L, -2);
    luaL_addvalue(&b);
    charge_step(L);
    at += part;
  }
  luaL_addchar(&b, '"');
}

// string.format: a short format goes to Lua's format whole; a long one a
// piece at a time.
int guarded_format(lua_State* L) {
  std::size_t size = 0;
  const char* format = luaL_checklstring(L, 1, &size);
  const int top = lua_gettop(L);
  if (short_format(L, format, size, top)) return run_original(L);
  const char* const end = format + size;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  int used = 0;  // values taken by the pieces before
  for (const char* p = format; p < end;) {
    const char* piece = p;
    int values = 0;
    while (p < end && values < FORMAT_ITEMS && static_cast<std::size_t>(p - piece) < FORMAT_BYTES) {
      if (*p != '%') {  // text, up to the next item or the piece's size
        const char* stop = std::min(end, piece + FORMAT_BYTES);
        const auto* percent = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(stop - p)));
        p = percent ? percent : stop;
        continue;
      }
      if (takes_value(p) && quotes_long_string(L, p, end, used + values + 2, top)) break;
      if (takes_value(p)) ++values;
      p = item_end(p, end);
    }
    if (p == piece) {  // "%q" of a long string, on its own
      quote_in_parts(L, b, used + 2);
      ++used;
      p += 2;
      continue;
    }
    lua_pushlstring(L, piece, static_cast<std::size_t>(p - piece));
    add_piece(L, b, used, values, top, "%s");  // "%s" of "" adds nothing
    used += values;
    charge_step(L);
  }
  luaL_pushresult(&b);
  return 1;
}

// utf8.char: many values are checked first, as Lua's checks them (the
// error of the first that fails), then handed to Lua's a piece at a time.
int guarded_utf8_char(lua_State* L) {
  const int n = lua_gettop(L);
  if (n <= UTF8_PIECE) return run_original(L);
  for (int i = 1; i <= n; ++i)
    luaL_argcheck(L, static_cast<lua_Unsigned>(luaL_checkinteger(L, i)) <= MAX_UTF8, i, VALUE_OUT_OF_RANGE);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int first = 1; first <= n; first += UTF8_PIECE) {
    const int count = std::min(UTF8_PIECE, n - first + 1);
    luaL_checkstack(L, count + 2, nullptr);
    lua_pushvalue(L, lua_upvalueindex(1));
    for (int i = 0; i < count; ++i) lua_pushvalue(L, first + i);
    lua_call(L, count, 1);
    luaL_addvalue(&b);
    charge_step(L);
  }
  luaL_pushresult(&b);
  return 1;
}

// string.upper and lower: a long string a part at a time, into a buffer of
// its size.
int guarded_case(lua_State* L) {
  std::size_t size = 0;
  const char* s = luaL_checklstring(L, 1, &size);
  if (size <= BYTES_PART) return run_original(L);
  luaL_Buffer b;
  luaL_buffinitsize(L, &b, size);
  for (std::size_t at = 0; at < size; at += BYTES_PART) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushlstring(L, s + at, std::min(BYTES_PART, size - at));
    lua_call(L, 1, 1);
    luaL_addvalue(&b);
    charge_step(L);
  }
  luaL_pushresult(&b);
  return 1;
}

// string.reverse: a long string a part at a time from its end, into a
// buffer of its size.
int guarded_reverse(lua_State* L) {
  std::size_t size = 0;
  const char* s = luaL_checklstring(L, 1, &size);
  if (size <= LONG_PART) return run_original(L);
  luaL_Buffer b;
  luaL_buffinitsize(L, &b, size);
  for (std::size_t left = size; left > 0;) {
    const std::size_t part = std::min(LONG_PART, left);
    left -= part;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushlstring(L, s + left, part);
    lua_call(L, 1, 1);
    luaL_addvalue(&b);
    charge_step(L);
  }
  luaL_pushresult(&b);
  return 1;
}

bool is_continuation(const char* p) { return (static_cast<unsigned char>(*p) & 0xC0) == 0x80; }

// A position of utf8.len's as Lua reads it: negative counts back from the
// end, and one before the start is 0.
lua_Integer utf8_position(lua_Integer pos, std::size_t len) {
  if (pos >= 0) return pos;
  if (0u - static_cast<std::size_t>(pos) > len) return 0;
  return static_cast<lua_Integer>(len) + pos + 1;
}

// utf8.len(s, i, j, lax) of a long range: Lua's utf8.len over a part of it
// after another. A part ends before a byte that starts a character, or
// MAX_CONTINUATION bytes past its size into a run of continuation bytes,
// where a character that began in the part has ended (or Lua's reading has
// failed): so each part ends where Lua's reading of the whole goes on, and
// a part's failure (fail and its position) is the whole's.
int guarded_utf8_len(lua_State* L) {
  std::size_t size = 0;
  const char* s = luaL_checklstring(L, 1, &size);
  const lua_Integer first = utf8_position(luaL_optinteger(L, 2, 1), size);
  const lua_Integer last = utf8_position(luaL_optinteger(L, 3, -1), size);
  // Positions Lua refuses, and short ranges, go to Lua's function.
  if (first < 1 || first > last || last > static_cast<lua_Integer>(size) ||
      static_cast<std::size_t>(last - first) < LONG_PART)
    return run_original(L);
  const bool lax = lua_toboolean(L, 4);
  lua_settop(L, 1);
  lua_Integer count = 0;
  for (lua_Integer from = first; from <= last;) {  // 1-based, as Lua's arguments
    lua_Integer to = std::min<lua_Integer>(last, from + static_cast<lua_Integer>(LONG_PART) - 1);
    for (int extra = 0; to < last && extra < MAX_CONTINUATION && is_continuation(s + to); ++extra) ++to;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, from);
    lua_pushinteger(L, to);
    lua_pushboolean(L, lax);
    lua_call(L, 4, 2);
    if (!lua_isinteger(L, -2)) return 2;  // fail, and where
    count += lua_tointeger(L, -2);
    lua_pop(L, 2);
    charge_step(L);
    from = to + 1;
  }
  lua_pushinteger(L, count);
  return 1;
}

// utf8.offset(s, n, i) of a long walk: Lua's utf8.offset over at most
// LONG_PART characters at a time, each walk starting where the one before it
// ended (a character's start, or one past the end). The first walk runs on
// the guard's frame, where Lua checks the string and the position as the
// script gave them; a walk that runs out of characters is the whole's fail.
int guarded_utf8_offset(lua_State* L) {
  luaL_checkstring(L, 1);
  const lua_Integer n = luaL_checkinteger(L, 2);
  constexpr auto most = static_cast<lua_Integer>(LONG_PART);
  if (n >= -most && n <= most + 1) return run_original(L);
  // Forward, a walk of `most` characters is n = most + 1; back, n = -most.
  const lua_Integer walk = n > 0 ? most + 1 : -most;
  const lua_Integer walked = n > 0 ? most : -most;
  lua_settop(L, 3);
  lua_pushinteger(L, walk);
  lua_replace(L, 2);
  run_original(L);
  for (lua_Integer rest = n - walked;;) {
    if (!lua_isinteger(L, -1)) return 1;  // fewer characters than asked
    const lua_Integer at = lua_tointeger(L, -1);
    lua_pop(L, 1);
    charge_step(L);
    const bool last = rest >= -most && rest <= most + 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, last ? rest : walk);
    lua_pushinteger(L, at);
    lua_call(L, 3, 1);
    if (last) return 1;
    rest -= walked;
  }
}

bool is_space(char c) { return c != '\0' && std::strchr(SPACES, c); }

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)); }

// What Lua's tonumber (upvalue 1) makes of the `size` bytes `numeral` makes
// (it is given where to write them) in the base at index 2: whether they
// are a numeral, and its value.
template <class Write>
std::pair<bool, lua_Unsigned> convert(lua_State* L, std::size_t size, Write numeral) {
  lua_pushvalue(L, lua_upvalueindex(1));
  luaL_Buffer b;
  numeral(luaL_buffinitsize(L, &b, size));
  luaL_pushresultsize(&b, size);
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  const std::pair<bool, lua_Unsigned> result{lua_isinteger(L, -1), static_cast<lua_Unsigned>(lua_tointeger(L, -1))};
  lua_pop(L, 1);
  charge_step(L);
  return result;
}

// tonumber(s, base) of a long numeral: Lua's tonumber reads its digits a
// part at a time, each after the numeral's sign, and the value (wrapping
// around as Lua's does) is that of the parts v put together as
// n * base^k + v, base^k being what Lua's tonumber makes of "1" and k
// zeros. A part that begins or ends with no digit or letter has white space
// or a sign inside the numeral, which is none then.
int guarded_tonumber(lua_State* L) {
  int is_integer = 0;
  const lua_Integer base = lua_tointegerx(L, 2, &is_integer);
  if (!is_integer || base < 2 || base > 36 || lua_type(L, 1) != LUA_TSTRING || lua_rawlen(L, 1) <= BYTES_PART)
    return run_original(L);
  std::size_t size = 0;
  const char* s = lua_tolstring(L, 1, &size);
  const char* const sign = s + std::strspn(s, SPACES);
  const std::size_t sign_size = *sign == '-' || *sign == '+' ? 1 : 0;
  const char* const digits = sign + sign_size;
  const char* end = s + size;
  while (end > digits && is_space(end[-1])) --end;
  if (end == digits) return run_original(L);
  lua_settop(L, 2);
  lua_Unsigned n = 0;
  lua_Unsigned power = 0;  // base^power_size
  std::size_t power_size = 0;
  for (const char* part = digits; part < end;) {
    const std::size_t part_size = std::min<std::size_t>(BYTES_PART, static_cast<std::size_t>(end - part));
    if (!is_alnum(part[0]) || !is_alnum(part[part_size - 1])) break;
    const auto [ok, value] = convert(L, sign_size + part_size, [&](char* to) {
      std::memcpy(to, sign, sign_size);
      std::memcpy(to + sign_size, part, part_size);
    });
    if (!ok) break;
    if (power_size != part_size) {
      power = convert(L, 1 + part_size, [&](char* to) {
                to[0] = '1';
                std::memset(to + 1, '0', part_size);
              }).second;
      power_size = part_size;
    }
    n = n * power + value;
    part += part_size;
    if (part == end) {
      lua_pushinteger(L, static_cast<lua_Integer>(n));
      return 1;
    }
  }
  luaL_pushfail(L);
  return 1;
}

}  // namespace

void open_guarded_strings(lua_State* L) {
  guard_library_function(L, "string", "rep", guarded_rep);
  guard_library_function(L, "string", "format", guarded_format);
  guard_library_function(L, "string", "upper", guarded_case);
  guard_library_function(L, "string", "lower", guarded_case);
  guard_library_function(L, "string", "reverse", guarded_reverse);
  guard_library_function(L, "utf8", "char", guarded_utf8_char);
  guard_library_function(L, "utf8", "len", guarded_utf8_len);
  guard_library_function(L, "utf8", "offset", guarded_utf8_offset);
  guard_library_function(L, LUA_GNAME, "tonumber", guarded_tonumber);
}

}  // namespace korvex_lua::detail
