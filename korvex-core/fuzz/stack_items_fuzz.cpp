// Piles of scenarios read from fuzzed texts and of addon names, stacked over a
// small fixed set of routers. Stacking never crashes, keeps the top's blocks
// and wires as they were, never gives a lower block a name the result already
// holds, and every wire a lower item brings names a block of the result or
// the host ("korvex").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "korvex/testing/fuzz_input.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/core/session/stacking.hpp"

using namespace korvex_core;
namespace fuzzing = korvex_testing::fuzzing;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

manifest::BlockManifest block(std::string id, std::string kind) {
  manifest::BlockManifest b;
  b.id = std::move(id);
  b.name = b.id;
  b.kind = std::move(kind);
  return b;
}

registry::RouterRegistry fixed_registry() {
  registry::RouterRegistry r;
  for (const char* id : {"a", "b"}) {
    manifest::RouterInfo info;
    info.id = id;
    info.name = id;
    r.routers[id] = info;
    for (const char* kind : {"world", "character", "npc_group"}) {
      auto b = block(std::string(id) + "." + kind, kind);
      r.blocks[b.id] = b;
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const registry::RouterRegistry registry = fixed_registry();
  static const std::vector<std::string> installed = {"hud", "radio"};

  std::vector<session::StackItem> pile;
  fuzzing::OperationReader reader(data, size);
  fuzzing::Operation op;
  while (pile.size() < 8 && reader.next(op)) {
    const std::string_view text(reinterpret_cast<const char*>(op.payload.data()), op.payload.size());
    if (op.code % 2 == 1) {
      pile.push_back(session::StackItem::of_addon(std::string(text)));
    } else if (auto s = scenario::parse_scenario(text)) {
      pile.push_back(session::StackItem::of_scenario(std::move(*s)));
    }
  }

  const session::StackResult result = session::stack_items(pile, registry, installed);
  const scenario::Scenario* top = pile.empty() ? nullptr : pile.front().scenario();
  check(result.scenario.has_value() == (top != nullptr));
  if (!top) {
    check(result.problems.size() == 1);
    return 0;
  }
  const scenario::Scenario& stacked = *result.scenario;
  check(stacked.block.size() >= top->block.size() && stacked.wire.size() >= top->wire.size());
  std::unordered_set<std::string> names;
  for (std::size_t i = 0; i < stacked.block.size(); ++i) {
    if (i < top->block.size()) {
      check(stacked.block[i] == top->block[i]);
      names.insert(stacked.block[i].instance_name());
    } else {
      check(names.insert(stacked.block[i].instance_name()).second);
    }
  }
  for (std::size_t i = 0; i < stacked.wire.size(); ++i) {
    if (i < top->wire.size()) {
      check(stacked.wire[i] == top->wire[i]);
      continue;
    }
    for (const std::string& end : {stacked.wire[i].from, stacked.wire[i].to})
      check(end == "korvex" || names.contains(end));
  }
  return 0;
}
