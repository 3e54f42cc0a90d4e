// KorvexStudio: edits one router at a time (Redira Ravoze). Reference counted.
// Registered here with its twelve methods in their order. Every edit and
// listing is the core's studio document (korvex/core/studio); this class turns
// engine values into their arguments (an Object where a text is expected
// refuses the call), reports failures as text and keeps the clean point: the
// text of the open file as last read or written there. A save elsewhere (a
// copy) writes the file whole but moves no clean point, so `is_dirty` goes on
// saying the open file lacks the edits.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/studio/studio.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_godot {
namespace {

namespace studio = korvex_core::studio;
using namespace godot::literals;

constexpr const char* NO_ROUTER_OPEN = "no router is open";
constexpr const char* ROUTER_FILE_NAME = "router.toml";

std::filesystem::path path_of(const godot::String& text) { return korvex_platform::files::path_from_utf8(text.utf8()); }

bool is_nil(const godot::Variant& value) {
  return value.get_type() == godot::Variant::NIL ||
         (value.get_type() == godot::Variant::OBJECT && static_cast<godot::Object*>(value) == nullptr);
}

class KorvexStudio : public godot::Extends<godot::RefCounted> {
 public:
  explicit KorvexStudio(godot::RefCounted* base) : Extends(base) {}

  // The router.toml of an installed router below the folder; empty when the
  // folder doesn't load as a whole or no router has the id.
  static godot::String router_file(const godot::String& routers_dir, const godot::String& id) {
    auto routers = korvex_core::registry::load_installed_routers(path_of(routers_dir));
    if (!routers) return godot::String();
    auto folder = korvex_core::registry::router_folder_of(*routers, id.utf8());
    if (!folder) return godot::String();
    return godot::String(korvex_platform::files::path_text(*folder / ROUTER_FILE_NAME));
  }

  godot::String open(const godot::String& path) {
    auto doc = studio::open(path_of(path));
    if (!doc) return godot::String(doc.error());
    saved_text_ = studio::document_text(*doc);
    doc_.emplace(std::move(*doc));
    path_ = path;
    return godot::String();
  }

  godot::String save(const godot::String& path) {
    if (!doc_) return NO_ROUTER_OPEN;
    const bool to_open_file = path.is_empty() || path == path_;
    auto saved = studio::save(*doc_, path_of(to_open_file ? path_ : path));
    if (!saved) return godot::String(saved.error());
    if (to_open_file) saved_text_ = studio::document_text(*doc_);
    return godot::String();
  }

  godot::String get_path() const { return path_; }
  godot::String text() const { return doc_ ? godot::String(studio::document_text(*doc_)) : godot::String(); }

  // Whether the document's text differs from the text last opened or saved,
  // rendered afresh on every call.
  bool is_dirty() const { return doc_ && studio::document_text(*doc_) != saved_text_; }

  godot::PackedStringArray problems() const {
    godot::PackedStringArray lines;
    if (!doc_) return lines;
    for (const std::string& line : studio::problems(*doc_)) lines.push_back(godot::String(line));
    return lines;
  }

  godot::Dictionary world_bind() const {
    godot::Dictionary bind;
    if (!doc_) return bind;
    for (const auto& [key, value] : studio::world_bind(*doc_)) bind[godot::String(key)] = godot::String(value);
    return bind;
  }

  godot::String set_world(const godot::String& field, const godot::Variant& value) {
    if (!doc_) return NO_ROUTER_OPEN;
    std::optional<korvex_records::toml::Value> v;
    if (value.get_type() == godot::Variant::BOOL)
      v = korvex_records::toml::Value(bool(value));
    else if (!is_nil(value))
      v = korvex_records::toml::Value(godot::text_or_refuse(value, godot::argument_named(2, "value")).utf8());
    auto done = studio::set_world(*doc_, field.utf8(), std::move(v));
    return done ? godot::String() : godot::String(done.error());
  }

  godot::Array entities() const {
    godot::Array out;
    if (!doc_) return out;
    for (const studio::ListedRule& listed : studio::entities(*doc_)) {
      const auto& r = listed.rule;
      godot::Dictionary d;
      d["block"_key] = godot::String(listed.block_id);
      d["class"_key] = godot::String(r.class_name.value_or(""));
      d["is_a"_key] = godot::String(r.is_a.value_or(""));
      d["name"_key] = godot::String(r.name.value_or(""));
      d["health"_key] = godot::String(r.health.value_or(""));
      d["max_health"_key] = godot::String(r.max_health.value_or(""));
      d["spawn"_key] = godot::String(r.spawn.value_or(""));
      d["kind"_key] = godot::String(r.kind);
      d["team"_key] = int64_t(r.team);
      out.push_back(d);
    }
    return out;
  }

  godot::String add_entity(const godot::Dictionary& rule) {
    if (!doc_) return NO_ROUTER_OPEN;
    // A key counts only when its value's text isn't blank; the text is kept
    // untrimmed. An Object there, or a value holding one, refuses the call.
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (!rule.has(key)) return std::nullopt;
      std::string t = godot::text_or_refuse(rule.get(key, godot::Variant()), godot::value_of(key)).utf8();
      if (korvex_records::text::is_blank(t)) return std::nullopt;
      return t;
    };
    korvex_core::manifest::EntityRule r;
    r.class_name = text("class");
    r.is_a = text("is_a");
    r.kind = text("kind").value_or("");
    r.name = text("name");
    r.health = text("health");
    r.max_health = text("max_health");
    r.spawn = text("spawn");
    godot::Variant team = rule.get("team", godot::Variant());
    if (team.get_type() == godot::Variant::INT)
      r.team = uint32_t(std::clamp<int64_t>(int64_t(team), 0, int64_t(UINT32_MAX)));
    auto added = studio::add_entity(*doc_, r);
    return added ? godot::String() : godot::String(added.error());
  }
  bool remove_entity(const godot::String& class_text) {
    if (!doc_) return false;
    auto removed = studio::remove_entity(*doc_, class_text.utf8());
    return removed && *removed;
  }

 private:
  std::optional<studio::Document> doc_;
  godot::String path_;
  std::string saved_text_;
};

void bind(godot::ClassBuilder& b) {
  b.method("router_file", &KorvexStudio::router_file, {"routers_dir", "id"});
  b.method("open", &KorvexStudio::open, {"path"}).on_refusal(godot::refusal_sentence);
  b.method("save", &KorvexStudio::save, {"path"}).on_refusal(godot::refusal_sentence);
  b.method("get_path", &KorvexStudio::get_path);
  b.method("text", &KorvexStudio::text);
  b.method("is_dirty", &KorvexStudio::is_dirty);
  b.method("problems", &KorvexStudio::problems);
  b.method("world_bind", &KorvexStudio::world_bind);
  b.method("set_world", &KorvexStudio::set_world, {"field", "value"}).on_refusal(godot::refusal_sentence);
  b.method("entities", &KorvexStudio::entities);
  b.method("add_entity", &KorvexStudio::add_entity, {"rule"}).on_refusal(godot::refusal_sentence);
  b.method("remove_entity", &KorvexStudio::remove_entity, {"class"});
}

}  // namespace

godot::ClassRecord studio_class() {
  return {"KorvexStudio",
          "RefCounted",
          GDEXTENSION_INITIALIZATION_CORE,
          false,
          &godot::make_instance<KorvexStudio, godot::RefCounted>,
          {},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
