// Wiring a scenario: each block's needs matched to what another block (or the
// host) gives, [[wire]] lines taking precedence, with problems for blocks not
// installed, used twice, missing or ambiguous; and the texts of the plan.
#include "korvex/core/scenario/wiring.hpp"
#include "korvex/records/text_format.hpp"

#include <fmt/format.h>
#include <map>
#include <set>

#include "korvex/records/text_rules.hpp"

namespace korvex_core::scenario {

using korvex_records::format;

namespace {

using manifest::Port;
using manifest::PortKind;

constexpr std::string_view BLOCK_NOT_INSTALLED = "no installed router has the block `{}` (is its router installed?)";
constexpr std::string_view USED_TWICE = "`{}` is used twice; give the second one an `instance = \"...\"` name";
constexpr std::string_view MISSING = "`{}` needs `{}`, but no block in the scenario gives it";
constexpr std::string_view AMBIGUOUS = "`{}` needs `{}` and several blocks give it ({}); pick one with a [[wire]]";
constexpr std::string_view WIRE_BAD_PORT = "[[wire]] to `{}`: {}";
constexpr std::string_view WIRE_NO_TARGET = "[[wire]] goes to `{}`, which isn't in the scenario";
constexpr std::string_view WIRE_NOT_NEEDED = "[[wire]]: `{}` doesn't need `{}`";
constexpr std::string_view WIRE_HOST_CANT = "[[wire]]: Korvex can't provide `{}`";
constexpr std::string_view WIRE_NOT_GIVEN = "[[wire]]: `{}` doesn't give `{}` (or isn't in the scenario)";
constexpr std::string_view LINE_FROM_GIVER = "{} {} <- {} ({})";
constexpr std::string_view LINE_FROM_HUB = "{} {} <- Korvex (collision hub)";
constexpr std::string_view LINE_FROM_HOST = "{} {} <- Korvex";
constexpr std::string_view LINE_CHOSEN = " [chosen]";
// As the `from` of a wire this means the host. It is compared before instance names are looked up,
// so a block instance with this name can't be picked as a source.
constexpr std::string_view HOST_WORD = "korvex";

// The order of the arguments matters: a wanted port without a detail accepts any detail of its
// kind, but a wanted detail isn't met by a port that lacks it.
bool matches(const Port& port, const Port& wanted) {
  return port.kind == wanted.kind && (!wanted.detail || port.detail == wanted.detail);
}

// Covers what a [[wire]] may ask of the host. plan_scenario_wiring tests the same kinds again for
// needs without a wire, so a new kind has to be added in both places.
bool host_provides(PortKind kind) {
  return kind == PortKind::collision || kind == PortKind::input || kind == PortKind::steering;
}

struct Instance {
  std::string name;
  // Points into the registry's blocks, so it holds only while the registry is alive and the block
  // stays in it.
  const manifest::BlockManifest* block;
};

}  // namespace

std::optional<Port> next_port_of_kind(const std::vector<Port>& ports, const Port& wanted) {
  for (const auto& port : ports) {
    if (matches(port, wanted)) return port;
  }
  return std::nullopt;
}

// The Giver carries the port as the block gives it, which may have a detail that the wanted port
// left open.
std::optional<Giver> giver_port_of(const Port& wanted, const std::string& instance,
                                   const manifest::BlockManifest& block) {
  auto port = next_port_of_kind(manifest::parse_ports(block.gives), wanted);
  if (!port) return std::nullopt;
  return Giver{instance, std::move(*port)};
}

// Works in three passes: blocks become instances, wires become recorded choices, then each need is
// met by a choice, the host or a giver. A problem drops only the block, wire or need it concerns,
// so one call can report many.
WiringPlan plan_scenario_wiring(const Scenario& scenario, const registry::RouterRegistry& registry) {
  WiringPlan plan;
  std::vector<Instance> instances;
  std::map<std::string, std::size_t> by_name;
  std::set<std::string> taken;
  for (const auto& use : scenario.block) {
    const std::string& name = use.instance_name();
    // The name is taken before the block is looked up, so a second use is reported even when the
    // first one's block isn't installed.
    if (!taken.insert(name).second) {
      plan.problems.push_back({PlanProblem::UsedTwice{name}});
      continue;
    }
    auto found = registry.blocks.find(use.use);
    if (found == registry.blocks.end()) {
      plan.problems.push_back({PlanProblem::BlockNotInstalled{use.use}});
      continue;
    }
    // An index is stored because growing the vector can move its elements; find_instance hands out
    // pointers only once the vector is complete.
    by_name.emplace(name, instances.size());
    instances.push_back({name, &found->second});
  }
  auto find_instance = [&](const std::string& name) -> const Instance* {
    auto found = by_name.find(name);
    return found == by_name.end() ? nullptr : &instances[found->second];
  };

  // The recorded choices, by the needing instance and the port's text.
  std::map<std::pair<std::string, std::string>, std::optional<Giver>> choices;
  for (const auto& wire : scenario.wire) {
    auto port = manifest::parse_port(wire.port);
    if (!port) {
      plan.problems.push_back({PlanProblem::Wire{format(WIRE_BAD_PORT, wire.to, port.error())}});
      continue;
    }
    const Instance* to = find_instance(wire.to);
    if (!to) {
      plan.problems.push_back({PlanProblem::Wire{format(WIRE_NO_TARGET, wire.to)}});
      continue;
    }
    bool needed = false;
    // Uses equality, not matches(), so the wire must name the need exactly, detail included.
    for (const auto& need : manifest::parse_ports(to->block->needs)) needed = needed || need == *port;
    if (!needed) {
      plan.problems.push_back({PlanProblem::Wire{format(WIRE_NOT_NEEDED, wire.to, manifest::format_port(*port))}});
      continue;
    }
    // Left empty, this records the host as the chosen source; the branch for a block goes on only
    // once it is filled.
    std::optional<Giver> source;
    if (wire.from == HOST_WORD) {
      if (!host_provides(port->kind)) {
        plan.problems.push_back({PlanProblem::Wire{format(WIRE_HOST_CANT, manifest::format_port(*port))}});
        continue;
      }
    } else {
      const Instance* from = find_instance(wire.from);
      if (from) source = giver_port_of(*port, from->name, *from->block);
      if (!source) {
        plan.problems.push_back({PlanProblem::Wire{format(WIRE_NOT_GIVEN, wire.from, manifest::format_port(*port))}});
        continue;
      }
    }
    // The key uses format_port's text, the same form the needs are looked up by below. A later
    // wire for the same instance and port replaces an earlier one.
    choices[std::make_pair(wire.to, manifest::format_port(*port))] = std::move(source);
  }

  for (const auto& instance : instances) {
    for (const auto& need : manifest::parse_ports(instance.block->needs)) {
      auto chosen = choices.find(std::make_pair(instance.name, manifest::format_port(need)));
      if (chosen != choices.end()) {
        plan.lines.push_back({instance.name, need, chosen->second, true});
        // Each choice serves one need; an equal need listed again in the same block goes through
        // the rules below.
        choices.erase(chosen);
        continue;
      }
      // Goes to the host without looking for givers, so only a wire can connect a collision need
      // to another block.
      if (need.kind == PortKind::collision) {
        plan.lines.push_back({instance.name, need, std::nullopt, false});
        continue;
      }
      // Every other instance is asked, because the count decides: one giver is wired, two or more
      // are a problem naming them all, and none leaves the host or a missing need.
      std::vector<Giver> givers;
      for (const auto& other : instances) {
        if (other.name == instance.name) continue;
        if (auto giver = giver_port_of(need, other.name, *other.block)) givers.push_back(std::move(*giver));
      }
      if (givers.size() == 1) {
        plan.lines.push_back({instance.name, need, std::move(givers[0]), false});
      } else if (givers.size() > 1) {
        std::vector<std::string> names;
        for (const auto& giver : givers) names.push_back(giver.instance);
        plan.problems.push_back({PlanProblem::Ambiguous{instance.name, std::move(names), need}});
      } else if (need.kind == PortKind::input || need.kind == PortKind::steering) {
        plan.lines.push_back({instance.name, need, std::nullopt, false});
      } else {
        plan.problems.push_back({PlanProblem::Missing{instance.name, need}});
      }
    }
  }
  return plan;
}

std::string describe_plan_problem(const PlanProblem& problem) {
  // Has one overload per kind of problem, so std::visit won't compile if a new kind is added that
  // none of them accepts.
  struct Describe {
    std::string operator()(const PlanProblem::BlockNotInstalled& p) const {
      return format(BLOCK_NOT_INSTALLED, p.block);
    }
    std::string operator()(const PlanProblem::UsedTwice& p) const { return format(USED_TWICE, p.instance); }
    std::string operator()(const PlanProblem::Missing& p) const {
      return format(MISSING, p.instance, manifest::format_port(p.need));
    }
    std::string operator()(const PlanProblem::Ambiguous& p) const {
      return format(AMBIGUOUS, p.instance, manifest::format_port(p.need), korvex_records::text::join(p.givers, ", "));
    }
    // The planner already made this text, since the reasons a wire fails differ in wording and
    // values.
    std::string operator()(const PlanProblem::Wire& p) const { return p.text; }
  };
  return std::visit(Describe{}, problem.value);
}

std::vector<std::string> problem_texts(const std::vector<PlanProblem>& problems) {
  std::vector<std::string> texts;
  for (const auto& problem : problems) texts.push_back(describe_plan_problem(problem));
  return texts;
}

std::string format_wiring_line(const WiringLine& line) {
  std::string need = manifest::format_port(line.port);
  std::string text;
  // An empty `from` means the host, worded as the collision hub for that kind. The chosen mark is
  // added separately, so a collision need wired to the host ends in `Korvex (collision hub)
  // [chosen]`.
  if (line.from) {
    text = format(LINE_FROM_GIVER, line.instance, need, line.from->instance, manifest::format_port(line.from->port));
  } else if (line.port.kind == PortKind::collision) {
    text = format(LINE_FROM_HUB, line.instance, need);
  } else {
    text = format(LINE_FROM_HOST, line.instance, need);
  }
  if (line.chosen) text += LINE_CHOSEN;
  return text;
}

}  // namespace korvex_core::scenario
