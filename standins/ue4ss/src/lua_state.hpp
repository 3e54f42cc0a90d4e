// The loader's Lua state object over a real Lua 5.4 state: the ten operations
// a mod's Lua functions call, and registration of those functions as globals.
#pragma once

#include <string>

#include "lua.h"
#include "ue4ss/cpp_user_mod_base.hpp"

namespace ue4ss_standin {

class StandinLua final : public RC::LuaMadeSimple::Lua {
 public:
  explicit StandinLua(lua_State* state) : state_(state) {}

  int get_stack_size() const override;
  bool is_number(int index = 1) const override;
  bool is_string(int index = 1) const override;
  double get_number() const override;
  bool get_bool() const override;
  std::string_view get_string() const override;
  void set_nil() const override;
  void set_number(double value) const override;
  void set_string(std::string_view value) const override;
  void register_function(std::string_view name, RC::LuaMadeSimple::LuaFunction function) const override;

 private:
  lua_State* state_;
  mutable std::string last_string_;
};

// Opens the libraries a mod's scripts may use (base, coroutine, table, string,
// math, utf8, os) and the stand-in's own `Sleep(milliseconds)`.
void open_script_libraries(lua_State* state);

}  // namespace ue4ss_standin
