// The dump comparison, step by step: classes renamed (by shared members and
// name words), then per matched class its move, fields and functions, then
// the assets moved (implied by class moves, then by short names), and last
// the classes renamed because their asset moved.
#include "korvex/tooling/dump/dump_diff.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "korvex/base/utf8.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/base/text.hpp"
#include "matching.hpp"

namespace korvex_tooling::dump {
namespace {

using matching::Candidate;
using matching::Dictionary;
using matching::TokenSet;

// Compares two object dumps by taking the names found on one side only and pairing them up again.
// Each pairing step collects scored candidates, from shared members, equal kinds or shared name
// words, and lets matching::accept choose among them; the names left over become removals or
// additions where the step reports those. The steps write into one shared diff and later steps
// read what earlier ones put there, so their order matters. Names are compared as sets of
// lower-case words, which are cached for the length of one comparison.
constexpr float CLASS_THRESHOLD = 0.6f;
// Also the cut-off given to similar_pairs for classes, so it has to stay at or below
// CLASS_THRESHOLD: otherwise pairs that qualify by their members alone would not be looked at.
constexpr float CLASS_MEMBERS_WITH_NAME = 0.25f;
constexpr float CLASS_NAME_AGREES = 0.5f;
constexpr float MEMBER_THRESHOLD = 0.5f;
constexpr float ASSET_THRESHOLD = 0.4f;

// ASCII capitals are tested directly, and the Unicode tables are asked only from U+00C0 on;
// anything else below that counts as no capital.
bool is_capital(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && korvex_records::text::is_upper_case(c)); }

// Splits a name at digits and underscores, which are dropped, and before a capital that follows a
// character that is no capital. A run of capitals stays together with the letters after it:
// "MaxHealth_01" gives "max" and "health", but "HTTPServer" gives the single word "httpserver". A
// name of digits and underscores alone gives no word.
template <class Add>
void for_each_word(std::string_view name, Add add) {
  std::string word;
  bool last_capital = false;
  auto flush = [&] {
    if (!word.empty()) add(korvex_base::text::to_lower(word));
    word.clear();
    last_capital = false;
  };
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    const char32_t c = korvex_base::utf8::next_code_point(name, i);
    if ((c >= '0' && c <= '9') || c == '_') {
      flush();
      continue;
    }
    const bool capital = is_capital(c);
    // Without the last_capital test, each letter of an abbreviation such as "HP" would become a
    // word of its own.
    if (capital && !word.empty() && !last_capital) flush();
    // An ill-formed byte stays in the word as the replacement character.
    if (c == korvex_base::utf8::REPLACEMENT && !korvex_base::utf8::decode(name, start).valid) {
      word += korvex_base::utf8::REPLACEMENT_CHARACTER;
    } else {
      word.append(name.substr(start, i - start));
    }
    last_capital = capital;
  }
  flush();
}

// Word sets as token ids, cached per name.
class Words {
 public:
  // The returned reference stays good while more names are added, because an unordered_map doesn't
  // move its elements when it grows; rename_classes relies on this when it holds two results in
  // one expression. All sets come from one dictionary, so their ids can be compared with each
  // other.
  const TokenSet& of(std::string_view name) {
    auto found = cache_.find(std::string(name));
    if (found != cache_.end()) return found->second;
    std::vector<std::string> words;
    for_each_word(name, [&](std::string w) { words.push_back(std::move(w)); });
    return cache_.emplace(std::string(name), dictionary_.set_of(words)).first->second;
  }

 private:
  Dictionary dictionary_;
  std::unordered_map<std::string, TokenSet> cache_;
};

// The candidates among `olds` x `news` whose word similarity reaches
// `threshold`, scored by it; `pair_allowed` may refuse a pair first.
template <class Allowed>
void add_similar_names(std::vector<Candidate>& out, Words& words, const std::vector<std::string_view>& olds,
                       const std::vector<std::string_view>& news, float threshold, Allowed pair_allowed) {
  // The sets stand in the same order as the names, so the indexes in the pairs found below are
  // also indexes into `olds` and `news`, and the candidates carry them on to the caller.
  std::vector<TokenSet> old_sets, new_sets;
  for (std::string_view n : olds) old_sets.push_back(words.of(n));
  for (std::string_view n : news) new_sets.push_back(words.of(n));
  for (auto [x, y] : matching::similar_pairs(old_sets, new_sets, threshold)) {
    if (!pair_allowed(x, y)) continue;
    const float score = matching::jaccard(old_sets[x], new_sets[y]);
    if (score >= threshold) out.push_back({x, y, score});
  }
}

// One comparison of two dumps. It keeps references to both, and its steps work with views and
// pointers into their strings, so the dumps must outlive it and stay unchanged. Since run() moves
// the result out, an object serves for one run.
class Comparison {
 public:
  Comparison(const ObjectDump& old_dump, const ObjectDump& new_dump) : old_(old_dump), new_(new_dump) {}

  DumpDiff run() {
    // Comes first because the member comparison and the asset step both read classes_renamed. The
    // asset step also needs classes_moved from the second step, and the last step needs the asset
    // moves and the classes still listed as removed or added.
    rename_classes();
    compare_matched_classes();
    move_assets();
    rename_classes_by_asset();
    return std::move(diff_);
  }

 private:
  void rename_classes() {
    std::vector<const std::string*> vanished, appeared;
    for (const auto& [key, cls] : old_.classes) {
      if (!new_.classes.contains(key)) vanished.push_back(&key);
    }
    for (const auto& [key, cls] : new_.classes) {
      if (!old_.classes.contains(key)) appeared.push_back(&key);
    }
    // One dictionary serves the old and the new classes, so that an equal member name has an equal
    // id on both sides. Fields and functions go into the same set, and the kind of a field plays
    // no part.
    Dictionary members;
    auto member_set = [&members](const DumpClass& cls) {
      TokenSet set;
      for (const auto& field : cls.fields) set.push_back(members.id(field.first));
      for (const std::string& function : cls.functions) set.push_back(members.id(function));
      return Dictionary::normalized(std::move(set));
    };
    std::vector<TokenSet> old_sets, new_sets;
    for (const std::string* key : vanished) old_sets.push_back(member_set(old_.classes.at(*key)));
    for (const std::string* key : appeared) new_sets.push_back(member_set(new_.classes.at(*key)));

    // Every candidate has at least a quarter of its members in common.
    std::vector<Candidate> candidates;
    for (auto [x, y] : matching::similar_pairs(old_sets, new_sets, CLASS_MEMBERS_WITH_NAME)) {
      const float m = matching::jaccard(old_sets[x], new_sets[y]);
      float score = m;
      if (m >= CLASS_MEMBERS_WITH_NAME &&
          matching::jaccard(words_.of(*vanished[x]), words_.of(*appeared[y])) >= CLASS_NAME_AGREES) {
        // Agreeing names lift the score to at least 0.7, above the threshold, while still ranking
        // pairs by their members. With 3 of 10 distinct members shared, m is 0.3: agreeing names
        // make it 0.72 and the pair is a candidate, otherwise it stays 0.3 and is dropped. Without
        // agreeing names m itself must reach 0.6.
        score = 0.6f + 0.4f * m;
      }
      if (score >= CLASS_THRESHOLD) candidates.push_back({x, y, score});
    }
    // Marks the classes that an accepted rename uses up; those left unmarked go into the removed
    // and added lists, from which rename_classes_by_asset may still pair some.
    std::vector<bool> old_taken(vanished.size()), new_taken(appeared.size());
    for (const Candidate& c : matching::accept(std::move(candidates))) {
      old_taken[c.old_index] = new_taken[c.new_index] = true;
      const auto percent = static_cast<long long>(std::round(static_cast<double>(c.score) * 100.0));
      diff_.classes_renamed.push_back({*vanished[c.old_index], *appeared[c.new_index],
                                       fmt::format("{}% of its fields and functions are the same", percent)});
    }
    for (std::size_t i = 0; i < vanished.size(); ++i) {
      if (!old_taken[i]) diff_.classes_removed.push_back(*vanished[i]);
    }
    for (std::size_t i = 0; i < appeared.size(); ++i) {
      if (!new_taken[i]) diff_.classes_added.push_back(*appeared[i]);
    }
  }

  void compare_matched_classes() {
    for (const auto& [key, old_class] : old_.classes) {
      auto found = new_.classes.find(key);
      if (found == new_.classes.end()) continue;
      const DumpClass& new_class = found->second;
      // An empty path on either side says nothing about where the class was, so it is not taken
      // for a move.
      if (old_class.path != new_class.path && !old_class.path.empty() && !new_class.path.empty()) {
        diff_.classes_moved.push_back({key, old_class.path, new_class.path});
      }
      compare_members(key, old_class, new_class);
    }
    // At this point the list holds just the renames found by members. Their changes are labelled
    // with the new class name, and at() finds both classes because the names were taken from the
    // keys of these maps.
    for (const ClassRenamed& renamed : diff_.classes_renamed) {
      compare_members(renamed.new_name, old_.classes.at(renamed.old_name), new_.classes.at(renamed.new_name));
    }
  }

  void compare_members(const std::string& label, const DumpClass& old_class, const DumpClass& new_class) {
    compare_fields(label, old_class, new_class);
    compare_functions(label, old_class, new_class);
  }

  // Only names found on one side are looked at; a field that keeps its name is not reported here,
  // whatever its kind. Vanished fields are paired with appeared ones of the same kind only.
  void compare_fields(const std::string& label, const DumpClass& old_class, const DumpClass& new_class) {
    std::vector<std::string_view> vanished, appeared, vanished_kinds, appeared_kinds;
    for (const auto& [name, kind] : old_class.fields) {
      // Name and kind are pushed together so that one index serves both lists.
      if (!new_class.fields.contains(name)) vanished.push_back(name), vanished_kinds.push_back(kind);
    }
    for (const auto& [name, kind] : new_class.fields) {
      if (!old_class.fields.contains(name)) appeared.push_back(name), appeared_kinds.push_back(kind);
    }
    if (vanished.empty() && appeared.empty()) return;
    // For each kind, how many fields vanished (first) and how many appeared (second).
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> per_kind;
    for (std::string_view kind : vanished_kinds) ++per_kind[kind].first;
    for (std::string_view kind : appeared_kinds) ++per_kind[kind].second;
    auto only_of_kind = [&](std::string_view kind) {
      auto counts = per_kind.at(kind);
      return counts.first == 1 && counts.second == 1;
    };

    std::vector<Candidate> candidates;
    std::unordered_map<std::string_view, std::uint32_t> appeared_of_kind;
    // A kind that appeared several times keeps only its last index here, which does no harm: the
    // map is read only for kinds that appeared exactly once.
    for (std::uint32_t y = 0; y < appeared.size(); ++y) appeared_of_kind[appeared_kinds[y]] = y;
    for (std::uint32_t x = 0; x < vanished.size(); ++x) {
      // When exactly one field of a kind vanished and exactly one appeared, they are paired
      // whatever their names: if "Health" and "Vitality" are the only changed fields of their
      // kind, this gives a rename with score 1.
      if (only_of_kind(vanished_kinds[x])) candidates.push_back({x, appeared_of_kind.at(vanished_kinds[x]), 1.0f});
    }
    // The remaining fields need half of their words in common: "MaxHealth" and "MaxHealthValue"
    // share 2 of 3 and qualify, "MaxHealth" and "MaxSpeed" share 1 of 3 and don't. Pairs that are
    // the only ones of their kind are refused because they are candidates already.
    add_similar_names(candidates, words_, vanished, appeared, MEMBER_THRESHOLD, [&](std::uint32_t x, std::uint32_t y) {
      return vanished_kinds[x] == appeared_kinds[y] && !only_of_kind(vanished_kinds[x]);
    });
    std::vector<bool> old_taken(vanished.size()), new_taken(appeared.size());
    for (const Candidate& c : matching::accept(std::move(candidates))) {
      old_taken[c.old_index] = new_taken[c.new_index] = true;
      diff_.fields_renamed.push_back({label, std::string(vanished[c.old_index]), std::string(appeared[c.new_index]),
                                      std::string(vanished_kinds[c.old_index])});
    }
    for (std::size_t i = 0; i < vanished.size(); ++i) {
      if (!old_taken[i]) diff_.fields_removed.push_back({label, std::string(vanished[i])});
    }
    for (std::size_t i = 0; i < appeared.size(); ++i) {
      if (!new_taken[i]) diff_.fields_added.push_back({label, std::string(appeared[i])});
    }
  }

  // Works like the fields but without kinds. A new function that has no old partner is not
  // recorded, so nothing is left to do when no function vanished, and only the old side needs
  // taken marks.
  void compare_functions(const std::string& label, const DumpClass& old_class, const DumpClass& new_class) {
    std::vector<std::string_view> vanished, appeared;
    for (const std::string& name : old_class.functions) {
      if (!new_class.functions.contains(name)) vanished.push_back(name);
    }
    for (const std::string& name : new_class.functions) {
      if (!old_class.functions.contains(name)) appeared.push_back(name);
    }
    if (vanished.empty()) return;
    std::vector<Candidate> candidates;
    // A single function on each side is taken as a rename even if the names share no word.
    if (vanished.size() == 1 && appeared.size() == 1) {
      candidates.push_back({0, 0, 1.0f});
    } else {
      add_similar_names(candidates, words_, vanished, appeared, MEMBER_THRESHOLD,
                        [](std::uint32_t, std::uint32_t) { return true; });
    }
    std::vector<bool> old_taken(vanished.size());
    for (const Candidate& c : matching::accept(std::move(candidates))) {
      old_taken[c.old_index] = true;
      diff_.functions_renamed.push_back(
          {label, std::string(vanished[c.old_index]), std::string(appeared[c.new_index])});
    }
    for (std::size_t i = 0; i < vanished.size(); ++i) {
      if (!old_taken[i]) diff_.functions_removed.push_back({label, std::string(vanished[i])});
    }
  }

  void move_assets() {
    std::vector<std::string_view> vanished, appeared;
    for (const std::string& asset : old_.assets) {
      if (!new_.assets.contains(asset)) vanished.push_back(asset);
    }
    for (const std::string& asset : new_.assets) {
      if (!old_.assets.contains(asset)) appeared.push_back(asset);
    }
    // What no move has used yet. Both sets shrink as moves are implied, so that an asset is taken
    // at most once here and is not offered again to the matching by name.
    std::unordered_set<std::string_view> vanished_left(vanished.begin(), vanished.end());
    std::unordered_set<std::string_view> appeared_left(appeared.begin(), appeared.end());

    // Moves that the classes' own moves imply.
    auto implied = [&](std::string_view old_path, std::string_view new_path) {
      const std::string_view a = package_path(old_path), b = package_path(new_path);
      // Equal packages mean that the class changed only inside its package. The other two tests
      // demand that the asset really vanished and appeared and is still free, so several classes
      // that move with one package give a single asset move.
      if (a == b || !vanished_left.contains(a) || !appeared_left.contains(b)) return;
      diff_.assets_moved.push_back({std::string(a), std::string(b)});
      vanished_left.erase(a);
      appeared_left.erase(b);
    };
    for (const ClassRenamed& renamed : diff_.classes_renamed) {
      implied(old_.classes.at(renamed.old_name).path, new_.classes.at(renamed.new_name).path);
    }
    for (const ClassMoved& moved : diff_.classes_moved) implied(moved.old_path, moved.new_path);

    // Gathered by walking the ordered lists and not the hash sets, so the candidates don't depend
    // on hash order. An asset that finds no partner below is not reported.
    std::vector<std::string_view> olds, news;
    for (std::string_view a : vanished) {
      if (vanished_left.contains(a)) olds.push_back(a);
    }
    for (std::string_view b : appeared) {
      if (appeared_left.contains(b)) news.push_back(b);
    }
    std::vector<std::string_view> old_short, new_short;
    for (std::string_view a : olds) old_short.push_back(short_name(a));
    for (std::string_view b : news) new_short.push_back(short_name(b));

    std::vector<Candidate> candidates;
    // Assets with an equal short name, as after a move to another folder, get score 1 for every
    // such pair. This also covers short names without any word, such as "01", which the word
    // comparison can't match.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_short;
    for (std::uint32_t y = 0; y < news.size(); ++y) by_short[new_short[y]].push_back(y);
    for (std::uint32_t x = 0; x < olds.size(); ++x) {
      auto same = by_short.find(old_short[x]);
      if (same == by_short.end()) continue;
      for (std::uint32_t y : same->second) candidates.push_back({x, y, 1.0f});
    }
    // Pairs with equal short names are refused here because they were added above; the others need
    // a word similarity of at least 0.4.
    add_similar_names(candidates, words_, old_short, new_short, ASSET_THRESHOLD,
                      [&](std::uint32_t x, std::uint32_t y) { return old_short[x] != new_short[y]; });
    for (const Candidate& c : matching::accept(std::move(candidates))) {
      diff_.assets_moved.push_back({std::string(olds[c.old_index]), std::string(news[c.new_index])});
    }
  }

  // The classes of `names` by every prefix of their path that ends before a
  // ".": a path begins with `a` + "." exactly when `a` is one of them.
  static std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_dotted_prefix(
      const std::vector<std::string>& names, const ObjectDump& dump) {
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> index;
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      const std::string& path = dump.classes.at(names[i]).path;
      // A path is entered once for each dot: "/Game/A.B.C" stands under "/Game/A" and "/Game/A.B",
      // and a path without a dot is not entered. The keys are views into the dump's own paths, not
      // into `names`, so they don't depend on that list.
      for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', dot + 1)) {
        index[std::string_view(path).substr(0, dot)].push_back(i);
      }
    }
    return index;
  }

  // Pairs a removed with an added class when the old path of an asset move leads to the one and
  // its new path to the other. Each move gives at most one pair, and each class is used at most
  // once.
  void rename_classes_by_asset() {
    auto removed_index = by_dotted_prefix(diff_.classes_removed, old_);
    auto added_index = by_dotted_prefix(diff_.classes_added, new_);
    std::vector<bool> removed_taken(diff_.classes_removed.size()), added_taken(diff_.classes_added.size());
    auto first_left = [](auto& index, std::string_view key,
                         const std::vector<bool>& taken) -> std::optional<std::uint32_t> {
      auto found = index.find(key);
      if (found == index.end()) return std::nullopt;
      // The indexes were entered in ascending order, so this gives the earliest class in the list
      // that is still free.
      for (std::uint32_t i : found->second) {
        if (!taken[i]) return i;
      }
      return std::nullopt;
    };
    const std::size_t moves = diff_.assets_moved.size();
    for (std::size_t m = 0; m < moves; ++m) {
      const AssetMoved& move = diff_.assets_moved[m];
      auto old_class = first_left(removed_index, move.old_path, removed_taken);
      auto new_class = first_left(added_index, move.new_path, added_taken);
      // Both sides are needed; with only one found, nothing is marked and that class stays free
      // for a later move.
      if (!old_class || !new_class) continue;
      removed_taken[*old_class] = added_taken[*new_class] = true;
      // The names are copied and the lists keep their length until the loop ends, because the
      // indexes and the taken marks refer to positions in them.
      diff_.classes_renamed.push_back({diff_.classes_removed[*old_class], diff_.classes_added[*new_class],
                                       fmt::format("its asset moved from {} to {}", move.old_path, move.new_path)});
    }
    // Closes the gaps in place and keeps the order: with the second of three names taken, the
    // third moves to position 1 and the list is cut to 2. The test before the move avoids moving a
    // string onto itself.
    auto keep_untaken = [](std::vector<std::string>& names, const std::vector<bool>& taken) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (taken[i]) continue;
        if (kept != i) names[kept] = std::move(names[i]);
        ++kept;
      }
      names.resize(kept);
    };
    keep_untaken(diff_.classes_removed, removed_taken);
    keep_untaken(diff_.classes_added, added_taken);
  }

  const ObjectDump& old_;
  const ObjectDump& new_;
  Words words_;
  DumpDiff diff_;
};

}  // namespace

// The distinct words in sorted order: a word that occurs twice in the name counts once.
std::set<std::string> name_words(std::string_view name) {
  std::set<std::string> words;
  for_each_word(name, [&words](std::string w) { words.insert(std::move(w)); });
  return words;
}

// Shared words divided by all distinct words of both names: "PlayerHealthBar" and "HealthBar"
// share 2 of 3, which gives about 0.67. A name without words scores 0, even against another such
// name, which also keeps the division away from 0 / 0.
float name_similarity(std::string_view a, std::string_view b) {
  const std::set<std::string> wa = name_words(a), wb = name_words(b);
  if (wa.empty() || wb.empty()) return 0.0f;
  std::size_t shared = 0;
  for (const std::string& w : wa) shared += wb.contains(w) ? 1 : 0;
  return static_cast<float>(shared) / static_cast<float>(wa.size() + wb.size() - shared);
}

DumpDiff diff_object_dumps(const ObjectDump& old_dump, const ObjectDump& new_dump) {
  return Comparison(old_dump, new_dump).run();
}

}  // namespace korvex_tooling::dump
