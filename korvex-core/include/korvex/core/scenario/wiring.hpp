// The wiring plan of a scenario: for every need of every block used, where it
// comes from (another block, the host's own services, or a `[[wire]]` choice),
// and everything that cannot be settled.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvex/core/manifest/port.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario.hpp"

namespace korvex_core::scenario {

struct Giver {
  std::string instance;
  manifest::Port port;  // the giver's own `gives` entry that matched
  bool operator==(const Giver&) const = default;
};

struct WiringLine {
  std::string instance;
  manifest::Port port;
  std::optional<Giver> from;  // none: the host's own services
  bool chosen = false;
  bool operator==(const WiringLine&) const = default;
};

struct PlanProblem {
  struct BlockNotInstalled {
    std::string block;
    bool operator==(const BlockNotInstalled&) const = default;
  };
  struct UsedTwice {
    std::string instance;
    bool operator==(const UsedTwice&) const = default;
  };
  struct Missing {
    std::string instance;
    manifest::Port need;
    bool operator==(const Missing&) const = default;
  };
  struct Ambiguous {
    std::string instance;
    std::vector<std::string> givers;
    manifest::Port need;
    bool operator==(const Ambiguous&) const = default;
  };
  struct Wire {
    std::string text;
    bool operator==(const Wire&) const = default;
  };
  std::variant<BlockNotInstalled, UsedTwice, Missing, Ambiguous, Wire> value;
  bool operator==(const PlanProblem&) const = default;
};

struct WiringPlan {
  std::vector<WiringLine> lines;
  std::vector<PlanProblem> problems;
  bool operator==(const WiringPlan&) const = default;
};

WiringPlan plan_scenario_wiring(const Scenario& scenario, const registry::RouterRegistry& registry);
std::string describe_plan_problem(const PlanProblem& problem);
std::vector<std::string> problem_texts(const std::vector<PlanProblem>& problems);
std::string format_wiring_line(const WiringLine& line);

// The first port of `ports` that matches `wanted`, or none.
std::optional<manifest::Port> next_port_of_kind(const std::vector<manifest::Port>& ports, const manifest::Port& wanted);
// The instance with the first port of its block's `gives` that matches `wanted`, or none.
std::optional<Giver> giver_port_of(const manifest::Port& wanted, const std::string& instance,
                                   const manifest::BlockManifest& block);

}  // namespace korvex_core::scenario
