// Stacking: a pile of scenarios, Experiences and addons made into one playable
// scenario. The top item brings the World, the played Character, the
// Experience, the name and the description; the items below add their other
// blocks, wires, devices and addons. What can't be merged becomes a problem
// (the stack can't be played) or a note (what the stack changed):
//
//   auto stacked = stack_items(pile, registry, installed_addons);
//   if (stacked.problems.empty()) plan(*stacked.scenario);
//
// Stacking reads and writes no file and never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario.hpp"

namespace korvex_core::session {

// One entry of the pile: a scenario (possibly with its Experience) or an
// addon, by name.
struct StackItem {
  std::variant<scenario::Scenario, std::string> item;

  static StackItem of_scenario(scenario::Scenario s) { return StackItem{std::move(s)}; }
  static StackItem of_addon(std::string name) { return StackItem{std::move(name)}; }
  const scenario::Scenario* scenario() const { return std::get_if<scenario::Scenario>(&item); }
  const std::string* addon() const { return std::get_if<std::string>(&item); }
};

struct StackResult {
  // Absent only when the pile is empty or begins with an addon.
  std::optional<scenario::Scenario> scenario;
  std::vector<std::string> notes;     // what the stack changed that the player should know
  std::vector<std::string> problems;  // what keeps the stack from being played
};

// From each instance name of a lower item's blocks to the block's name in the
// stack, or to nothing when the block was left out.
using InstanceMap = std::unordered_map<std::string, std::optional<std::string>>;

// The pile in order, the top item first.
StackResult stack_items(const std::vector<StackItem>& pile, const registry::RouterRegistry& registry,
                        const std::vector<std::string>& installed_addons);

// `text` when it is not blank, else `fallback`; both as given.
std::string text_or(std::string_view text, std::string_view fallback);

// The stack's name for a wire end of a lower item: "korvex" stays itself, a
// name in the map gives what the map holds, any other name gives nothing.
std::optional<std::string> map_wire_end(std::string_view end, const InstanceMap& instances);

}  // namespace korvex_core::session
