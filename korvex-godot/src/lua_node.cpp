// KorvexLua: runs the addons, devices and experiences. When ready it makes
// one addon runtime (korvex-lua) over its addons folder; every frame it hands
// the runtime the camera's eye and aim and a copy of the entity registry's
// table, runs the frame step, and turns what the scripts asked for into the
// node's signals (drain_outbox: every log line first, printed as well through
// the engine's plain print, errors included; then every request, each kind
// visited by its own handler). The texts a script hands it (addons' names and
// sources, blocks) take no Object: the call is refused instead.
// Unhandled key presses reach the addons as "Korvex.KeyPressed".
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "entity_registry.hpp"
#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/viewport.hpp"
#include "korvex/base/overloaded.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/lua/runtime.hpp"
#include "packed.hpp"

namespace korvex_godot {
namespace {

using korvex_lua::AddonRuntime;
using korvex_lua::AddonStatus;
namespace request = korvex_lua::request;
using namespace godot::literals;

godot::String text(const std::string& s) { return godot::String(s); }
godot::Vector3 vector3(const korvex_lua::Vec3& v) { return {v[0], v[1], v[2]}; }
korvex_lua::Vec3 vec3(const godot::Vector3& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The engine's text of the value under `key`, empty when it is missing; an
// Object there, or a value holding one, refuses the call (godot::WrongType).
std::string key_text(const godot::Dictionary& d, const char* key) {
  if (!d.has(key)) return {};
  const godot::Variant value = d.get(key, godot::Variant());
  if (value.get_type() == godot::Variant::STRING) return godot::String(value).utf8();
  return godot::text_or_refuse(value, godot::value_of(key)).utf8();
}

// The text of an addon's source, measured in the engine's own characters
// before it is converted: every character takes at least one byte, so a
// String of more characters than the runtime's cap is past it in bytes too,
// and only its first cap + 1 characters are converted (the runtime refuses
// it by its size alone). A source of any length costs what one of the cap does.
std::string source_text(const godot::Dictionary& d) {
  if (!d.has("source")) return {};
  const godot::Variant value = d.get("source", godot::Variant());
  if (value.get_type() != godot::Variant::STRING) return key_text(d, "source");
  const godot::String source = value;
  constexpr auto most = static_cast<int64_t>(korvex_lua::MAX_SOURCE_BYTES);
  return (source.length() > most ? source.substr(0, most + 1) : source).utf8();
}

const char* shape_name(std::uint8_t shape) {
  switch (shape) {
    case 1: return "sphere";
    case 2: return "cylinder";
    default: return "box";
  }
}

class KorvexLua : public godot::Extends<godot::Node> {
 public:
  explicit KorvexLua(godot::Node* base) : Extends(base) {}

  godot::String get_addons_dir() const { return addons_dir_; }
  void set_addons_dir(const godot::String& dir) { addons_dir_ = dir; }
  godot::Node* get_entity_registry() const {
    return godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(entity_registry_));
  }
  // Null clears it; a registry freed later counts as unset (looked up by id).
  void set_entity_registry(godot::OptionalObject<godot::Node> node) {
    entity_registry_ = node.object ? node.object->get_instance_id() : 0;
  }
  godot::PackedStringArray get_only_addons() const { return only_addons_; }
  void set_only_addons(const godot::PackedStringArray& names) { only_addons_ = names; }
  bool get_limit_addons() const { return limit_addons_; }
  void set_limit_addons(bool limit) { limit_addons_ = limit; }

  void ready() {
    const std::string folder = godot::ProjectSettings::get_singleton()->globalize_path(addons_dir_).utf8();
    if (!print(text("[lua] addons folder: " + folder))) return;
    auto runtime = std::make_unique<AddonRuntime>(std::filesystem::u8path(folder), korvex_lua::RuntimeLimits{});
    if (limit_addons_) {
      std::vector<std::string> only;
      for (const godot::String& name : only_addons_) only.push_back(name.utf8());
      runtime->set_only(std::move(only));
    }
    runtime->reload();
    runtime_ = std::move(runtime);
    drain_outbox();
  }

  void process(double delta) {
    std::optional<std::pair<korvex_lua::Vec3, korvex_lua::Vec3>> view;
    if (godot::Viewport* viewport = base()->get_viewport()) {
      if (godot::Camera3D* camera = viewport->get_camera_3d()) {
        const godot::Transform3D t = camera->get_global_transform();
        const godot::Basis& b = t.basis;
        view.emplace(vec3(t.origin),
                     korvex_lua::Vec3{static_cast<float>(-b.rows[0].z), static_cast<float>(-b.rows[1].z),
                                      static_cast<float>(-b.rows[2].z)});
      }
    }
    if (!runtime_) return;
    if (view) runtime_->set_player(view->first, view->second);
    if (auto entities = collect_entities()) runtime_->update_entities(std::move(*entities));
    runtime_->step(delta);
    drain_outbox();
  }

  void unhandled_key_input(godot::InputEvent* event) {
    auto* key = godot::Object_cast<godot::InputEventKey>(event);
    if (!key || !key->is_pressed() || key->is_echo()) return;
    const int64_t code = key->get_keycode() != 0 ? key->get_keycode() : key->get_physical_keycode();
    const std::string name = godot::OS::get_singleton()->get_keycode_string(godot::Key(code)).utf8();
    if (runtime_) runtime_->fire("Korvex.KeyPressed", {korvex_lua::HookArg(name)});
    drain_outbox();
  }

  godot::Array get_tools() const {
    godot::Array out;
    if (!runtime_) return out;
    for (const auto& tool : runtime_->tools()) {
      godot::Dictionary d;
      d.set("addon"_key, text(tool.addon));
      d.set("id"_key, text(tool.id));
      d.set("name"_key, text(tool.name));
      d.set("description"_key, text(tool.description));
      d.set("alt"_key, tool.has_alt_fire);
      out.push_back(d);
    }
    return out;
  }

  bool fire_tool(const godot::String& id, bool alt, const godot::Vector3& pos, const godot::Vector3& normal,
                 int64_t entity) {
    if (!runtime_) {
      drain_outbox();
      return false;
    }
    const std::optional<std::uint64_t> target =
        entity > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(entity)) : std::nullopt;
    const bool found = runtime_->fire_tool(id.utf8(), alt, vec3(pos), vec3(normal), target);
    drain_outbox();
    return found;
  }

  void send_signal(const godot::String& name) {
    if (!runtime_) return;
    runtime_->send_signal(name.utf8());
    drain_outbox();
  }

  void set_blocks(const godot::Array& blocks) {
    std::vector<korvex_lua::BlockEntry> list;
    for (int64_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].get_type() != godot::Variant::DICTIONARY) continue;
      const godot::Dictionary d = blocks[i];
      korvex_lua::BlockEntry entry{
          key_text(d, "instance"), key_text(d, "name"), key_text(d, "kind"), key_text(d, "router"), {}};
      if (d.has("actions")) {
        const godot::Variant actions = d.get("actions", godot::Variant());
        if (actions.get_type() == godot::Variant::PACKED_STRING_ARRAY) {
          for (const godot::String& a : godot::PackedStringArray(actions)) entry.actions.push_back(a.utf8());
        }
      }
      list.push_back(std::move(entry));
    }
    if (runtime_) runtime_->set_blocks(std::move(list));
  }

  godot::Dictionary get_addons() const {
    godot::Dictionary out;
    if (!runtime_) return out;
    for (const auto& info : runtime_->addons()) {
      std::string value = "running";
      if (info.status == AddonStatus::failed) value = "failed: " + info.message;
      if (info.status == AddonStatus::stopped) value = "stopped: " + info.message;
      out.set(text(info.name), text(value));
    }
    return out;
  }

  void set_sources(const godot::Array& sources) {
    std::vector<std::pair<std::string, std::string>> list;
    for (int64_t i = 0; i < sources.size(); ++i) {
      if (sources[i].get_type() != godot::Variant::DICTIONARY) continue;
      const godot::Dictionary d = sources[i];
      list.emplace_back(key_text(d, "name"), source_text(d));
    }
    if (!runtime_) return;
    runtime_->set_sources(list);
    drain_outbox();
  }

  void reload_now() {
    if (runtime_) runtime_->reload();
    drain_outbox();
  }

 private:
  // One record per entity of the registry's store, in ascending id order;
  // nothing without a registry (unset, freed, or another class).
  std::optional<std::vector<korvex_lua::ScriptEntity>> collect_entities() {
    auto* registry = as_entity_registry(get_entity_registry());
    if (!registry) return std::nullopt;
    auto hold = godot::HoldGuard::take(registry, false);
    if (!hold) return std::nullopt;
    const auto& entities = registry->store().entities();
    std::vector<korvex_lua::ScriptEntity> out;
    out.reserve(entities.size());
    for (const auto& [id, e] : entities) {
      out.push_back({e.source, e.kind, e.name.empty() ? e.kind : e.name, id,
                     korvex_lua::Vec3{e.position.x, e.position.y, e.position.z}, e.health, e.max_health, e.team});
    }
    return out;
  }

  // Turns what the scripts asked for into the node's lines and signals. A
  // handler, or a logger the game added, may free the node: after each line
  // and signal it goes on only while the node lives, and every call of the
  // node ends with it.
  void drain_outbox() {
    if (!runtime_) return;
    const auto log = runtime_->take_log();
    const auto requests = runtime_->take_requests();
    for (const auto& line : log) {
      // Every line of an addon, its errors too, goes to the engine's plain
      // output: an addon's problem is the addon's, never an error of the
      // engine's (no engine error line, no place in this file).
      if (!print(text("[lua] " + line.addon + (line.is_error ? " ERROR: " : ": ") + line.text))) return;
      if (!emit_signal("message_logged", text(line.addon), line.is_error, text(line.text))) return;
    }
    const godot::String none;
    // One handler per kind of request and none for any other: a kind added to
    // the runtime doesn't compile here until it is given its signal. Each
    // answers whether the node still lives.
    const korvex_base::Overloaded emit{
        [&](const request::PropSpawn& p) {
          return emit_signal("prop_spawn_requested", static_cast<int64_t>(p.id), godot::String(shape_name(p.shape)),
                             vector3(p.position), godot::Color(p.color[0], p.color[1], p.color[2], 1.0f),
                             vector3(p.velocity));
        },
        [&](const request::EntityAction& a) {
          return emit_signal("entity_action_requested", none, static_cast<int64_t>(a.entity), text(a.action),
                             packed_array<godot::PackedFloat32Array>(a.args));
        },
        [&](const request::Steer& s) {
          return emit_signal("steer_requested", none, static_cast<int64_t>(s.entity), vector3(s.target));
        },
        [&](const request::GameSleep& g) { return emit_signal("game_sleep_requested", none, text(g.name), g.sleep); },
        [&](const request::Toast& t) {
          return emit_signal("toast_requested", text(t.addon), text(t.text), static_cast<double>(t.seconds));
        },
        [&](const request::HudText& h) {
          return emit_signal("hud_text_requested", text(h.addon), text(h.key), text(h.text.value_or(std::string())),
                             !h.text.has_value());
        },
        [&](const request::Signal& s) { return emit_signal("signal_sent", text(s.name)); },
        [&](const request::Finish& f) { return emit_signal("finish_requested", text(f.addon), f.won, text(f.text)); },
    };
    for (const auto& r : requests)
      if (!std::visit(emit, r)) return;
  }

  godot::ObjectID entity_registry_ = 0;  // none
  godot::String addons_dir_ = "res://addons_dev";
  godot::PackedStringArray only_addons_;
  bool limit_addons_ = false;
  std::unique_ptr<AddonRuntime> runtime_;
};

void bind(godot::ClassBuilder& b) {
  using V = godot::Variant;
  b.property("addons_dir", &KorvexLua::get_addons_dir, &KorvexLua::set_addons_dir);
  b.property("entity_registry", &KorvexLua::get_entity_registry, &KorvexLua::set_entity_registry);
  b.property("only_addons", &KorvexLua::get_only_addons, &KorvexLua::set_only_addons);
  b.property("limit_addons", &KorvexLua::get_limit_addons, &KorvexLua::set_limit_addons);
  b.method("get_tools", &KorvexLua::get_tools);
  b.method("fire_tool", &KorvexLua::fire_tool, {"id", "alt", "pos", "normal", "entity"});
  b.method("send_signal", &KorvexLua::send_signal, {"name"});
  b.method("set_blocks", &KorvexLua::set_blocks, {"blocks"});
  b.method("get_addons", &KorvexLua::get_addons);
  b.method("set_sources", &KorvexLua::set_sources, {"sources"});
  b.method("reload_now", &KorvexLua::reload_now);
  b.signal(
      "prop_spawn_requested",
      {{"id", V::INT}, {"shape", V::STRING}, {"position", V::VECTOR3}, {"color", V::COLOR}, {"velocity", V::VECTOR3}});
  b.signal("message_logged", {{"addon", V::STRING}, {"is_error", V::BOOL}, {"text", V::STRING}});
  b.signal("entity_action_requested",
           {{"addon", V::STRING}, {"entity", V::INT}, {"action", V::STRING}, {"args", V::PACKED_FLOAT32_ARRAY}});
  b.signal("steer_requested", {{"addon", V::STRING}, {"entity", V::INT}, {"target", V::VECTOR3}});
  b.signal("game_sleep_requested", {{"addon", V::STRING}, {"router", V::STRING}, {"sleep", V::BOOL}});
  b.signal("toast_requested", {{"addon", V::STRING}, {"text", V::STRING}, {"seconds", V::FLOAT}});
  b.signal("hud_text_requested", {{"addon", V::STRING}, {"key", V::STRING}, {"text", V::STRING}, {"remove", V::BOOL}});
  b.signal("signal_sent", {{"name", V::STRING}});
  b.signal("finish_requested", {{"addon", V::STRING}, {"won", V::BOOL}, {"text", V::STRING}});
}

}  // namespace
godot::ClassRecord lua_class() {
  return {
      "KorvexLua",
      "Node",
      GDEXTENSION_INITIALIZATION_SCENE,
      false,
      &godot::make_instance<KorvexLua, godot::Node>,
      {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexLua::ready>},
       {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexLua::process>},
       {"_unhandled_key_input", HASH_UNHANDLED_KEY_INPUT, &godot::virtual_handler<&KorvexLua::unhandled_key_input>}},
      &bind,
      {},
      false};
}

}  // namespace korvex_godot
