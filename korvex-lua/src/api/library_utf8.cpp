// The utf8 library of the guarded library (library.hpp), with Lua 5.4's
// decoding (strict: no surrogates, nothing past U+10FFFF; lax: any sequence
// of up to six bytes up to 2^31 - 1), positions and error texts: counting,
// seeking and decoding over a 30 MB string, or encoding a million
// arguments, charge their steps.
#include <climits>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

using Code = std::uint32_t;
constexpr Code MAX_UNICODE = 0x10FFFF;
constexpr Code MAX_UTF = 0x7FFFFFFF;

bool is_continuation(const char* p) { return (static_cast<unsigned char>(*p) & 0xC0) == 0x80; }

// A position of the utf8 functions: negative counts back from the end, and
// a position before the start is 0.
lua_Integer relative(lua_Integer pos, std::size_t len) {
  if (pos >= 0) return pos;
  if (0u - static_cast<std::size_t>(pos) > len) return 0;
  return static_cast<lua_Integer>(len) + pos + 1;
}

// Decodes the sequence at `s` (the string ends in a zero byte, which stops a
// sequence); null when it is ill-formed.
const char* decode(const char* s, Code* value, bool strict) {
  static constexpr Code LEAST[] = {~Code{0}, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  unsigned int c = static_cast<unsigned char>(s[0]);
  Code result = 0;
  if (c < 0x80) {
    result = c;
  } else {
    int count = 0;
    for (; c & 0x40; c <<= 1) {
      const unsigned int next = static_cast<unsigned char>(s[++count]);
      if ((next & 0xC0) != 0x80) return nullptr;
      result = (result << 6) | (next & 0x3F);
    }
    result |= static_cast<Code>(c & 0x7F) << (count * 5);
    if (count > 5 || result > MAX_UTF || result < LEAST[count]) return nullptr;
    s += count;
  }
  if (strict && (result > MAX_UNICODE || (0xD800 <= result && result <= 0xDFFF))) return nullptr;
  if (value) *value = result;
  return s + 1;
}

int utf8_len(lua_State* L) {
  std::size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  lua_Integer posi = relative(luaL_optinteger(L, 2, 1), len);
  lua_Integer posj = relative(luaL_optinteger(L, 3, -1), len);
  const bool lax = lua_toboolean(L, 4);
  luaL_argcheck(L, 1 <= posi && --posi <= static_cast<lua_Integer>(len), 2, "initial position out of bounds");
  luaL_argcheck(L, --posj < static_cast<lua_Integer>(len), 3, "final position out of bounds");
  lua_Integer n = 0;
  while (posi <= posj) {
    if (n % BYTES_PER_STEP == 0) charge_step(L);
    const char* next = decode(s + posi, nullptr, !lax);
    if (!next) {
      luaL_pushfail(L);
      lua_pushinteger(L, posi + 1);
      return 2;
    }
    posi = next - s;
    ++n;
  }
  lua_pushinteger(L, n);
  return 1;
}

int utf8_codepoint(lua_State* L) {
  std::size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  const lua_Integer posi = relative(luaL_optinteger(L, 2, 1), len);
  const lua_Integer pose = relative(luaL_optinteger(L, 3, posi), len);
  const bool lax = lua_toboolean(L, 4);
  luaL_argcheck(L, posi >= 1, 2, "out of bounds");
  luaL_argcheck(L, pose <= static_cast<lua_Integer>(len), 3, "out of bounds");
  if (posi > pose) return 0;
  if (pose - posi >= INT_MAX) return luaL_error(L, "string slice too long");
  luaL_checkstack(L, static_cast<int>(pose - posi) + 1, "string slice too long");
  int n = 0;
  const char* const end = s + pose;
  for (s += posi - 1; s < end;) {
    charge_step(L);
    Code code = 0;
    s = decode(s, &code, !lax);
    if (!s) return luaL_error(L, "invalid UTF-8 code");
    lua_pushinteger(L, code);
    ++n;
  }
  return n;
}

void push_utf8_char(lua_State* L, int arg) {
  const auto code = static_cast<lua_Unsigned>(luaL_checkinteger(L, arg));
  luaL_argcheck(L, code <= MAX_UTF, arg, "value out of range");
  lua_pushfstring(L, "%U", static_cast<long>(code));
}

int utf8_char(lua_State* L) {
  const int n = lua_gettop(L);
  if (n == 1) {
    push_utf8_char(L, 1);
    return 1;
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    charge_step(L);
    push_utf8_char(L, i);
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  return 1;
}

int utf8_offset(lua_State* L) {
  std::size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  lua_Integer n = luaL_checkinteger(L, 2);
  lua_Integer posi = n >= 0 ? 1 : static_cast<lua_Integer>(len) + 1;
  posi = relative(luaL_optinteger(L, 3, posi), len);
  luaL_argcheck(L, 1 <= posi && --posi <= static_cast<lua_Integer>(len), 3, "position out of bounds");
  std::size_t steps = 0;
  if (n == 0) {
    // The start of the character at the position.
    while (posi > 0 && is_continuation(s + posi)) --posi;
  } else {
    if (is_continuation(s + posi)) return luaL_error(L, "initial position is a continuation byte");
    if (n < 0) {
      while (n < 0 && posi > 0) {
        if (steps++ % BYTES_PER_STEP == 0) charge_step(L);
        do {
          --posi;
        } while (posi > 0 && is_continuation(s + posi));
        ++n;
      }
    } else {
      --n;  // the first character is where it starts
      while (n > 0 && posi < static_cast<lua_Integer>(len)) {
        if (steps++ % BYTES_PER_STEP == 0) charge_step(L);
        do {
          ++posi;
        } while (is_continuation(s + posi));  // the zero byte at the end stops it
        --n;
      }
    }
  }
  if (n == 0) {
    lua_pushinteger(L, posi + 1);
  } else {
    luaL_pushfail(L);
  }
  return 1;
}

// One step of utf8.codes: the position after the control value (upvalue 1:
// strict or lax) and its code point.
int codes_step(lua_State* L) {
  std::size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  auto n = static_cast<lua_Unsigned>(lua_tointeger(L, 2));
  if (n < len) {
    while (is_continuation(s + n)) {  // the zero byte at the end stops it
      if (n % BYTES_PER_STEP == 0) charge_step(L);
      ++n;
    }
  }
  if (n >= len) return 0;  // (a negative control value too)
  Code code = 0;
  if (!decode(s + n, &code, lua_toboolean(L, lua_upvalueindex(1)))) return luaL_error(L, "invalid UTF-8 code");
  lua_pushinteger(L, static_cast<lua_Integer>(n + 1));
  lua_pushinteger(L, code);
  return 2;
}

int utf8_codes(lua_State* L) {
  const bool lax = lua_toboolean(L, 2);
  luaL_checkstring(L, 1);
  lua_pushvalue(L, lua_upvalueindex(lax ? 2 : 1));
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 0);
  return 3;
}

}  // namespace

void open_guarded_utf8(lua_State* L) {
  const luaL_Reg functions[] = {{"len", utf8_len},
                                {"codepoint", utf8_codepoint},
                                {"char", utf8_char},
                                {"offset", utf8_offset},
                                {nullptr, nullptr}};
  set_library_functions(L, "utf8", functions);
  // utf8.codes hands out one of two iterators, made once.
  lua_getglobal(L, "utf8");
  lua_pushboolean(L, 1);
  lua_pushcclosure(L, codes_step, 1);
  lua_pushboolean(L, 0);
  lua_pushcclosure(L, codes_step, 1);
  lua_pushcclosure(L, utf8_codes, 2);
  lua_setfield(L, -2, "codes");
  lua_pop(L, 1);
}

}  // namespace korvex_lua::detail
