// The entity store against small lists: ids kept while reported, what a list
// refuses and the values cleaned, a list's changes checked against the whole
// list applied to a second store, sources removed, near queries and an
// entity's box.
#include "korvex/core/entities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace korvex_core::entity {
namespace {

constexpr float NA_N = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_VALUE = std::numeric_limits<float>::infinity();

// The result depends only on the id and the position, so two reports made with the same finite
// arguments compare equal. changes_between relies on this to tell an unchanged entry from a moved
// one.
EntityReport report(std::uint64_t id, Vec3 position = {}) {
  EntityReport r;
  r.id = id;
  r.kind = "npc";
  r.name = "n" + std::to_string(id);
  r.position = position;
  return r;
}

// Keeps the order it is given and doesn't sort, so that a comparison with a list of ids also
// checks the order in which near returned the entities.
std::vector<std::uint64_t> ids_of(const std::vector<const StoredEntity*>& entities) {
  std::vector<std::uint64_t> out;
  for (const auto* e : entities) out.push_back(e->id);
  return out;
}

using Ids = std::vector<std::uint64_t>;

// One store is followed through four lists, so each expectation depends on the ids given out by
// the lists before it: source ids 10, 11 and 12 become 1, 2 and 3, and 13 later becomes 4.
TEST(EntityStore, ListsKeepIdsWhileReported) {
  EntityStore store;
  auto first = store.apply_list("g", {report(10), report(11), report(12)});
  EXPECT_EQ(first.appeared, (Ids{1, 2, 3}));
  EXPECT_TRUE(first.gone.empty());

  // The list is in another order and one entity has moved. Entities are matched by source id
  // rather than by place or content, so 11 is still entity 2 and merely has a new position.
  auto moved = report(11, {5, 0, 0});
  auto again = store.apply_list("g", {report(12), moved, report(10)});
  EXPECT_TRUE(again.appeared.empty());
  EXPECT_TRUE(again.gone.empty());
  EXPECT_EQ(store.get(2)->position, (Vec3{5, 0, 0}));

  // 13 stands first but is the only newcomer, so it takes the next id, 4, while 11 keeps 2. The
  // missing 10 and 12 are reported gone as 1 and 3, in ascending order.
  auto fewer = store.apply_list("g", {report(13), report(11)});
  EXPECT_EQ(fewer.appeared, (Ids{4}));
  EXPECT_EQ(fewer.gone, (Ids{1, 3}));
  EXPECT_EQ(store.get(1), nullptr);
  EXPECT_EQ(store.get(4)->source_id, 13u);
  EXPECT_EQ(store.get(4)->source, "g");

  // An empty list removes the source's entities but not the source. Its summary stays with 0
  // entities, 4 lists received and 0 refused.
  auto none = store.apply_list("g", {});
  EXPECT_EQ(none.gone, (Ids{2, 4}));
  EXPECT_EQ(store.source_names(), (std::vector<SourceSummary>{{"g", 0, 4, 0}}));
}

TEST(EntityStore, RefusesBeyondTheCapRepeatsAndNonFinitePositions) {
  EntityStore store;
  std::vector<EntityReport> many;
  // With 904 of the 5000 refused, 4096 are kept. The expected refusals are a literal, so changing
  // MAX_ENTITIES_PER_LIST means changing that number too.
  for (std::uint64_t i = 0; i < 5000; ++i) many.push_back(report(i));
  EXPECT_EQ(store.apply_list("big", many).appeared.size(), MAX_ENTITIES_PER_LIST);
  EXPECT_EQ(store.source_names()[0].refused, 904u);

  // The first entry of a repeated id wins: the entity stays at the origin and the second entry, at
  // (1, 1, 1), only raises the refused count.
  auto result = store.apply_list("dup", {report(7), report(7, {1, 1, 1})});
  EXPECT_EQ(result.appeared.size(), 1u);
  EXPECT_EQ(store.get(result.appeared[0])->position, (Vec3{0, 0, 0}));
  // The sources big, dup and n are added in alphabetical order, so the indexes 0, 1 and 2 used
  // here hold both for an order by name and for one by first use.
  EXPECT_EQ(store.source_names()[1], (SourceSummary{"dup", 1, 1, 1}));

  // An entity whose position turns NaN is gone; reported again, it is new.
  auto appear = store.apply_list("n", {report(1)});
  // Entry 1 was held, so refusing its new position also ends the entity. Entry 2 was never held
  // and only counts as refused, which makes two refusals but one id gone.
  auto gone = store.apply_list("n", {report(1, {NA_N, 0, 0}), report(2, {0, INF_VALUE, 0})});
  EXPECT_EQ(gone.gone, appear.appeared);
  EXPECT_EQ(store.source_names()[2].refused, 2u);
  auto back = store.apply_list("n", {report(1)});
  ASSERT_EQ(back.appeared.size(), 1u);
  EXPECT_GT(back.appeared[0], appear.appeared[0]);
  EXPECT_EQ(store.source_names()[2].refused, 0u);  // refused describes the last list
}

// A caller's changes between two whole lists, as apply_changes takes them:
// entries new or changed, in list order, the ids no longer listed, and as
// refused by the caller itself repeats and the entries unchanged since the
// store refused them (not finite, past the cap).
struct ListChanges {
  std::vector<EntityReport> reported;
  std::vector<std::uint64_t> dropped;
  std::uint64_t refused = 0;
};

// `before` must be the list that `store` was last brought up to. The function compares the two
// lists and asks the store only which source ids it holds, so an older `before` would give changes
// that don't fit the store.
ListChanges changes_between(const EntityStore& store, const std::vector<EntityReport>& before,
                            const std::vector<EntityReport>& after) {
  // Before the first list the store doesn't know the source at all. held then answers false for
  // each id instead of reading through the end iterator.
  const auto source = store.sources().find("korvex");
  auto held = [&](std::uint64_t id) { return source != store.sources().end() && source->second.ids.contains(id); };
  ListChanges out;
  // emplace keeps the first entry of a repeated id, which is also the one the store keeps. After
  // the list with 13 at x = 0 and again at x = 3, the entry remembered for 13 is the one at 0. The
  // pointers refer into `before`, which outlives the map.
  std::map<std::uint64_t, const EntityReport*> was;
  for (const EntityReport& r : before) was.emplace(r.id, &r);
  std::set<std::uint64_t> listed;
  for (const EntityReport& r : after) {
    if (!listed.insert(r.id).second) {
      ++out.refused;  // a repeat in the list
      continue;
    }
    const auto found = was.find(r.id);
    const bool same = found != was.end() && *found->second == r;
    // An equal entry that the store doesn't hold was refused last time, so it is counted here
    // instead of being sent again. An equal entry that the store holds falls through both
    // branches: nothing is sent, and the store must keep the entity as it is.
    if (same && !held(r.id))
      ++out.refused;
    else if (!same)
      out.reported.push_back(r);
  }
  // The ids are neither filtered nor made unique. A repeat in `before` is dropped twice, as 13 is
  // when the long list follows, and ids the store refused are dropped too, so apply_changes has to
  // accept both.
  for (const EntityReport& r : before)
    if (!listed.contains(r.id)) out.dropped.push_back(r.id);
  return out;
}

// Two stores go through the same lists, one given each list whole and the other only the
// differences. After each step they must agree on the ids given out, the entities, the summaries
// and the last id.
TEST(EntityStore, ChangesStandForTheWholeList) {
  auto at = [](std::uint64_t id, float x) { return report(id, {x, 0, 0}); };
  std::vector<EntityReport> many;
  // Three entries more than the cap, with source ids from 1000 so that none coincides with the
  // short lists. The last three are refused by the store the first time; when the same list
  // follows again, changes_between counts them itself and sends nothing.
  for (std::uint64_t i = 0; i < MAX_ENTITIES_PER_LIST + 3; ++i) many.push_back(at(1000 + i, 1));
  // The order matters, because each list is compared with the one before it. Traced through the
  // ids: 10, 11 and 12 become 1, 2 and 3; 13 and 14 become 4 and 5; 10 is lost when its position
  // turns NaN and comes back as 6.
  const std::vector<std::vector<EntityReport>> lists = {
      {at(10, 0), at(11, 0), at(12, 0)},
      {at(10, 0), at(11, 0), at(12, 0)},                // nothing changed
      {at(10, 0), at(11, 5), at(12, 0)},                // one moved
      {at(13, 0), at(10, 0), at(11, 5), at(14, 1)},     // two new, one gone
      {at(13, 0), at(10, NA_N), at(11, 5), at(14, 1)},  // one not finite: gone
      {at(13, 0), at(10, NA_N), at(11, 5), at(14, 1)},  // and refused again
      {at(13, 0), at(10, 2), at(11, 5), at(14, 1)},     // back, under a new id
      {at(13, 0), at(13, 3), at(11, 5)},                // one id twice
      many,                                             // past the cap
      many,
      {},
  };
  EntityStore whole, changed;
  // Points into `lists`, which is const and outlives the loop. It is null only before the first
  // step, where the empty `none` stands for the previous list.
  const std::vector<EntityReport>* last = nullptr;
  static const std::vector<EntityReport> none;
  int step = 0;
  for (const std::vector<EntityReport>& list : lists) {
    // Has to run before apply_changes, since it asks `changed` what it holds from the previous
    // list. Afterwards the entries refused last time could no longer be told from those just
    // handled.
    const ListChanges c = changes_between(changed, last ? *last : none, list);
    const ApplyResult expected = whole.apply_list("korvex", list);
    const ApplyResult got = changed.apply_changes("korvex", c.reported, c.dropped, c.refused);
    EXPECT_EQ(got.appeared, expected.appeared) << step;
    EXPECT_EQ(got.gone, expected.gone) << step;
    EXPECT_EQ(changed.entities(), whole.entities()) << step;
    EXPECT_EQ(changed.source_names(), whole.source_names()) << step;
    // Equal last ids show that neither store used up an id the other didn't, which would otherwise
    // surface only when the next entity appears.
    EXPECT_EQ(changed.last_id(), whole.last_id()) << step;
    last = &list;
    ++step;
  }
  // Each apply_changes call counts as one list, even the second step, which reports nothing, drops
  // nothing and refuses nothing.
  EXPECT_EQ(changed.source_names()[0].lists, lists.size());
}

// Bad values other than the position don't cost an entity its place: they are replaced or
// shortened, and the entity is still kept under id 1.
TEST(EntityStore, CleansWhatItKeeps) {
  struct Case {
    const char* what;
    Quat rotation;
    Quat expected;
  };
  // The components are x, y, z, w, so {0, 0, 0, 1} is no rotation. Usable values are scaled to
  // length 1, as {0, 0, 3, 0} becomes {0, 0, 1, 0}. In the overflowing case each component is
  // finite, but 3e38 squared is beyond a float, so the length is infinite and the identity takes
  // its place.
  const Case cases[] = {
      {"zero", {0, 0, 0, 0}, {0, 0, 0, 1}},
      {"twice the identity", {0, 0, 0, 2}, {0, 0, 0, 1}},
      {"too short", {0, 0, 0, 1e-7f}, {0, 0, 0, 1}},
      {"NaN", {NA_N, 0, 0, 1}, {0, 0, 0, 1}},
      {"overflowing length", {3e38f, 3e38f, 0, 0}, {0, 0, 0, 1}},
      {"a half turn about z", {0, 0, 3, 0}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    EntityStore store;
    auto r = report(1);
    r.rotation = c.rotation;
    store.apply_list("g", {r});
    EXPECT_EQ(store.get(1)->rotation, c.expected) << c.what;
  }

  EntityStore store;
  auto r = report(1);
  // Each axis is cleaned by itself. On x the bounds 1 and -1 are exchanged, on y the NaN becomes 0
  // and stays below 2, and on z 3 and 5 are left as they are.
  r.bounds_min = {1, NA_N, 3};
  r.bounds_max = {-1, 2, 5};
  r.max_health = -5;
  r.health = INF_VALUE;
  r.team = 9;
  r.kind = std::string(70, 'k');
  r.name = std::string(62, 'n') + "\xC3\xA9" + "tail";  // bytes 63 and 64 form é
  store.apply_list("g", {r});
  const StoredEntity& e = *store.get(1);
  EXPECT_EQ(e.bounds_min, (Vec3{-1, 0, 3}));
  EXPECT_EQ(e.bounds_max, (Vec3{1, 2, 5}));
  EXPECT_EQ(e.max_health, 0.0f);
  EXPECT_EQ(e.health, 0.0f);
  EXPECT_EQ(e.team, 9u);
  EXPECT_EQ(e.kind, std::string(63, 'k'));
  EXPECT_EQ(e.name, std::string(62, 'n'));
}

TEST(TruncateEntityText, CutsAtACharacterBoundary) {
  struct Case {
    std::string in;
    std::size_t kept;
  };
  // Characters of two and four bytes, so that the cut after 63 bytes can land inside a character
  // at different depths.
  const std::string two = "\xC3\xA9", four = "\xF0\x9F\x99\x82";
  // The limit is 63 bytes, moved back to the start of a character that would be split. 61 letters
  // and the four-byte character make 65 bytes; byte 63 lies inside that character, so 61 remain.
  // With 63 letters in front, the cut falls exactly between characters and all 63 stay.
  const Case cases[] = {
      {"", 0},
      {std::string(63, 'a'), 63},
      {std::string(64, 'a'), 63},
      {std::string(62, 'a') + two, 62},
      {std::string(61, 'a') + four, 61},
      {std::string(60, 'a') + four, 60},
      {std::string(63, 'a') + four + "z", 63},
      {std::string(100, '\x80'), 0},  // continuation bytes only: index 0 always counts
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    truncate_entity_text(text);
    EXPECT_EQ(text, c.in.substr(0, c.kept)) << c.in.size();
  }
}

TEST(EntityStore, RemoveSourceGivesItsIdsAscending) {
  EntityStore store;
  store.apply_list("a", {report(1), report(2)});
  store.apply_list("b", {report(1)});
  // Ids are shared between sources: a has 1 and 2, b has 3, so the new entry 3 of a becomes 4. The
  // list names them in the order 2, 4, 1, which shows that remove_source sorts its result rather
  // than repeating the list's order.
  store.apply_list("a", {report(2), report(3), report(1)});
  EXPECT_TRUE(store.remove_source("missing").empty());
  EXPECT_EQ(store.remove_source("a"), (Ids{1, 2, 4}));
  EXPECT_EQ(store.source_names(), (std::vector<SourceSummary>{{"b", 1, 1, 0}}));
  EXPECT_EQ(store.entities().size(), 1u);
  EXPECT_EQ(store.apply_list("a", {report(1)}).appeared, (Ids{5}));  // ids are never reused
}

TEST(EntityStore, NearSortsByDistanceThenId) {
  EntityStore store;
  // Entities 1 and 3 are both 3 away from the origin, so only the id decides between them. b's
  // single entity becomes 5 at distance 1 and must come before both, which an order by id alone
  // would get wrong.
  store.apply_list("a", {report(1, {3, 0, 0}), report(2, {0, 0, 0}), report(3, {-3, 0, 0}), report(4, {0, 4, 0})});
  store.apply_list("b", {report(1, {1, 0, 0})});
  const SourceFilter every = SourceFilter::except({});
  struct Case {
    const char* what;
    Vec3 centre;
    float radius;
    SourceFilter filter;
    Ids ids;
  };
  const float nan = NA_N;
  // The infinite radius is asked from (100, 100, 100) so that the order differs from the other
  // cases. The squared distances are 29216 for 4, 29409 for 1, 29801 for 5, 30000 for 2 and 30609
  // for 3.
  const Case cases[] = {
      {"all within 4", {0, 0, 0}, 4, every, {2, 5, 1, 3, 4}},
      {"exactly at the radius", {0, 0, 0}, 3, every, {2, 5, 1, 3}},
      {"radius 0 takes the centre", {0, 0, 0}, 0, every, {2}},
      {"negative radius like its magnitude", {0, 0, 0}, -3, every, {2, 5, 1, 3}},
      {"infinite radius", {100, 100, 100}, INF_VALUE, every, {4, 1, 5, 2, 3}},
      {"NaN radius", {0, 0, 0}, nan, every, {}},
      {"NaN centre", {nan, 0, 0}, 100, every, {}},
      {"only a", {0, 0, 0}, 10, SourceFilter::only({"a"}), {2, 1, 3, 4}},
      {"only none", {0, 0, 0}, 10, SourceFilter::only({}), {}},
      {"except a", {0, 0, 0}, 10, SourceFilter::except({"a"}), {5}},
      {"case counts", {0, 0, 0}, 10, SourceFilter::only({"A", "b "}), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(store.near(c.centre, c.radius, c.filter)), c.ids) << c.what;
  }
}

// Unlike near, the query doesn't sort: entity 1 at distance 9 comes before entity 2 at distance 1.
// The distance stays squared, 81 rather than 9, and entity 3 at 100 lies outside the radius of 10.
TEST(NearQuery, YieldsInIdOrderWithSquaredDistances) {
  EntityStore store;
  store.apply_list("a", {report(1, {9, 0, 0}), report(2, {1, 0, 0}), report(3, {100, 0, 0})});
  const SourceFilter every = SourceFilter::except({});
  NearQuery query(store.entities(), every, Vec3{0, 0, 0}, 10.0f);
  auto first = query.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entity->id, 1u);
  EXPECT_EQ(first->distance_squared, 81.0f);
  auto second = query.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->entity->id, 2u);
  EXPECT_FALSE(query.next());
  // Asked again after its end, the query must still give nothing rather than start over.
  EXPECT_FALSE(query.next());
}

TEST(EntityGeometry, TopCentreAndCorners) {
  StoredEntity e;
  e.bounds_min = {-1, 0, -1};
  e.bounds_max = {1, 2, 1};
  EXPECT_EQ(entity_world_center(e), (Vec3{0, 2, 0}));
  // The bits of a corner's index choose between minimum and maximum: bit 0 for x, bit 1 for y, bit
  // 2 for z. Index 6 is binary 110, so x is at its minimum and y and z at their maximum.
  const auto corners = entity_box_corners(e);
  EXPECT_EQ(corners[0], (Vec3{-1, 0, -1}));
  EXPECT_EQ(corners[1], (Vec3{1, 0, -1}));
  EXPECT_EQ(corners[6], (Vec3{-1, 2, 1}));
  EXPECT_EQ(corners[7], (Vec3{1, 2, 1}));

  // A quarter turn about y moves +x to −z; then the position is added.
  const float h = std::sqrt(0.5f);
  e.rotation = Quat{0, h, 0, h};
  e.position = {10, 0, 0};
  e.bounds_min = {0, 0, 0};
  e.bounds_max = {2, 1, 0};
  // The top centre of this box is (1, 1, 0) before the turn, (0, 1, -1) after it and (10, 1, -1)
  // once the position is added. Adding the position first would swing the 10 around the origin as
  // well. The comparison allows a small error because h is rounded.
  const Vec3 top = entity_world_center(e);
  EXPECT_NEAR(top.x, 10, 1e-5);
  EXPECT_NEAR(top.y, 1, 1e-5);
  EXPECT_NEAR(top.z, -1, 1e-5);
  // Corner 1 is (2, 0, 0) in the box's own space, which the turn takes to (0, 0, -2) and the
  // position to (10, 0, -2).
  const Vec3 far = entity_box_corners(e)[1];
  EXPECT_NEAR(far.x, 10, 1e-5);
  EXPECT_NEAR(far.z, -2, 1e-5);
}

}  // namespace
}  // namespace korvex_core::entity
