// os.date and tonumber of the guarded library (library.hpp). Lua's os.date
// formats each conversion with the C library's strftime, which costs a few
// hundred nanoseconds apiece, so a format of millions of conversions ran for
// a second in one call: here a long format's conversions are handed to Lua's
// own os.date a piece at a time (every piece with the same time, taken
// once), a step each. tonumber with a base reads its digits in our own loop.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

// A piece of a long date format: at most this many conversions and bytes.
constexpr int DATE_PIECE_ITEMS = 256;
constexpr std::size_t DATE_PIECE_BYTES = 4096;
// Conversions of two characters after the '%' start with one of these (C99's
// E and O modifiers, Windows's #); any other conversion has one.
constexpr const char* DATE_MODIFIERS = "EO#";

// Adds what Lua's os.date (upvalue 1) makes of one piece of the format (it
// starts with a conversion, so that neither "!" nor "*t" can begin it) for
// the time at index 2, in UTC when the whole format asked for it.
void date_piece(lua_State* L, luaL_Buffer& b, bool utc, const char* piece, std::size_t size) {
  charge_step(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  if (utc) {
    lua_pushliteral(L, "!");
    lua_pushlstring(L, piece, size);
    lua_concat(L, 2);
  } else {
    lua_pushlstring(L, piece, size);
  }
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  luaL_addvalue(&b);
}

// os.date: upvalue 1 is Lua's os.date, upvalue 2 its os.time. A short
// format, or one asking for the table, goes to Lua's os.date whole; a long
// one has its text between conversions copied here, and its conversions
// formatted by Lua's os.date a few hundred at a time.
int guarded_date(lua_State* L) {
  std::size_t size = 0;
  const char* format = luaL_optlstring(L, 1, "%c", &size);
  const bool utc = *format == '!';
  if (size <= DATE_PIECE_BYTES || std::strcmp(format + (utc ? 1 : 0), "*t") == 0) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
  }
  lua_settop(L, 2);
  if (lua_isnil(L, 2)) {  // now, once for every piece
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_call(L, 0, 1);
    lua_replace(L, 2);
  }
  const char* const end = format + size;
  const char* p = format + (utc ? 1 : 0);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (p < end) {
    const auto* percent = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
    const char* text_end = percent ? percent : end;
    add_bytes(L, b, p, static_cast<std::size_t>(text_end - p));
    if (!percent) break;
    const char* piece = p = percent;
    int items = 0;
    while (p < end && items < DATE_PIECE_ITEMS && static_cast<std::size_t>(p - piece) < DATE_PIECE_BYTES) {
      if (*p != '%') {
        ++p;
        continue;
      }
      std::size_t length = p + 1 < end && p[1] != '\0' && std::strchr(DATE_MODIFIERS, p[1]) ? 3 : 2;
      p += std::min(length, static_cast<std::size_t>(end - p));
      ++items;
    }
    date_piece(L, b, utc, piece, static_cast<std::size_t>(p - piece));
  }
  luaL_pushresult(&b);
  return 1;
}

bool is_space(char c) { return c != '\0' && std::strchr(" \f\n\r\t\v", c); }

// Skips white space, a step per piece of it.
const char* skip_spaces(lua_State* L, const char* s) {
  for (std::size_t n = 0; is_space(*s); ++s, ++n) {
    if (n % BYTES_PER_STEP == 0) charge_step(L);
  }
  return s;
}

// The integer a numeral in `base` gives (wrapping around, as Lua's does), or
// null when the text is not one.
const char* read_integer(lua_State* L, const char* s, int base, lua_Integer* result) {
  lua_Unsigned n = 0;
  bool negative = false;
  s = skip_spaces(L, s);
  if (*s == '-') {
    ++s;
    negative = true;
  } else if (*s == '+') {
    ++s;
  }
  if (!std::isalnum(static_cast<unsigned char>(*s))) return nullptr;
  std::size_t count = 0;
  do {
    if (count++ % BYTES_PER_STEP == 0) charge_step(L);
    const int c = static_cast<unsigned char>(*s);
    const int digit = std::isdigit(c) ? c - '0' : (std::toupper(c) - 'A') + 10;
    if (digit >= base) return nullptr;
    n = n * static_cast<lua_Unsigned>(base) + static_cast<lua_Unsigned>(digit);
    ++s;
  } while (std::isalnum(static_cast<unsigned char>(*s)));
  s = skip_spaces(L, s);
  *result = static_cast<lua_Integer>(negative ? 0u - n : n);
  return s;
}

int guarded_tonumber(lua_State* L) {
  if (lua_isnoneornil(L, 2)) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
      lua_settop(L, 1);
      return 1;
    }
    std::size_t l = 0;
    const char* s = lua_tolstring(L, 1, &l);
    if (s && lua_stringtonumber(L, s) == l + 1) return 1;
    luaL_checkany(L, 1);
  } else {
    const lua_Integer base = luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TSTRING);  // no numbers as strings
    std::size_t l = 0;
    const char* s = lua_tolstring(L, 1, &l);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    lua_Integer n = 0;
    if (read_integer(L, s, static_cast<int>(base), &n) == s + l) {
      lua_pushinteger(L, n);
      return 1;
    }
  }
  luaL_pushfail(L);
  return 1;
}

}  // namespace

void open_guarded_os_and_base(lua_State* L) {
  lua_getglobal(L, "os");
  lua_getfield(L, -1, "date");
  lua_getfield(L, -2, "time");
  lua_pushcclosure(L, guarded_date, 2);
  lua_setfield(L, -2, "date");
  lua_pop(L, 1);
  lua_pushcfunction(L, guarded_tonumber);
  lua_setglobal(L, "tonumber");
}

}  // namespace korvex_lua::detail
