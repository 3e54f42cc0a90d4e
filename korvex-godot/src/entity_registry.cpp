// KorvexEntityRegistry: registered here with its engine callbacks and signals;
// its queries and overlay come with the registry's own work.
#include "entity_registry.hpp"

#include "korvex/godot/classes.hpp"

namespace korvex_godot {

void KorvexEntityRegistry::apply_entity_list(const std::string& source,
                                             const std::vector<korvex_core::entity::EntityReport>& list) {
  auto changes = store_.apply_list(source, list);
  // The ids that went away are told first, so that a handler never sees a
  // replaced entity and its successor at once.
  emit_entity_changes(source, {}, changes.gone);
  emit_entity_changes(source, changes.appeared, {});
}

void KorvexEntityRegistry::emit_entity_changes(const std::string& source, const std::vector<uint64_t>& appeared,
                                               const std::vector<uint64_t>& gone) {
  const godot::String name(source);
  for (uint64_t id : appeared) emit_signal("entity_appeared", int64_t(id), name);
  for (uint64_t id : gone) emit_signal("entity_gone", int64_t(id), name);
}

KorvexEntityRegistry* find_entity_registry(godot::Node* view) {
  if (!view || !view->is_inside_tree()) return nullptr;
  godot::Node* node = view->get_tree()->get_first_node_in_group(ENTITY_REGISTRY_GROUP);
  if (!node || !node->is_class("KorvexEntityRegistry")) return nullptr;
  return dynamic_cast<KorvexEntityRegistry*>(static_cast<godot::ExtensionInstance*>(node->_get_extension_instance()));
}

namespace {

void bind(godot::ClassBuilder& b) {
  b.signal("entity_appeared", {{"id", godot::Variant::INT}, {"source", godot::Variant::STRING}});
  b.signal("entity_gone", {{"id", godot::Variant::INT}, {"source", godot::Variant::STRING}});
}

}  // namespace

godot::ClassRecord entity_registry_class() {
  return {"KorvexEntityRegistry",
          "Node3D",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexEntityRegistry, godot::Node3D>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexEntityRegistry::ready>},
           {"_input", HASH_INPUT, &godot::virtual_handler<&KorvexEntityRegistry::input>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexEntityRegistry::process>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
