// KorvexEntityRegistry: the one table of entities that every game reports.
// The views find it through the scene-tree group "korvex_entity_registry".
#pragma once

#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "korvex/core/entities.hpp"

namespace korvex_godot {

class KorvexEntityRegistry : public godot::Extends<godot::Node3D> {
 public:
  explicit KorvexEntityRegistry(godot::Node3D* base) : Extends(base) {}
  void ready() {}
  void input(godot::InputEvent*) {}
  void process(double) {}

  korvex_core::entity::EntityStore& store() { return store_; }

  // Makes the source's entities exactly the list, then signals the ids that
  // appeared and those that are gone.
  void apply_entity_list(const std::string& source, const std::vector<korvex_core::entity::EntityReport>& list);
  // Emits entity_appeared for each appeared id, then entity_gone for each gone
  // id, in list order.
  void emit_entity_changes(const std::string& source, const std::vector<uint64_t>& appeared,
                           const std::vector<uint64_t>& gone);

 private:
  korvex_core::entity::EntityStore store_;
  bool debug_view_shown_ = false;
};

// The group through which views find the registry.
inline constexpr const char* ENTITY_REGISTRY_GROUP = "korvex_entity_registry";

// The first node of the registry group in the view's scene tree, when it is a
// registry of this library; none when the view is outside a tree.
KorvexEntityRegistry* find_entity_registry(godot::Node* view);

}  // namespace korvex_godot
