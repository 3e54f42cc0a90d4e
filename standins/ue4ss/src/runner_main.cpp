// The mod loader stand-in's runner: loads a mod library, creates its mod
// object with `start_mod`, tells it that a Lua mod starts (the object's
// seventh virtual operation) with a real Lua 5.4 state, runs the given Lua
// scripts in that state as a router's scripts would run, then destroys the mod
// with `uninstall_mod` and unloads the library, as the loader does on exit.
//
//   ue4ss_runner [--mod NAME] [--set NAME=VALUE]... LIBRARY [SCRIPT]...
//
// --mod names the Lua mod (KorvexKit when not given); --set makes a global
// string for the scripts. Exit codes: 0 done, 1 a script failed, 2 bad use or
// a library that doesn't load.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvex/base/utf8.hpp"
#include "lauxlib.h"
#include "library.hpp"
#include "lua.h"
#include "lua_state.hpp"
#include "ue4ss/cpp_user_mod_base.hpp"

namespace {

struct Options {
  std::string mod_name = "KorvexKit";
  std::vector<std::pair<std::string, std::string>> globals;
  std::string library;
  std::vector<std::string> scripts;
};

bool read_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if ((word == "--mod" || word == "--set") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (word == "--mod") {
        options.mod_name = value;
      } else {
        const auto equals = value.find('=');
        if (equals == std::string::npos) return false;
        options.globals.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      }
    } else if (options.library.empty()) {
      options.library = word;
    } else {
      options.scripts.push_back(word);
    }
  }
  return !options.library.empty();
}

// The mod name as the loader hands it over: a wide text (UTF-16 units on
// Windows, code points where wchar_t is 32 bits wide).
std::wstring wide_name(std::string_view utf8) {
  std::wstring wide;
  std::size_t offset = 0;
  while (offset < utf8.size()) {
    const char32_t c = korvex_base::utf8::next_code_point(utf8, offset);
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
  }
  return wide;
}

int run(const Options& options) {
  std::string problem;
  void* library = ue4ss_standin::open_library(options.library, problem);
  if (!library) {
    std::fprintf(stderr, "ue4ss: can't load %s: %s\n", options.library.c_str(), problem.c_str());
    return 2;
  }
  auto start = reinterpret_cast<StartModFunction>(ue4ss_standin::library_function(library, "start_mod"));
  auto uninstall = reinterpret_cast<UninstallModFunction>(ue4ss_standin::library_function(library, "uninstall_mod"));
  if (!start || !uninstall) {
    std::fprintf(stderr, "ue4ss: %s has no start_mod or uninstall_mod\n", options.library.c_str());
    ue4ss_standin::close_library(library);
    return 2;
  }
  RC::CppUserModBase* mod = start();
  if (!mod) {
    std::fprintf(stderr, "ue4ss: start_mod gave no mod\n");
    ue4ss_standin::close_library(library);
    return 2;
  }

  int code = 0;
  {
    std::unique_ptr<lua_State, decltype(&lua_close)> state(luaL_newstate(), &lua_close);
    ue4ss_standin::open_script_libraries(state.get());
    for (const auto& [name, value] : options.globals) {
      lua_pushlstring(state.get(), value.data(), value.size());
      lua_setglobal(state.get(), name.c_str());
    }
    ue4ss_standin::StandinLua lua(state.get());
    mod->on_lua_start(wide_name(options.mod_name), lua);
    for (const auto& script : options.scripts) {
      if (luaL_loadfile(state.get(), script.c_str()) != LUA_OK || lua_pcall(state.get(), 0, 0, 0) != LUA_OK) {
        const char* message = lua_tostring(state.get(), -1);
        std::fprintf(stderr, "ue4ss: %s\n", message ? message : "(error without a message)");
        lua_settop(state.get(), 0);
        code = 1;
        break;
      }
    }
  }
  uninstall(mod);
  ue4ss_standin::close_library(library);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!read_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: ue4ss_runner [--mod NAME] [--set NAME=VALUE]... LIBRARY [SCRIPT]...\n");
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ue4ss: %s\n", error.what());
    return 1;
  }
}
