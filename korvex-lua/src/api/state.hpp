// One addon's sandboxed Lua state and what its functions share: the addon's
// name, the host state, the guard, the limits and the memory account. The
// context lives beside the state (the state's extra space points at it), so
// every API function and the interrupt reach it without globals.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvex/lua/runtime.hpp"
#include "korvex/result.hpp"
#include "lauxlib.h"
#include "lua.h"

namespace korvex_lua::detail {

inline constexpr const char* STOPPED = "stopped by Korvex: ran too long";

struct Memory {
  std::size_t used = 0;
  std::size_t limit = 0;
  bool refused = false;  // an allocation past the limit was refused
  // The watchdog walking the running thread's call frames and the allocator
  // freeing a block exclude each other (sandbox.cpp, FreeingBlock).
  std::atomic<bool> hooking{false};
  std::atomic<bool> freeing{false};
};

struct Context {
  std::string name;
  std::shared_ptr<HostState> host;
  AddonGuard guard;
  RuntimeLimits limits;
  Memory memory;
  int hooks_ref = LUA_NOREF;  // the hook table: event -> hook name -> function
  lua_State* main = nullptr;  // the state's main thread
  // The running thread's own looks at the clock (look_at_clock): library
  // steps left until the next one, steps between two, and when it last
  // looked.
  std::uint32_t steps_left = 1;
  std::uint32_t stride = 1;
  Clock::time_point last_look{};
  // The Lua thread running code now (the main one, or a coroutine), and
  // whether the interrupt is set on it (watchdog.hpp).
  std::atomic<lua_State*> running{nullptr};
  std::atomic<bool> expired{false};
  // Set by the watchdog once the run in progress has passed its deadline:
  // library code that loops in C stops at its next step (charge_step).
  std::atomic<bool> overdue{false};
};

inline Context& context(lua_State* L) { return **static_cast<Context**>(lua_getextraspace(L)); }

// Why a protected call failed.
struct CallError {
  std::string text;     // the error text, with its location when one is known
  bool memory = false;  // the state passed its memory limit
};

// A handler that failed without passing a limit.
struct HookFailure {
  std::string hook;
  CallError error;
};

class State {
 public:
  ~State();
  Context& ctx() noexcept { return *ctx_; }
  lua_State* lua() noexcept { return L_; }

  // Compiles the text (text chunks only) and runs it in an environment of its own.
  korvex::Result<void, CallError> run_chunk(const std::string& text, const std::string& chunk_name);
  // Calls the handlers of one event in hook name order. Stops at the first
  // failure that passes a limit (returned), otherwise collects the failures.
  korvex::Result<void, CallError> fire(const std::string& event, const std::vector<HookArg>& args,
                                       const std::function<void(const HookFailure&)>& on_failure);
  bool has_handlers(const std::string& event);

 private:
  friend korvex::Result<std::unique_ptr<State>, std::string> build_state(const std::string&, std::shared_ptr<HostState>,
                                                                         const RuntimeLimits&);
  std::unique_ptr<Context> ctx_;
  lua_State* L_ = nullptr;
};

korvex::Result<std::unique_ptr<State>, std::string> build_state(const std::string& name,
                                                                std::shared_ptr<HostState> host,
                                                                const RuntimeLimits& limits);

// A run under `deadline` begins: the guard's deadline set, and the running
// thread's own looks at the clock starting again from its first step.
inline void begin_run(Context& ctx, Clock::time_point deadline) {
  ctx.guard.deadline = deadline;
  ctx.steps_left = 1;
  ctx.stride = 1;
}
// Raises the stop when the state is stopped or its run has passed its
// deadline, by the watchdog's word or by the clock, read here.
void look_at_clock(lua_State* L);
// Called by library code every step it takes (a step: a table access, a
// call back into Lua, or up to BYTES_PER_STEP bytes of work): a run the
// watchdog found overdue stops at once, and every few steps the running
// thread looks at the clock itself (at every step once its state is
// stopped), so that library work stops at its deadline even while the
// watchdog waits for its turn on a busy machine (sandbox.cpp, own_look).
inline void charge_step(lua_State* L) {
  Context& ctx = context(L);
  if (ctx.overdue.load(std::memory_order_relaxed) || --ctx.steps_left == 0) look_at_clock(L);
}
inline constexpr std::size_t BYTES_PER_STEP = 64 * 1024;
// Raises "stopped by Korvex: ran too long" when the guard is stopped.
void stop_check(lua_State* L);
// The interrupt: set by the watchdog thread on the running Lua thread once
// the deadline has passed, removed from the main thread after a run.
void set_stop_hook_from_watchdog(Context& ctx) noexcept;
void remove_stop_hook(Context& ctx) noexcept;

// Installed by the environment (script_api.cpp, library.cpp, vector.cpp).
void open_api(lua_State* L);
void open_guarded_library(lua_State* L);  // library.hpp
void open_vector(lua_State* L);
void push_vector(lua_State* L, Vec3 v);
const Vec3* to_vector(lua_State* L, int index);
void push_entity_table(lua_State* L, const ScriptEntity& entity);
// Sets field `key` of the table at the top to the text.
inline void set_text_field(lua_State* L, const char* key, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, -2, key);
}
// An id as a Lua number: an integer while it is exact in a double.
void push_id(lua_State* L, std::uint64_t id);
// A value's text as log and text arguments take it; nothing for values that
// have no text of their own.
std::string value_text(lua_State* L, int index);

}  // namespace korvex_lua::detail
