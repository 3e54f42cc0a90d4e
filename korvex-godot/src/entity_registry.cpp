// KorvexEntityRegistry: the one table of entities that every game reports.
// Registered here with its engine callbacks; its table, queries, signals and
// overlay come with the registry's own work.
#include "korvex/godot/classes.hpp"

namespace korvex_godot {
namespace {

class KorvexEntityRegistry : public godot::Extends<godot::Node3D> {
 public:
  explicit KorvexEntityRegistry(godot::Node3D* base) : Extends(base) {}
  void ready() {}
  void input(godot::InputEvent*) {}
  void process(double) {}

 private:
  bool debug_view_shown_ = false;
};

void bind(godot::ClassBuilder& b) {
  b.signal("entity_appeared", {{"id", godot::Variant::INT}, {"source", godot::Variant::STRING}});
  b.signal("entity_gone", {{"id", godot::Variant::INT}, {"source", godot::Variant::STRING}});
}

}  // namespace

godot::ClassRecord entity_registry_class() {
  return {"KorvexEntityRegistry", "Node3D", GDEXTENSION_INITIALIZATION_SCENE, false,
          &godot::make_instance<KorvexEntityRegistry, godot::Node3D>,
          {{"_ready", kHashReady, &godot::virtual_handler<&KorvexEntityRegistry::ready>},
           {"_input", kHashInput, &godot::virtual_handler<&KorvexEntityRegistry::input>},
           {"_process", kHashProcess, &godot::virtual_handler<&KorvexEntityRegistry::process>}},
          &bind, {}, false};
}

}  // namespace korvex_godot
