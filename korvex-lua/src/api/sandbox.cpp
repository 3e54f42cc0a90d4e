// The sandboxed state of one addon: Lua 5.4 under Luau's rules. Only the
// libraries Luau has (no io, package, load, loadfile, dofile, string.dump;
// collectgarbage only "count"; os only clock, date, difftime, time; debug only
// traceback); library and API tables read-only behind proxies that refuse
// assignment and rawset while pairs and # still work, and that no function
// hands the table behind (pairs gives the proxy as its state); the string metatable
// locked; each chunk in an environment of its own over the read-only globals;
// no finalizers; an allocator that keeps the memory limit and cuts the
// making of a big block into pieces (below); and the interrupt,
// a count hook that looks at the clock on every 64th call, which the
// watchdog (watchdog.hpp) puts on the running Lua thread once the deadline
// has passed, so that scripts within their time run without a hook.
// Library code that loops in C, and the pieces of a big block, don't wait
// for the watchdog: the running thread looks at the clock itself every few
// steps (own_look).
//
// Every call into the state is protected and runs under the guard's deadline;
// an error value that is no string is described without its metamethods.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "korvex/lua/script_rules.hpp"
#include "korvex/records/text/number.hpp"
#include "korvex/base/text.hpp"
#include "lualib.h"
#include "state.hpp"

namespace korvex_lua::detail {
namespace {

constexpr int HOOK_COUNT = 1;             // VM instructions between two interrupt calls
constexpr std::size_t PAGE_BYTES = 4096;  // the smallest page of the systems we run on
constexpr const char* READONLY_KEY = "korvex.readonly";
constexpr const char* LOCKED_NOTICE = "attempt to modify a readonly table";

// New memory costs a page fault the first time each page is touched, and on
// virtual machines a fault can take tens of microseconds: a block of tens of
// megabytes (the stack of a million values, a long string, a table's part)
// is then one step of up to a good part of a second, wherever Lua asks for
// it, that no hook interrupts. So the allocator touches a big block itself, a
// piece at a time, and refuses it to a run that passes its deadline
// meanwhile: Lua raises a memory error, and the guard, stopped first, has the
// runtime report the run-time limit.
//
// Around a free or a move of a block: never while the watchdog walks the
// call frames (set_stop_hook_from_watchdog), which could be among them. Each
// side announces itself before it looks at the other.
class FreeingBlock {
 public:
  FreeingBlock(Memory& memory, bool frees) : memory_(frees ? &memory : nullptr) {
    if (!memory_) return;
    memory_->freeing.store(true);
    while (memory_->hooking.load()) {
      memory_->freeing.store(false);
      std::this_thread::yield();
      memory_->freeing.store(true);
    }
  }
  ~FreeingBlock() {
    if (memory_) memory_->freeing.store(false);
  }
  FreeingBlock(const FreeingBlock&) = delete;
  FreeingBlock& operator=(const FreeingBlock&) = delete;

 private:
  Memory* memory_;
};

// Stops the state for good: from now on its library code stops at every
// step (charge_step, which counts the steps to its next look: one).
void stop(Context& ctx) {
  ctx.guard.stopped = true;
  ctx.steps_left = 1;
}

bool deadline_passed(Context& ctx) {
  if (!ctx.guard.deadline || Clock::now() < *ctx.guard.deadline) return false;
  stop(ctx);
  return true;
}

// The running thread's own looks at the clock between library steps. The
// watchdog's word can come late: a busy machine may leave its thread (under
// wine, the wine server that ends its wait) without a turn for a tenth of a
// second and more, while the running thread goes on. So the running thread
// reads the clock itself, every `stride` steps: doubled, up to
// MOST_STEPS_UNLOOKED, while its looks come less than LOOK_GAP apart, and
// back to every step when a look comes later. Steps of a few nanoseconds
// (a comparison of a sort) pay a clock read per MOST_STEPS_UNLOOKED of them
// (a read costs some 25 ns, 100 ns under wine); long ones a read each.
constexpr std::uint32_t MOST_STEPS_UNLOOKED = 64;
constexpr auto LOOK_GAP = std::chrono::microseconds(100);

// A look: whether the run has passed its deadline (the state is stopped
// then); sets when the next look comes.
bool own_look(Context& ctx) {
  if (!ctx.guard.deadline) {
    ctx.steps_left = MOST_STEPS_UNLOOKED;
    return false;
  }
  const Clock::time_point now = Clock::now();
  if (now >= *ctx.guard.deadline) {
    stop(ctx);
    return true;
  }
  ctx.stride = now - ctx.last_look < LOOK_GAP ? std::min(2 * ctx.stride, MOST_STEPS_UNLOOKED) : 1;
  ctx.last_look = now;
  ctx.steps_left = ctx.stride;
  return false;
}

// Whether the state is stopped or its run has passed its deadline (the
// watchdog's word, or the running thread's own look when one is due); the
// guard is stopped then.
bool past_deadline(Context& ctx) {
  if (ctx.overdue.load(std::memory_order_relaxed)) stop(ctx);
  return ctx.guard.stopped || (--ctx.steps_left == 0 && own_look(ctx));
}

// A block of BYTES_PER_STEP bytes or more (allocate): made afresh, touched a
// piece at a time, each piece a step with a look at the deadline after it,
// then given what the old block held. A run past its deadline gets nothing,
// the old block unchanged, as when the memory limit refuses it.
void* allocate_big(Context& ctx, void* ptr, std::size_t old, std::size_t nsize) {
  if (past_deadline(ctx)) return nullptr;
  auto* block = static_cast<char*>(std::malloc(nsize));
  if (!block) return nullptr;
  for (std::size_t at = 0; at < nsize; at += BYTES_PER_STEP) {
    volatile char* piece = block + at;
    const std::size_t size = std::min(BYTES_PER_STEP, nsize - at);
    for (std::size_t page = 0; page < size; page += PAGE_BYTES) piece[page] = 0;
    piece[size - 1] = 0;
    if (past_deadline(ctx)) {
      std::free(block);
      return nullptr;
    }
  }
  Memory& memory = ctx.memory;
  if (ptr) {
    FreeingBlock freeing(memory, true);
    std::memcpy(block, ptr, old);
    std::free(ptr);
  }
  memory.used = memory.used - old + nsize;
  return block;
}

// The state's allocator: the memory limit first, then big blocks a piece at
// a time (allocate_big).
void* allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
  Context& ctx = *static_cast<Context*>(ud);
  Memory& memory = ctx.memory;
  const std::size_t old = ptr ? osize : 0;
  if (nsize > old && memory.used - old + nsize > memory.limit) {
    memory.refused = true;
    return nullptr;
  }
  if (nsize > old && nsize >= BYTES_PER_STEP) return allocate_big(ctx, ptr, old, nsize);
  FreeingBlock freeing(memory, ptr != nullptr);
  if (nsize == 0) {
    std::free(ptr);
    memory.used -= old;
    return nullptr;
  }
  void* grown = std::realloc(ptr, nsize);
  if (grown) memory.used = memory.used - old + nsize;
  return grown;
}

[[noreturn]] void raise_stop(lua_State* L) {
  lua_pushstring(L, STOPPED);
  lua_error(L);
  std::abort();  // lua_error does not return
}

// The interrupt. Set by the watchdog, it finds the run overdue and stops at
// once, however long each instruction takes (an arithmetic on a 30 MB numeral
// takes tens of milliseconds); without a watchdog it looks at the clock on
// every 64th call.
void interrupt(lua_State* L, lua_Debug*) {
  Context& ctx = context(L);
  if (ctx.overdue.load(std::memory_order_relaxed)) stop(ctx);
  if (ctx.guard.stopped) raise_stop(L);
  ++ctx.guard.interrupt_ticks;
  if (ctx.guard.interrupt_ticks % 64 != 0) return;
  if (deadline_passed(ctx)) raise_stop(L);
}

int refuse_assignment(lua_State* L) { return luaL_error(L, LOCKED_NOTICE); }

int proxy_len(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, lua_upvalueindex(1))));
  return 1;
}

// The iterator that pairs gives for a read-only table: next over the table
// behind it (upvalue 1), whatever state the caller passes. pairs hands out
// the proxy as the state, so the table behind it never reaches a script.
int proxy_next(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 2);
  if (lua_next(L, -2)) return 2;
  lua_pushnil(L);
  return 1;
}

// __pairs of a read-only table: its iterator (upvalue 1), the proxy, nil.
int proxy_pairs(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

bool is_readonly(lua_State* L, int index) {
  if (!lua_getmetatable(L, index)) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, READONLY_KEY);
  lua_pushvalue(L, -2);
  const bool marked = lua_rawget(L, -2) != LUA_TNIL;
  lua_pop(L, 3);
  return marked;
}

// Replaces the table at the top with a read-only proxy of it.
void make_readonly(lua_State* L) {
  lua_newtable(L);  // proxy
  lua_createtable(L, 0, 6);
  lua_pushvalue(L, -3);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, refuse_assignment);
  lua_setfield(L, -2, "__newindex");
  lua_pushvalue(L, -3);
  lua_pushcclosure(L, proxy_len, 1);
  lua_setfield(L, -2, "__len");
  lua_pushvalue(L, -3);
  lua_pushcclosure(L, proxy_next, 1);
  lua_pushcclosure(L, proxy_pairs, 1);
  lua_setfield(L, -2, "__pairs");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_getfield(L, LUA_REGISTRYINDEX, READONLY_KEY);
  lua_pushvalue(L, -2);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_setmetatable(L, -2);
  lua_remove(L, -2);
}

// Makes the tables of the table at the top read-only, deepest first.
void lock_members(lua_State* L) {
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_type(L, -1) == LUA_TTABLE && !is_readonly(L, -1) && lua_type(L, -2) == LUA_TSTRING &&
        std::strcmp(lua_tostring(L, -2), "_G") != 0) {
      lock_members(L);
      make_readonly(L);
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, -4);
    } else {
      lua_pop(L, 1);
    }
  }
}

int safe_rawset(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  if (is_readonly(L, 1)) return luaL_error(L, LOCKED_NOTICE);
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 1;
}

// Whether the metatable argument has a finalizer.
bool has_gc_field(lua_State* L) {
  lua_pushliteral(L, "__gc");
  const bool has = lua_rawget(L, 2) != LUA_TNIL;
  lua_pop(L, 1);
  return has;
}

int safe_setmetatable(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int t = lua_type(L, 2);
  luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
  if (t == LUA_TTABLE && has_gc_field(L)) return luaL_error(L, "setmetatable: __gc metamethods are not supported");
  if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

int count_only_gc(lua_State* L) {
  const char* option = luaL_optstring(L, 1, "collect");
  if (std::strcmp(option, "count") != 0) return luaL_error(L, "collectgarbage must be called with 'count'");
  lua_pushnumber(L, static_cast<lua_Number>(lua_gc(L, LUA_GCCOUNT, 0)) +
                        static_cast<lua_Number>(lua_gc(L, LUA_GCCOUNTB, 0)) / 1024.0);
  return 1;
}

// The Lua thread that runs code, for the watchdog: switched to a coroutine
// for the length of a call that runs it, and back after (also when an error
// unwinds). A switch after the deadline has passed sets the interrupt on the
// thread switched to, so the stop reaches whichever thread runs.
class RunningThread {
 public:
  RunningThread(Context& ctx, lua_State* caller, lua_State* callee) : ctx_(ctx), caller_(caller), callee_(callee) {
    if (callee_) switch_to(callee_);
  }
  ~RunningThread() {
    if (callee_) switch_to(caller_);
  }
  RunningThread(const RunningThread&) = delete;
  RunningThread& operator=(const RunningThread&) = delete;

 private:
  void switch_to(lua_State* T) noexcept {
    ctx_.running.store(T);
    if (ctx_.expired.load()) lua_sethook(T, interrupt, LUA_MASKCOUNT, HOOK_COUNT);
  }
  Context& ctx_;
  lua_State* caller_;
  lua_State* callee_;
};

// Calls the function at upvalue 1 with the arguments, while `thread` (when
// not null) is the running thread; a stopped state's error passes through.
int stop_passing_call_on(lua_State* L, lua_State* thread) {
  Context& ctx = context(L);
  if (ctx.guard.stopped) raise_stop(L);
  const int args = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  {
    RunningThread running(ctx, L, thread);
    lua_call(L, args, LUA_MULTRET);
  }
  if (ctx.guard.stopped) raise_stop(L);
  return lua_gettop(L);
}

// pcall: the original, except that a stopped state's error passes through
// it, so that catching the stop ends nothing but the catcher.
int stop_passing_call(lua_State* L) { return stop_passing_call_on(L, nullptr); }

// The message handler an addon gives xpcall (upvalue 1), unless the state is
// stopped: Lua calls a message handler for the error the interrupt raises
// from inside its hook, where no hook runs, so a handler that looped then
// would never be stopped. A stopped state's error goes on unchanged.
int guarded_message_handler(lua_State* L) {
  if (context(L).guard.stopped) {
    lua_settop(L, 1);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// xpcall: the original (upvalue 1) with a message handler written in Lua
// guarded (a library function as handler, such as debug.traceback, runs as
// given: it stops by itself), and a stopped state's error passing through it
// as through pcall.
int guarded_xpcall(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  if (!lua_iscfunction(L, 2)) {
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guarded_message_handler, 1);
    lua_replace(L, 2);
  }
  return stop_passing_call_on(L, nullptr);
}

// coroutine.resume and coroutine.close (which runs pending __close handlers
// on the coroutine): the same, with the coroutine as the running thread.
int coroutine_call(lua_State* L) { return stop_passing_call_on(L, lua_tothread(L, 1)); }

// A function made by coroutine.wrap: the original (upvalue 1) with its
// coroutine (upvalue 2) as the running thread.
int wrapped_call(lua_State* L) { return stop_passing_call_on(L, lua_tothread(L, lua_upvalueindex(2))); }

// coroutine.wrap: the original's function, whose first upvalue is its
// coroutine, behind wrapped_call.
int tracked_wrap(lua_State* L) {
  const int args = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, args, 1);
  if (!lua_getupvalue(L, -1, 1) || !lua_isthread(L, -1)) return luaL_error(L, "coroutine.wrap: no coroutine");
  lua_pushcclosure(L, wrapped_call, 2);
  return 1;
}

void wrap_library_function(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setfield(L, -2, name);
}

void wrap_catcher(lua_State* L, const char* name) { wrap_library_function(L, name, stop_passing_call); }

int vector_aware_type(lua_State* L) {
  luaL_checkany(L, 1);
  if (to_vector(L, 1)) {
    lua_pushliteral(L, "vector");
  } else {
    lua_pushstring(L, luaL_typename(L, 1));
  }
  return 1;
}

// Keeps only the named members of the library table at the top.
void keep_only(lua_State* L, std::initializer_list<const char*> names) {
  lua_createtable(L, 0, static_cast<int>(names.size()));
  for (const char* name : names) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_remove(L, -2);
}

void open_library(lua_State* L, const char* name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

// The text of an error value: a string is itself (cut after `limit`
// characters), a number its decimal, anything else its type, described
// without calling its metamethods.
std::string error_value_text(lua_State* L, int index, std::size_t limit = TEXT_LIMIT) {
  if (lua_type(L, index) == LUA_TSTRING) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return cut_text({text, size}, limit);
  }
  if (lua_type(L, index) == LUA_TNUMBER) return korvex_records::text::plain_decimal(lua_tonumber(L, index));
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

// The message handler of every protected call: the message and a traceback.
int add_traceback(lua_State* L) {
  const std::string message = error_value_text(L, 1);
  luaL_traceback(L, L, nullptr, 1);
  std::string text = message + "\n" + lua_tostring(L, -1);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// The error text of a failed call: the message, led by the location of the
// first traceback line that has one unless the message begins with it.
std::string error_text(const std::string& raw) {
  const auto split = raw.find("\nstack traceback:");
  if (split == std::string::npos) return raw;
  const std::string message = raw.substr(0, split);
  std::string_view rest = std::string_view(raw).substr(split + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Lua lays out its messages with spaces, tabs and line ends alone.
    const std::string line(korvex_base::text::trim(rest.substr(0, end), " \t\r\n"));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto at = line.find(".lua:");
    if (at == std::string::npos) continue;
    std::size_t digits = at + 5;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == at + 5) continue;
    const std::string location = line.substr(0, digits);
    if (message.rfind(location, 0) == 0) return message;
    return location + ": " + message;
  }
  return message;
}

CallError call_error(lua_State* L, int status, Context& ctx) {
  CallError error;
  error.memory = status == LUA_ERRMEM || (ctx.memory.refused && lua_type(L, -1) == LUA_TSTRING &&
                                          std::strcmp(lua_tostring(L, -1), "not enough memory") == 0);
  // The message was cut by the message handler, but for compile errors;
  // the traceback after it is a few short lines, but for long names.
  error.text = cut_text(error_text(error_value_text(L, -1, 4 * TEXT_LIMIT)));
  lua_pop(L, 1);
  return error;
}

}  // namespace

void stop_check(lua_State* L) {
  if (context(L).guard.stopped) luaL_error(L, STOPPED);
}

void look_at_clock(lua_State* L) {
  Context& ctx = context(L);
  if (ctx.overdue.load() || ctx.guard.stopped) stop(ctx);
  if (ctx.guard.stopped || own_look(ctx)) raise_stop(L);
}

void set_stop_hook_from_watchdog(Context& ctx) noexcept {
  ctx.memory.hooking.store(true);
  while (ctx.memory.freeing.load()) std::this_thread::yield();
  ctx.expired.store(true);  // before reading the running thread: see RunningThread
  lua_sethook(ctx.running.load(), interrupt, LUA_MASKCOUNT, HOOK_COUNT);
  ctx.memory.hooking.store(false);
}

void remove_stop_hook(Context& ctx) noexcept { lua_sethook(ctx.main, nullptr, 0, 0); }

State::~State() {
  if (L_) lua_close(L_);
}

korvex::Result<std::unique_ptr<State>, std::string> build_state(const std::string& name,
                                                                std::shared_ptr<HostState> host,
                                                                const RuntimeLimits& limits) {
  auto state = std::unique_ptr<State>(new State());
  state->ctx_ = std::make_unique<Context>();
  Context& ctx = *state->ctx_;
  ctx.name = name;
  ctx.host = std::move(host);
  ctx.limits = limits;
  // Building takes a few hundred kilobytes; the limit holds from the first script on.
  ctx.memory.limit = static_cast<std::size_t>(-1);
  lua_State* L = lua_newstate(allocate, &ctx);
  if (!L) return korvex::Err{std::string("not enough memory")};
  state->L_ = L;
  *static_cast<Context**>(lua_getextraspace(L)) = &ctx;
  ctx.main = L;
  ctx.running.store(L);

  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_newtable(S);
    lua_setfield(S, LUA_REGISTRYINDEX, READONLY_KEY);
    open_library(S, LUA_GNAME, luaopen_base);
    open_library(S, LUA_COLIBNAME, luaopen_coroutine);
    open_library(S, LUA_TABLIBNAME, luaopen_table);
    open_library(S, LUA_STRLIBNAME, luaopen_string);
    open_library(S, LUA_MATHLIBNAME, luaopen_math);
    open_library(S, LUA_UTF8LIBNAME, luaopen_utf8);
    open_library(S, LUA_OSLIBNAME, luaopen_os);
    open_library(S, LUA_DBLIBNAME, luaopen_debug);
    lua_pushglobaltable(S);
    for (const char* gone : {"load", "loadfile", "dofile", "warn", "require", "loadstring", "getfenv", "setfenv"}) {
      lua_pushnil(S);
      lua_setfield(S, -2, gone);
    }
    lua_pushcfunction(S, count_only_gc);
    lua_setfield(S, -2, "collectgarbage");
    lua_pushcfunction(S, safe_rawset);
    lua_setfield(S, -2, "rawset");
    lua_pushcfunction(S, safe_setmetatable);
    lua_setfield(S, -2, "setmetatable");
    lua_pushcfunction(S, vector_aware_type);
    lua_setfield(S, -2, "type");
    lua_pushcfunction(S, vector_aware_type);
    lua_setfield(S, -2, "typeof");
    wrap_catcher(S, "pcall");
    wrap_library_function(S, "xpcall", guarded_xpcall);
    lua_getfield(S, -1, "coroutine");
    wrap_library_function(S, "resume", coroutine_call);
    wrap_library_function(S, "close", coroutine_call);
    wrap_library_function(S, "wrap", tracked_wrap);
    lua_pop(S, 1);
    lua_getfield(S, -1, "os");
    keep_only(S, {"clock", "date", "difftime", "time"});
    lua_setfield(S, -2, "os");
    lua_getfield(S, -1, "debug");
    keep_only(S, {"traceback"});
    lua_setfield(S, -2, "debug");
    lua_getfield(S, -1, "string");
    lua_pushnil(S);
    lua_setfield(S, -2, "dump");
    lua_pop(S, 2);
    open_guarded_library(S);
    open_vector(S);
    open_api(S);
    // Sandbox: the libraries and API tables read-only, the globals behind a proxy.
    lua_pushglobaltable(S);
    lock_members(S);
    lua_pushglobaltable(S);
    make_readonly(S);
    lua_setfield(S, -2, "_G");
    // The string metatable, locked: its index is the string library itself
    // (one lookup sooner than through its read-only proxy), which no script
    // reaches through a locked metatable.
    lua_pushliteral(S, "");
    lua_getmetatable(S, -1);
    lua_getfield(S, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(S, -1, LUA_STRLIBNAME);
    lua_remove(S, -2);
    lua_setfield(S, -2, "__index");
    lua_pushboolean(S, 0);
    lua_setfield(S, -2, "__metatable");
    lua_pop(S, 3);
    return 0;
  });
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::string text = error_value_text(L, -1);
    return korvex::Err{std::move(text)};
  }
  lua_gc(L, LUA_GCCOLLECT);
  ctx.memory.limit = limits.memory_limit;
  return korvex::Ok{std::move(state)};
}

korvex::Result<void, CallError> State::run_chunk(const std::string& text, const std::string& chunk_name) {
  lua_State* L = L_;
  lua_pushcfunction(L, add_traceback);
  const int handler = lua_gettop(L);
  int status = luaL_loadbufferx(L, text.data(), text.size(), chunk_name.c_str(), "t");
  if (status == LUA_OK) {
    // An environment of its own whose reads fall back to the globals: to the
    // global table itself, one lookup sooner than through its read-only
    // proxy (_G); the environment's metatable is locked, so no script
    // reaches the table behind.
    lua_newtable(L);
    lua_createtable(L, 0, 2);
    lua_pushglobaltable(L);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_setupvalue(L, -2, 1);
    status = lua_pcall(L, 0, 0, handler);
  }
  if (status != LUA_OK) {
    CallError error = call_error(L, status, *ctx_);
    lua_settop(L, handler - 1);
    return korvex::Err{std::move(error)};
  }
  lua_settop(L, handler - 1);
  if (ctx_->guard.stopped) return korvex::Err{CallError{STOPPED, false}};
  return korvex::ok();
}

namespace {

// Protected: whether the hook table holds a handler for the event (light
// userdata 1, the name), pushed as a boolean. Making the name's string in the
// state may need memory the state no longer has.
int look_for_handlers(lua_State* L) {
  const auto* event = static_cast<const std::string*>(lua_touserdata(L, 1));
  lua_rawgeti(L, LUA_REGISTRYINDEX, context(L).hooks_ref);
  lua_pushlstring(L, event->data(), event->size());
  bool any = false;
  if (lua_rawget(L, -2) == LUA_TTABLE) {
    lua_pushnil(L);
    any = lua_next(L, -2) != 0;
  }
  lua_pushboolean(L, any);
  return 1;
}

}  // namespace

bool State::has_handlers(const std::string& event) {
  lua_State* L = L_;
  lua_pushcfunction(L, look_for_handlers);
  lua_pushlightuserdata(L, const_cast<std::string*>(&event));
  // A state too full to look goes on to fire, which stops it at its memory limit.
  const bool any = lua_pcall(L, 1, 1, 0) != LUA_OK || lua_toboolean(L, -1);
  lua_pop(L, 1);
  return any;
}

namespace {

void push_hook_arg(lua_State* L, const HookArg& arg) {
  struct Push {
    lua_State* L;
    void operator()(std::monostate) const { lua_pushnil(L); }
    void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
    void operator()(double d) const { lua_pushnumber(L, d); }
    void operator()(const Vec3& v) const { push_vector(L, v); }
    void operator()(bool b) const { lua_pushboolean(L, b); }
    void operator()(const ScriptEntity& e) const { push_entity_table(L, e); }
    void operator()(EntityId id) const { push_id(L, id.value); }
  };
  std::visit(Push{L}, arg);
}

// One handler while they are put in order: a view of its name, and where
// the name itself waits in the table of names.
struct HandlerName {
  const char* name;
  std::size_t size;
  lua_Integer place;
  std::string_view view() const { return {name, size}; }
};

// Protected: pushes a sequence of {name, function} pairs of the event's
// handlers in hook name order, then the converted arguments. The order is
// worked out in memory of the state, so the memory limit covers it, with a
// step for every handler; names are never copied.
int gather(lua_State* L) {
  const auto* event = static_cast<const std::string*>(lua_touserdata(L, 1));
  const auto* args = static_cast<const std::vector<HookArg>*>(lua_touserdata(L, 2));
  lua_settop(L, 0);
  Context& ctx = context(L);
  lua_newtable(L);  // 1: handlers
  lua_rawgeti(L, LUA_REGISTRYINDEX, ctx.hooks_ref);
  lua_pushlstring(L, event->data(), event->size());
  if (lua_rawget(L, 2) == LUA_TTABLE) {  // 3: the event's table
    lua_newtable(L);                     // 4: the names of its handlers
    lua_Integer count = 0;
    lua_pushnil(L);
    while (lua_next(L, 3)) {
      charge_step(L);
      if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
        lua_pushvalue(L, -2);
        lua_rawseti(L, 4, ++count);
      }
      lua_pop(L, 1);
    }
    const auto n = static_cast<std::size_t>(count);
    auto* names = static_cast<HandlerName*>(lua_newuserdatauv(L, n * sizeof(HandlerName), 0));
    for (lua_Integer i = 1; i <= count; ++i) {
      lua_rawgeti(L, 4, i);
      std::size_t size = 0;
      const char* name = lua_tolstring(L, -1, &size);
      names[i - 1] = {name, size, i};
      lua_pop(L, 1);
    }
    std::sort(names, names + n, [&](const HandlerName& a, const HandlerName& b) {
      charge_step(L);
      return a.view() < b.view();
    });
    for (std::size_t i = 0; i < n; ++i) {
      charge_step(L);
      lua_createtable(L, 2, 0);
      lua_rawgeti(L, 4, names[i].place);
      lua_pushvalue(L, -1);
      lua_rawseti(L, -3, 1);
      lua_rawget(L, 3);
      lua_rawseti(L, -2, 2);
      lua_rawseti(L, 1, static_cast<lua_Integer>(i + 1));
    }
  }
  lua_settop(L, 1);
  luaL_checkstack(L, static_cast<int>(args->size()) + 4, "too many arguments");
  for (const HookArg& arg : *args) push_hook_arg(L, arg);
  return lua_gettop(L);
}

}  // namespace

korvex::Result<void, CallError> State::fire(const std::string& event, const std::vector<HookArg>& args,
                                            const std::function<void(const HookFailure&)>& on_failure) {
  lua_State* L = L_;
  lua_pushcfunction(L, add_traceback);
  const int handler = lua_gettop(L);
  lua_pushcfunction(L, gather);
  lua_pushlightuserdata(L, const_cast<std::string*>(&event));
  lua_pushlightuserdata(L, const_cast<std::vector<HookArg>*>(&args));
  int status = lua_pcall(L, 2, LUA_MULTRET, handler);
  if (status != LUA_OK) {
    CallError error = call_error(L, status, *ctx_);
    lua_settop(L, handler - 1);
    if (error.memory || ctx_->guard.stopped) return korvex::Err{std::move(error)};
    on_failure({std::string(), std::move(error)});
    return korvex::ok();
  }
  const int list = handler + 1;
  const int first_arg = list + 1;
  const int arg_count = lua_gettop(L) - list;
  const auto count = static_cast<lua_Integer>(lua_rawlen(L, list));
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, list, i);
    lua_rawgeti(L, -1, 1);
    std::size_t size = 0;
    const char* name = lua_tolstring(L, -1, &size);  // kept alive by the list
    const std::string_view hook(name, size);
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 2);
    lua_remove(L, -2);
    for (int a = 0; a < arg_count; ++a) lua_pushvalue(L, first_arg + a);
    status = lua_pcall(L, arg_count, 0, handler);
    if (status != LUA_OK) {
      CallError error = call_error(L, status, *ctx_);
      if (error.memory || ctx_->guard.stopped) {
        lua_settop(L, handler - 1);
        return korvex::Err{std::move(error)};
      }
      on_failure({cut_text(hook), std::move(error)});
    }
  }
  lua_settop(L, handler - 1);
  return korvex::ok();
}

}  // namespace korvex_lua::detail
