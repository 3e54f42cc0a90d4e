// string.pack, unpack and packsize of the guarded library (library.hpp).
// Lua's take their format an option at a time, about a hundred instructions
// each, so a format of 30 million spaces (options that do nothing) kept
// Lua's unpack busy for half a second; and Lua's pack pads a fixed-size
// string a byte at a time (30 MB of padding: a tenth of a second). A short
// format goes to Lua's function whole. A long one goes a piece of whole
// options at a time, each piece led by the options that set what the pieces
// before left set (the byte order and "!" alignment): pack's by as many "x"
// as put its output at the same place modulo 16, the largest alignment (cut
// off again), packsize's by "c" options of the size so far, and unpack's
// start where the piece before stopped. A fixed-size string padded by more
// than a part is padded by Lua's pack a part at a time.
#include <climits>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {
namespace {

// Bytes of format in a piece.
constexpr std::ptrdiff_t PACK_PIECE = 4096;
// Bytes of padding a call of Lua's pack adds; the place modulo this is what
// alignment looks at.
constexpr int PAD_PART = 64 * 1024;
constexpr std::size_t LARGEST_ALIGNMENT = 16;
// The options that take a value ("X" takes the option after it, whole).
constexpr const char* TAKES_VALUE = "bBhHlLjJTfndiIszc";

bool is_digit(char c) { return '0' <= c && c <= '9'; }

// The options that set what the next piece starts with.
struct Settings {
  const char* order = nullptr;  // the last '<', '>' or '=', one byte
  const char* align = nullptr;  // the last "!" with its digits
  std::size_t align_size = 0;
};

// Pushes the options that set `settings`.
void push_settings(lua_State* L, const Settings& settings) {
  lua_pushlstring(L, settings.order ? settings.order : "", settings.order ? 1 : 0);
  lua_pushlstring(L, settings.align ? settings.align : "", settings.align_size);
  lua_concat(L, 2);
}

// Walks a format (a C string, as Lua reads it) a piece at a time: whole
// options, an option's digits and X's option with it, up to PACK_PIECE bytes.
class Pieces {
 public:
  explicit Pieces(const char* format) : p_(format) {}
  bool done() const { return *p_ == '\0'; }
  const char* at() const { return p_; }

  // Moves to the end of the piece from here, stopping before an option for
  // which `stop_before(option, end of its digits, values before it)` holds,
  // and returns its start; counts in `values` the options that take one.
  template <class Stop>
  const char* next(int& values, Stop stop_before) {
    before_ = settings_;
    const char* start = p_;
    values = 0;
    bool operand = false;  // the option is X's
    while (*p_ != '\0' && (p_ - start < PACK_PIECE || operand)) {
      const char* option = p_;
      const char* digits_end = p_ + 1;
      while (is_digit(*digits_end)) ++digits_end;
      if (!operand && stop_before(option, digits_end, values)) break;
      p_ = digits_end;
      if (operand) {
        operand = false;
      } else if (*option == '<' || *option == '>' || *option == '=') {
        settings_.order = option;
      } else if (*option == '!') {
        settings_.align = option;
        settings_.align_size = static_cast<std::size_t>(digits_end - option);
      } else if (*option == 'X') {
        operand = true;
      } else if (std::strchr(TAKES_VALUE, *option)) {
        ++values;
      }
    }
    return start;
  }
  const char* next(int& values) {
    return next(values, [](const char*, const char*, int) { return false; });
  }
  void skip(const char* to) { p_ = to; }
  // What the options before the piece last returned set.
  const Settings& settings_before() const { return before_; }

 private:
  const char* p_;
  Settings settings_;
  Settings before_;
};

// string.packsize: each piece led by "c" options of the size so far, so that
// Lua's packsize adds the piece's size to it, aligns as it would and finds
// the total too large where it would.
int guarded_packsize(lua_State* L) {
  std::size_t size = 0;
  const char* format = luaL_checklstring(L, 1, &size);
  if (size <= PACK_PIECE) return run_original(L);
  lua_settop(L, 1);
  lua_pushvalue(L, 1);  // keeps the format alive
  Pieces pieces(format);
  lua_Integer total = 0;
  while (!pieces.done()) {
    int values = 0;
    const char* piece = pieces.next(values);
    // Two "c" options of up to 2^30 bytes: Lua reads ten digits of them. A
    // space (an option that does nothing) ends their digits, so that a format
    // starting with a digit is refused as Lua refuses it, not read as more
    // of the size.
    const int first = static_cast<int>(std::min<lua_Integer>(total, 1 << 30));
    lua_pushfstring(L, "c%dc%d ", first, static_cast<int>(total - first));
    push_settings(L, pieces.settings_before());
    lua_pushlstring(L, piece, static_cast<std::size_t>(pieces.at() - piece));
    lua_concat(L, 3);
    lua_replace(L, 1);
    run_original(L);
    total = lua_tointeger(L, -1);
    lua_pop(L, 1);
    charge_step(L);
  }
  lua_pushinteger(L, total);
  return 1;
}

// string.unpack: each piece from the position where the one before stopped
// (which Lua's unpack returns last), its values left on the stack.
int guarded_unpack(lua_State* L) {
  std::size_t size = 0;
  const char* format = luaL_checklstring(L, 1, &size);
  if (size <= PACK_PIECE || *format == '\0') return run_original(L);
  lua_settop(L, 3);
  lua_pushvalue(L, 1);  // keeps the format alive
  Pieces pieces(format);
  int results = 0;
  while (!pieces.done()) {
    int values = 0;
    const char* piece = pieces.next(values);
    push_settings(L, pieces.settings_before());
    lua_pushlstring(L, piece, static_cast<std::size_t>(pieces.at() - piece));
    lua_concat(L, 2);
    lua_replace(L, 1);
    results += run_original(L) - 1;
    lua_replace(L, 3);  // the position after the piece's values
    charge_step(L);
  }
  lua_pushvalue(L, 3);
  return results + 1;
}

// Whether option "c<digits>" at `option` pads the string at `index` (of the
// `top` the script gave) by more than a part: its size, or 0.
int long_padding(lua_State* L, const char* option, const char* digits_end, int index, int top) {
  if (*option != 'c' || index > top || !lua_isstring(L, index)) return 0;
  int size = 0;
  const char* p = option + 1;
  while (p < digits_end && size <= (INT_MAX - 9) / 10) size = size * 10 + (*p++ - '0');  // as Lua reads it
  if (p != digits_end || size <= PAD_PART) return 0;
  std::size_t length = 0;
  lua_tolstring(L, index, &length);  // a number becomes its text, as in Lua's pack
  return length <= static_cast<std::size_t>(size) ? size : 0;
}

// "c<size>" of the string at `index`: the string and the start of its
// padding, then the rest of it a part at a time, by Lua's pack.
void pad_in_parts(lua_State* L, luaL_Buffer& b, int index, int size) {
  const auto length = static_cast<int>(lua_rawlen(L, index));
  const int first = length + (size - length) % PAD_PART;
  auto pack = [&](int part, bool padding_only) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushfstring(L, "c%d", part);
    if (padding_only) {
      lua_pushliteral(L, "");
    } else {
      lua_pushvalue(L, index);
    }
    lua_call(L, 2, 1);
    luaL_addvalue(&b);
    charge_step(L);
  };
  pack(first, false);
  for (int left = size - first; left > 0; left -= PAD_PART) pack(PAD_PART, true);
}

// string.pack: each piece led by as many "x" as the bytes packed so far
// modulo the largest alignment, and its values.
int guarded_pack(lua_State* L) {
  std::size_t size = 0;
  const char* format = luaL_checklstring(L, 1, &size);
  const int top = lua_gettop(L);
  int used = 0;  // values taken by the pieces before
  auto pads_long = [&](const char* option, const char* digits_end, int values) {
    return long_padding(L, option, digits_end, used + values + 2, top) > 0;
  };
  Pieces pieces(format);
  if (size <= PACK_PIECE) {
    int values = 0;
    pieces.next(values, pads_long);
    if (pieces.done()) return run_original(L);
    pieces = Pieces(format);
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  std::size_t packed = 0;
  while (!pieces.done()) {
    int values = 0;
    const char* piece = pieces.next(values, pads_long);
    if (pieces.at() == piece) {  // a long padding, on its own
      const char* digits_end = piece + 1;
      while (is_digit(*digits_end)) ++digits_end;
      const int padded = long_padding(L, piece, digits_end, used + 2, top);
      pad_in_parts(L, b, used + 2, padded);
      packed += static_cast<std::size_t>(padded);
      ++used;
      pieces.skip(digits_end);
      continue;
    }
    const std::size_t place = packed % LARGEST_ALIGNMENT;
    push_settings(L, pieces.settings_before());
    lua_pushlstring(L, "xxxxxxxxxxxxxxxx", place);
    lua_pushlstring(L, piece, static_cast<std::size_t>(pieces.at() - piece));
    lua_concat(L, 3);
    const std::size_t before = luaL_bufflen(&b);
    add_piece(L, b, used, values, top, "c0", place);  // "c0" of "" adds nothing
    packed += luaL_bufflen(&b) - before;
    used += values;
    charge_step(L);
  }
  luaL_pushresult(&b);
  return 1;
}

}  // namespace

void open_guarded_pack(lua_State* L) {
  guard_library_function(L, "string", "pack", guarded_pack);
  guard_library_function(L, "string", "unpack", guarded_unpack);
  guard_library_function(L, "string", "packsize", guarded_packsize);
}

}  // namespace korvex_lua::detail
