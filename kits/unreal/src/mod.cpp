// The mod object the loader creates through start_mod, and the 24 KorvexKit_
// Lua functions it registers when the Lua mod KorvexKit starts. Each function
// reads its arguments from the bottom of the stack (a number that isn't there
// or isn't a number takes its default; a text that isn't a string is empty),
// calls one export and pushes the results. No state lives here.
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "guard.hpp"
#include "korvex/unreal/exports.h"
#include "texts.hpp"
#include "ue4ss/cpp_user_mod_base.hpp"

namespace korvex_unreal {

namespace {

using RC::LuaMadeSimple::Lua;

// First try for texts of unknown length. Router, TomlToLua and NextQuery call again with a larger
// buffer when the text is longer; Status and Stats don't, so theirs is cut at 4096 bytes.
constexpr std::size_t FIXED_BUFFER = 4096;
constexpr std::size_t NAME_BUFFER = 128;

// Each read takes its value off the stack, so the next read finds the following argument at the
// bottom. That is why a value of the wrong type is removed too: for (nil, 5) two reads give the
// fallback and then 5.
double number_arg(const Lua& lua, double fallback) {
  if (lua.get_stack_size() == 0) return fallback;
  if (lua.is_number()) return lua.get_number();
  (void)lua.get_bool();  // taken off; counts as the default
  return fallback;
}

// Copies the string, because the exports get a pointer and a length that must hold for the whole
// call. The copy may contain zero bytes; its length is what counts.
std::string text_arg(const Lua& lua) {
  if (lua.get_stack_size() == 0 || !lua.is_string()) return {};
  return std::string(lua.get_string());
}

// ok for replies: only a number other than 0 (NaN included) is true.
bool ok_arg(const Lua& lua) {
  // A missing argument is false, and so is a Lua boolean, even true: scripts have to pass 1 for
  // success.
  if (lua.get_stack_size() == 0) return false;
  if (lua.is_number()) return lua.get_number() != 0.0;  // NaN != 0
  (void)lua.get_bool();
  return false;
}

const std::uint8_t* bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }
std::uint8_t* bytes(std::string& text) { return reinterpret_cast<std::uint8_t*>(text.data()); }

// The exports report the length of the whole text, which can be more than the buffer took. Cutting
// at the buffer's size keeps the read inside it: a length of 5000 with a 4096-byte buffer pushes
// 4096 bytes. A shorter length leaves the zero padding out.
void push_text(const Lua& lua, const std::string& text, std::uint64_t length) {
  lua.set_string(std::string_view(text.data(), std::min<std::uint64_t>(length, text.size())));
}

// Runs an export that returns the length it needs even when the buffer is too small. A 10000-byte
// text fills nothing usable in the first call, then gets a buffer of exactly 10000. The export may
// therefore run twice for one Lua call; if its text grew in between, push_text cuts it to the
// second buffer.
template <class Export>
int growing(const Lua& lua, Export call) {
  std::string buffer(FIXED_BUFFER, '\0');
  std::uint64_t length = call(bytes(buffer), buffer.size());
  if (length > buffer.size()) {
    buffer.assign(static_cast<std::size_t>(length), '\0');
    length = call(bytes(buffer), buffer.size());
  }
  push_text(lua, buffer, length);
  return 1;
}

// Pushes in array order, so values[0] is the first result in Lua. The count goes back to the
// caller because a Lua function must return how many results it pushed.
int push_numbers(const Lua& lua, const double* values, int count) {
  for (int i = 0; i < count; ++i) lua.set_number(values[i]);
  return count;
}

// The one result that means "nothing now", so scripts need to test only the first value they get
// back.
int nil(const Lua& lua) {
  lua.set_nil();
  return 1;
}

// Every Lua function runs under the panic guard; a caught panic gives no result.
template <int (*Body)(const Lua&)>
int lua_function(const Lua& lua) {
  // Body is a template argument, so each instance is a plain function that fits the table below.
  // The 0 is the result count Lua sees after a caught panic.
  return guarded("lua", 0, [&] { return Body(lua); });
}

// An empty id makes no link, only a log line. Once a link exists, further calls leave it as it is,
// whatever id they pass.
int connect(const Lua& lua) {
  const std::string id = text_arg(lua);
  korvex_kit_connect(bytes(id), id.size());
  return 0;
}

int status(const Lua& lua) {
  std::string buffer(FIXED_BUFFER, '\0');
  push_text(lua, buffer, korvex_kit_status(bytes(buffer), buffer.size()));
  return 1;
}

int camera(const Lua& lua) {
  std::array<double, 10> out{};
  if (!korvex_kit_camera(out.data())) return nil(lua);
  return push_numbers(lua, out.data(), 10);
}

int set_anchor(const Lua& lua) {
  // Declarators are evaluated from left to right, which the reads depend on. As arguments of the
  // call below they could run in any order and mix up the coordinates.
  const double x = number_arg(lua, 0), y = number_arg(lua, 0), z = number_arg(lua, 0), yaw = number_arg(lua, 0);
  korvex_kit_set_anchor(x, y, z, yaw);
  return 0;
}

int expect_targets(const Lua& lua) {
  const double width = number_arg(lua, 0), height = number_arg(lua, 0), depth = number_arg(lua, 1);
  // Converting a double outside the target's range is undefined in C++, so the ends are handled
  // first: NaN and anything up to 0 give 0, large values give 4294967295, and 1920.7 gives 1920.
  auto whole = [](double v) {
    if (std::isnan(v) || v <= 0) return std::uint32_t(0);
    return v >= 4294967295.0 ? std::uint32_t(4294967295u) : static_cast<std::uint32_t>(v);
  };
  // The depth flag looks at the whole part only: 0.5 counts as 0, while -1 and NaN count as 1.
  // Left out, it is 1.
  korvex_kit_expect_targets(whole(width), whole(height), std::trunc(depth) != 0.0 ? 1u : 0u);
  return 0;
}

int input(const Lua& lua) {
  std::array<double, 5> out{};
  if (!korvex_kit_input(out.data())) return nil(lua);
  return push_numbers(lua, out.data(), 5);
}

int set_view(const Lua& lua) {
  std::array<double, 7> v{};
  for (auto& value : v) value = number_arg(lua, 0);
  korvex_kit_set_view(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  return 0;
}

int targets_state(const Lua& lua) {
  lua.set_number(korvex_kit_targets_state());
  return 1;
}

int frame_captured(const Lua& lua) {
  const double frame = number_arg(lua, 0);
  std::uint64_t whole = 0;
  // Lua hands over a double, which has to become a 64-bit count without an out-of-range
  // conversion. NaN and negative frames stay 0, and 2^64 or more becomes the largest count. From
  // 2^63 up, the top bit is taken off before the cast and added back after it: 2^63 + 2048 is cast
  // as 2048.
  if (!std::isnan(frame) && frame > 0) {
    if (frame >= 18446744073709551616.0)
      whole = ~std::uint64_t(0);
    else if (frame >= 9223372036854775808.0)
      whole = static_cast<std::uint64_t>(frame - 9223372036854775808.0) + (std::uint64_t(1) << 63);
    else
      whole = static_cast<std::uint64_t>(frame);
  }
  korvex_kit_frame_captured(whole);
  return 0;
}

int log(const Lua& lua) {
  const std::string text = text_arg(lua);
  korvex_kit_log(bytes(text), text.size());
  return 0;
}

int stats(const Lua& lua) {
  std::string buffer(FIXED_BUFFER, '\0');
  push_text(lua, buffer, korvex_kit_stats(bytes(buffer), buffer.size()));
  return 1;
}

// The result is Lua source, not a table: the script has to load and run it, and then gets the
// table, or nil and an error text.
int router(const Lua& lua) { return growing(lua, korvex_kit_router); }

int next_trace(const Lua& lua) {
  std::array<double, 4> out{};
  if (!korvex_kit_next_trace(out.data())) return nil(lua);
  return push_numbers(lua, out.data(), 4);
}

int trace_hit(const Lua& lua) {
  // NaN stands for a ray that hit nothing. A default of 0 would be wrong here, since 0 is a valid
  // height.
  double height = std::nan("");
  if (lua.get_stack_size() > 0 && lua.is_number()) height = lua.get_number();
  korvex_kit_trace_hit(height);
  return 0;
}

int entity(const Lua& lua) {
  std::array<double, 16> values{};
  // The texts come after sixteen numbers, so scripts must pass all sixteen places. A nil among
  // them counts as 0 and keeps the rest in line.
  for (auto& value : values) value = number_arg(lua, 0);
  const std::string kind = text_arg(lua);
  const std::string name = text_arg(lua);
  korvex_kit_entity(values.data(), bytes(kind), kind.size(), bytes(name), name.size());
  return 0;
}

// Closes a pass of KorvexKit_Entity calls. Entities are only gathered until then, so a script
// calls this once after the last one, and also when there were none.
int entities_done(const Lua&) {
  korvex_kit_entities_done();
  return 0;
}

int next_spawn(const Lua& lua) {
  std::array<double, 5> out{};
  std::string kind(NAME_BUFFER, '\0');
  const std::int64_t length = korvex_kit_next_spawn(out.data(), bytes(kind), kind.size());
  if (length < 0) return nil(lua);
  lua.set_number(out[0]);
  push_text(lua, kind, std::uint64_t(length));
  return 1 + push_numbers(lua, out.data() + 1, 4);
}

int next_action(const Lua& lua) {
  std::array<double, 10> out{};
  std::string action(NAME_BUFFER, '\0');
  const std::int64_t length = korvex_kit_next_action(out.data(), bytes(action), action.size());
  // A negative length means no action is waiting. Zero is a real action with an empty name, so the
  // test must not be <= 0.
  if (length < 0) return nil(lua);
  lua.set_number(out[0]);
  lua.set_number(out[1]);
  push_text(lua, action, std::uint64_t(length));
  // Eleven results: two numbers, the name, then the other eight numbers.
  return 3 + push_numbers(lua, out.data() + 2, 8);
}

int next_teleport(const Lua& lua) {
  std::array<double, 5> out{};
  if (!korvex_kit_next_teleport(out.data())) return nil(lua);
  return push_numbers(lua, out.data(), 5);
}

int to_unreal(const Lua& lua) {
  const double x = number_arg(lua, 0), y = number_arg(lua, 0), z = number_arg(lua, 0);
  std::array<double, 3> out{};
  if (!korvex_kit_to_unreal(x, y, z, out.data())) return nil(lua);
  return push_numbers(lua, out.data(), 3);
}

int reply(const Lua& lua) {
  // Read in its own statement so that the id comes off the stack before ok_arg looks at it.
  const double id = number_arg(lua, 0);
  korvex_kit_reply(id, ok_arg(lua));
  return 0;
}

int next_query(const Lua& lua) {
  std::string buffer(FIXED_BUFFER, '\0');
  double id = 0;
  std::int64_t length = korvex_kit_next_query(&id, bytes(buffer), buffer.size());
  // Asking again relies on the export keeping a query that didn't fit. If the second answer is
  // still too long, the script gets nil instead of a cut query.
  if (length > std::int64_t(buffer.size())) {
    buffer.assign(static_cast<std::size_t>(length), '\0');
    length = korvex_kit_next_query(&id, bytes(buffer), buffer.size());
  }
  if (length < 0 || length > std::int64_t(buffer.size())) return nil(lua);
  lua.set_number(id);
  push_text(lua, buffer, std::uint64_t(length));
  return 2;
}

int query_reply(const Lua& lua) {
  const double id = number_arg(lua, 0);
  const bool ok = ok_arg(lua);
  const std::string text = text_arg(lua);
  korvex_kit_query_reply(id, ok, bytes(text), text.size());
  return 0;
}

int toml_to_lua(const Lua& lua) {
  const std::string text = text_arg(lua);
  return growing(lua, [&](std::uint8_t* buffer, std::uint64_t capacity) {
    return korvex_kit_toml_to_lua(bytes(text), text.size(), buffer, capacity);
  });
}

struct Registration {
  std::string_view name;
  RC::LuaMadeSimple::LuaFunction function;
};

// The size must match the entries: one too many doesn't compile, but one too few leaves an empty
// name and a null function, which on_lua_start would register.
constexpr std::array<Registration, 24> FUNCTIONS = {{
    {"KorvexKit_Connect", lua_function<connect>},
    {"KorvexKit_Status", lua_function<status>},
    {"KorvexKit_Camera", lua_function<camera>},
    {"KorvexKit_SetAnchor", lua_function<set_anchor>},
    {"KorvexKit_ExpectTargets", lua_function<expect_targets>},
    {"KorvexKit_Input", lua_function<input>},
    {"KorvexKit_SetView", lua_function<set_view>},
    {"KorvexKit_TargetsState", lua_function<targets_state>},
    {"KorvexKit_FrameCaptured", lua_function<frame_captured>},
    {"KorvexKit_Log", lua_function<log>},
    {"KorvexKit_Stats", lua_function<stats>},
    {"KorvexKit_Router", lua_function<router>},
    {"KorvexKit_NextTrace", lua_function<next_trace>},
    {"KorvexKit_TraceHit", lua_function<trace_hit>},
    {"KorvexKit_Entity", lua_function<entity>},
    {"KorvexKit_EntitiesDone", lua_function<entities_done>},
    {"KorvexKit_NextSpawn", lua_function<next_spawn>},
    {"KorvexKit_NextAction", lua_function<next_action>},
    {"KorvexKit_NextTeleport", lua_function<next_teleport>},
    {"KorvexKit_ToUnreal", lua_function<to_unreal>},
    {"KorvexKit_Reply", lua_function<reply>},
    {"KorvexKit_NextQuery", lua_function<next_query>},
    {"KorvexKit_QueryReply", lua_function<query_reply>},
    {"KorvexKit_TomlToLua", lua_function<toml_to_lua>},
}};

// The object's lifetime is the kit's: creating it starts the kit and deleting it stops it.
class KorvexKitMod final : public RC::CppUserModBase {
 public:
  KorvexKitMod() {
    ModName = L"KorvexKit";
    ModVersion = L"0.1.0";
    ModDescription = L"Korvex's Unreal kit: shows this game inside Korvex";
    ModAuthors = L"Pelmorin";
    korvex_kit_start();
  }

  ~KorvexKitMod() override { korvex_kit_stop(); }

  void on_lua_start(std::wstring_view mod_name, RC::LuaMadeSimple::Lua& lua) override {
    guarded_void("lua", [&] {
      // The loader calls this for other Lua mods too; only KorvexKit's own Lua state gets the
      // functions.
      if (mod_name != L"KorvexKit") return;
      for (const auto& [name, function] : FUNCTIONS) lua.register_function(name, function);
      const std::string_view line = texts::LUA_REGISTERED;
      korvex_kit_log(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    });
  }
};

}  // namespace

}  // namespace korvex_unreal

extern "C" {

RC::CppUserModBase* start_mod() {
  try {
    // A failed allocation gives null through nothrow, and an exception from the constructor gives
    // null through the catch, so none leaves this C function.
    return new (std::nothrow) korvex_unreal::KorvexKitMod();
  } catch (...) {
    return nullptr;
  }
}

// Deleting here uses the same library's allocator as start_mod, and the virtual destructor runs
// korvex_kit_stop.
void uninstall_mod(RC::CppUserModBase* mod) {
  if (mod) delete mod;
}

}  // extern "C"
