// KorvexStudio: edits one router at a time (Redira Ravoze). Reference counted.
// Registered here with its twelve methods in their order; the bodies that
// live at the surface or that a document needs to exist at all are here:
// is_dirty (the rendered text against the text last opened or saved), open,
// save, get_path, text, set_world and add_entity. The listings, router_file
// and remove_entity come with the studio's own work; until then they answer
// as with nothing found.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "korvex/core/studio/studio.hpp"
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

namespace studio = korvex_core::studio;

constexpr const char* NO_ROUTER_OPEN = "no router is open";

class KorvexStudio : public godot::Extends<godot::RefCounted> {
 public:
  explicit KorvexStudio(godot::RefCounted* base) : Extends(base) {}

  static godot::String router_file(const godot::String&, const godot::String&) { return godot::String(); }

  godot::String open(const godot::String& path) {
    auto doc = studio::open(std::filesystem::u8path(path.utf8()));
    if (!doc) return godot::String(doc.error());
    saved_text_ = studio::document_text(*doc);
    doc_.emplace(std::move(*doc));
    path_ = path;
    return godot::String();
  }

  godot::String save(const godot::String& path) {
    if (!doc_) return NO_ROUTER_OPEN;
    const godot::String& to = path.is_empty() ? path_ : path;
    auto saved = studio::save(*doc_, std::filesystem::u8path(to.utf8()));
    if (!saved) return godot::String(saved.error());
    saved_text_ = studio::document_text(*doc_);
    return godot::String();
  }

  godot::String get_path() const { return path_; }
  godot::String text() const { return doc_ ? godot::String(studio::document_text(*doc_)) : godot::String(); }

  // Whether the document's text differs from the text last opened or saved,
  // rendered afresh on every call.
  bool is_dirty() const { return doc_ && studio::document_text(*doc_) != saved_text_; }

  godot::PackedStringArray problems() const { return godot::PackedStringArray(); }
  godot::Dictionary world_bind() const { return godot::Dictionary(); }

  godot::String set_world(const godot::String& field, const godot::Variant& value) {
    if (!doc_) return NO_ROUTER_OPEN;
    std::optional<korvex_records::toml::Value> v;
    if (value.get_type() == godot::Variant::BOOL)
      v = korvex_records::toml::Value(bool(value));
    else if (!(value.get_type() == godot::Variant::NIL ||
               (value.get_type() == godot::Variant::OBJECT && static_cast<godot::Object*>(value) == nullptr)))
      v = korvex_records::toml::Value(value.stringify().utf8());
    auto done = studio::set_world(*doc_, field.utf8(), std::move(v));
    return done ? godot::String() : godot::String(done.error());
  }

  godot::Array entities() const { return godot::Array(); }
  godot::String add_entity(const godot::Dictionary& rule) {
    if (!doc_) return NO_ROUTER_OPEN;
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (!rule.has(key)) return std::nullopt;
      return rule.get(key, godot::Variant()).stringify().utf8();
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
  bool remove_entity(const godot::String&) { return false; }

 private:
  std::optional<studio::Document> doc_;
  godot::String path_;
  std::string saved_text_;
};

void bind(godot::ClassBuilder& b) {
  b.method("router_file", &KorvexStudio::router_file, {"routers_dir", "id"});
  b.method("open", &KorvexStudio::open, {"path"});
  b.method("save", &KorvexStudio::save, {"path"});
  b.method("get_path", &KorvexStudio::get_path);
  b.method("text", &KorvexStudio::text);
  b.method("is_dirty", &KorvexStudio::is_dirty);
  b.method("problems", &KorvexStudio::problems);
  b.method("world_bind", &KorvexStudio::world_bind);
  b.method("set_world", &KorvexStudio::set_world, {"field", "value"});
  b.method("entities", &KorvexStudio::entities);
  b.method("add_entity", &KorvexStudio::add_entity, {"rule"});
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
