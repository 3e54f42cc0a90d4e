// The string functions of the guarded library (library.hpp) that work byte by
// byte or item by item over what a script hands them: string.rep, upper,
// lower, reverse, char and format. Each charges a step per piece of
// BYTES_PER_STEP bytes and per item, so that a 30 MB string or a format of
// millions of items stops at the deadline like any loop.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

unsigned char byte_at(const char* s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

int str_rep(lua_State* L) {
  std::size_t l = 0;
  std::size_t lsep = 0;
  const char* s = luaL_checklstring(L, 1, &l);
  const lua_Integer n = luaL_checkinteger(L, 2);
  const char* sep = luaL_optlstring(L, 3, "", &lsep);
  if (n <= 0 || l + lsep == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  const auto count = static_cast<std::size_t>(n);
  if (l + lsep < l || l + lsep > (static_cast<std::size_t>(INT_MAX) * 4) / count)
    return luaL_error(L, "resulting string too large");
  const std::size_t total = count * l + (count - 1) * lsep;
  luaL_Buffer b;
  char* out = luaL_buffinitsize(L, &b, total);
  // One piece, then the filled part copied after itself: a few large copies,
  // each a whole number of pieces (so that the filled part stays a run of
  // pieces) and at most about a megabyte, a step each.
  const std::size_t unit = l + lsep;
  std::memcpy(out, s, l);
  std::size_t filled = l;
  if (count > 1 && lsep) {
    std::memcpy(out + l, sep, lsep);
    filled += lsep;
  }
  const std::size_t most = std::max(unit, (16 * BYTES_PER_STEP / unit) * unit);
  while (filled < total) {
    charge_step(L);
    const std::size_t more = std::min({filled, total - filled, most});
    std::memcpy(out + filled, out, more);
    filled += more;
  }
  luaL_pushresultsize(&b, total);
  return 1;
}

// string.upper, string.lower and string.reverse: each byte of the string
// mapped into a buffer of the same size.
template <class Map>
int map_bytes(lua_State* L, Map map) {
  std::size_t l = 0;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Buffer b;
  char* out = luaL_buffinitsize(L, &b, l);
  for (std::size_t i = 0; i < l; ++i) {
    if (i % BYTES_PER_STEP == 0) charge_step(L);
    out[i] = map(s, l, i);
  }
  luaL_pushresultsize(&b, l);
  return 1;
}

// A byte's case changed as the C library changes it (in the current
// locale), through a table made once per call for a long string.
template <int (*Change)(int)>
int change_case(lua_State* L) {
  std::size_t l = 0;
  luaL_checklstring(L, 1, &l);
  if (l < 256) {
    return map_bytes(
        L, [](const char* s, std::size_t, std::size_t i) { return static_cast<char>(Change(byte_at(s, i))); });
  }
  char table[256];
  for (int c = 0; c < 256; ++c) table[c] = static_cast<char>(Change(c));
  return map_bytes(L, [&](const char* s, std::size_t, std::size_t i) { return table[byte_at(s, i)]; });
}

int upper(int c) { return std::toupper(c); }
int lower(int c) { return std::tolower(c); }

int str_reverse(lua_State* L) {
  return map_bytes(L, [](const char* s, std::size_t l, std::size_t i) { return s[l - 1 - i]; });
}

int str_char(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_Buffer b;
  char* out = luaL_buffinitsize(L, &b, static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    charge_step(L);
    const auto c = static_cast<lua_Unsigned>(luaL_checkinteger(L, i));
    luaL_argcheck(L, c <= static_cast<lua_Unsigned>(UCHAR_MAX), i, "value out of range");
    out[i - 1] = static_cast<char>(static_cast<unsigned char>(c));
  }
  luaL_pushresultsize(&b, static_cast<std::size_t>(n));
  return 1;
}

// string.format, item by item as Lua 5.4 formats them: the same conversions,
// flags, limits and error texts.
constexpr int MAX_ITEM = 120;                     // the longest result of one item but %f
constexpr int MAX_ITEM_F = 110 + DBL_MAX_10_EXP;  // the longest result of %f
constexpr int MAX_FORMAT = 32;                    // the longest conversion specification, with room
constexpr const char* FLAGS_FLOAT = "-+#0 ";
constexpr const char* FLAGS_HEX = "-#0";
constexpr const char* FLAGS_INT = "-+0 ";
constexpr const char* FLAGS_UNSIGNED = "-0";
constexpr const char* FLAGS_OTHER = "-";  // %c, %p and %s

// A width or a precision: at most two digits.
const char* skip_two_digits(const char* s) {
  if (std::isdigit(static_cast<unsigned char>(*s))) {
    ++s;
    if (std::isdigit(static_cast<unsigned char>(*s))) ++s;
  }
  return s;
}

// Raises the error when the specification `form` ("%" ... conversion) has
// flags other than `flags`, a width of more than two digits or starting
// with 0, or a precision that the conversion takes none of.
void check_format(lua_State* L, const char* form, const char* flags, bool precision) {
  const char* spec = form + 1;
  spec += std::strspn(spec, flags);
  if (*spec != '0') {
    spec = skip_two_digits(spec);
    if (*spec == '.' && precision) spec = skip_two_digits(spec + 1);
  }
  if (!std::isalpha(static_cast<unsigned char>(*spec))) luaL_error(L, "invalid conversion specification: '%s'", form);
}

// Copies the specification that starts after the '%' at `f` into `form` and
// returns the place of its conversion character.
const char* read_format(lua_State* L, const char* f, char* form) {
  std::size_t len = std::strspn(f, "-+#0 123456789.") + 1;
  if (len >= MAX_FORMAT - 10) luaL_error(L, "invalid format (too long)");
  *form++ = '%';
  std::memcpy(form, f, len);
  form[len] = '\0';
  return f + len - 1;
}

// Puts the length modifier before the conversion character of `form`.
void add_length_modifier(char* form, const char* modifier) {
  const std::size_t l = std::strlen(form);
  const std::size_t lm = std::strlen(modifier);
  const char conversion = form[l - 1];
  std::memcpy(form + l - 1, modifier, lm);
  form[l + lm - 1] = conversion;
  form[l + lm] = '\0';
}

#if defined(lua_number2strx)
// %a and %A as the C library writes them.
int hex_float(lua_State* L, char* out, int size, const char* form, lua_Number x) {
  return lua_number2strx(L, out, size, form, x);
}
#else
// %a and %A where Lua writes them itself (a C library without them, as
// Windows builds take it): no modifiers, and as many hexadecimal digits as
// the value needs.
int hex_float(lua_State* L, char* out, int size, const char* form, lua_Number x) {
  const char conversion = form[sizeof(LUA_NUMBER_FRMLEN)];
  if (conversion != 'a' && conversion != 'A') return luaL_error(L, "modifiers for format '%%a'/'%%A' not implemented");
  int n = 0;
  if (x != x || x == static_cast<lua_Number>(HUGE_VAL) || x == -static_cast<lua_Number>(HUGE_VAL)) {
    n = std::snprintf(out, static_cast<std::size_t>(size), LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(x));
  } else if (x == 0) {  // 0 or -0
    n = std::snprintf(out, static_cast<std::size_t>(size), LUA_NUMBER_FMT "x0p+0", static_cast<LUAI_UACNUMBER>(x));
  } else {
    // The first digit takes the bits that leave the rest whole digits.
    constexpr int FIRST_BITS = (DBL_MANT_DIG - 1) % 4 + 1;
    auto add_digit = [&](lua_Number m) {
      const lua_Number whole = std::floor(m);
      const int d = static_cast<int>(whole);
      out[n++] = static_cast<char>(d < 10 ? d + '0' : d - 10 + 'a');
      return m - whole;
    };
    int e = 0;
    lua_Number m = std::frexp(x, &e);
    if (m < 0) {
      out[n++] = '-';
      m = -m;
    }
    out[n++] = '0';
    out[n++] = 'x';
    m = add_digit(m * (1 << FIRST_BITS));
    e -= FIRST_BITS;
    if (m > 0) {
      out[n++] = lua_getlocaledecpoint();
      do {
        m = add_digit(m * 16);
      } while (m > 0);
    }
    n += std::snprintf(out + n, static_cast<std::size_t>(size - n), "p%+d", e);
  }
  if (conversion == 'A') {
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  }
  return n;
}
#endif

void add_quoted(lua_State* L, luaL_Buffer& b, const char* s, std::size_t len) {
  luaL_addchar(&b, '"');
  for (std::size_t i = 0; i < len; ++i) {
    if (i % BYTES_PER_STEP == 0) charge_step(L);
    const unsigned char c = byte_at(s, i);
    if (c == '"' || c == '\\' || c == '\n') {
      luaL_addchar(&b, '\\');
      luaL_addchar(&b, static_cast<char>(c));
    } else if (std::iscntrl(c)) {
      char escaped[10];
      // A digit after it would read as part of a shorter escape: three digits then.
      const bool digit_follows = std::isdigit(static_cast<unsigned char>(s[i + 1]));
      std::snprintf(escaped, sizeof escaped, digit_follows ? "\\%03d" : "\\%d", static_cast<int>(c));
      luaL_addstring(&b, escaped);
    } else {
      luaL_addchar(&b, static_cast<char>(c));
    }
  }
  luaL_addchar(&b, '"');
}

// A float as a numeral Lua reads back to the same value: hexadecimal, and
// fixed texts for the infinities and NaN.
int quote_float(lua_State* L, char* out, lua_Number n) {
  (void)L;
  if (n == static_cast<lua_Number>(HUGE_VAL)) return std::snprintf(out, MAX_ITEM, "%s", "1e9999");
  if (n == -static_cast<lua_Number>(HUGE_VAL)) return std::snprintf(out, MAX_ITEM, "%s", "-1e9999");
  if (n != n) return std::snprintf(out, MAX_ITEM, "%s", "(0/0)");
  const int nb = hex_float(L, out, MAX_ITEM, "%" LUA_NUMBER_FRMLEN "a", n);
  if (!std::memchr(out, '.', static_cast<std::size_t>(nb))) {
    // A locale whose decimal point is not a dot: Lua reads only the dot.
    if (char* point = static_cast<char*>(std::memchr(out, lua_getlocaledecpoint(), static_cast<std::size_t>(nb))))
      *point = '.';
  }
  return nb;
}

void add_literal(lua_State* L, luaL_Buffer& b, int arg) {
  switch (lua_type(L, arg)) {
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, arg, &len);
      add_quoted(L, b, s, len);
      break;
    }
    case LUA_TNUMBER: {
      char* out = luaL_prepbuffsize(&b, MAX_ITEM);
      int nb = 0;
      if (!lua_isinteger(L, arg)) {
        nb = quote_float(L, out, lua_tonumber(L, arg));
      } else {
        const lua_Integer n = lua_tointeger(L, arg);
        // The smallest integer has no decimal numeral that reads back as an integer.
        const char* format = n == LUA_MININTEGER ? "0x%" LUA_INTEGER_FRMLEN "x" : LUA_INTEGER_FMT;
        nb = std::snprintf(out, MAX_ITEM, format, static_cast<LUAI_UACINT>(n));
      }
      luaL_addsize(&b, static_cast<std::size_t>(nb));
      break;
    }
    case LUA_TNIL:
    case LUA_TBOOLEAN:
      luaL_tolstring(L, arg, nullptr);
      luaL_addvalue(&b);
      break;
    default: luaL_argerror(L, arg, "value has no literal form");
  }
}

int str_format(lua_State* L) {
  const int top = lua_gettop(L);
  int arg = 1;
  std::size_t length = 0;
  const char* f = luaL_checklstring(L, arg, &length);
  const char* const end = f + length;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (f < end) {
    const auto* percent = static_cast<const char*>(std::memchr(f, '%', static_cast<std::size_t>(end - f)));
    const char* literal_end = percent ? percent : end;
    add_bytes(L, b, f, static_cast<std::size_t>(literal_end - f));
    if (!percent) break;
    f = percent + 1;  // a Lua string ends in a zero byte: *f can be read
    charge_step(L);
    if (*f == '%') {
      luaL_addchar(&b, '%');
      ++f;
      continue;
    }
    char form[MAX_FORMAT];
    int most = MAX_ITEM;
    char* out = luaL_prepbuffsize(&b, static_cast<std::size_t>(most));
    int nb = 0;
    if (++arg > top) return luaL_argerror(L, arg, "no value");
    f = read_format(L, f, form);
    switch (*f++) {
      case 'c':
        check_format(L, form, FLAGS_OTHER, false);
        nb = std::snprintf(out, static_cast<std::size_t>(most), form, static_cast<int>(luaL_checkinteger(L, arg)));
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        const char conversion = f[-1];
        const char* flags = conversion == 'd' || conversion == 'i' ? FLAGS_INT
                            : conversion == 'u'                    ? FLAGS_UNSIGNED
                                                                   : FLAGS_HEX;
        const lua_Integer n = luaL_checkinteger(L, arg);
        check_format(L, form, flags, true);
        add_length_modifier(form, LUA_INTEGER_FRMLEN);
        nb = std::snprintf(out, static_cast<std::size_t>(most), form, static_cast<LUAI_UACINT>(n));
        break;
      }
      case 'a':
      case 'A':
        check_format(L, form, FLAGS_FLOAT, true);
        add_length_modifier(form, LUA_NUMBER_FRMLEN);
        nb = hex_float(L, out, most, form, luaL_checknumber(L, arg));
        break;
      case 'f':
        most = MAX_ITEM_F;
        out = luaL_prepbuffsize(&b, static_cast<std::size_t>(most));
        [[fallthrough]];
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        const lua_Number n = luaL_checknumber(L, arg);
        check_format(L, form, FLAGS_FLOAT, true);
        add_length_modifier(form, LUA_NUMBER_FRMLEN);
        nb = std::snprintf(out, static_cast<std::size_t>(most), form, static_cast<LUAI_UACNUMBER>(n));
        break;
      }
      case 'p': {
        const void* p = lua_topointer(L, arg);
        check_format(L, form, FLAGS_OTHER, false);
        if (!p) {  // printf must not get a null pointer for %p
          p = "(null)";
          form[std::strlen(form) - 1] = 's';
        }
        nb = std::snprintf(out, static_cast<std::size_t>(most), form, p);
        break;
      }
      case 'q':
        if (form[2] != '\0') return luaL_error(L, "specifier '%%q' cannot have modifiers");
        add_literal(L, b, arg);
        break;
      case 's': {
        std::size_t l = 0;
        const char* s = luaL_tolstring(L, arg, &l);
        if (form[2] == '\0') {  // no modifiers: the whole string
          luaL_addvalue(&b);
          break;
        }
        luaL_argcheck(L, l == std::strlen(s), arg, "string contains zeros");
        check_format(L, form, FLAGS_OTHER, true);
        if (!std::strchr(form, '.') && l >= 100) {  // too long to format, and no precision to cut it
          luaL_addvalue(&b);
          break;
        }
        nb = std::snprintf(out, static_cast<std::size_t>(most), form, s);
        lua_pop(L, 1);
        break;
      }
      default: return luaL_error(L, "invalid conversion '%s' to 'format'", form);
    }
    luaL_addsize(&b, static_cast<std::size_t>(nb));
  }
  luaL_pushresult(&b);
  return 1;
}

}  // namespace

void open_guarded_strings(lua_State* L) {
  const luaL_Reg functions[] = {{"rep", str_rep},
                                {"upper", change_case<upper>},
                                {"lower", change_case<lower>},
                                {"reverse", str_reverse},
                                {"char", str_char},
                                {"format", str_format},
                                {nullptr, nullptr}};
  set_library_functions(L, "string", functions);
}

}  // namespace korvex_lua::detail
