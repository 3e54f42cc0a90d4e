// Stacking a pile into one scenario. Names taken in the result are kept in
// hash tables of views, sized for the whole pile up front, so choosing a free "{}_{}" name for a clashing block
// costs a lookup per try, and each base name resumes its count where the
// last search stopped (names are only ever added, so every earlier try stays
// taken).
#include "korvex/core/session/stacking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_core::session {
namespace {

namespace text = korvex_records::text;
using korvex_records::format;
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

std::uint64_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t hash_pair(std::string_view a, std::string_view b) {
  const std::uint64_t h = hash_text(a);
  return h ^ (hash_text(b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// A hash table of views (a text, or a pair of texts) to small values, with
// open addressing over slots of 8 bytes (a tag of the hash and the place of
// the entry), so that a miss seldom leaves the slots. Sized for `most` keys
// when it is made. Callers give each key's hash, so that one text hashed
// once serves several tables.
template <class Key, class V>
class ViewTable {
 public:
  explicit ViewTable(std::size_t most) : slots_(std::bit_ceil(std::max<std::size_t>(16, most * 2))) {
    entries_.reserve(most);
  }

  V* find(const Key& key, std::uint64_t hash) {
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot slot = slots_[i];
      if (slot.tag == 0) return nullptr;
      if (slot.tag == tag && entries_[slot.entry].key == key) return &entries_[slot.entry].value;
    }
  }
  bool contains(const Key& key, std::uint64_t hash) { return find(key, hash) != nullptr; }

  // The value of `key`, made from `value` when the key is new; and whether it was.
  std::pair<V*, bool> try_emplace(const Key& key, std::uint64_t hash, V value) {
    if (V* found = find(key, hash)) return {found, false};
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    entries_.push_back(Entry{key, std::move(value), hash});
    place(entries_.size() - 1);
    return {&entries_.back().value, true};
  }

  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    entries_.clear();
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;  // 0: free
    std::uint32_t entry = 0;
  };
  struct Entry {
    Key key;
    V value;
    std::uint64_t hash;
  };
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32) | 1U; }
  std::size_t mask() const { return slots_.size() - 1; }

  void place(std::size_t entry) {
    const std::uint64_t hash = entries_[entry].hash;
    std::size_t i = hash & mask();
    while (slots_[i].tag != 0) i = (i + 1) & mask();
    slots_[i] = Slot{tag_of(hash), static_cast<std::uint32_t>(entry)};
  }
  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    for (std::size_t e = 0; e < entries_.size(); ++e) place(e);
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

using TextPair = std::pair<std::string_view, std::string_view>;

// The stack's one World or Character: its block id and instance name.
struct Chosen {
  std::string use;
  std::string instance;
};

Chosen chosen_of(const BlockUse& b) { return Chosen{b.use, b.instance_name()}; }

// The stacker keeps its tables as views of the texts they name: the result's
// blocks and wires (whose vectors are reserved for the whole pile up front,
// so they never move), the pile's own records, and its own members.
class Stacker {
 public:
  Stacker(const registry::RouterRegistry& registry, const std::vector<std::string>& installed, StackResult& out,
          std::size_t top_blocks, std::size_t all_blocks, std::size_t most_blocks, std::size_t all_wires)
      : registry_(registry),
        installed_(installed.begin(), installed.end()),
        out_(out),
        all_blocks_(all_blocks),
        all_wires_(all_wires),
        names_(all_blocks),
        more_blocks_(top_blocks),
        next_counter_(all_blocks),
        instances_(most_blocks),
        wired_(all_wires) {}

  void start(const Scenario& top, std::size_t pile_size) {
    top_name_ = display_name(top);
    if (pile_size > 1 && locks_stacking(top)) out_.problems.push_back(format(LOCKED, top_name_));
    out_.scenario = top;
    Scenario& result = *out_.scenario;
    result.block.reserve(all_blocks_);
    result.wire.reserve(all_wires_);
    for (const auto& b : result.block) take(b, hash_text(b.instance_name()));
    for (const auto& w : result.wire) wired_.try_emplace({w.port, w.to}, hash_pair(w.port, w.to), true);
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
      out_.problems.push_back(format(ADDON_MISSING, name));
      return;
    }
    if (addons_.insert(name).second) out_.scenario->scenario.addons.push_back(name);
  }

  void add_scenario(const Scenario& s) {
    Scenario& result = *out_.scenario;
    const std::string name = display_name(s);
    titles_.push_back(name);
    if (locks_stacking(s)) out_.problems.push_back(format(LOCKED, name));

    // Each instance name of `s` to its name in the stack; null when left out.
    // A later block of the same name replaces an earlier one.
    instances_.clear();
    for (const auto& b : s.block) {
      const std::string& own = b.instance_name();
      const std::uint64_t hash = hash_text(own);
      auto map_to = [&](const std::string* to) { *instances_.try_emplace(own, hash, nullptr).first = to; };
      const std::string* kind = kind_of(registry_, b);
      if (kind && *kind == KIND_CHARACTER && character_) {
        if (b.use == character_->use) {
          map_to(&character_->instance);
        } else {
          out_.notes.push_back(format(CHARACTER_LEFT_OUT, label_of(registry_, character_->use), top_name_,
                                      label_of(registry_, b.use), name));
          map_to(nullptr);
        }
        continue;
      }
      if (kind && *kind == KIND_WORLD && world_) {
        if (b.use == world_->use) {
          map_to(&world_->instance);
        } else {
          out_.problems.push_back(
              format(TWO_WORLDS, top_name_, name, label_of(registry_, world_->use), label_of(registry_, b.use)));
          map_to(nullptr);
        }
        continue;
      }
      const std::string_view* first_use = names_.find(own, hash);
      if (first_use && (*first_use == b.use || more_blocks_.contains({b.use, own}, hash_pair(b.use, own)))) {
        map_to(&own);  // the result holds this very block
        continue;
      }
      std::string chosen = first_use ? free_name(own, hash) : own;
      const bool renamed = first_use != nullptr;
      BlockUse copy = b;
      if (chosen == b.use)
        copy.instance.reset();
      else
        copy.instance = std::move(chosen);
      result.block.push_back(std::move(copy));
      const BlockUse& added = result.block.back();
      take(added, renamed ? hash_text(added.instance_name()) : hash);
      map_to(&added.instance_name());
    }

    for (const auto& w : s.wire) {
      const std::string* from = wire_end(w.from);
      const std::string* to = wire_end(w.to);
      if (!from || !to) continue;
      const std::uint64_t hash = hash_pair(w.port, *to);
      if (wired_.contains({w.port, *to}, hash)) continue;
      result.wire.push_back({.port = w.port, .from = *from, .to = *to});
      wired_.try_emplace({result.wire.back().port, result.wire.back().to}, hash, true);
    }

    result.device.insert(result.device.end(), s.device.begin(), s.device.end());

    for (const auto& addon : s.scenario.addons)
      if (addons_.insert(addon).second) result.scenario.addons.push_back(addon);

    if (s.experience) out_.notes.push_back(format(GOALS_OFF, name, top_name_));
  }

  void finish() { out_.scenario->scenario.name = text::join(titles_, TITLE_JOIN); }

 private:
  // A block of the result, its instance name hashed: the name is taken, and
  // its block id and name make one block.
  void take(const BlockUse& b, std::uint64_t hash) {
    const std::string& instance = b.instance_name();
    auto [first_use, added] = names_.try_emplace(instance, hash, b.use);
    if (!added && *first_use != b.use) more_blocks_.try_emplace({b.use, instance}, hash_pair(b.use, instance), true);
  }

  // The stack's name for a wire end of the item being added, as map_wire_end
  // gives it.
  const std::string* wire_end(const std::string& end) {
    if (end == KORVEX_END) return &end;
    const std::string* const* to = instances_.find(end, hash_text(end));
    return to ? *to : nullptr;
  }

  // For a `base` that a block of the result has as its instance name, the
  // first of "{base}_2", "{base}_3", ... that none has. Each base resumes its
  // count where the last search stopped (names are only ever added, so every
  // earlier try stays taken).
  std::string free_name(const std::string& base, std::uint64_t hash) {
    std::size_t& counter = *next_counter_.try_emplace(base, hash, 1).first;
    std::string name;
    do {
      ++counter;
      name.assign(base).append("_").append(std::to_string(counter));
    } while (names_.contains(name, hash_text(name)));
    return name;
  }

  const registry::RouterRegistry& registry_;
  std::unordered_set<std::string> installed_;
  StackResult& out_;
  const std::size_t all_blocks_;
  const std::size_t all_wires_;
  std::string top_name_;
  std::vector<std::string> titles_;
  std::optional<Chosen> world_;
  std::optional<Chosen> character_;
  // Instance name of each block of the result to the block id of the first
  // block with that name; further blocks of the same name but another block
  // id (only the top's blocks can have them) are in more_blocks_.
  ViewTable<std::string_view, std::string_view> names_;
  ViewTable<TextPair, bool> more_blocks_;  // block id and instance name
  ViewTable<std::string_view, std::size_t> next_counter_;
  ViewTable<std::string_view, const std::string*> instances_;
  ViewTable<TextPair, bool> wired_;  // port and `to` of the result's wires
  std::unordered_set<std::string> addons_;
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
    out.problems.push_back(format(ADDON_ON_TOP, *pile.front().addon()));
    return out;
  }
  std::size_t all_blocks = 0;
  std::size_t most_blocks = 0;
  std::size_t all_wires = 0;
  for (const auto& entry : pile) {
    if (const auto* s = entry.scenario()) {
      all_blocks += s->block.size();
      most_blocks = std::max(most_blocks, s->block.size());
      all_wires += s->wire.size();
    }
  }
  Stacker stacker(registry, installed_addons, out, top->block.size(), all_blocks, most_blocks, all_wires);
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
