// The table library of the guarded library (library.hpp): every function
// that loops over a range or a length a script chooses. A length comes from
// __len, which a script may make lie (2^40 for an empty table), and reads and
// writes go through __index and __newindex, which may be C functions; so
// each step of each loop is charged, and none runs on past the deadline.
#include <algorithm>
#include <climits>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

// The loops that move elements charge a step every so many elements: even
// through C metamethods that is a few microseconds.
constexpr lua_Unsigned STEPS_PER_CHARGE = 64;
template <class Count>
bool charge_due(Count i) {
  return (static_cast<lua_Unsigned>(i) & (STEPS_PER_CHARGE - 1)) == 0;
}

// What a function does with a value it takes for a table: a value that is
// no table passes when its metatable has the metamethods needed (Lua's rule).
enum Access { READ = 1, WRITE = 2, LENGTH = 4 };

bool has_metafield(lua_State* L, const char* key, int metatable) {
  lua_pushstring(L, key);
  const bool has = lua_rawget(L, metatable) != LUA_TNIL;
  lua_pop(L, 1);
  return has;
}

void check_table(lua_State* L, int arg, int access) {
  if (lua_type(L, arg) == LUA_TTABLE) return;
  if (lua_getmetatable(L, arg)) {
    const int metatable = lua_gettop(L);
    const bool fits = (!(access & READ) || has_metafield(L, "__index", metatable)) &&
                      (!(access & WRITE) || has_metafield(L, "__newindex", metatable)) &&
                      (!(access & LENGTH) || has_metafield(L, "__len", metatable));
    lua_pop(L, 1);
    if (fits) return;
  }
  luaL_checktype(L, arg, LUA_TTABLE);  // the error
}

lua_Integer length_of(lua_State* L, int arg, int access) {
  check_table(L, arg, access | LENGTH);
  return luaL_len(L, arg);
}

int tab_insert(lua_State* L) {
  const lua_Integer end = luaL_intop(+, length_of(L, 1, READ | WRITE), 1);  // the first empty place
  lua_Integer pos = end;
  switch (lua_gettop(L)) {
    case 2: break;
    case 3:
      pos = luaL_checkinteger(L, 2);
      luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(end), 2,
                    "position out of bounds");
      for (lua_Integer i = end; i > pos; --i) {
        if (charge_due(i)) charge_step(L);
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);
      }
      break;
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_seti(L, 1, pos);
  return 0;
}

int tab_remove(lua_State* L) {
  const lua_Integer size = length_of(L, 1, READ | WRITE);
  lua_Integer pos = luaL_optinteger(L, 2, size);
  if (pos != size)
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                  "position out of bounds");
  lua_geti(L, 1, pos);  // the result
  for (; pos < size; ++pos) {
    if (charge_due(pos)) charge_step(L);
    lua_geti(L, 1, pos + 1);
    lua_seti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_seti(L, 1, pos);
  return 1;
}

void add_field(lua_State* L, luaL_Buffer& b, lua_Integer i) {
  charge_step(L);
  lua_geti(L, 1, i);
  if (!lua_isstring(L, -1))
    luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
               static_cast<LUAI_UACINT>(i));
  luaL_addvalue(&b);
}

int tab_concat(lua_State* L) {
  lua_Integer last = length_of(L, 1, READ);
  std::size_t lsep = 0;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  lua_Integer i = luaL_optinteger(L, 3, 1);
  last = luaL_optinteger(L, 4, last);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (; i < last; ++i) {
    add_field(L, b, i);
    add_bytes(L, b, sep, lsep);
  }
  if (i == last) add_field(L, b, i);
  luaL_pushresult(&b);
  return 1;
}

int tab_unpack(lua_State* L) {
  lua_Integer i = luaL_optinteger(L, 2, 1);
  const lua_Integer e = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
  if (i > e) return 0;
  lua_Unsigned n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);  // the count less one
  if (n >= static_cast<unsigned int>(INT_MAX) || !lua_checkstack(L, static_cast<int>(++n)))
    return luaL_error(L, "too many results to unpack");
  for (; i < e; ++i) {
    if (charge_due(i)) charge_step(L);
    lua_geti(L, 1, i);
  }
  lua_geti(L, 1, e);
  return static_cast<int>(n);
}

int tab_pack(lua_State* L) {
  const int n = lua_gettop(L);
  lua_createtable(L, n, 1);
  lua_insert(L, 1);
  for (int i = n; i >= 1; --i) {
    if (charge_due(i)) charge_step(L);
    lua_seti(L, 1, i);
  }
  lua_pushinteger(L, n);
  lua_setfield(L, 1, "n");
  return 1;
}

int tab_move(lua_State* L) {
  const lua_Integer f = luaL_checkinteger(L, 2);
  const lua_Integer e = luaL_checkinteger(L, 3);
  const lua_Integer t = luaL_checkinteger(L, 4);
  const int tt = lua_isnoneornil(L, 5) ? 1 : 5;
  check_table(L, 1, READ);
  check_table(L, tt, WRITE);
  if (e >= f) {
    luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
    const lua_Integer n = e - f;
    luaL_argcheck(L, t <= LUA_MAXINTEGER - n, 4, "destination wrap around");
    if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
      for (lua_Integer i = 0; i <= n; ++i) {
        if (charge_due(i)) charge_step(L);
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    } else {
      for (lua_Integer i = n; i >= 0; --i) {
        if (charge_due(i)) charge_step(L);
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    }
  }
  lua_pushvalue(L, tt);
  return 1;
}

// table.sort: a merge sort of the values, counting comparisons.
int tab_sort(lua_State* L) {
  const lua_Integer len = length_of(L, 1, READ | WRITE);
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
  const luaL_Reg functions[] = {{"insert", tab_insert}, {"remove", tab_remove}, {"concat", tab_concat},
                                {"unpack", tab_unpack}, {"pack", tab_pack},     {"move", tab_move},
                                {"sort", tab_sort},     {nullptr, nullptr}};
  set_library_functions(L, "table", functions);
}

}  // namespace korvex_lua::detail
