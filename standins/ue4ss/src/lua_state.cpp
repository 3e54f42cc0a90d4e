// The Lua state object handed to mods. Reads look at index 1 and take the value
// off, as the loader's do; a registered function becomes a global C closure
// whose one upvalue is the mod's function, called with a state object over the
// calling Lua thread.
#include "lua_state.hpp"

#include <chrono>
#include <thread>

#include "lauxlib.h"
#include "lualib.h"

namespace ue4ss_standin {

// Carries out a mod's calls as Lua C API calls on a borrowed lua_State that is never closed here.
// Each value read shifts the remaining arguments down to index 1, while results are pushed on top.
// Once the arguments run out, a read would therefore take back the function's own first result, so
// arguments are read before results are pushed.
int StandinLua::get_stack_size() const { return lua_gettop(state_); }

bool StandinLua::is_number(int index) const {
  return lua_gettop(state_) >= index && lua_type(state_, index) == LUA_TNUMBER;
}

bool StandinLua::is_string(int index) const {
  return lua_gettop(state_) >= index && lua_type(state_, index) == LUA_TSTRING;
}

double StandinLua::get_number() const {
  // An empty stack gives 0.0, as does a value that doesn't convert; the text "12" reads as 12.0.
  if (lua_gettop(state_) < 1) return 0.0;
  const double value = lua_tonumber(state_, 1);
  lua_remove(state_, 1);
  return value;
}

bool StandinLua::get_bool() const {
  if (lua_gettop(state_) < 1) return false;
  const bool value = lua_toboolean(state_, 1) != 0;
  lua_remove(state_, 1);
  return value;
}

std::string_view StandinLua::get_string() const {
  if (lua_gettop(state_) < 1) return {};
  std::size_t length = 0;
  // lua_tolstring would turn a number into text in place, so the type is checked first; a
  // non-string gives empty text but is still taken off.
  const char* bytes = lua_type(state_, 1) == LUA_TSTRING ? lua_tolstring(state_, 1, &length) : nullptr;
  // Copied before the removal, since Lua may collect the string once it leaves the stack.
  last_string_.assign(bytes ? bytes : "", bytes ? length : 0);
  lua_remove(state_, 1);
  return last_string_;
}

void StandinLua::set_nil() const { lua_pushnil(state_); }

void StandinLua::set_number(double value) const { lua_pushnumber(state_, value); }

void StandinLua::set_string(std::string_view value) const { lua_pushlstring(state_, value.data(), value.size()); }

namespace {

int call_mod_function(lua_State* state) {
  auto function = reinterpret_cast<RC::LuaMadeSimple::LuaFunction>(lua_touserdata(state, lua_upvalueindex(1)));
  const StandinLua lua(state);
  return function(lua);
}

int sleep_milliseconds(lua_State* state) {
  const lua_Number ms = luaL_checknumber(state, 1);
  // 90000 sleeps for 60000 ms; zero, negative and NaN return at once.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms < 60000 ? ms : 60000));
  return 0;
}

}  // namespace

void StandinLua::register_function(std::string_view name, RC::LuaMadeSimple::LuaFunction function) const {
  lua_pushlightuserdata(state_, reinterpret_cast<void*>(function));
  lua_pushcclosure(state_, call_mod_function, 1);
  // The copy supplies the terminating NUL that a string_view doesn't promise.
  lua_setglobal(state_, std::string(name).c_str());
}

void open_script_libraries(lua_State* state) {
  const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},       {LUA_COLIBNAME, luaopen_coroutine},
                                {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
                                {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
                                {LUA_OSLIBNAME, luaopen_os}};
  for (const auto& library : libraries) {
    luaL_requiref(state, library.name, library.func, 1);
    // luaL_requiref leaves the module on the stack; popping it keeps index 1 free for arguments.
    lua_pop(state, 1);
  }
  lua_register(state, "Sleep", sleep_milliseconds);
}

}  // namespace ue4ss_standin
