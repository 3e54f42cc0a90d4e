// The table functions of the guarded library (library.hpp). Lua's insert,
// remove, concat, move and unpack loop in C over a length or a range a
// script chooses (a __len may say 2^40 for an empty table), reading and
// writing through metamethods that may be C functions, so no hook fires.
// Their guards send a short range of a table without __len straight to
// Lua's function. Otherwise the guard takes #t once and checks the arguments
// as Lua does, and Lua's own functions do the work a chunk of CHUNK elements
// at a time, in the order Lua's loop takes, with the time check between
// chunks: insert and remove shift through Lua's table.move; move, concat and
// unpack run themselves over their ranges. Sort, which can't be cut into
// pieces, is a merge sort of our own that counts its comparisons.
#include <algorithm>
#include <climits>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

// Elements handed to Lua's function at a time: even through a C metamethod
// on each, a fraction of a millisecond.
constexpr lua_Integer CHUNK = 1024;
// Lua's own texts for what a guard checks itself.
constexpr const char* POSITION_OUT_OF_BOUNDS = "position out of bounds";
constexpr const char* TOO_MANY_RESULTS = "too many results to unpack";
constexpr const char* TOO_MANY_ELEMENTS = "too many elements to move";
constexpr const char* WRAP_AROUND = "destination wrap around";

// How a function uses a value it takes as a table.
enum Use { READ = 1, WRITE = 2, LENGTH = 4 };

bool has_metafield(lua_State* L, int arg, const char* key) {
  if (luaL_getmetafield(L, arg, key) == LUA_TNIL) return false;
  lua_pop(L, 1);
  return true;
}

// Lua's check of a value a table function takes: a table, or a value whose
// metatable has the metamethods the function uses.
void check_table(lua_State* L, int arg, int use) {
  if (lua_type(L, arg) == LUA_TTABLE) return;
  if (lua_getmetatable(L, arg)) {
    lua_pop(L, 1);
    if ((!(use & READ) || has_metafield(L, arg, "__index")) &&
        (!(use & WRITE) || has_metafield(L, arg, "__newindex")) && (!(use & LENGTH) || has_metafield(L, arg, "__len")))
      return;
  }
  luaL_checktype(L, arg, LUA_TTABLE);  // the error
}

// Whether the value at `arg` is a table whose length runs no script (it has
// no __len) and is shorter than a chunk.
bool short_plain_table(lua_State* L, int arg) {
  return lua_type(L, arg) == LUA_TTABLE && !has_metafield(L, arg, "__len") && lua_rawlen(L, arg) < CHUNK;
}

// Lua's table.move (upvalue 2) of t[from..to] to t[to_place..] (t at index 1).
void move_original(lua_State* L, lua_Integer from, lua_Integer to, lua_Integer to_place) {
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, 1);
  lua_pushinteger(L, from);
  lua_pushinteger(L, to);
  lua_pushinteger(L, to_place);
  lua_call(L, 4, 0);
  charge_step(L);
}

// table.insert(t, pos, v): t[i] = t[i - 1] for i from #t + 1 down to pos + 1,
// then t[pos] = v.
int guarded_insert(lua_State* L) {
  if (lua_gettop(L) != 3 || short_plain_table(L, 1)) return run_original(L);
  check_table(L, 1, READ | WRITE | LENGTH);
  const lua_Integer end = luaL_intop(+, luaL_len(L, 1), 1);  // may wrap around: then nothing moves
  const lua_Integer pos = luaL_checkinteger(L, 2);
  luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(end), 2, POSITION_OUT_OF_BOUNDS);
  for (lua_Integer high = end > pos ? end - 1 : 0; high >= pos;) {  // t[low..high] up by one, from the top
    const lua_Integer low = high - pos >= CHUNK ? high - CHUNK + 1 : pos;
    move_original(L, low, high, low + 1);
    high = low - 1;
  }
  lua_seti(L, 1, pos);
  return 0;
}

// table.remove(t, pos): the result t[pos], then t[i] = t[i + 1] for i from pos
// up to #t - 1, and t[#t] = nil.
int guarded_remove(lua_State* L) {
  if (short_plain_table(L, 1)) return run_original(L);
  check_table(L, 1, READ | WRITE | LENGTH);
  const lua_Integer size = luaL_len(L, 1);
  lua_Integer pos = luaL_optinteger(L, 2, size);
  if (pos != size)  // Lua names the first argument here
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1, POSITION_OUT_OF_BOUNDS);
  lua_geti(L, 1, pos);
  while (pos < size) {  // t[pos + 1..last] down by one, from the bottom
    const lua_Integer last = size - pos > CHUNK ? pos + CHUNK : size;
    move_original(L, pos + 1, last, pos);
    pos = last;
  }
  lua_pushnil(L);
  lua_seti(L, 1, pos);
  return 1;
}

// table.concat(t, sep, i, j): Lua's concat over one chunk of the range after
// another. A table with __len, which Lua's concat calls each time, is read
// through a table of its own whose __index is that table: the same reads.
int guarded_concat(lua_State* L) {
  check_table(L, 1, READ | LENGTH);
  const bool plain = !has_metafield(L, 1, "__len");
  lua_Integer last = luaL_len(L, 1);
  std::size_t separator_size = 0;
  const char* separator = luaL_optlstring(L, 2, "", &separator_size);
  const lua_Integer first = luaL_optinteger(L, 3, 1);
  last = luaL_optinteger(L, 4, last);
  if (plain && (first > last || static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first) < CHUNK))
    return run_original(L);
  lua_settop(L, 4);
  if (!plain) {
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_replace(L, 1);
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (lua_Integer from = first; from <= last;) {
    const lua_Integer to =
        static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(from) >= CHUNK ? from + CHUNK - 1 : last;
    if (from != first) luaL_addlstring(&b, separator, separator_size);
    lua_pushinteger(L, from);
    lua_replace(L, 3);
    lua_pushinteger(L, to);
    lua_replace(L, 4);
    run_original(L);  // its text, at the top
    luaL_addvalue(&b);
    charge_step(L);
    if (to == last) break;
    from = to + 1;
  }
  luaL_pushresult(&b);
  return 1;
}

// table.move(a1, f, e, t, a2): Lua's move over one chunk of [f, e] after
// another. Lua's move picks its direction on each call: downward when the
// destination overlaps the source and the tables are one (or equal by
// __eq), else upward. So that each call takes the direction picked for the
// whole range, without calling __eq again: a chunk moved downward overlaps
// its destination (is longer than the shift), unless the tables are two, and
// a chunk moved upward between tables with __eq doesn't; where neither can
// be, a call moves one element.
int guarded_move(lua_State* L) {
  const lua_Integer f = luaL_checkinteger(L, 2);
  const lua_Integer e = luaL_checkinteger(L, 3);
  const lua_Integer t = luaL_checkinteger(L, 4);
  if (e < f || static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(f) < CHUNK) return run_original(L);
  const int tt = lua_isnoneornil(L, 5) ? 1 : 5;
  check_table(L, 1, READ);
  check_table(L, tt, WRITE);
  luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, TOO_MANY_ELEMENTS);
  luaL_argcheck(L, t <= LUA_MAXINTEGER - (e - f + 1) + 1, 4, WRAP_AROUND);
  lua_Integer size = CHUNK;  // elements a call
  bool down = false;
  if (t > f && t <= e) {
    const lua_Integer shift = t - f;
    if (tt == 1 || lua_rawequal(L, 1, tt)) {
      down = true;
      size = shift < CHUNK ? CHUNK : 1;
    } else if (lua_compare(L, 1, tt, LUA_OPEQ)) {
      down = true;
      size = 1;
    } else if (has_metafield(L, 1, "__eq") || has_metafield(L, tt, "__eq")) {
      size = std::min(CHUNK, shift);
    }
  }
  lua_settop(L, 5);
  auto move = [&](lua_Integer low, lua_Integer high) {
    lua_pushinteger(L, low);
    lua_replace(L, 2);
    lua_pushinteger(L, high);
    lua_replace(L, 3);
    lua_pushinteger(L, t + (low - f));
    lua_replace(L, 4);
    run_original(L);
    lua_pop(L, 1);
    charge_step(L);
  };
  if (down) {
    for (lua_Integer high = e;;) {
      lua_Integer low = high - f >= size ? high - size + 1 : f;
      if (size > 1 && low - f <= t - f) low = f;  // too few left below for a chunk of their own
      move(low, high);
      if (low == f) break;
      high = low - 1;
    }
  } else {
    for (lua_Integer low = f;;) {
      const lua_Integer high = e - low >= size ? low + size - 1 : e;
      move(low, high);
      if (high == e) break;
      low = high + 1;
    }
  }
  lua_pushvalue(L, tt);
  return 1;
}

// table.unpack(t, i, j): up to a million values (the stack's limit), each
// read through __index, which may be a C function: Lua's unpack over one
// chunk of the range after another, the values left on the stack.
int guarded_unpack(lua_State* L) {
  const lua_Integer first = luaL_optinteger(L, 2, 1);
  const bool plain = !lua_isnoneornil(L, 3) || (lua_type(L, 1) == LUA_TTABLE && !has_metafield(L, 1, "__len"));
  const lua_Integer last = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
  if (first > last) return 0;
  const lua_Unsigned more = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first);
  if (plain && more < CHUNK) return run_original(L);
  if (more >= static_cast<lua_Unsigned>(INT_MAX) || !lua_checkstack(L, static_cast<int>(more) + 1))
    return luaL_error(L, TOO_MANY_RESULTS);
  lua_settop(L, 3);
  for (lua_Integer from = first;;) {
    const lua_Integer to = last - from >= CHUNK ? from + CHUNK - 1 : last;
    lua_pushinteger(L, from);
    lua_replace(L, 2);
    lua_pushinteger(L, to);
    lua_replace(L, 3);
    run_original(L);  // its values, at the top
    charge_step(L);
    if (to == last) break;
    from = to + 1;
  }
  return static_cast<int>(more) + 1;
}

// table.sort: a merge sort of the values, counting comparisons.
int tab_sort(lua_State* L) {
  check_table(L, 1, READ | WRITE | LENGTH);
  const lua_Integer len = luaL_len(L, 1);
  if (len <= 1) return 0;
  luaL_argcheck(L, len < INT_MAX, 1, "array too big");
  const bool custom = !lua_isnoneornil(L, 2);
  if (custom) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  const auto n = static_cast<std::size_t>(len);
  lua_createtable(L, 0, 0);  // 3: the values, by their original position
  for (lua_Integer i = 1; i <= len; ++i) {
    charge_step(L);
    lua_geti(L, 1, i);
    lua_rawseti(L, 3, i);
  }
  // Two index arrays inside the state, so that the memory limit covers them.
  auto* order = static_cast<int*>(lua_newuserdatauv(L, 2 * n * sizeof(int), 0));
  int* scratch = order + n;
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i + 1);
  auto less = [&](int a, int b) {
    charge_step(L);
    if (custom) {
      lua_pushvalue(L, 2);
      lua_rawgeti(L, 3, a);
      lua_rawgeti(L, 3, b);
      lua_call(L, 2, 1);
      const bool result = lua_toboolean(L, -1);
      lua_pop(L, 1);
      return result;
    }
    lua_rawgeti(L, 3, a);
    lua_rawgeti(L, 3, b);
    const bool result = lua_compare(L, -2, -1, LUA_OPLT);
    lua_pop(L, 2);
    return result;
  };
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t k = lo;
      while (i < mid && j < hi) scratch[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
      while (i < mid) scratch[k++] = order[i++];
      while (j < hi) scratch[k++] = order[j++];
    }
    std::memcpy(order, scratch, n * sizeof(int));
  }
  for (std::size_t i = 0; i < n; ++i) {
    charge_step(L);
    lua_rawgeti(L, 3, order[i]);
    lua_seti(L, 1, static_cast<lua_Integer>(i + 1));
  }
  return 0;
}

}  // namespace

void open_guarded_tables(lua_State* L) {
  // insert and remove take Lua's own move, so they are guarded before it.
  guard_library_function(L, "table", "insert", guarded_insert, "move");
  guard_library_function(L, "table", "remove", guarded_remove, "move");
  guard_library_function(L, "table", "concat", guarded_concat);
  guard_library_function(L, "table", "move", guarded_move);
  guard_library_function(L, "table", "unpack", guarded_unpack);
  const luaL_Reg functions[] = {{"sort", tab_sort}, {nullptr, nullptr}};
  set_library_functions(L, "table", functions);
}

}  // namespace korvex_lua::detail
