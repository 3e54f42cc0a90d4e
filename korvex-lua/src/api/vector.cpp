// Vector values: three f32 with x, y and z, componentwise arithmetic, ==, and
// `type` answering "vector" (Luau's native vector, here a locked userdata
// type), and the entity table scripts see for a ScriptEntity.
#include <cmath>
#include <cstring>

#include "korvex/records/text/number.hpp"
#include "state.hpp"

namespace korvex_lua::detail {
namespace {

// Gives scripts a vector value as a userdata recognised by its registered metatable, and turns
// host values into Lua ones. open_vector must run before the first push_vector, because the
// metatable it registers is what to_vector tests for. Arithmetic reads both operands through
// check_operand and pushes a new vector; no operation here changes an existing one. value_text
// serves both the vector's __tostring and callers that need the text of some other value.
constexpr const char* VECTOR_TYPE = "korvex.vector";

// A number is spread over all three components, so arith needs no scalar case: 2 / Vector(1, 2, 4)
// gives (2, 1, 0.5). The test is on the Lua type, so a numeric string such as "2" raises the error
// here, though Vector("2") accepts it.
Vec3 check_operand(lua_State* L, int index, bool& scalar, float& value) {
  if (const Vec3* v = to_vector(L, index)) {
    scalar = false;
    return *v;
  }
  if (lua_type(L, index) == LUA_TNUMBER) {
    scalar = true;
    value = static_cast<float>(lua_tonumber(L, index));
    return {value, value, value};
  }
  luaL_error(L, "attempt to perform arithmetic on a %s value", luaL_typename(L, index));
  // Not reached, since luaL_error doesn't return; it is there for the compiler.
  return {};
}

template <class Op>
int arith(lua_State* L, Op op) {
  bool scalar_a = false;
  bool scalar_b = false;
  float a_value = 0;
  float b_value = 0;
  const Vec3 a = check_operand(L, 1, scalar_a, a_value);
  const Vec3 b = check_operand(L, 2, scalar_b, b_value);
  push_vector(L, {op(a[0], b[0]), op(a[1], b[1]), op(a[2], b[2])});
  return 1;
}

int vector_index(lua_State* L) {
  const Vec3& v = *to_vector(L, 1);
  std::size_t len = 0;
  const char* key = lua_tolstring(L, 2, &len);
  if (key && len == 1 && (key[0] == 'x' || key[0] == 'y' || key[0] == 'z')) {
    // The letters are consecutive, so 'y' - 'x' = 1 picks the second component. The f32 is widened
    // to a double: Vector(0.1).x isn't equal to 0.1 in Lua.
    lua_pushnumber(L, v[static_cast<std::size_t>(key[0] - 'x')]);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

// Lua calls this for two different userdata, and one of them may be of another type; to_vector
// then gives null and the answer is false. The same object compared with itself is equal without a
// call, even with a NaN component.
int vector_eq(lua_State* L) {
  const Vec3* a = to_vector(L, 1);
  const Vec3* b = to_vector(L, 2);
  lua_pushboolean(L, a && b && (*a)[0] == (*b)[0] && (*a)[1] == (*b)[1] && (*a)[2] == (*b)[2]);
  return 1;
}

int vector_text(lua_State* L) {
  const std::string text = value_text(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// A missing or nil argument counts as 0, so Vector(1) is (1, 0, 0).
float component(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return 0.0f;
  int is_number = 0;
  const lua_Number n = lua_tonumberx(L, index, &is_number);
  if (!is_number)
    luaL_error(L, "bad argument #%d to `Vector`: error converting Lua %s to number", index, luaL_typename(L, index));
  return static_cast<float>(n);
}

int make_vector(lua_State* L) {
  push_vector(L, {component(L, 1), component(L, 2), component(L, 3)});
  return 1;
}

}  // namespace

void push_vector(lua_State* L, Vec3 v) {
  auto* data = static_cast<Vec3*>(lua_newuserdatauv(L, sizeof(Vec3), 0));
  *data = v;
  luaL_setmetatable(L, VECTOR_TYPE);
}

// Null for a value that isn't a vector. The pointer leads into the userdata's own memory, so it
// holds only while Lua keeps that value alive.
const Vec3* to_vector(lua_State* L, int index) {
  return static_cast<const Vec3*>(luaL_testudata(L, index, VECTOR_TYPE));
}

void open_vector(lua_State* L) {
  luaL_newmetatable(L, VECTOR_TYPE);
  const luaL_Reg methods[] = {{"__index", vector_index},
                              {"__add", [](lua_State* S) { return arith(S, [](float a, float b) { return a + b; }); }},
                              {"__sub", [](lua_State* S) { return arith(S, [](float a, float b) { return a - b; }); }},
                              {"__mul", [](lua_State* S) { return arith(S, [](float a, float b) { return a * b; }); }},
                              {"__div", [](lua_State* S) { return arith(S, [](float a, float b) { return a / b; }); }},
                              {"__unm",
                               [](lua_State* S) {
                                 const Vec3& v = *to_vector(S, 1);
                                 push_vector(S, {-v[0], -v[1], -v[2]});
                                 return 1;
                               }},
                              {"__eq", vector_eq},
                              {"__tostring", vector_text},
                              {"__newindex", [](lua_State* S) { return luaL_error(S, "attempt to modify a vector"); }},
                              {nullptr, nullptr}};
  luaL_setfuncs(L, methods, 0);
  // With this field set, getmetatable returns false to a script and setmetatable raises an error,
  // so scripts can't reach or swap the metamethods that way.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);
  lua_pushcfunction(L, make_vector);
  lua_setglobal(L, "Vector");
}

std::string value_text(lua_State* L, int index) {
  using korvex_records::text::plain_decimal;
  switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    // Numbers have their own case because lua_tolstring would turn the caller's stack slot into a
    // string.
    case LUA_TNUMBER: return plain_decimal(lua_tonumber(L, index));
    case LUA_TSTRING: {
      std::size_t size = 0;
      const char* s = lua_tolstring(L, index, &size);
      // Built with the size, so zero bytes inside a Lua string are kept.
      return {s, size};
    }
    default:
      if (const Vec3* v = to_vector(L, index)) {
        return "vector(" + plain_decimal(static_cast<double>((*v)[0])) + ", " +
               plain_decimal(static_cast<double>((*v)[1])) + ", " + plain_decimal(static_cast<double>((*v)[2])) + ")";
      }
      // The VM's own form: type and address, without metamethods.
      return std::string(luaL_typename(L, index)) + ": " +
             std::to_string(reinterpret_cast<std::uintptr_t>(lua_topointer(L, index)));
  }
}

void push_id(lua_State* L, std::uint64_t id) {
  // 2^53 itself still goes as an integer; a larger id becomes the nearest double.
  if (id <= (std::uint64_t{1} << 53)) {
    lua_pushinteger(L, static_cast<lua_Integer>(id));
  } else {
    lua_pushnumber(L, static_cast<lua_Number>(id));
  }
}

void push_entity_table(lua_State* L, const ScriptEntity& e) {
  // Room for the eight fields set below. The table is a copy: a script that changes a field
  // doesn't change the host's entity.
  lua_createtable(L, 0, 8);
  push_id(L, e.id);
  lua_setfield(L, -2, "id");
  set_text_field(L, "source", e.source);
  set_text_field(L, "kind", e.kind);
  set_text_field(L, "name", e.name);
  push_vector(L, e.pos);
  lua_setfield(L, -2, "pos");
  lua_pushnumber(L, e.health);
  lua_setfield(L, -2, "health");
  lua_pushnumber(L, e.max_health);
  lua_setfield(L, -2, "maxHealth");
  lua_pushinteger(L, e.team);
  lua_setfield(L, -2, "team");
}

}  // namespace korvex_lua::detail
