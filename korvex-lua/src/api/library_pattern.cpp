// string.find, match, gmatch and gsub of the guarded library (library.hpp).
// Lua's own matcher runs inside C code where no hook fires, so a pattern
// like ".-.-.-.-b" over a few hundred characters ran for minutes past any
// deadline. These four take Lua's arguments, give Lua's results and raise
// Lua's errors, and match with the matcher of pattern.hpp. Every step check
// (the matcher's, and the functions' own between the places a plain search
// tries and between gsub's replacements) asks the function the four were
// set with, their upvalue 1: in an addon the runtime's charge_step, which
// stops a run past its deadline inside a match. A pattern compiles once a
// call (once for a gmatch iterator): a small one in the C++ frame, others
// into a userdata, whose memory counts against the addon's limit.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "library.hpp"
#include "pattern.hpp"

namespace korvex_lua::detail {
namespace {

using pattern::Found;
using pattern::Matcher;
using pattern::NO_END;

// The characters that make a string.find pattern more than a plain text.
constexpr const char* SPECIALS = "^$*+?.([%-";
constexpr const char* BAD_CAPTURE_INDEX = "invalid capture index %%%d";
constexpr const char* TOO_MANY_CAPTURES = "too many captures";

// The step check of one call: the function's own, on the calling thread.
class Steps {
 public:
  explicit Steps(lua_State* L, int upvalue = 1)
      : L_(L), go_on_(*static_cast<GoOn*>(lua_touserdata(L, lua_upvalueindex(upvalue)))) {}
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;
  pattern::StepCheck check() { return {relay, this}; }
  void charge() {
    if (!go_on_(L_)) raise_stopped(L_);
  }
  [[noreturn]] static void raise_stopped(lua_State* L) {
    lua_pushstring(L, STOPPED);
    lua_error(L);
    std::abort();  // lua_error does not return
  }

 private:
  static bool relay(void* self) {
    auto* steps = static_cast<Steps*>(self);
    return steps->go_on_(steps->L_);
  }
  lua_State* L_;
  GoOn go_on_;
};

// Room for a pattern's nodes and sets in one block of `size`.
std::size_t block_bytes(const pattern::Size& size) {
  return size.nodes * sizeof(pattern::Node) + size.sets * sizeof(pattern::ByteSet);
}

pattern::Storage block_storage(void* block, const pattern::Size& size) {
  auto* nodes = static_cast<pattern::Node*>(block);
  return {nodes, size.nodes, reinterpret_cast<pattern::ByteSet*>(nodes + size.nodes), size.sets};
}

// A pattern compiled for one call: in this frame when it is small, otherwise
// in a userdata pushed on the Lua stack.
class CallPattern {
 public:
  CallPattern(lua_State* L, Steps& steps, const char* text, std::size_t size) {
    const std::string_view pattern(text, size);
    pattern::Built built = pattern::compile(pattern, {nodes_, NODES, sets_, SETS}, steps.check());
    if (!built.fits && !built.stopped) {
      void* block = lua_newuserdatauv(L, block_bytes(built.size), 0);
      built = pattern::compile(pattern, block_storage(block, built.size), steps.check());
    }
    if (built.stopped) Steps::raise_stopped(L);
    program_ = built.program;
  }
  CallPattern(const CallPattern&) = delete;
  CallPattern& operator=(const CallPattern&) = delete;
  const pattern::Program& program() const { return program_; }

 private:
  static constexpr std::size_t NODES = 24;
  static constexpr std::size_t SETS = 4;
  pattern::Node nodes_[NODES];
  pattern::ByteSet sets_[SETS];
  pattern::Program program_;
};

[[noreturn]] void raise_fault(lua_State* L, const Matcher& m) {
  switch (m.fault()) {
    case pattern::Fault::ends_with_escape: luaL_error(L, "malformed pattern (ends with '%%')"); break;
    case pattern::Fault::missing_bracket: luaL_error(L, "malformed pattern (missing ']')"); break;
    case pattern::Fault::balance_arguments: luaL_error(L, "malformed pattern (missing arguments to '%%b')"); break;
    case pattern::Fault::frontier_bracket: luaL_error(L, "missing '[' after '%%f' in pattern"); break;
    case pattern::Fault::close_without_open: luaL_error(L, "invalid pattern capture"); break;
    case pattern::Fault::too_many_captures: luaL_error(L, TOO_MANY_CAPTURES); break;
    case pattern::Fault::back_reference: luaL_error(L, BAD_CAPTURE_INDEX, m.fault_number()); break;
    case pattern::Fault::too_complex:
    case pattern::Fault::none: luaL_error(L, "pattern too complex"); break;
  }
  std::abort();  // luaL_error does not return
}

// Whether the search found a match; raises the pattern's fault.
bool found(lua_State* L, const Matcher& m, const Found& f) {
  switch (f.result) {
    case pattern::Result::matched: return true;
    case pattern::Result::none: return false;
    case pattern::Result::fault: raise_fault(L, m);
    case pattern::Result::stopped: break;
  }
  Steps::raise_stopped(L);
}

// Pushes capture i of the match [start, end), the whole match when the
// pattern has no captures and i is 0.
void push_capture(lua_State* L, const Matcher& m, const char* subject, int i, std::size_t start, std::size_t end) {
  if (i >= m.captures()) {
    if (i != 0) luaL_error(L, BAD_CAPTURE_INDEX, i + 1);
    lua_pushlstring(L, subject + start, end - start);
    return;
  }
  const pattern::Capture capture = m.capture(i);
  switch (capture.kind) {
    case pattern::CaptureKind::text: lua_pushlstring(L, subject + capture.start, capture.size); break;
    case pattern::CaptureKind::position: lua_pushinteger(L, static_cast<lua_Integer>(capture.start) + 1); break;
    case pattern::CaptureKind::unfinished: luaL_error(L, "unfinished capture"); break;
  }
}

// Pushes the captures of the match (the match itself for a pattern without
// any, when `whole`); gives how many.
int push_captures(lua_State* L, const Matcher& m, const char* subject, const Found& f, bool whole) {
  const int n = m.captures() == 0 && whole ? 1 : m.captures();
  luaL_checkstack(L, n, TOO_MANY_CAPTURES);
  for (int i = 0; i < n; ++i) push_capture(L, m, subject, i, f.start, f.end);
  return n;
}

bool has_specials(const char* p, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (p[i] != '\0' && std::strchr(SPECIALS, p[i])) return true;
  }
  return false;
}

// Where the text `p` first stands in `s` (null: nowhere), a step for every
// place tried and for every 64 KB searched or compared.
const char* find_plain(Steps& steps, const char* s, std::size_t ls, const char* p, std::size_t lp) {
  constexpr std::size_t CHUNK = 64 * 1024;
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  const char* at = s;
  const char* last = s + (ls - lp);  // the last place it fits
  while (at <= last) {
    steps.charge();
    const std::size_t span = std::min<std::size_t>(static_cast<std::size_t>(last - at) + 1, CHUNK);
    const auto* hit = static_cast<const char*>(std::memchr(at, *p, span));
    if (!hit) {
      at += span;
      continue;
    }
    std::size_t same = 1;
    while (same < lp) {
      const std::size_t part = std::min(lp - same, CHUNK);
      if (std::memcmp(hit + same, p + same, part) != 0) break;
      same += part;
      if (same < lp) steps.charge();
    }
    if (same == lp) return hit;
    at = hit + 1;
  }
  return nullptr;
}

int find_or_match(lua_State* L, bool find) {
  Steps steps(L);
  std::size_t ls = 0;
  std::size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const std::size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) {
    luaL_pushfail(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || !has_specials(p, lp))) {
    if (const char* at = find_plain(steps, s + init, ls - init, p, lp)) {
      lua_pushinteger(L, static_cast<lua_Integer>(at - s) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(at - s + lp));
      return 2;
    }
    luaL_pushfail(L);
    return 1;
  }
  const bool anchored = lp > 0 && *p == '^';
  const CallPattern compiled(L, steps, p + anchored, lp - anchored);
  Matcher m(compiled.program(), {s, ls}, steps.check());
  const Found f = m.search(init, NO_END, anchored);
  if (!found(L, m, f)) {
    luaL_pushfail(L);
    return 1;
  }
  if (!find) return push_captures(L, m, s, f, true);
  lua_pushinteger(L, static_cast<lua_Integer>(f.start) + 1);
  lua_pushinteger(L, static_cast<lua_Integer>(f.end));
  return push_captures(L, m, s, f, false) + 2;
}

int str_find(lua_State* L) { return find_or_match(L, true); }
int str_match(lua_State* L) { return find_or_match(L, false); }

// A gmatch iterator's state, its upvalue 3 (the subject and the pattern are
// upvalues 1 and 2, the step check upvalue 4): where the next search starts,
// where the last match ended, and the program, whose nodes and sets follow
// in the same block.
struct Gmatch {
  std::size_t start;
  std::size_t last_end;
  pattern::Program program;
};

int gmatch_next(lua_State* L) {
  std::size_t ls = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  auto& g = *static_cast<Gmatch*>(lua_touserdata(L, lua_upvalueindex(3)));
  if (g.start > ls) return 0;
  Steps steps(L, 4);
  Matcher m(g.program, {s, ls}, steps.check());
  const Found f = m.search(g.start, g.last_end);
  if (!found(L, m, f)) return 0;
  g.start = g.last_end = f.end;
  return push_captures(L, m, s, f, true);
}

int str_gmatch(lua_State* L) {
  std::size_t ls = 0;
  std::size_t lp = 0;
  luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  std::size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) init = ls + 1;
  lua_settop(L, 2);
  // A '^' is no anchor here: an iterator that could only match at its start.
  const std::string_view text(p, lp);
  Steps steps(L);
  const pattern::Built measured = pattern::compile(text, {nullptr, 0, nullptr, 0}, steps.check());
  if (measured.stopped) Steps::raise_stopped(L);
  auto* g = static_cast<Gmatch*>(lua_newuserdatauv(L, sizeof(Gmatch) + block_bytes(measured.size), 0));
  const pattern::Built built = pattern::compile(text, block_storage(g + 1, measured.size), steps.check());
  if (built.stopped) Steps::raise_stopped(L);
  *g = {init, NO_END, built.program};
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushcclosure(L, gmatch_next, 4);
  return 1;
}

// Adds the replacement string (argument 3) of the match: its "%0" to "%9"
// and "%%" replaced.
void add_text_replacement(lua_State* L, Steps& steps, const Matcher& m, luaL_Buffer& b, const char* s, const Found& f) {
  std::size_t l = 0;
  const char* r = lua_tolstring(L, 3, &l);
  for (;;) {
    const auto* escape = static_cast<const char*>(std::memchr(r, '%', l));
    if (!escape) break;
    steps.charge();
    luaL_addlstring(&b, r, static_cast<std::size_t>(escape - r));
    const std::size_t after = l - static_cast<std::size_t>(escape - r) - 1;
    const char c = after > 0 ? escape[1] : '\0';
    if (c == '%') {
      luaL_addchar(&b, '%');
    } else if (c == '0') {
      luaL_addlstring(&b, s + f.start, f.end - f.start);
    } else if (c >= '1' && c <= '9') {
      push_capture(L, m, s, c - '1', f.start, f.end);
      luaL_addvalue(&b);  // a position becomes its numeral
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", '%');
    }
    r = escape + 2;
    l = after - 1;
  }
  luaL_addlstring(&b, r, l);
}

// Adds what replaces the match: the replacement string's expansion, or the
// value of the table or the function (kind: argument 3's type); false or
// nil keeps the match.
void add_replacement(lua_State* L, Steps& steps, const Matcher& m, luaL_Buffer& b, const char* s, const Found& f,
                     int kind) {
  steps.charge();
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    const int n = push_captures(L, m, s, f, true);
    lua_call(L, n, 1);
  } else if (kind == LUA_TTABLE) {
    push_capture(L, m, s, 0, f.start, f.end);
    lua_gettable(L, 3);
  } else {
    add_text_replacement(L, steps, m, b, s, f);
    return;
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(&b, s + f.start, f.end - f.start);
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  } else {
    luaL_addvalue(&b);
  }
}

int str_gsub(lua_State* L) {
  Steps steps(L);
  std::size_t ls = 0;
  std::size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const int kind = lua_type(L, 3);
  const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(ls) + 1);
  luaL_argexpected(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                   "string/function/table");
  const bool anchored = lp > 0 && *p == '^';
  const CallPattern compiled(L, steps, p + anchored, lp - anchored);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  Matcher m(compiled.program(), {s, ls}, steps.check());
  std::size_t at = 0;  // copied up to here
  std::size_t last_end = NO_END;
  lua_Integer n = 0;
  while (n < most) {
    const Found f = m.search(at, last_end, anchored);
    if (!found(L, m, f)) break;
    ++n;
    luaL_addlstring(&b, s + at, f.start - at);
    add_replacement(L, steps, m, b, s, f, kind);
    at = last_end = f.end;
    if (anchored) break;
  }
  luaL_addlstring(&b, s + at, ls - at);
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

bool runtime_go_on(lua_State* L) {
  charge_step(L);  // raises the stop
  return true;
}

}  // namespace

void set_pattern_functions(lua_State* L, const char* library, GoOn go_on) {
  const luaL_Reg functions[] = {
      {"find", str_find}, {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub}, {nullptr, nullptr}};
  lua_getglobal(L, library);
  *static_cast<GoOn*>(lua_newuserdatauv(L, sizeof(GoOn), 0)) = go_on;
  luaL_setfuncs(L, functions, 1);
  lua_pop(L, 1);
}

void open_guarded_patterns(lua_State* L) { set_pattern_functions(L, "string", runtime_go_on); }

}  // namespace korvex_lua::detail
