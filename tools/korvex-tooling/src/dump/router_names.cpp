// The router check against a newer dump: bind tables first, block by block,
// then router.lua line by line.
#include "korvex/tooling/dump/router_names.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "lines.hpp"

namespace korvex_tooling::dump {
namespace {

// Also bounds the walk when super class tags lead back to a class already visited, which would
// otherwise never end.
constexpr std::size_t CHAIN_LIMIT = 33;  // the class and 32 ancestors
// Shorter words, such as end or nil, are skipped before any lookup, so a renamed function with a
// three-letter name is not reported.
constexpr std::size_t SHORTEST_SCRIPT_WORD = 4;

// Answers whether a name still exists from the new dump, and what it became from the diff. It
// keeps references to both, so they must outlive it.
class Check {
 public:
  Check(const ObjectDump& dump, const DumpDiff& diff) : dump_(dump), diff_(diff) {
    for (const auto& [key, cls] : dump.classes) {
      if (!cls.path.empty()) class_paths_.insert(cls.path);
      // Pools the field names of all classes, for path segments whose owning class is unknown.
      for (const auto& field : cls.fields) all_fields_.insert(field.first);
    }
  }

  // Classes are keyed by short name, so /Script/Game.Pawn is looked up as Pawn.
  bool known_class(std::string_view text) const { return dump_.classes.contains(std::string(short_name(text))); }
  // The part before the first dot is tried as a package, then the whole text as the exact path of
  // a class.
  bool known_asset(std::string_view text) const {
    return dump_.assets.contains(std::string(package_path(text))) || class_paths_.contains(std::string(text));
  }
  // Matches the short name exactly; an empty result means there is no new name to suggest.
  std::string class_rename(std::string_view name) const {
    for (const ClassRenamed& r : diff_.classes_renamed) {
      if (r.old_name == name) return r.new_name;
    }
    return {};
  }
  bool renamed_class(std::string_view name) const {
    return std::any_of(diff_.classes_renamed.begin(), diff_.classes_renamed.end(),
                       [name](const ClassRenamed& r) { return r.old_name == name; });
  }
  // Compares packages only, so the object name after the dot plays no part in the match and is not
  // added to the result.
  std::string asset_move(std::string_view text) const {
    const std::string_view package = package_path(text);
    for (const AssetMoved& m : diff_.assets_moved) {
      if (m.old_path == package) return m.new_path;
    }
    return {};
  }

  // A field path such as Health.Health: a finding, or none when it holds.
  std::optional<std::string> field_path_fault(const korvex_core::manifest::EntityRule& rule, std::string_view path,
                                              bool& missing) const {
    // class_name wins over is_a. With neither, the chain stays empty and the first segment cannot
    // be found.
    std::optional<std::string> key;
    if (rule.class_name) {
      key = *rule.class_name;
    } else if (rule.is_a) {
      key = std::string(short_name(*rule.is_a));
    }
    std::vector<const DumpClass*> chain;
    std::vector<std::string> chain_names;
    if (key) {
      // The rule may still carry the old class name while the new dump is keyed by the new one, so
      // the rename is applied before the lookup.
      std::string start = class_rename(*key);
      if (start.empty()) start = *key;
      auto found = dump_.classes.find(start);
      while (found != dump_.classes.end() && chain.size() < CHAIN_LIMIT) {
        chain.push_back(&found->second);
        chain_names.emplace_back(short_name(found->second.path));
        if (!found->second.super_class) break;
        found = dump_.classes.find(std::string(short_name(*found->second.super_class)));
      }
    }
    auto in_chain = [&chain_names](std::string_view name) {
      return std::find(chain_names.begin(), chain_names.end(), name) != chain_names.end();
    };
    missing = false;
    bool renamed = false;
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (std::size_t j = 0;; ++j) {
      const std::size_t dot = path.find('.', start);
      std::string segment(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      bool exists = false;
      // The first segment must be a field of the class or an ancestor. Later ones belong to
      // whatever object the previous field refers to, and the dump keeps only a field's kind, so a
      // match in any class will do.
      if (j == 0) {
        exists =
            std::any_of(chain.begin(), chain.end(), [&](const DumpClass* c) { return c->fields.contains(segment); });
      } else {
        exists = all_fields_.contains(segment);
      }
      const FieldRenamed* rename = nullptr;
      for (const FieldRenamed& r : diff_.fields_renamed) {
        if (r.old_name != segment) continue;
        // The first segment takes renames from the chain, later ones only from outside it. If
        // Health became Vitality on a chain class, Health.Health gives Vitality.Health, provided
        // some class still has a Health field.
        if (j == 0 ? in_chain(r.label) : !in_chain(r.label)) {
          rename = &r;
          break;
        }
      }
      // A rename counts even when the old name still exists somewhere, so it is tested before
      // existence.
      if (rename) {
        segment = rename->new_name;
        renamed = true;
      } else if (!exists) {
        missing = true;
      }
      segments.push_back(std::move(segment));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // One missing segment outweighs any renames: the empty string tells the caller there is no
    // path to suggest, while nullopt means the path holds.
    if (missing) return std::string();
    if (!renamed) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) joined += (i ? "." : "") + segments[i];
    return joined;
  }

  const ObjectDump& dump_;
  const DumpDiff& diff_;

 private:
  std::unordered_set<std::string> class_paths_;
  std::unordered_set<std::string> all_fields_;
};

// ASCII only and independent of locale; bytes of other characters end a word.
bool word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void check_script(const Check& check, std::string_view script, std::vector<MissingName>& findings) {
  // Earlier findings come from bind tables, so the duplicate test starts here.
  const std::size_t first_script_finding = findings.size();
  std::size_t number = 0;
  for_each_line(script, [&](std::string_view line) {
    ++number;
    line = line.substr(0, line.find("--"));
    const std::string where = fmt::format("router.lua:{}", number);
    for (std::size_t i = 0; i < line.size();) {
      if (!word_character(line[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && word_character(line[j])) ++j;
      const std::string_view word = line.substr(i, j - i);
      // Advances before the checks below, so each continue moves on to the next word.
      i = j;
      if (word.size() < SHORTEST_SCRIPT_WORD) continue;
      // Functions are matched by name alone, whichever class owns them, because a bare word in the
      // script does not show its class.
      const FunctionRenamed* f = nullptr;
      for (const FunctionRenamed& r : check.diff_.functions_renamed) {
        if (r.old_name == word) {
          f = &r;
          break;
        }
      }
      const bool removed = std::any_of(check.diff_.functions_removed.begin(), check.diff_.functions_removed.end(),
                                       [word](const Member& m) { return m.name == word; });
      bool reported = f != nullptr || removed;
      // A _C word that is merely absent from the dump could be any identifier, so it is reported
      // only when the diff lists it as a renamed class.
      if (!reported && word.ends_with("_C") && !check.known_class(word)) reported = check.renamed_class(word);
      if (!reported) continue;
      // A word used twice on one line gives one finding; on another line it is reported again,
      // since where differs.
      const bool seen =
          std::any_of(findings.begin() + static_cast<std::ptrdiff_t>(first_script_finding), findings.end(),
                      [&](const MissingName& m) { return m.where == where && m.name == word; });
      if (seen) continue;
      findings.push_back({where, std::string(word), f ? f->new_name : check.class_rename(word)});
    }
  });
}

}  // namespace

// The diff must lead to new_dump, because existence is read from one and replacements from the
// other. Findings follow block order, then script order.
std::vector<MissingName> check_router_against_dump(const korvex_core::manifest::RouterManifest& router,
                                                   std::string_view script, const ObjectDump& new_dump,
                                                   const DumpDiff& diff) {
  const Check check(new_dump, diff);
  std::vector<MissingName> findings;
  for (const korvex_core::manifest::BlockManifest& block : router.block) {
    if (!block.bind) continue;
    const korvex_core::manifest::Bind& bind = *block.bind;
    auto where = [&block](std::string_view part) { return fmt::format("{} bind.{}", block.id, part); };
    if (bind.map && !check.known_asset(*bind.map))
      findings.push_back({where("map"), *bind.map, check.asset_move(*bind.map)});
    if (bind.player && !check.known_class(*bind.player)) {
      findings.push_back({where("player"), *bind.player, check.class_rename(short_name(*bind.player))});
    }
    for (std::size_t i = 0; i < bind.entity.size(); ++i) {
      const korvex_core::manifest::EntityRule& rule = bind.entity[i];
      // For entity 0 of a block with id arena, the health key reads "arena bind.entity[0].health".
      auto rule_where = [&](std::string_view key) { return where(fmt::format("entity[{}].{}", i, key)); };
      if (rule.class_name && !check.known_class(*rule.class_name)) {
        findings.push_back({rule_where("class"), *rule.class_name, check.class_rename(short_name(*rule.class_name))});
      }
      if (rule.is_a && !check.known_class(*rule.is_a)) {
        findings.push_back({rule_where("is_a"), *rule.is_a, check.class_rename(short_name(*rule.is_a))});
      }
      for (auto [key, value] : {std::pair{"health", &rule.health}, std::pair{"max_health", &rule.max_health}}) {
        if (!*value) continue;
        bool missing = false;
        auto fault = check.field_path_fault(rule, **value, missing);
        if (fault) findings.push_back({rule_where(key), **value, missing ? std::string() : *fault});
      }
      if (rule.spawn && !check.known_asset(*rule.spawn)) {
        findings.push_back({rule_where("spawn"), *rule.spawn, check.asset_move(*rule.spawn)});
      }
    }
  }
  check_script(check, script, findings);
  return findings;
}

}  // namespace korvex_tooling::dump
