// The mod loader's side of a native mod, as far as the kit uses it: the mod
// base class (sixteen virtual operations, five wide texts and a list of tabs)
// and the ten operations of a Lua state that a mod's Lua functions call.
//
// The loader (here the stand-in runner) creates the mod through the library's
// `start_mod`, tells it when a Lua mod starts through the seventh virtual
// operation, and destroys it through `uninstall_mod`. A Lua function that a mod
// registers reads its arguments from the bottom of the stack: every read looks
// at index 1 and takes that value off, so successive reads walk the arguments.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace RC {

namespace LuaMadeSimple {

class Lua;

// A function a mod registers: reads its arguments, pushes its results and
// returns their count.
using LuaFunction = int (*)(const Lua& lua);

class Lua {
 public:
  virtual int get_stack_size() const = 0;
  virtual bool is_number(int index = 1) const = 0;
  virtual bool is_string(int index = 1) const = 0;
  // The value at index 1, taken off the stack.
  virtual double get_number() const = 0;
  virtual bool get_bool() const = 0;
  // The bytes stay valid until the next get_string on this state.
  virtual std::string_view get_string() const = 0;
  virtual void set_nil() const = 0;
  virtual void set_number(double value) const = 0;
  virtual void set_string(std::string_view value) const = 0;
  virtual void register_function(std::string_view name, LuaFunction function) const = 0;

 protected:
  ~Lua() = default;
};

}  // namespace LuaMadeSimple

struct GuiTab;

class CppUserModBase {
 public:
  std::wstring ModName;
  std::wstring ModVersion;
  std::wstring ModDescription;
  std::wstring ModAuthors;
  std::wstring ModIntendedSDKVersion;
  std::vector<std::shared_ptr<GuiTab>> GUITabs;

  CppUserModBase() = default;
  virtual ~CppUserModBase() = default;

  virtual void on_update() {}
  virtual void on_unreal_init() {}
  virtual void on_ui_init() {}
  virtual void on_program_start() {}
  virtual void on_dll_load(std::wstring_view /*dll_name*/) {}
  // The seventh operation: the Lua mod `mod_name` starts with this state.
  virtual void on_lua_start(std::wstring_view /*mod_name*/, LuaMadeSimple::Lua& /*lua*/) {}
  virtual void on_lua_stop(std::wstring_view /*mod_name*/, LuaMadeSimple::Lua& /*lua*/) {}
  virtual void on_lua_start_main(LuaMadeSimple::Lua& /*lua*/) {}
  virtual void on_lua_stop_main(LuaMadeSimple::Lua& /*lua*/) {}
  virtual void on_lua_hot_reload() {}
  virtual void on_mod_list_changed() {}
  virtual void on_key_down(int /*key*/) {}
  virtual void on_key_up(int /*key*/) {}
  virtual void render_tab() {}
  virtual void on_settings_changed() {}

  CppUserModBase(const CppUserModBase&) = delete;
  CppUserModBase& operator=(const CppUserModBase&) = delete;
};

}  // namespace RC

// The two entries a mod library exports.
extern "C" {
using StartModFunction = RC::CppUserModBase* (*)();
using UninstallModFunction = void (*)(RC::CppUserModBase* mod);
}
