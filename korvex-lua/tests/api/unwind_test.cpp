// Lua is compiled as C++: an error raised through C++ frames unwinds them as
// an exception, so their destructors run (a longjmp would skip them).
#include <gtest/gtest.h>

#include "lauxlib.h"
#include "lua.h"

namespace {

int destroyed = 0;

struct Counted {
  ~Counted() { ++destroyed; }
};

int raises_with_a_local(lua_State* L) {
  Counted local;
  return luaL_error(L, "boom");
}

TEST(Unwind, LuaErrorsRunDestructors) {
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  destroyed = 0;
  lua_pushcfunction(L, raises_with_a_local);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "boom");
  EXPECT_EQ(destroyed, 1);
  lua_close(L);
}

}  // namespace
