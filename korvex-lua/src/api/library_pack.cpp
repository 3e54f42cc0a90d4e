// string.pack, string.unpack and string.packsize of the guarded library
// (library.hpp), with Lua 5.4's formats, limits and error texts: a format of
// millions of options, or a fixed-size string padded to hundreds of
// megabytes, charges a step per option and per piece of padding.
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

constexpr int MAX_INT_SIZE = 16;  // the widest integer a format may name
constexpr int INTEGER_SIZE = static_cast<int>(sizeof(lua_Integer));
constexpr std::size_t MAX_SIZE = INT_MAX;  // the largest size a format may give
constexpr bool NATIVE_LITTLE = std::endian::native == std::endian::little;

enum class Option {
  integer,
  unsigned_integer,
  float32,
  number,
  float64,
  chars,
  string,
  zero_string,
  padding,
  align,
  none
};

struct Header {
  lua_State* L;
  bool little = NATIVE_LITTLE;
  int max_align = 1;
};

bool is_digit(int c) { return '0' <= c && c <= '9'; }

int read_number(const char** format, int fallback) {
  if (!is_digit(**format)) return fallback;
  int a = 0;
  do {
    a = a * 10 + (*((*format)++) - '0');
  } while (is_digit(**format) && a <= (static_cast<int>(MAX_SIZE) - 9) / 10);
  return a;
}

int read_integer_size(Header& h, const char** format, int fallback) {
  const int size = read_number(format, fallback);
  if (size > MAX_INT_SIZE || size <= 0) luaL_error(h.L, "integral size (%d) out of limits [1,%d]", size, MAX_INT_SIZE);
  return size;
}

Option read_option(Header& h, const char** format, int* size) {
  struct Aligned {
    char c;
    union {
      LUAI_MAXALIGN;
    } u;
  };
  const int option = *((*format)++);
  *size = 0;
  switch (option) {
    case 'b': *size = sizeof(char); return Option::integer;
    case 'B': *size = sizeof(char); return Option::unsigned_integer;
    case 'h': *size = sizeof(short); return Option::integer;
    case 'H': *size = sizeof(short); return Option::unsigned_integer;
    case 'l': *size = sizeof(long); return Option::integer;
    case 'L': *size = sizeof(long); return Option::unsigned_integer;
    case 'j': *size = sizeof(lua_Integer); return Option::integer;
    case 'J': *size = sizeof(lua_Integer); return Option::unsigned_integer;
    case 'T': *size = sizeof(std::size_t); return Option::unsigned_integer;
    case 'f': *size = sizeof(float); return Option::float32;
    case 'n': *size = sizeof(lua_Number); return Option::number;
    case 'd': *size = sizeof(double); return Option::float64;
    case 'i': *size = read_integer_size(h, format, sizeof(int)); return Option::integer;
    case 'I': *size = read_integer_size(h, format, sizeof(int)); return Option::unsigned_integer;
    case 's': *size = read_integer_size(h, format, sizeof(std::size_t)); return Option::string;
    case 'c':
      *size = read_number(format, -1);
      if (*size == -1) luaL_error(h.L, "missing size for format option 'c'");
      return Option::chars;
    case 'z': return Option::zero_string;
    case 'x': *size = 1; return Option::padding;
    case 'X': return Option::align;
    case ' ': break;
    case '<': h.little = true; break;
    case '>': h.little = false; break;
    case '=': h.little = NATIVE_LITTLE; break;
    case '!': h.max_align = read_integer_size(h, format, static_cast<int>(offsetof(Aligned, u))); break;
    default: luaL_error(h.L, "invalid format option '%c'", option);
  }
  return Option::none;
}

// The next option with its size and the padding that aligns it at `total`.
Option read_details(Header& h, std::size_t total, const char** format, int* size, int* to_align) {
  charge_step(h.L);
  const Option option = read_option(h, format, size);
  int align = *size;
  if (option == Option::align) {  // X aligns as the option after it
    if (**format == '\0' || read_option(h, format, &align) == Option::chars || align == 0)
      luaL_argerror(h.L, 1, "invalid next option for option 'X'");
  }
  if (align <= 1 || option == Option::chars) {
    *to_align = 0;
  } else {
    if (align > h.max_align) align = h.max_align;
    if ((align & (align - 1)) != 0) luaL_argerror(h.L, 1, "format asks for alignment not power of 2");
    *to_align = (align - static_cast<int>(total & static_cast<std::size_t>(align - 1))) & (align - 1);
  }
  return option;
}

void add_zeros(lua_State* L, luaL_Buffer& b, std::size_t count) {
  while (count > 0) {
    charge_step(L);
    const std::size_t piece = count < BYTES_PER_STEP ? count : BYTES_PER_STEP;
    std::memset(luaL_prepbuffsize(&b, piece), 0, piece);
    luaL_addsize(&b, piece);
    count -= piece;
  }
}

void pack_integer(luaL_Buffer& b, lua_Unsigned n, bool little, int size, bool negative) {
  char* out = luaL_prepbuffsize(&b, static_cast<std::size_t>(size));
  out[little ? 0 : size - 1] = static_cast<char>(n & 0xFF);
  for (int i = 1; i < size; ++i) {
    n >>= 8;
    out[little ? i : size - 1 - i] = static_cast<char>(n & 0xFF);
  }
  if (negative && size > INTEGER_SIZE) {  // sign extension past a Lua integer
    for (int i = INTEGER_SIZE; i < size; ++i) out[little ? i : size - 1 - i] = static_cast<char>(0xFF);
  }
  luaL_addsize(&b, static_cast<std::size_t>(size));
}

void copy_with_endian(char* to, const char* from, int size, bool little) {
  if (little == NATIVE_LITTLE) {
    std::memcpy(to, from, static_cast<std::size_t>(size));
  } else {
    to += size - 1;
    while (size-- != 0) *(to--) = *(from++);
  }
}

template <class T>
void pack_float(luaL_Buffer& b, T value, bool little) {
  char* out = luaL_prepbuffsize(&b, sizeof value);
  copy_with_endian(out, reinterpret_cast<const char*>(&value), sizeof value, little);
  luaL_addsize(&b, sizeof value);
}

int str_pack(lua_State* L) {
  const char* format = luaL_checkstring(L, 1);
  Header h{L};
  int arg = 1;
  std::size_t total = 0;
  lua_pushnil(L);  // keeps the arguments apart from the buffer
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (*format != '\0') {
    int size = 0;
    int to_align = 0;
    const Option option = read_details(h, total, &format, &size, &to_align);
    total += static_cast<std::size_t>(to_align + size);
    while (to_align-- > 0) luaL_addchar(&b, '\0');
    ++arg;
    switch (option) {
      case Option::integer: {
        const lua_Integer n = luaL_checkinteger(L, arg);
        if (size < INTEGER_SIZE) {
          const lua_Integer limit = static_cast<lua_Integer>(1) << (size * 8 - 1);
          luaL_argcheck(L, -limit <= n && n < limit, arg, "integer overflow");
        }
        pack_integer(b, static_cast<lua_Unsigned>(n), h.little, size, n < 0);
        break;
      }
      case Option::unsigned_integer: {
        const lua_Integer n = luaL_checkinteger(L, arg);
        if (size < INTEGER_SIZE)
          luaL_argcheck(L, static_cast<lua_Unsigned>(n) < (static_cast<lua_Unsigned>(1) << (size * 8)), arg,
                        "unsigned overflow");
        pack_integer(b, static_cast<lua_Unsigned>(n), h.little, size, false);
        break;
      }
      case Option::float32: pack_float(b, static_cast<float>(luaL_checknumber(L, arg)), h.little); break;
      case Option::number: pack_float(b, luaL_checknumber(L, arg), h.little); break;
      case Option::float64: pack_float(b, static_cast<double>(luaL_checknumber(L, arg)), h.little); break;
      case Option::chars: {
        std::size_t len = 0;
        const char* s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(L, len <= static_cast<std::size_t>(size), arg, "string longer than given size");
        add_bytes(L, b, s, len);
        add_zeros(L, b, static_cast<std::size_t>(size) - len);
        break;
      }
      case Option::string: {
        std::size_t len = 0;
        const char* s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(
            L, size >= static_cast<int>(sizeof(std::size_t)) || len < (static_cast<std::size_t>(1) << (size * 8)), arg,
            "string length does not fit in given size");
        pack_integer(b, static_cast<lua_Unsigned>(len), h.little, size, false);
        add_bytes(L, b, s, len);
        total += len;
        break;
      }
      case Option::zero_string: {
        std::size_t len = 0;
        const char* s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(L, std::strlen(s) == len, arg, "string contains zeros");
        add_bytes(L, b, s, len);
        luaL_addchar(&b, '\0');
        total += len + 1;
        break;
      }
      case Option::padding:
        luaL_addchar(&b, '\0');
        --arg;
        break;
      case Option::align:
      case Option::none: --arg; break;
    }
  }
  luaL_pushresult(&b);
  return 1;
}

int str_packsize(lua_State* L) {
  const char* format = luaL_checkstring(L, 1);
  Header h{L};
  std::size_t total = 0;
  while (*format != '\0') {
    int size = 0;
    int to_align = 0;
    const Option option = read_details(h, total, &format, &size, &to_align);
    luaL_argcheck(L, option != Option::string && option != Option::zero_string, 1, "variable-length format");
    size += to_align;
    luaL_argcheck(L, total <= MAX_SIZE - static_cast<std::size_t>(size), 1, "format result too large");
    total += static_cast<std::size_t>(size);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(total));
  return 1;
}

lua_Integer unpack_integer(lua_State* L, const char* in, bool little, int size, bool is_signed) {
  lua_Unsigned result = 0;
  const int limit = size <= INTEGER_SIZE ? size : INTEGER_SIZE;
  for (int i = limit - 1; i >= 0; --i) {
    result <<= 8;
    result |= static_cast<lua_Unsigned>(static_cast<unsigned char>(in[little ? i : size - 1 - i]));
  }
  if (size < INTEGER_SIZE) {
    if (is_signed) {
      const lua_Unsigned mask = static_cast<lua_Unsigned>(1) << (size * 8 - 1);
      result = (result ^ mask) - mask;  // sign extension
    }
  } else if (size > INTEGER_SIZE) {  // the bytes past a Lua integer must only extend it
    const int mask = (!is_signed || static_cast<lua_Integer>(result) >= 0) ? 0 : 0xFF;
    for (int i = limit; i < size; ++i) {
      if (static_cast<unsigned char>(in[little ? i : size - 1 - i]) != mask)
        luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
    }
  }
  return static_cast<lua_Integer>(result);
}

template <class T>
lua_Number unpack_float(const char* in, bool little) {
  T value;
  copy_with_endian(reinterpret_cast<char*>(&value), in, sizeof value, little);
  return static_cast<lua_Number>(value);
}

int str_unpack(lua_State* L) {
  const char* format = luaL_checkstring(L, 1);
  std::size_t ld = 0;
  const char* data = luaL_checklstring(L, 2, &ld);
  std::size_t pos = start_index(luaL_optinteger(L, 3, 1), ld) - 1;
  luaL_argcheck(L, pos <= ld, 3, "initial position out of string");
  Header h{L};
  int n = 0;
  while (*format != '\0') {
    int size = 0;
    int to_align = 0;
    const Option option = read_details(h, pos, &format, &size, &to_align);
    luaL_argcheck(L, static_cast<std::size_t>(to_align) + static_cast<std::size_t>(size) <= ld - pos, 2,
                  "data string too short");
    pos += static_cast<std::size_t>(to_align);
    luaL_checkstack(L, 2, "too many results");
    ++n;
    switch (option) {
      case Option::integer:
      case Option::unsigned_integer:
        lua_pushinteger(L, unpack_integer(L, data + pos, h.little, size, option == Option::integer));
        break;
      case Option::float32: lua_pushnumber(L, unpack_float<float>(data + pos, h.little)); break;
      case Option::number: lua_pushnumber(L, unpack_float<lua_Number>(data + pos, h.little)); break;
      case Option::float64: lua_pushnumber(L, unpack_float<double>(data + pos, h.little)); break;
      case Option::chars: lua_pushlstring(L, data + pos, static_cast<std::size_t>(size)); break;
      case Option::string: {
        const auto len = static_cast<std::size_t>(unpack_integer(L, data + pos, h.little, size, false));
        luaL_argcheck(L, len <= ld - pos - static_cast<std::size_t>(size), 2, "data string too short");
        lua_pushlstring(L, data + pos + size, len);
        pos += len;
        break;
      }
      case Option::zero_string: {
        const std::size_t len = std::strlen(data + pos);
        luaL_argcheck(L, pos + len < ld, 2, "unfinished string for format 'z'");
        lua_pushlstring(L, data + pos, len);
        pos += len + 1;
        break;
      }
      case Option::align:
      case Option::padding:
      case Option::none: --n; break;
    }
    pos += static_cast<std::size_t>(size);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(pos + 1));
  return n + 1;
}

}  // namespace

void open_guarded_pack(lua_State* L) {
  const luaL_Reg functions[] = {
      {"pack", str_pack}, {"unpack", str_unpack}, {"packsize", str_packsize}, {nullptr, nullptr}};
  set_library_functions(L, "string", functions);
}

}  // namespace korvex_lua::detail
