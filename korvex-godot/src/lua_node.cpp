// KorvexLua: runs addons, devices and experiences. Registered here with its
// properties and engine callbacks; the addon runtime comes with the scripting
// work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

class KorvexLua : public godot::Extends<godot::Node> {
 public:
  explicit KorvexLua(godot::Node* base) : Extends(base) {}

  godot::String get_addons_dir() const { return addons_dir_; }
  void set_addons_dir(const godot::String& dir) { addons_dir_ = dir; }
  godot::Node* get_entity_registry() const {
    return godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(entity_registry_));
  }
  void set_entity_registry(godot::Node* node) { entity_registry_ = node->get_instance_id(); }
  godot::PackedStringArray get_only_addons() const { return only_addons_; }
  void set_only_addons(const godot::PackedStringArray& names) { only_addons_ = names; }
  bool get_limit_addons() const { return limit_addons_; }
  void set_limit_addons(bool limit) { limit_addons_ = limit; }

  void ready() {}
  void process(double) {}
  void unhandled_key_input(godot::InputEvent*) {}

 private:
  godot::ObjectID entity_registry_ = 0;  // none
  godot::String addons_dir_ = "res://addons_dev";
  godot::PackedStringArray only_addons_;
  bool limit_addons_ = false;
};

void bind(godot::ClassBuilder& b) {
  b.property("addons_dir", &KorvexLua::get_addons_dir, &KorvexLua::set_addons_dir);
  b.property("entity_registry", &KorvexLua::get_entity_registry, &KorvexLua::set_entity_registry);
  b.property("only_addons", &KorvexLua::get_only_addons, &KorvexLua::set_only_addons);
  b.property("limit_addons", &KorvexLua::get_limit_addons, &KorvexLua::set_limit_addons);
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
