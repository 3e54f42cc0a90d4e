// os.date of the guarded library (library.hpp). Lua's os.date formats each
// conversion with the C library's strftime, a few hundred nanoseconds apiece,
// so a format of millions of conversions ran for a second in one call. The
// guard hands a short format to Lua's os.date whole, and a long one a piece
// at a time (each with the same time, taken once), with the time check
// between pieces.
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

// The end of a piece of the format that starts at `p` (at its start or at a
// conversion, so that neither "!" nor "*t" can begin it): a whole number
// of conversions.
const char* piece_end(const char* p, const char* end) {
  const char* const start = p;
  for (int items = 0; p < end && items < DATE_PIECE_ITEMS && static_cast<std::size_t>(p - start) < DATE_PIECE_BYTES;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    p += p + 1 < end && p[1] != '\0' && std::strchr(DATE_MODIFIERS, p[1]) ? 3 : 2;
    ++items;
  }
  return p < end ? p : end;
}

// Pushes "!" followed by [p, end) for a format in UTC, else [p, end).
void push_format(lua_State* L, bool utc, const char* p, const char* end) {
  lua_pushlstring(L, "!", utc ? 1 : 0);
  lua_pushlstring(L, p, static_cast<std::size_t>(end - p));
  lua_concat(L, 2);
}

// os.date: Lua's os.date (upvalue 1) on each piece, in a protected call,
// for the time at index 2. Should a piece fail (but for want of memory),
// Lua's os.date runs again on this frame over the format from that piece on,
// and raises its own error where the script called it (an invalid
// conversion's error quotes the rest of the format).
int guarded_date(lua_State* L) {
  std::size_t size = 0;
  const char* format = luaL_optlstring(L, 1, "%c", &size);
  const bool utc = *format == '!';
  if (size <= DATE_PIECE_BYTES || std::strcmp(format + (utc ? 1 : 0), "*t") == 0) return run_original(L);
  lua_settop(L, 2);
  if (lua_isnil(L, 2)) {  // now, once for every piece
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_call(L, 0, 1);
    lua_replace(L, 2);
  }
  const char* const end = format + size;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (const char* p = format + (utc ? 1 : 0); p < end;) {
    const char* next = piece_end(p, end);
    lua_pushvalue(L, lua_upvalueindex(1));
    push_format(L, utc, p, next);
    lua_pushvalue(L, 2);
    const int status = lua_pcall(L, 2, 1, 0);
    if (status == LUA_ERRMEM) return lua_error(L);
    if (status != LUA_OK) {
      lua_pop(L, 1);
      const int buffer = lua_gettop(L);
      lua_pushvalue(L, 1);  // the whole format, kept alive
      push_format(L, utc, p, end);
      lua_replace(L, 1);
      run_original(L);  // the rest of the format, should it go through this time
      lua_rotate(L, buffer + 1, 1);
      lua_replace(L, 1);
      luaL_addvalue(&b);
      break;
    }
    luaL_addvalue(&b);
    charge_step(L);
    p = next;
  }
  luaL_pushresult(&b);
  return 1;
}

}  // namespace

void open_guarded_date(lua_State* L) { guard_library_function(L, "os", "date", guarded_date, "time"); }

}  // namespace korvex_lua::detail
