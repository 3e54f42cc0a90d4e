// The dump comparison: name words, the class, member and asset matchings,
// their tie rules, and a check that the indexed candidate search gives what
// trying every pair gives.
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "korvex/tooling/dump/dump_diff.hpp"

namespace korvex_tooling::dump {
namespace {

TEST(NameWords, Splits) {
  // Words break at underscores and where a small letter meets a capital, and are then lower-cased,
  // É included. A run of capitals is not broken, so HUDWidget2 gives one word. Digits are dropped,
  // so "123_" has no words, while dashes, dots and spaces stay inside a word.
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"BP_PlayerCharacter_C", {"bp", "player", "character", "c"}},
      {"HUDWidget2", {"hudwidget"}},
      {"maxHealth", {"max", "health"}},
      {"a-b.c d", {"a-b.c d"}},
      {"123_", {}},
      {"", {}},
      {"\xC3\x89tat\xC3\x89lan", {"\xC3\xA9tat", "\xC3\xA9lan"}},  // ÉtatÉlan
  };
  for (const auto& [name, words] : cases) EXPECT_EQ(name_words(name), words) << name;
}

// Similarity is the number of shared words over the number of distinct words in both names.
// BP_Zombie_C and BP_Walker_C share bp and c out of four, giving 0.5; Town and TownV2 share town
// out of town and v. Two names without any words score 0, even when they are equal.
TEST(NameWords, Similarity) {
  EXPECT_FLOAT_EQ(name_similarity("BP_Zombie_C", "BP_Walker_C"), 0.5f);
  EXPECT_FLOAT_EQ(name_similarity("Town", "TownV2"), 0.5f);
  EXPECT_FLOAT_EQ(name_similarity("Walker", "BP_Zombie_C"), 0.0f);
  EXPECT_FLOAT_EQ(name_similarity("42", "42"), 0.0f);
}

// A dump from lines; "C path [super]" classes, "F owner:name" functions,
// "P kind owner:name" fields, "A path" packages.
ObjectDump dump_of(std::initializer_list<std::string> lines) {
  std::string text;
  // Each line gets the address prefix and its line end here, so the tests write only the kind and
  // the path.
  for (const std::string& line : lines) text += "[0] " + line + "\n";
  return parse_object_dump(text);
}

TEST(DiffObjectDumps, IdenticalAndEmptyDumpsAreEmpty) {
  const ObjectDump dump = dump_of({"Class /Script/G.Hero", "FloatProperty /Script/G.Hero:Health", "Package /Game/A"});
  EXPECT_TRUE(diff_object_dumps(dump, dump).is_empty());
  EXPECT_TRUE(diff_object_dumps({}, {}).is_empty());
}

// Health and HP have no word in common, so the pairing rests on the kind: one FloatProperty
// vanished from Hero and one appeared. The unchanged IntProperty shows that fields of other kinds
// do not disturb it.
TEST(DiffObjectDumps, OnlyFieldOfItsKindIsRenamed) {
  const auto old_dump = dump_of({"FloatProperty /Script/G.Hero:Health", "IntProperty /Script/G.Hero:Armor"});
  const auto new_dump = dump_of({"FloatProperty /Script/G.Hero:HP", "IntProperty /Script/G.Hero:Armor"});
  const DumpDiff diff = diff_object_dumps(old_dump, new_dump);
  EXPECT_EQ(diff.fields_renamed, (std::vector<FieldRenamed>{{"Hero", "Health", "HP", "FloatProperty"}}));
  EXPECT_TRUE(diff.fields_removed.empty());
  EXPECT_TRUE(diff.fields_added.empty());
}

TEST(DiffObjectDumps, ClassRenameScores) {
  // There is no Class line; the class comes into being through its members. Bite and Health are
  // the same in each dump built here, and the third function is the one that varies.
  auto zombie = [](const char* name, const char* third) {
    return dump_of({fmt::format("Function /Game/{0}.{0}:Bite", name),
                    fmt::format("FloatProperty /Game/{0}.{0}:Health", name),
                    fmt::format("Function /Game/{0}.{0}:{1}", name, third)});
  };
  // The two classes share 2 of 4 distinct members, a share of 0.5, which alone is under the 0.6
  // needed. Their names are 0.5 alike, which lifts the score to 0.6 + 0.4 * 0.5 = 0.8. The
  // percentage in the reason is this score, not the bare share.
  DumpDiff diff = diff_object_dumps(zombie("BP_Zombie_C", "Speed"), zombie("BP_Walker_C", "Walk"));
  ASSERT_EQ(diff.classes_renamed.size(), 1u);
  EXPECT_EQ(diff.classes_renamed[0],
            (ClassRenamed{"BP_Zombie_C", "BP_Walker_C", "80% of its fields and functions are the same"}));
  EXPECT_TRUE(diff.classes_removed.empty());
  // Then members compare as one class: one function vanished, one appeared.
  EXPECT_EQ(diff.functions_renamed, (std::vector<FunctionRenamed>{{"BP_Walker_C", "Speed", "Walk"}}));

  // The members overlap by the same 0.5, but Walker has no word in common with BP_Zombie_C, so
  // nothing lifts the score to 0.6 and the classes stay removed and added.
  diff = diff_object_dumps(zombie("BP_Zombie_C", "Speed"), zombie("Walker", "Walk"));
  EXPECT_TRUE(diff.classes_renamed.empty());
  EXPECT_EQ(diff.classes_removed, std::vector<std::string>{"BP_Zombie_C"});
  EXPECT_EQ(diff.classes_added, std::vector<std::string>{"Walker"});
}

// Alpha and Beta both match Gamma fully. A new class can be taken only once, so the first vanished
// class by name gets it and the other is reported as removed.
TEST(DiffObjectDumps, EqualScoresGoToTheFirstVanishedClass) {
  const auto old_dump =
      dump_of({"Function /G/A.Alpha:X", "Function /G/A.Alpha:Y", "Function /G/B.Beta:X", "Function /G/B.Beta:Y"});
  const auto new_dump = dump_of({"Function /G/C.Gamma:X", "Function /G/C.Gamma:Y"});
  const DumpDiff diff = diff_object_dumps(old_dump, new_dump);
  ASSERT_EQ(diff.classes_renamed.size(), 1u);
  EXPECT_EQ(diff.classes_renamed[0].old_name, "Alpha");
  EXPECT_EQ(diff.classes_renamed[0].reason, "100% of its fields and functions are the same");
  EXPECT_EQ(diff.classes_removed, std::vector<std::string>{"Beta"});
}

// The classes have no member in common, so their member score is 0 and cannot make a rename. The
// asset names are 0.5 alike, enough for a move, and the class rename follows from that move, as
// the reason says.
TEST(DiffObjectDumps, ClassRenamedThroughItsMovedAsset) {
  const auto old_dump =
      dump_of({"Package /Game/Maps/Town", "Class /Game/Maps/Town.Town_C", "IntProperty /Game/Maps/Town.Town_C:A"});
  const auto new_dump = dump_of(
      {"Package /Game/Maps/TownV2", "Class /Game/Maps/TownV2.TownV2_C", "IntProperty /Game/Maps/TownV2.TownV2_C:B"});
  const DumpDiff diff = diff_object_dumps(old_dump, new_dump);
  EXPECT_EQ(diff.assets_moved, (std::vector<AssetMoved>{{"/Game/Maps/Town", "/Game/Maps/TownV2"}}));
  EXPECT_EQ(
      diff.classes_renamed,
      (std::vector<ClassRenamed>{{"Town_C", "TownV2_C", "its asset moved from /Game/Maps/Town to /Game/Maps/TownV2"}}));
  EXPECT_TRUE(diff.classes_removed.empty());
  EXPECT_TRUE(diff.classes_added.empty());
}

// Classes are matched by short name, so Hero_C is the same class at a new path and is moved, not
// renamed. Hero and Champion share no word, so the asset move can only come from the class's two
// paths.
TEST(DiffObjectDumps, MovesImpliedByClasses) {
  const auto old_dump = dump_of({"Package /Game/Old/Hero", "Class /Game/Old/Hero.Hero_C"});
  const auto new_dump = dump_of({"Package /Game/New/Champion", "Class /Game/New/Champion.Hero_C"});
  const DumpDiff diff = diff_object_dumps(old_dump, new_dump);
  EXPECT_EQ(diff.classes_moved,
            (std::vector<ClassMoved>{{"Hero_C", "/Game/Old/Hero.Hero_C", "/Game/New/Champion.Hero_C"}}));
  EXPECT_EQ(diff.assets_moved, (std::vector<AssetMoved>{{"/Game/Old/Hero", "/Game/New/Champion"}}));
}

// Big_Tree_01 and Big_Tree_02 have equal word sets because digits are dropped. The expected moves
// stand in order of the old path, although the dump lists Rock first.
TEST(DiffObjectDumps, AssetsByShortName) {
  const auto old_dump = dump_of(
      {"Package /Game/A/Rock", "Package /Game/A/Big_Tree_01", "Package /Game/A/Gone", "Package /Game/A/Bush_Big"});
  const auto new_dump = dump_of(
      {"Package /Game/B/Rock", "Package /Game/B/Big_Tree_02", "Package /Game/B/Other", "Package /Game/B/Bush_Small"});
  const DumpDiff diff = diff_object_dumps(old_dump, new_dump);
  // Bush_Big and Bush_Small share one word of three: under 0.4.
  EXPECT_EQ(diff.assets_moved, (std::vector<AssetMoved>{{"/Game/A/Big_Tree_01", "/Game/B/Big_Tree_02"},
                                                        {"/Game/A/Rock", "/Game/B/Rock"}}));
}

// A lost function and a gained field of the same class are not paired with each other, so Jump is
// removed, Y is added and nothing is renamed.
TEST(DiffObjectDumps, LostFunctionsAndGainedFieldsOnly) {
  const auto old_dump = dump_of({"Function /G/A.Hero:Jump", "Function /G/A.Hero:Run", "IntProperty /G/A.Hero:X"});
  const auto new_dump = dump_of({"Function /G/A.Hero:Run", "IntProperty /G/A.Hero:X", "IntProperty /G/A.Hero:Y"});
  const DumpDiff diff = diff_object_dumps(old_dump, new_dump);
  EXPECT_EQ(diff.functions_removed, (std::vector<Member>{{"Hero", "Jump"}}));
  EXPECT_EQ(diff.fields_added, (std::vector<Member>{{"Hero", "Y"}}));
  EXPECT_TRUE(diff.functions_renamed.empty() && diff.fields_renamed.empty());
}

// The matching of the Part, trying every pair, for classes only.
std::vector<ClassRenamed> every_pair_class_renames(const ObjectDump& a, const ObjectDump& b) {
  struct C {
    std::size_t x, y;
    float score;
  };
  std::vector<std::string> vanished, appeared;
  // A class whose short name is in both dumps is no candidate for a rename. Walking the maps in
  // key order also fixes the index order that later settles ties.
  for (const auto& [k, c] : a.classes) {
    if (!b.classes.contains(k)) vanished.push_back(k);
  }
  for (const auto& [k, c] : b.classes) {
    if (!a.classes.contains(k)) appeared.push_back(k);
  }
  // Fields and functions go into one set, so a name that is used for both counts once.
  auto members = [](const DumpClass& c) {
    std::set<std::string> m;
    for (const auto& f : c.fields) m.insert(f.first);
    m.insert(c.functions.begin(), c.functions.end());
    return m;
  };
  std::vector<C> candidates;
  for (std::size_t x = 0; x < vanished.size(); ++x) {
    for (std::size_t y = 0; y < appeared.size(); ++y) {
      auto ma = members(a.classes.at(vanished[x])), mb = members(b.classes.at(appeared[y]));
      // Two classes without members would make the share 0 / 0, so the pair is passed over.
      if (ma.empty() && mb.empty()) continue;
      std::size_t both = 0;
      for (const auto& m : ma) both += mb.contains(m);
      const float m = static_cast<float>(both) / static_cast<float>(ma.size() + mb.size() - both);
      const float s = name_similarity(vanished[x], appeared[y]);
      // Names that are at least half alike help only when a quarter of the members agree: a share
      // of 0.25 then scores 0.7. Without that help the share itself must reach 0.6.
      const float score = (m >= 0.25f && s >= 0.5f) ? 0.6f + 0.4f * m : m;
      if (score >= 0.6f) candidates.push_back({x, y, score});
    }
  }
  // Pairs were added by old index, then new index. A stable sort keeps that order among equal
  // scores, which is the tie rule the real search must also follow; a plain sort could choose
  // another pair.
  std::stable_sort(candidates.begin(), candidates.end(), [](const C& p, const C& q) { return p.score > q.score; });
  std::vector<bool> ot(vanished.size()), nt(appeared.size());
  std::vector<ClassRenamed> out;
  for (const C& c : candidates) {
    // Pairs are taken from the best score down, and each class goes into one rename at most.
    if (ot[c.x] || nt[c.y]) continue;
    ot[c.x] = nt[c.y] = true;
    out.push_back({vanished[c.x], appeared[c.y], ""});
  }
  return out;
}

TEST(DiffObjectDumps, IndexedSearchMatchesEveryPair) {
  // The seed is fixed, so a failing round can be run again with the same generator sequence.
  std::mt19937 random(7);
  const char* words[] = {"Bp", "Zombie", "Walker", "Hero", "Gun", "Door", "C", "Big"};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> old_lines, new_lines;
    for (int i = 0; i < 30; ++i) {
      for (auto* lines : {&old_lines, &new_lines}) {
        // Old names carry O and new ones N, so no class is in both dumps and each one takes part
        // in the matching. Numbers are ignored when names are compared, so the word parts alone
        // decide similarity. Every fifth name has no number and may repeat, which merges the
        // members of both.
        const std::string name = fmt::format("{}{}_{}{}", words[random() % 8], words[random() % 8],
                                             lines == &old_lines ? "O" : "N", i % 5 == 0 ? "" : std::to_string(i));
        // One to five members are drawn from only twelve names, which makes overlaps and equal
        // scores likely and so puts the tie rule to the test.
        const int count = 1 + static_cast<int>(random() % 5);
        for (int m = 0; m < count; ++m) {
          lines->push_back(fmt::format("[0] Function /G/P.{}:M{}", name, random() % 12));
        }
      }
    }
    std::string old_text, new_text;
    for (const auto& l : old_lines) old_text += l + "\n";
    for (const auto& l : new_lines) new_text += l + "\n";
    const ObjectDump a = parse_object_dump(old_text), b = parse_object_dump(new_text);
    std::vector<ClassRenamed> got = diff_object_dumps(a, b).classes_renamed;
    // The pairwise version leaves reasons empty, so they are cleared before comparing. The vectors
    // must then agree in order as well as in content.
    for (auto& r : got) r.reason.clear();
    EXPECT_EQ(got, every_pair_class_renames(a, b)) << "round " << round;
  }
}

}  // namespace
}  // namespace korvex_tooling::dump
