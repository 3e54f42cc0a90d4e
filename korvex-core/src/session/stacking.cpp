// Stacking a pile into one scenario. Names taken in the result are kept in
// sets, so choosing a free "{}_{}" name for a clashing block costs a lookup
// per try, and each base name resumes its count where the last search
// stopped (names are only ever added, so every earlier try stays taken).
#include "korvex/core/session/stacking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include "korvex/records/text_rules.hpp"

namespace korvex_core::session {
namespace {

namespace text = korvex_records::text;
using scenario::BlockUse;
using scenario::Scenario;

constexpr std::string_view EMPTY_STACK = "the stack is empty: add an Experience first";
constexpr std::string_view ADDON_ON_TOP =
    "`{}` is an addon, so it can't be first: the first item brings the World. Put an Experience or a scenario on top";
constexpr std::string_view LOCKED =
    "{} can't be stacked with anything: its maker locked it (it's meant to be played alone)";
constexpr std::string_view ADDON_MISSING = "the addon `{}` isn't installed";
constexpr std::string_view CHARACTER_LEFT_OUT = "You play as {}, from {}; {}, from {}, stays out of the stack";
constexpr std::string_view TWO_WORLDS =
    "{} and {} each bring their own World: {} and {}. A stack plays one World: remove one of them, or play them "
    "separately";
constexpr std::string_view GOALS_OFF = "{}'s goals and ending are off: {}, at the top, decides how the game ends";
constexpr std::string_view TITLE_JOIN = " + ";
constexpr std::string_view KORVEX_END = "korvex";
constexpr std::string_view KIND_WORLD = "world";
constexpr std::string_view KIND_CHARACTER = "character";
constexpr std::string_view LOCK_STACKING = "stacking";

std::string display_name(const Scenario& s) {
  return s.experience ? text_or(s.experience->title, s.scenario.name) : s.scenario.name;
}

bool locks_stacking(const Scenario& s) {
  return s.experience && std::ranges::find(s.experience->locks, LOCK_STACKING) != s.experience->locks.end();
}

const std::string* kind_of(const registry::RouterRegistry& registry, const BlockUse& b) {
  auto found = registry.blocks.find(b.use);
  return found == registry.blocks.end() ? nullptr : &found->second.kind;
}

std::string label_of(const registry::RouterRegistry& registry, const std::string& block_id) {
  auto found = registry.blocks.find(block_id);
  const auto* router = registry::find_router_of_block(registry, block_id);
  if (found != registry.blocks.end() && router) return fmt::format("{} ({})", found->second.name, router->name);
  return fmt::format("`{}`", block_id);
}

// A pair of texts as one hash key.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    const std::size_t a = std::hash<std::string>{}(p.first);
    return a ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
using PairSet = std::unordered_set<std::pair<std::string, std::string>, PairHash>;

// The stack's one World or Character: its block id and instance name.
struct Chosen {
  std::string use;
  std::string instance;
};

Chosen chosen_of(const BlockUse& b) { return Chosen{b.use, b.instance_name()}; }

class Stacker {
 public:
  Stacker(const registry::RouterRegistry& registry, const std::vector<std::string>& installed, StackResult& out)
      : registry_(registry), installed_(installed.begin(), installed.end()), out_(out) {}

  void start(const Scenario& top, std::size_t pile_size) {
    top_name_ = display_name(top);
    if (pile_size > 1 && locks_stacking(top)) out_.problems.push_back(fmt::format(fmt::runtime(LOCKED), top_name_));
    out_.scenario = top;
    Scenario& result = *out_.scenario;
    for (const auto& b : result.block) {
      taken_.insert(b.instance_name());
      blocks_.emplace(b.use, b.instance_name());
    }
    for (const auto& w : result.wire) wired_.emplace(w.port, w.to);
    addons_.insert(result.scenario.addons.begin(), result.scenario.addons.end());

    const std::string* play_as = top.experience ? &top.experience->play_as : nullptr;
    for (const auto& b : result.block) {
      const std::string* kind = kind_of(registry_, b);
      if (!kind) continue;
      if (!world_ && *kind == KIND_WORLD) world_ = chosen_of(b);
      if (!character_ && *kind == KIND_CHARACTER && (!play_as || play_as->empty() || b.instance_name() == *play_as))
        character_ = chosen_of(b);
    }
    titles_.push_back(top_name_);
  }

  void add_addon(const std::string& name) {
    titles_.push_back(name);
    if (!installed_.contains(name)) {
      out_.problems.push_back(fmt::format(fmt::runtime(ADDON_MISSING), name));
      return;
    }
    if (addons_.insert(name).second) out_.scenario->scenario.addons.push_back(name);
  }

  void add_scenario(const Scenario& s) {
    Scenario& result = *out_.scenario;
    const std::string name = display_name(s);
    titles_.push_back(name);
    if (locks_stacking(s)) out_.problems.push_back(fmt::format(fmt::runtime(LOCKED), name));

    InstanceMap instances;
    for (const auto& b : s.block) {
      const std::string* kind = kind_of(registry_, b);
      if (kind && *kind == KIND_CHARACTER && character_) {
        if (b.use == character_->use) {
          instances[b.instance_name()] = character_->instance;
        } else {
          out_.notes.push_back(fmt::format(fmt::runtime(CHARACTER_LEFT_OUT), label_of(registry_, character_->use),
                                           top_name_, label_of(registry_, b.use), name));
          instances[b.instance_name()] = std::nullopt;
        }
        continue;
      }
      if (kind && *kind == KIND_WORLD && world_) {
        if (b.use == world_->use) {
          instances[b.instance_name()] = world_->instance;
        } else {
          out_.problems.push_back(fmt::format(fmt::runtime(TWO_WORLDS), top_name_, name,
                                              label_of(registry_, world_->use), label_of(registry_, b.use)));
          instances[b.instance_name()] = std::nullopt;
        }
        continue;
      }
      if (blocks_.contains({b.use, b.instance_name()})) {
        instances[b.instance_name()] = b.instance_name();
        continue;
      }
      std::string chosen = free_name(b.instance_name());
      instances[b.instance_name()] = chosen;
      taken_.insert(chosen);
      blocks_.emplace(b.use, chosen);
      BlockUse copy = b;
      if (chosen == b.use)
        copy.instance.reset();
      else
        copy.instance = std::move(chosen);
      result.block.push_back(std::move(copy));
    }

    for (const auto& w : s.wire) {
      auto from = map_wire_end(w.from, instances);
      auto to = map_wire_end(w.to, instances);
      if (!from || !to) continue;
      if (!wired_.emplace(w.port, *to).second) continue;
      result.wire.push_back({.port = w.port, .from = std::move(*from), .to = std::move(*to)});
    }

    result.device.insert(result.device.end(), s.device.begin(), s.device.end());

    for (const auto& addon : s.scenario.addons)
      if (addons_.insert(addon).second) result.scenario.addons.push_back(addon);

    if (s.experience) out_.notes.push_back(fmt::format(fmt::runtime(GOALS_OFF), name, top_name_));
  }

  void finish() { out_.scenario->scenario.name = text::join(titles_, TITLE_JOIN); }

 private:
  // The first of `base`, "{base}_2", "{base}_3", ... that no block of the
  // result has as its instance name.
  std::string free_name(const std::string& base) {
    std::size_t& counter = next_counter_.try_emplace(base, 1).first->second;
    auto candidate = [&] { return counter == 1 ? base : fmt::format("{}_{}", base, counter); };
    std::string name = candidate();
    while (taken_.contains(name)) {
      ++counter;
      name = candidate();
    }
    return name;
  }

  const registry::RouterRegistry& registry_;
  std::unordered_set<std::string> installed_;
  StackResult& out_;
  std::string top_name_;
  std::vector<std::string> titles_;
  std::optional<Chosen> world_;
  std::optional<Chosen> character_;
  std::unordered_set<std::string> taken_;  // instance names of the result's blocks
  PairSet blocks_;                         // block id and instance name of the result's blocks
  PairSet wired_;                          // port and `to` of the result's wires
  std::unordered_set<std::string> addons_;
  std::unordered_map<std::string, std::size_t> next_counter_;
};

}  // namespace

std::string text_or(std::string_view text, std::string_view fallback) {
  return std::string(text::is_blank(text) ? fallback : text);
}

std::optional<std::string> map_wire_end(std::string_view end, const InstanceMap& instances) {
  if (end == KORVEX_END) return std::string(end);
  auto found = instances.find(std::string(end));
  if (found == instances.end()) return std::nullopt;
  return found->second;
}

StackResult stack_items(const std::vector<StackItem>& pile, const registry::RouterRegistry& registry,
                        const std::vector<std::string>& installed_addons) {
  StackResult out;
  if (pile.empty()) {
    out.problems.emplace_back(EMPTY_STACK);
    return out;
  }
  const Scenario* top = pile.front().scenario();
  if (!top) {
    out.problems.push_back(fmt::format(fmt::runtime(ADDON_ON_TOP), *pile.front().addon()));
    return out;
  }
  Stacker stacker(registry, installed_addons, out);
  stacker.start(*top, pile.size());
  for (std::size_t i = 1; i < pile.size(); ++i) {
    if (const auto* addon = pile[i].addon())
      stacker.add_addon(*addon);
    else
      stacker.add_scenario(*pile[i].scenario());
  }
  stacker.finish();
  return out;
}

}  // namespace korvex_core::session
