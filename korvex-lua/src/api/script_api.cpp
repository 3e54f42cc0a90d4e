// The script API an addon sees: log and print, hook, Korvex (signal, Prop,
// Player, Tool, Entities), Blocks, HUD and Experience. Each function converts
// its arguments first, then refuses a stopped state, then counts against its
// quota, then acts; it only reads and changes the host state, the addon's
// hook table and its guard. Misuse raises a script error naming the function.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "korvex/base/utf8.hpp"
#include "korvex/records/text/number.hpp"
#include "korvex/lua/script_rules.hpp"
#include "state.hpp"

namespace korvex_lua::detail {
namespace {

using korvex_records::text::plain_decimal;

// Lua copies the text before the jump, so a temporary string may be passed. lua_error never
// returns; the abort only lets the compiler accept the noreturn promise.
[[noreturn]] void raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  std::abort();
}

// An argument that was not passed at all is reported as nil, because luaL_typename would call it
// "no value". The position is both the stack index and the number shown in the message.
[[noreturn]] void conversion_error(lua_State* L, int position, const char* function, const char* to) {
  raise(L, "bad argument #" + std::to_string(position) + " to `" + function + "`: error converting Lua " +
               (lua_isnone(L, position) ? "nil" : luaL_typename(L, position)) + " to " + to);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether `text` is well-formed UTF-8, read a piece at a time (each piece
// ends before a character), a step each.
bool valid_utf8(lua_State* L, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    charge_step(L);
    std::size_t end = std::min(text.size(), at + BYTES_PER_STEP);
    // Moves the cut back to the start of a character, so that no piece ends inside one. A UTF-8
    // character has at most three continuation bytes, hence at most three moves. If a three-byte
    // character begins at end - 1, text[end] is a continuation byte and text[end - 1] is not, so
    // one move is enough. At the end of the text nothing is moved, and a truncated last character
    // fails the check.
    for (int back = 0; end < text.size() && back < 3 && is_continuation(text[end]); ++back) --end;
    if (!korvex_base::utf8::is_valid(text.substr(at, end - at))) return false;
    at = end;
  }
  return true;
}

// A text argument (a string, or a number in its decimal form) as a view of
// the string in its place on the stack, which the number's text takes.
std::string_view text_view(lua_State* L, int index, const char* function) {
  // The number is formatted here because lua_tolstring would otherwise convert it in Lua's own
  // number format. The index has to be positive: the push shifts indexes counted from the top, and
  // lua_replace must hit the argument's own slot. The returned view stays valid only while that
  // slot holds the string.
  if (lua_type(L, index) == LUA_TNUMBER) {
    const std::string number = plain_decimal(lua_tonumber(L, index));
    lua_pushlstring(L, number.data(), number.size());
    lua_replace(L, index);
  } else if (lua_type(L, index) != LUA_TSTRING) {
    conversion_error(L, index, function, "String");
  }
  std::size_t size = 0;
  const char* s = lua_tolstring(L, index, &size);
  const std::string_view text(s, size);
  if (!valid_utf8(L, text)) conversion_error(L, index, function, "String (invalid utf-8)");
  return text;
}

// A missing argument and an explicit nil both give no value, while an empty string counts as a
// given text.
std::optional<std::string_view> optional_text_view(lua_State* L, int index, const char* function) {
  if (lua_isnoneornil(L, index)) return std::nullopt;
  return text_view(L, index, function);
}

// A name the host keeps (a signal, a HUD key, an action, a game): at most
// NAME_LIMIT bytes.
std::string name_arg(lua_State* L, int index, const char* function) {
  // The byte length is read before the UTF-8 scan and the copy, so an overlong string is refused
  // without charging steps for its content.
  if (lua_type(L, index) == LUA_TSTRING && lua_rawlen(L, index) > NAME_LIMIT)
    raise(L, "bad argument #" + std::to_string(index) + " to `" + function +
                 "`: error converting Lua string to String (longer than " + std::to_string(NAME_LIMIT) + " bytes)");
  return std::string(text_view(L, index, function));
}

// A text the host shows: at most TEXT_LIMIT characters, cut with "…".
std::string shown_arg(lua_State* L, int index, const char* function) { return cut_text(text_view(L, index, function)); }

std::optional<std::string> optional_shown_arg(lua_State* L, int index, const char* function) {
  if (lua_isnoneornil(L, index)) return std::nullopt;
  return shown_arg(L, index, function);
}

// Takes a number or a string Lua can read as one, so "12" gives 12. The result is narrowed to
// float, and infinity or NaN passes through, so callers have to allow for both.
float number_arg(lua_State* L, int index, const char* function) {
  int ok = 0;
  const lua_Number n = lua_tonumberx(L, index, &ok);
  if (!ok) conversion_error(L, index, function, "number");
  return static_cast<float>(n);
}

std::uint64_t entity_id_arg(lua_State* L, int index, const char* function) {
  int ok = 0;
  const lua_Number n = lua_tonumberx(L, index, &ok);
  if (!ok) conversion_error(L, index, function, "u64");
  // The bounds are those for which the cast to 64 unsigned bits is defined, since the fraction is
  // cut off first: -0.5 becomes 0, while -1 and 2^64 are refused. NaN fails both comparisons and
  // is refused too.
  if (!(n > -1.0 && n < 18446744073709551616.0))
    raise(L, "bad argument #" + std::to_string(index) + " to `" + function +
                 "`: error converting Lua number to u64 (out of range)");
  return static_cast<std::uint64_t>(n);
}

// All functions that call this share one counter per frame; spawning props has its own. The test
// comes before the increment, so with a limit of 3 the calls at counts 0, 1 and 2 pass and the
// fourth raises without being counted. Call it before adding to the request list.
void check_request(lua_State* L, const char* function) {
  Context& ctx = context(L);
  stop_check(L);
  if (ctx.guard.requests >= ctx.limits.requests_per_frame)
    raise(L, request_quota_text(function, ctx.limits.requests_per_frame));
  ++ctx.guard.requests;
}

HostState& host(lua_State* L) { return *context(L).host; }

void push_text(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

// Callers check first that the value is a string: lua_tolstring gives null for a table or nil and
// rewrites a number in place. The view lasts only while the value stays on the stack.
std::string_view lua_view(lua_State* L, int index) {
  std::size_t size = 0;
  const char* s = lua_tolstring(L, index, &size);
  return {s, size};
}

// log and print. The line is built only as far as the length limit cuts it,
// however long the values; every string is still checked to be UTF-8.
int api_log(lua_State* L) {
  const int n = lua_gettop(L);
  std::string text;
  std::size_t characters = 0;
  auto append = [&](std::string_view part) {
    std::size_t offset = 0;
    // Takes up to one character more than TEXT_LIMIT, so a line that is too long still differs
    // from one that fits exactly. With a limit of 10, "hello world!" stops after 11 characters,
    // and later parts add nothing.
    while (offset < part.size() && characters <= TEXT_LIMIT) {
      korvex_base::utf8::next_code_point(part, offset);
      ++characters;
    }
    text.append(part.substr(0, offset));
  };
  for (int i = 1; i <= n; ++i) {
    charge_step(L);
    if (i > 1) append("\t");
    if (lua_type(L, i) == LUA_TSTRING) {
      // Strings go through text_view even once the line is full, because that call does the UTF-8
      // check. Other values are turned into text only while there is room.
      append(text_view(L, i, "log"));
    } else if (characters <= TEXT_LIMIT) {
      append(value_text(L, i));
    }
  }
  stop_check(L);
  Context& ctx = context(L);
  push_script_log(ctx.guard, *ctx.host, ctx.name, std::move(text), false);
  return 0;
}

void push_hooks(lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, context(L).hooks_ref); }

// The hooks table maps an event to a table of functions by name, so adding the same event and name
// again replaces the earlier function. Numbers are not accepted as names here, which keeps every
// key this function writes a string.
int api_hook_add(lua_State* L) {
  stop_check(L);
  if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING || lua_type(L, 3) != LUA_TFUNCTION)
    raise(L, HOOK_ADD_USAGE);
  push_hooks(L);
  lua_pushvalue(L, 1);
  // Raw access keeps metamethods out. For a new event the fresh table is pushed twice: lua_rawset
  // uses up the copy and the key, and the original stays on top, just where a found table would
  // be.
  if (lua_rawget(L, -2) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_rawset(L, -3);
  return 0;
}

// Numbers are turned into text in their stack slots, so hook.remove("tick", 5) looks for the
// string key "5", the only form hook.add could have stored. An unknown event or name is silently
// ignored.
int api_hook_remove(lua_State* L) {
  text_view(L, 1, "hook.remove");
  text_view(L, 2, "hook.remove");
  stop_check(L);
  push_hooks(L);
  lua_pushvalue(L, 1);
  if (lua_rawget(L, -2) == LUA_TTABLE) {
    lua_pushvalue(L, 2);
    lua_pushnil(L);
    lua_rawset(L, -3);
  }
  return 0;
}

int api_signal(lua_State* L) {
  std::string name = name_arg(L, 1, "Korvex.signal");
  check_request(L, "Korvex.signal");
  // The name goes into two lists; the copy must come first, as the next line moves the string
  // away.
  host(L).signals.push_back(name);
  host(L).requests.push_back(request::Signal{std::move(name)});
  return 0;
}

int api_eye(lua_State* L) {
  push_vector(L, host(L).eye);
  return 1;
}

int api_aim(lua_State* L) {
  push_vector(L, host(L).aim);
  return 1;
}

[[noreturn]] void prop_error(lua_State* L, const char* phrase) { raise(L, prop_error_text(phrase)); }

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

int api_prop_spawn(lua_State* L) {
  Context& ctx = context(L);
  stop_check(L);
  // Props are counted apart from other requests, and the count rises only once the spawn is
  // queued, so a call with bad options does not use up the quota.
  if (ctx.guard.props >= ctx.limits.props_per_frame) raise(L, prop_quota_text(ctx.limits.props_per_frame));
  if (!lua_istable(L, 1)) prop_error(L, "needs a table of options");
  // A missing shape means 0, a box. The fields read here are left on the stack, and the options
  // table is reached by its fixed index 1, so the growing stack does no harm.
  std::uint8_t shape = 0;
  lua_getfield(L, 1, "shape");
  if (lua_type(L, -1) == LUA_TSTRING) {
    const std::string s = lua_tostring(L, -1);
    if (s == "box") {
      shape = 0;
    } else if (s == "sphere") {
      shape = 1;
    } else if (s == "cylinder") {
      shape = 2;
    } else {
      prop_error(L, "shape must be \"box\", \"sphere\" or \"cylinder\"");
    }
  } else if (!lua_isnil(L, -1)) {
    prop_error(L, "shape must be a string like \"box\"");
  }
  lua_getfield(L, 1, "pos");
  // The pointer is read again when the request is built, so the value it came from has to stay on
  // the stack until then.
  const Vec3* pos = to_vector(L, -1);
  if (!pos || !finite(*pos)) prop_error(L, "needs pos = a vector, e.g. Vector(0, 2, 0)");
  Vec3 velocity{0, 0, 0};
  lua_getfield(L, 1, "velocity");
  if (!lua_isnil(L, -1)) {
    const Vec3* v = to_vector(L, -1);
    if (!v || !finite(*v)) prop_error(L, "velocity must be a vector");
    velocity = *v;
  }
  // The id is taken before the color is read because the default color depends on it. A color
  // error after this point leaves a gap in the ids.
  const std::uint64_t id = ++host(L).last_prop_id;
  Vec3 color{};
  lua_getfield(L, 1, "color");
  if (lua_isnil(L, -1)) {
    // Default colors go round the palette by id: with 6 colors, id 1 takes index 0, id 6 takes
    // index 5 and id 7 starts again at 0.
    color = DEFAULT_PALETTE[(id - 1) % DEFAULT_PALETTE.size()];
  } else if (lua_type(L, -1) == LUA_TSTRING) {
    const auto parsed = parse_color(lua_tostring(L, -1));
    if (!parsed) prop_error(L, "color must be like \"#3a86ff\" or a name like \"red\"");
    color = *parsed;
  } else {
    prop_error(L, "color must be a string like \"#3a86ff\"");
  }
  host(L).requests.push_back(request::PropSpawn{id, shape, *pos, color, velocity});
  ++ctx.guard.props;
  push_id(L, id);
  return 1;
}

// Stack slots are fixed from here on: 1 id, 2 options, 3 onFire, 4 onAltFire, 5 the hooks table.
// Moving a lua_getfield call or leaving a value behind breaks the numbered accesses below.
int api_tool_define(lua_State* L) {
  stop_check(L);
  if (lua_type(L, 1) != LUA_TSTRING || !lua_istable(L, 2)) raise(L, TOOL_DEFINE_USAGE);
  const std::string id = name_arg(L, 1, "Korvex.Tool.define");
  // The empty id needs its own test, because all_of is true for an empty range. The ranges are
  // plain ASCII, so capitals, spaces and accented letters are refused.
  const bool id_ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!id_ok) raise(L, tool_id_text(id));
  lua_getfield(L, 2, "onFire");  // 3
  if (!lua_isfunction(L, 3)) raise(L, TOOL_DEFINE_USAGE);
  lua_getfield(L, 2, "onAltFire");  // 4
  const bool has_alt = !lua_isnil(L, 4);
  if (has_alt && !lua_isfunction(L, 4)) raise(L, "Korvex.Tool.define: onAltFire must be a function");
  std::string name;
  lua_getfield(L, 2, "name");
  if (lua_type(L, -1) == LUA_TSTRING) {
    name = cut_text(lua_view(L, -1));
  } else {
    name = id;
    // Without a name the id serves as one: "grav_gun" is shown as "grav gun".
    std::replace(name.begin(), name.end(), '_', ' ');
  }
  std::string description;
  lua_getfield(L, 2, "description");
  if (lua_type(L, -1) == LUA_TSTRING) description = cut_text(lua_view(L, -1));
  // Drops the name and description values, so that the hooks table lands in slot 5.
  lua_settop(L, 4);
  Context& ctx = context(L);
  auto& tools = ctx.host->tools;
  // The tool being defined is left out of the count, so an addon at its limit can still redefine
  // its own tools. With a limit of 2 and tools a and b, redefining a counts 1 and passes, while a
  // new c counts 2 and raises. This happens before any hook is written, so a refused call changes
  // neither hooks nor tools.
  const auto own =
      std::count_if(tools.begin(), tools.end(), [&](const ToolEntry& t) { return t.addon == ctx.name && t.id != id; });
  if (static_cast<std::size_t>(own) >= TOOLS_PER_ADDON) raise(L, tool_quota_text(TOOLS_PER_ADDON));
  push_hooks(L);  // 5
  const std::string event = tool_event(id, false);
  const std::string alt_event = tool_event(id, true);
  // Each tool event gets a whole new table with the single entry "tool", which replaces whatever
  // was stored under that event.
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, 3);
  lua_setfield(L, -2, "tool");
  lua_setfield(L, 5, event.c_str());
  // Written even without onAltFire: the empty table removes the alternate handler of an earlier
  // definition with the same id.
  lua_createtable(L, 0, 1);
  if (has_alt) {
    lua_pushvalue(L, 4);
    lua_setfield(L, -2, "tool");
  }
  lua_setfield(L, 5, alt_event.c_str());
  // Replaces the addon's own entry and puts the new one at the end; another addon's tool with the
  // same id is kept.
  std::erase_if(tools, [&](const ToolEntry& t) { return t.addon == ctx.name && t.id == id; });
  tools.push_back({ctx.name, id, std::move(name), std::move(description), has_alt});
  return 0;
}

int api_entities_all(lua_State* L) {
  const auto source = optional_text_view(L, 1, "Korvex.Entities.all");
  stop_check(L);
  lua_newtable(L);
  lua_Integer n = 0;
  for (const ScriptEntity& e : host(L).entities) {
    // Entities that the source filter skips are charged as well, since they cost a comparison.
    // Only matches advance n, so the result is an array without holes.
    charge_step(L);
    if (source && e.source != *source) continue;
    push_entity_table(L, e);
    lua_rawseti(L, -2, ++n);
  }
  return 1;
}

int api_entities_get(lua_State* L) {
  const std::uint64_t id = entity_id_arg(L, 1, "Korvex.Entities.get");
  stop_check(L);
  const auto& list = host(L).entities;
  const auto it =
      std::lower_bound(list.begin(), list.end(), id, [](const ScriptEntity& e, std::uint64_t v) { return e.id < v; });
  if (it == list.end() || it->id != id) {
    lua_pushnil(L);
  } else {
    push_entity_table(L, *it);
  }
  return 1;
}

int api_entities_near(lua_State* L) {
  const float radius = number_arg(L, 2, "Korvex.Entities.near");
  stop_check(L);
  const Vec3* pos = to_vector(L, 1);
  if (!pos) raise(L, NEAR_USAGE);
  const Vec3 p = *pos;
  std::vector<std::pair<float, const ScriptEntity*>> hits;
  for (const ScriptEntity& e : host(L).entities) {
    const float dx = e.pos[0] - p[0];
    const float dy = e.pos[1] - p[1];
    const float dz = e.pos[2] - p[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The edge counts as near: with radius 5, an entity offset by (3, 4, 0) is at distance 5 and
    // is included. A NaN distance fails the test, which also keeps NaN out of the sort, where it
    // would break the ordering.
    if (radius >= d) hits.emplace_back(d, &e);
  }
  // Nearest first; the stable sort keeps entities at equal distance in list order.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  lua_createtable(L, static_cast<int>(std::min<std::size_t>(hits.size(), INT32_MAX)), 0);
  lua_Integer n = 0;
  for (const auto& hit : hits) {
    push_entity_table(L, *hit.second);
    lua_rawseti(L, -2, ++n);
  }
  return 1;
}

int api_entities_act(lua_State* L) {
  const std::uint64_t id = entity_id_arg(L, 1, "Korvex.Entities.act");
  std::string action = name_arg(L, 2, "Korvex.Entities.act");
  std::array<float, 8> args{};
  // Every extra argument must be a number, but only the first eight are kept. act(id, "push", 1,
  // 2) gives 1 and 2 followed by six zeros, so the receiver cannot tell a missing value from 0.
  for (int i = 3; i <= lua_gettop(L); ++i) {
    int ok = 0;
    const lua_Number n = lua_tonumberx(L, i, &ok);
    if (!ok)
      raise(L, std::string("error converting Lua ") + luaL_typename(L, i) +
                   " to number (expected number or string coercible to number)");
    if (i - 3 < 8) args[static_cast<std::size_t>(i - 3)] = static_cast<float>(n);
  }
  check_request(L, "Korvex.Entities.act");
  host(L).requests.push_back(request::EntityAction{std::move(action), id, args});
  return 0;
}

int api_entities_steer(lua_State* L) {
  const std::uint64_t id = entity_id_arg(L, 1, "Korvex.Entities.steer");
  check_request(L, "Korvex.Entities.steer");
  const Vec3* pos = to_vector(L, 2);
  if (!pos) raise(L, STEER_USAGE);
  host(L).requests.push_back(request::Steer{id, *pos});
  return 0;
}

int api_blocks_list(lua_State* L) {
  stop_check(L);
  lua_newtable(L);
  lua_Integer n = 0;
  // The tables are built anew on each call from copied strings, so a script that changes them does
  // not change the host's blocks.
  for (const BlockEntry& b : host(L).blocks) {
    lua_createtable(L, 0, 5);
    set_text_field(L, "id", b.instance);
    set_text_field(L, "name", b.name);
    set_text_field(L, "kind", b.kind);
    set_text_field(L, "router", b.router);
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(b.actions.size(), INT32_MAX)), 0);
    lua_Integer a = 0;
    for (const std::string& action : b.actions) {
      push_text(L, action);
      lua_rawseti(L, -2, ++a);
    }
    lua_setfield(L, -2, "actions");
    lua_rawseti(L, -2, ++n);
  }
  return 1;
}

// Serves both sleep and wake; the boolean bound by set_flagged picks the direction and the name
// used in errors.
int api_game_sleep(lua_State* L) {
  const bool sleep = lua_toboolean(L, lua_upvalueindex(1));
  const char* function = sleep ? "Blocks.sleep" : "Blocks.wake";
  std::string name = name_arg(L, 1, function);
  check_request(L, function);
  host(L).requests.push_back(request::GameSleep{std::move(name), sleep});
  return 0;
}

int api_toast(lua_State* L) {
  std::string text = shown_arg(L, 1, "HUD.toast");
  float seconds = 3;
  if (!lua_isnoneornil(L, 2)) seconds = number_arg(L, 2, "HUD.toast");
  check_request(L, "HUD.toast");
  // The time is held between 0.5 and 30 seconds: 0 becomes 0.5 and 100 becomes 30.
  if (seconds < 0.5f) seconds = 0.5f;
  if (seconds > 30.0f) seconds = 30.0f;
  host(L).requests.push_back(request::Toast{context(L).name, std::move(text), seconds});
  return 0;
}

int api_hud_text(lua_State* L) {
  std::string key = name_arg(L, 1, "HUD.text");
  // A nil text is passed on as no value, distinct from an empty string.
  auto text = optional_shown_arg(L, 2, "HUD.text");
  check_request(L, "HUD.text");
  host(L).requests.push_back(request::HudText{context(L).name, std::move(key), std::move(text)});
  return 0;
}

int api_finish(lua_State* L) {
  const bool won = lua_toboolean(L, lua_upvalueindex(1));
  const char* function = won ? "Experience.win" : "Experience.lose";
  auto text = optional_shown_arg(L, 1, function);
  check_request(L, function);
  // A missing text is sent as an empty string, so here nil and "" come out the same.
  host(L).requests.push_back(request::Finish{context(L).name, text.value_or(std::string()), won});
  return 0;
}

void set_function(lua_State* L, const char* name, lua_CFunction f) {
  lua_pushcfunction(L, f);
  lua_setfield(L, -2, name);
}

// The flag becomes upvalue 1 of the closure, where the shared function reads it. The target table
// must be on top of the stack, as for set_function.
void set_flagged(lua_State* L, const char* name, lua_CFunction f, bool flag) {
  lua_pushboolean(L, flag);
  lua_pushcclosure(L, f, 1);
  lua_setfield(L, -2, name);
}

}  // namespace

// The context must already be attached to the state. luaL_ref takes the table off the stack and
// keeps it alive in the registry, and the reference has to be stored before a script can call hook
// or Tool.define.
void open_api(lua_State* L) {
  lua_newtable(L);
  context(L).hooks_ref = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_pushcfunction(L, api_log);
  lua_pushvalue(L, -1);
  lua_setglobal(L, "log");
  lua_setglobal(L, "print");

  lua_newtable(L);
  set_function(L, "add", api_hook_add);
  set_function(L, "remove", api_hook_remove);
  lua_setglobal(L, "hook");

  lua_newtable(L);
  lua_pushliteral(L, "0.1.0");
  lua_setfield(L, -2, "version");
  set_function(L, "signal", api_signal);
  // Each inner table is filled on top of the Korvex table and then stored in it, which leaves
  // Korvex on top for the next one.
  lua_newtable(L);
  set_function(L, "spawn", api_prop_spawn);
  lua_setfield(L, -2, "Prop");
  lua_newtable(L);
  set_function(L, "eyePos", api_eye);
  set_function(L, "aimDir", api_aim);
  lua_setfield(L, -2, "Player");
  lua_newtable(L);
  set_function(L, "define", api_tool_define);
  lua_setfield(L, -2, "Tool");
  lua_newtable(L);
  set_function(L, "all", api_entities_all);
  set_function(L, "get", api_entities_get);
  set_function(L, "near", api_entities_near);
  set_function(L, "act", api_entities_act);
  set_function(L, "steer", api_entities_steer);
  lua_setfield(L, -2, "Entities");
  lua_setglobal(L, "Korvex");

  lua_newtable(L);
  set_function(L, "list", api_blocks_list);
  set_flagged(L, "sleep", api_game_sleep, true);
  set_flagged(L, "wake", api_game_sleep, false);
  lua_setglobal(L, "Blocks");

  lua_newtable(L);
  set_function(L, "toast", api_toast);
  set_function(L, "text", api_hud_text);
  lua_setglobal(L, "HUD");

  lua_newtable(L);
  set_flagged(L, "win", api_finish, true);
  set_flagged(L, "lose", api_finish, false);
  lua_setglobal(L, "Experience");
}

}  // namespace korvex_lua::detail
