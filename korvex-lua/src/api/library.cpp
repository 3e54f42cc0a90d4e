// Pattern matching of the guarded library (library.hpp), and its opening:
// Lua's own matcher runs inside C code where no hook fires, so a pattern like
// ".-.-.-.-b" over a few hundred characters ran for minutes past any
// deadline. Here string.find, match, gmatch and gsub are our own code with
// Lua 5.4's semantics that counts its steps.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

constexpr int MAX_CAPTURES = 32;
constexpr int MAX_DEPTH = 200;
constexpr std::ptrdiff_t CAP_UNFINISHED = -1;
constexpr std::ptrdiff_t CAP_POSITION = -2;
constexpr char ESC = '%';
constexpr const char* SPECIALS = "^$*+?.([%-";

class Matcher {
 public:
  Matcher(lua_State* L, const char* src, std::size_t src_len, const char* pat, std::size_t pat_len)
      : L_(L), src_(src), src_end_(src + src_len), pat_end_(pat + pat_len) {}

  void reset() {
    level_ = 0;
    depth_ = MAX_DEPTH;
  }
  const char* match(const char* s, const char* p) {
    if (depth_-- == 0) luaL_error(L_, "pattern too complex");
    charge_step(L_);
    const char* result = match_here(s, p);
    ++depth_;
    return result;
  }
  // Pushes capture i (the whole match [s, e) when there are none).
  void push_capture(int i, const char* s, const char* e) {
    if (i >= level_) {
      if (i != 0) luaL_error(L_, "invalid capture index %%%d", i + 1);
      lua_pushlstring(L_, s, static_cast<std::size_t>(e - s));
      return;
    }
    const std::ptrdiff_t len = captures_[i].len;
    if (len == CAP_UNFINISHED) luaL_error(L_, "unfinished capture");
    if (len == CAP_POSITION) {
      lua_pushinteger(L_, static_cast<lua_Integer>(captures_[i].init - src_ + 1));
    } else {
      lua_pushlstring(L_, captures_[i].init, static_cast<std::size_t>(len));
    }
  }
  int push_captures(const char* s, const char* e) {
    const int n = (level_ == 0 && s) ? 1 : level_;
    luaL_checkstack(L_, n, "too many captures");
    for (int i = 0; i < n; ++i) push_capture(i, s, e);
    return n;
  }
  int level() const { return level_; }
  const char* src() const { return src_; }
  const char* src_end() const { return src_end_; }

 private:
  // Only the first level_ are ever read, each written when its capture
  // opens, so a Matcher starts without clearing them.
  struct Capture {
    const char* init;
    std::ptrdiff_t len;
  };

  static bool match_class(int c, int cl) {
    bool res = false;
    switch (std::tolower(cl)) {
      case 'a': res = std::isalpha(c); break;
      case 'c': res = std::iscntrl(c); break;
      case 'd': res = std::isdigit(c); break;
      case 'g': res = std::isgraph(c); break;
      case 'l': res = std::islower(c); break;
      case 'p': res = std::ispunct(c); break;
      case 's': res = std::isspace(c); break;
      case 'u': res = std::isupper(c); break;
      case 'w': res = std::isalnum(c); break;
      case 'x': res = std::isxdigit(c); break;
      default: return cl == c;
    }
    return std::isupper(cl) ? !res : res;
  }

  // p at '[', ec at its closing ']'.
  static bool match_bracket(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
      sig = false;
      ++p;
    }
    while (++p < ec) {
      if (*p == ESC) {
        ++p;
        if (match_class(c, static_cast<unsigned char>(*p))) return sig;
      } else if (*(p + 1) == '-' && p + 2 < ec) {
        p += 2;
        if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p)) return sig;
      } else if (static_cast<unsigned char>(*p) == c) {
        return sig;
      }
    }
    return !sig;
  }

  const char* class_end(const char* p) {
    if (*p++ == ESC) {
      if (p >= pat_end_) luaL_error(L_, "malformed pattern (ends with '%%')");
      return p + 1;
    }
    if (*(p - 1) == '[') {
      if (*p == '^') ++p;
      do {
        if (p >= pat_end_) luaL_error(L_, "malformed pattern (missing ']')");
        if (*(p++) == ESC && p < pat_end_) ++p;
      } while (*p != ']');
      return p + 1;
    }
    return p;
  }

  bool single_match(const char* s, const char* p, const char* ep) const {
    if (s >= src_end_) return false;
    const int c = static_cast<unsigned char>(*s);
    switch (*p) {
      case '.': return true;
      case ESC: return match_class(c, static_cast<unsigned char>(*(p + 1)));
      case '[': return match_bracket(c, p, ep - 1);
      default: return static_cast<unsigned char>(*p) == c;
    }
  }

  const char* match_balance(const char* s, const char* p) {
    if (p + 1 >= pat_end_) luaL_error(L_, "malformed pattern (missing arguments to '%%b')");
    if (s >= src_end_ || *s != *p) return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < src_end_) {
      charge_step(L_);
      if (*s == close) {
        if (--depth == 0) return s + 1;
      } else if (*s == open) {
        ++depth;
      }
    }
    return nullptr;
  }

  const char* max_expand(const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (single_match(s + i, p, ep)) {
      charge_step(L_);
      ++i;
    }
    while (i >= 0) {
      if (const char* res = match(s + i, ep + 1)) return res;
      --i;
    }
    return nullptr;
  }

  const char* min_expand(const char* s, const char* p, const char* ep) {
    for (;;) {
      if (const char* res = match(s, ep + 1)) return res;
      if (!single_match(s, p, ep)) return nullptr;
      ++s;
    }
  }

  const char* start_capture(const char* s, const char* p, std::ptrdiff_t what) {
    if (level_ >= MAX_CAPTURES) luaL_error(L_, "too many captures");
    captures_[level_] = {s, what};
    ++level_;
    const char* res = match(s, p);
    if (!res) --level_;
    return res;
  }

  const char* end_capture(const char* s, const char* p) {
    int open = -1;
    for (int i = level_ - 1; i >= 0; --i) {
      if (captures_[i].len == CAP_UNFINISHED) {
        open = i;
        break;
      }
    }
    if (open < 0) luaL_error(L_, "invalid pattern capture");
    captures_[open].len = s - captures_[open].init;
    const char* res = match(s, p);
    if (!res) captures_[open].len = CAP_UNFINISHED;
    return res;
  }

  const char* match_capture(const char* s, int l) {
    l -= '1';
    if (l < 0 || l >= level_ || captures_[l].len == CAP_UNFINISHED) luaL_error(L_, "invalid capture index %%%d", l + 1);
    const auto len = static_cast<std::size_t>(captures_[l].len);
    if (static_cast<std::size_t>(src_end_ - s) >= len && std::memcmp(captures_[l].init, s, len) == 0) return s + len;
    return nullptr;
  }

  const char* match_here(const char* s, const char* p) {
    while (p != pat_end_) {
      switch (*p) {
        case '(':
          if (*(p + 1) == ')') return start_capture(s, p + 2, CAP_POSITION);
          return start_capture(s, p + 1, CAP_UNFINISHED);
        case ')': return end_capture(s, p + 1);
        case '$':
          if (p + 1 == pat_end_) return s == src_end_ ? s : nullptr;
          break;
        case ESC:
          if (*(p + 1) == 'b') {
            s = match_balance(s, p + 2);
            if (!s) return nullptr;
            p += 4;
            continue;
          }
          if (*(p + 1) == 'f') {
            p += 2;
            if (*p != '[') luaL_error(L_, "missing '[' after '%%f' in pattern");
            const char* ep = class_end(p);
            const int prev = s == src_ ? 0 : static_cast<unsigned char>(*(s - 1));
            const int cur = s < src_end_ ? static_cast<unsigned char>(*s) : 0;
            if (!match_bracket(prev, p, ep - 1) && match_bracket(cur, p, ep - 1)) {
              p = ep;
              continue;
            }
            return nullptr;
          }
          if (std::isdigit(static_cast<unsigned char>(*(p + 1)))) {
            s = match_capture(s, static_cast<unsigned char>(*(p + 1)));
            if (!s) return nullptr;
            p += 2;
            continue;
          }
          break;
        default: break;
      }
      const char* ep = class_end(p);
      charge_step(L_);
      if (!single_match(s, p, ep)) {
        if (*ep == '*' || *ep == '?' || *ep == '-') {
          p = ep + 1;
          continue;
        }
        return nullptr;
      }
      switch (*ep) {
        case '?':
          if (const char* res = match(s + 1, ep + 1)) return res;
          p = ep + 1;
          continue;
        case '+': return max_expand(s + 1, p, ep);
        case '*': return max_expand(s, p, ep);
        case '-': return min_expand(s, p, ep);
        default:
          ++s;
          p = ep;
          continue;
      }
    }
    return s;
  }

  lua_State* L_;
  const char* src_;
  const char* src_end_;
  const char* pat_end_;
  int level_ = 0;
  int depth_ = MAX_DEPTH;
  Capture captures_[MAX_CAPTURES];
};

bool has_specials(const char* p, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (p[i] != '\0' && std::strchr(SPECIALS, p[i])) return true;
  }
  return false;
}

// Plain search, counting the bytes it compares.
const char* find_plain(lua_State* L, const char* s, std::size_t ls, const char* p, std::size_t lp) {
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  const char* last = s + (ls - lp);
  for (const char* at = s; at <= last; ++at) {
    at = static_cast<const char*>(std::memchr(at, *p, static_cast<std::size_t>(last - at) + 1));
    if (!at) return nullptr;
    for (std::size_t n = 0; n < lp / 256 + 1; ++n) charge_step(L);
    if (std::memcmp(at, p, lp) == 0) return at;
  }
  return nullptr;
}

int find_aux(lua_State* L, bool find) {
  std::size_t ls = 0;
  std::size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const std::size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) {
    lua_pushnil(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || !has_specials(p, lp))) {
    if (const char* at = find_plain(L, s + init, ls - init, p, lp)) {
      lua_pushinteger(L, static_cast<lua_Integer>(at - s + 1));
      lua_pushinteger(L, static_cast<lua_Integer>(at - s + lp));
      return 2;
    }
    lua_pushnil(L);
    return 1;
  }
  const bool anchor = *p == '^';
  if (anchor) {
    ++p;
    --lp;
  }
  Matcher m(L, s, ls, p, lp);
  const char* s1 = s + init;
  do {
    m.reset();
    if (const char* e = m.match(s1, p)) {
      if (find) {
        lua_pushinteger(L, static_cast<lua_Integer>(s1 - s + 1));
        lua_pushinteger(L, static_cast<lua_Integer>(e - s));
        return m.push_captures(nullptr, nullptr) + 2;
      }
      return m.push_captures(s1, e);
    }
  } while (s1++ < m.src_end() && !anchor);
  lua_pushnil(L);
  return 1;
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

// Where a gmatch iterator stands: the subject and the pattern (kept alive as
// its upvalues 1 and 2), the next start and the end of the last match.
struct GmatchState {
  const char* subject;
  std::size_t subject_size;
  const char* pattern;
  std::size_t pattern_size;
  std::size_t start;     // 0-based
  const char* last_end;  // none: null
};

// Upvalue 3: the GmatchState.
int gmatch_next(lua_State* L) {
  auto& g = *static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  const char* s = g.subject;
  Matcher m(L, s, g.subject_size, g.pattern, g.pattern_size);
  for (const char* src = s + g.start; src <= s + g.subject_size; ++src) {
    m.reset();
    const char* e = m.match(src, g.pattern);
    if (e && e != g.last_end) {
      g.start = static_cast<std::size_t>(e - s);
      g.last_end = e;
      return m.push_captures(src, e);
    }
  }
  return 0;
}

int str_gmatch(lua_State* L) {
  std::size_t ls = 0;
  std::size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  std::size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) init = ls + 1;
  lua_settop(L, 2);
  auto* g = static_cast<GmatchState*>(lua_newuserdatauv(L, sizeof(GmatchState), 0));
  *g = {s, ls, p, lp, init, nullptr};
  lua_pushcclosure(L, gmatch_next, 3);
  return 1;
}

void add_replacement(lua_State* L, Matcher& m, luaL_Buffer& b, const char* s, const char* e, int tr) {
  switch (tr) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = m.push_captures(s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      m.push_capture(0, s, e);
      lua_gettable(L, 3);
      break;
    default: {  // a string or a number
      std::size_t l = 0;
      const char* news = lua_tolstring(L, 3, &l);
      for (std::size_t i = 0; i < l; ++i) {
        charge_step(L);
        if (news[i] != ESC) {
          luaL_addchar(&b, news[i]);
          continue;
        }
        ++i;
        if (i < l && news[i] == ESC) {
          luaL_addchar(&b, ESC);
        } else if (i < l && news[i] == '0') {
          luaL_addlstring(&b, s, static_cast<std::size_t>(e - s));
        } else if (i < l && std::isdigit(static_cast<unsigned char>(news[i]))) {
          m.push_capture(news[i] - '1', s, e);
          luaL_tolstring(L, -1, nullptr);
          lua_remove(L, -2);
          luaL_addvalue(&b);
        } else {
          luaL_error(L, "invalid use of '%c' in replacement string", ESC);
        }
      }
      return;
    }
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(&b, s, static_cast<std::size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  } else {
    luaL_addvalue(&b);
  }
}

int str_gsub(lua_State* L) {
  std::size_t srcl = 0;
  std::size_t lp = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const int tr = lua_type(L, 3);
  const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                   "string/function/table");
  const bool anchor = *p == '^';
  if (anchor) {
    ++p;
    --lp;
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  Matcher m(L, src, srcl, p, lp);
  const char* last = nullptr;
  lua_Integer n = 0;
  while (n < max_s) {
    m.reset();
    const char* e = m.match(src, p);
    if (e && e != last) {
      ++n;
      add_replacement(L, m, b, src, e, tr);
      src = last = e;
    } else if (src < m.src_end()) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  luaL_addlstring(&b, src, static_cast<std::size_t>(m.src_end() - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

std::size_t start_index(lua_Integer pos, std::size_t len) {
  if (pos > 0) return static_cast<std::size_t>(pos);
  if (pos == 0) return 1;
  if (pos < -static_cast<lua_Integer>(len)) return 1;
  return len + static_cast<std::size_t>(pos) + 1;
}

void set_library_functions(lua_State* L, const char* library, const luaL_Reg* functions) {
  lua_getglobal(L, library);
  luaL_setfuncs(L, functions, 0);
  lua_pop(L, 1);
}

void guard_library_function(lua_State* L, const char* library, const char* name, lua_CFunction guard,
                            const char* helper) {
  lua_getglobal(L, library);
  lua_getfield(L, -1, name);
  int upvalues = 1;
  if (helper) {
    lua_getfield(L, -2, helper);
    ++upvalues;
  }
  lua_pushcclosure(L, guard, upvalues);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

void add_piece(lua_State* L, luaL_Buffer& b, int used, int values, int top, const char* filler, std::size_t skip) {
  const int piece = lua_gettop(L);
  const int given = std::clamp(top - 1 - used, 0, values);
  luaL_checkstack(L, values + 4, nullptr);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, piece);
  for (int i = 0; i < given; ++i) lua_pushvalue(L, used + 2 + i);
  if (lua_pcall(L, 1 + given, 1, 0) != LUA_OK) {
    look_at_clock(L);  // a stop goes on
    lua_pop(L, 1);
    lua_pushvalue(L, 1);  // the whole format, put back after
    std::size_t piece_size = 0;
    const char* piece_text = lua_tolstring(L, piece, &piece_size);
    const std::size_t filler_size = std::strlen(filler);
    const std::size_t size = used * filler_size + piece_size;
    luaL_Buffer again;
    char* text = luaL_buffinitsize(L, &again, size);
    for (int i = 0; i < used; ++i) std::memcpy(text + i * filler_size, filler, filler_size);
    std::memcpy(text + used * filler_size, piece_text, piece_size);
    luaL_pushresultsize(&again, size);
    lua_replace(L, 1);
    for (int i = 0; i < used; ++i) {
      lua_pushliteral(L, "");
      lua_replace(L, 2 + i);
    }
    // With a value missing, the values must end where the script's do: the
    // run fails then, at the latest at the value missing.
    if (given < values) lua_settop(L, top);
    run_original(L);
    // It went through this time (a metamethod changed its mind).
    lua_rotate(L, -2, 1);
    lua_replace(L, 1);
  }
  if (skip > 0) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    lua_pushlstring(L, text + std::min(skip, size), size - std::min(skip, size));
    lua_remove(L, -2);
  }
  lua_remove(L, piece);
  luaL_addvalue(&b);
}

void open_guarded_patterns(lua_State* L) {
  const luaL_Reg functions[] = {
      {"find", str_find}, {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub}, {nullptr, nullptr}};
  set_library_functions(L, "string", functions);
}

void open_guarded_library(lua_State* L) {
  open_guarded_patterns(L);
  open_guarded_tables(L);
  open_guarded_strings(L);
  open_guarded_pack(L);
  open_guarded_date(L);
}

}  // namespace korvex_lua::detail
