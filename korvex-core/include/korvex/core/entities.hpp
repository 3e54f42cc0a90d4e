// The entity store: every source's entities in one table under ids of the
// store's own, so that scripts and tools can ask for an entity by id, for the
// entities near a point, or for a source's entities, and the host learns which
// entities appeared and which went away.
//
//   EntityStore store;
//   auto [appeared, gone] = store.apply_list("game", reports);   // a whole list replaces the source's
//   store.apply_changes("korvex", changed, dropped, refused);    // the same, given as what changed
//   for (const StoredEntity* e : store.near(centre, 10.0f, SourceFilter::except({}))) ...
//
// Reports come from guests: a list takes at most 4096 entries, repeated
// source ids and non-finite positions are refused and counted, and every kept
// value is cleaned (texts cut to 63 bytes, rotation normalised, bounds finite
// and ordered, health finite). Store ids are never reused. No lock: one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvex/base/keyed_hash.hpp"
#include "korvex/core/source_filter.hpp"
#include "korvex/core/world_types.hpp"

namespace korvex_core::entity {

// Entries of one list a source can have.
inline constexpr std::size_t MAX_ENTITIES_PER_LIST = 4096;
// Longest kind or name kept, in bytes.
inline constexpr std::size_t MAX_ENTITY_TEXT_BYTES = 63;
// Most parts of one entity list.
inline constexpr std::uint32_t MAX_LIST_PARTS = 256;

// What an entity is at a moment: as a source reports it, and as the store
// keeps it once cleaned.
struct EntityState {
  std::string kind;
  std::string name;
  Vec3 position;
  Quat rotation;
  Vec3 bounds_min;
  Vec3 bounds_max;
  float health = 0.0f;
  float max_health = 0.0f;
  std::uint32_t team = 0;
  friend bool operator==(const EntityState&, const EntityState&) = default;
};

struct EntityReport : EntityState {
  std::uint64_t id = 0;  // the source's own id
  friend bool operator==(const EntityReport&, const EntityReport&) = default;
};

struct StoredEntity : EntityState {
  std::uint64_t id = 0;  // the store's id
  std::string source;
  std::uint64_t source_id = 0;
  friend bool operator==(const StoredEntity&, const StoredEntity&) = default;
};

struct EntitySource {
  std::unordered_map<std::uint64_t, std::uint64_t, korvex_base::KeyedU64Hash> ids;  // source id → store id
  std::uint64_t lists = 0;
  std::uint64_t refused = 0;  // of the last list applied
};

struct ApplyResult {
  std::vector<std::uint64_t> appeared;  // in list order, ascending
  std::vector<std::uint64_t> gone;      // ascending
};

struct SourceSummary {
  std::string name;
  std::size_t entities = 0;
  std::uint64_t lists = 0;
  std::uint64_t refused = 0;
  friend bool operator==(const SourceSummary&, const SourceSummary&) = default;
};

using EntityMap = std::map<std::uint64_t, StoredEntity>;

// One near query's walk over the store: yields, in ascending id order, each
// entity of an admitted source within the radius, with its squared distance.
class NearQuery {
 public:
  struct Hit {
    const StoredEntity* entity;
    float distance_squared;
  };

  NearQuery(const EntityMap& entities, const SourceFilter& filter, Vec3 centre, float radius) noexcept
      : it_(entities.begin()), end_(entities.end()), filter_(filter), centre_(centre), radius_(radius) {}

  std::optional<Hit> next() noexcept;

 private:
  EntityMap::const_iterator it_;
  EntityMap::const_iterator end_;
  const SourceFilter& filter_;
  Vec3 centre_;
  float radius_;
};

class EntityStore {
 public:
  // Makes the source's entities exactly the accepted reports of the list.
  ApplyResult apply_list(std::string_view source, const std::vector<EntityReport>& reports);
  // One list of a source given as what changed since its last list, for a
  // source whose list is long and changes little (the host scene): `reported`
  // holds the entries that are new or changed since (new ones in list order),
  // `dropped` the source ids the list no longer holds, and `refused` how many
  // entries of the whole list the caller refused itself (repeats, past the
  // cap, not finite). The outcome is apply_list's for the whole list: entries
  // kept keep their ids, new ones get the next ids in the order given, and
  // the store's own rules still hold (a second entry with one id, a position
  // not finite and a new entry past 4096 are refused and counted, and the
  // entity of a held id refused so is gone).
  ApplyResult apply_changes(std::string_view source, std::span<const EntityReport> reported,
                            std::span<const std::uint64_t> dropped, std::uint64_t refused);
  // Removes the source and its entities; their ids, ascending.
  std::vector<std::uint64_t> remove_source(std::string_view source);

  const StoredEntity* get(std::uint64_t id) const;
  // Entities of admitted sources within the radius, nearest first, equal
  // distances by id.
  std::vector<const StoredEntity*> near(Vec3 centre, float radius, const SourceFilter& filter) const;
  std::vector<SourceSummary> source_names() const;

  const EntityMap& entities() const noexcept { return entities_; }
  const std::map<std::string, EntitySource, std::less<>>& sources() const noexcept { return sources_; }
  std::uint64_t last_id() const noexcept { return next_id_; }

 private:
  std::uint64_t next_id_ = 0;
  EntityMap entities_;
  std::map<std::string, EntitySource, std::less<>> sources_;
};

// Cuts a text to at most 63 bytes at a character boundary, in place.
void truncate_entity_text(std::string& text) noexcept;

// The world position of the centre of the top face of the entity's bounds.
Vec3 entity_world_center(const StoredEntity& entity) noexcept;
// The eight corners of the bounds in world space; corner i takes the maximum on
// x, y, z when bit 0, 1, 2 of i is set.
std::array<Vec3, 8> entity_box_corners(const StoredEntity& entity) noexcept;
// v turned by the unit quaternion q.
Vec3 rotate(const Quat& q, Vec3 v) noexcept;

// Joins the parts of one entity list as they arrive.
class EntityListAssembler {
 public:
  // The whole list when this part completes it, otherwise nothing.
  std::optional<std::vector<EntityReport>> add_part(std::uint64_t list_id, std::uint32_t part, std::uint32_t part_count,
                                                    std::vector<EntityReport> entities);
  // Forgets a half-received list.
  void clear() noexcept;

  std::uint64_t list_id() const noexcept { return list_id_; }
  std::uint64_t missing() const noexcept { return missing_; }
  std::size_t slot_count() const noexcept { return slots_.size(); }

 private:
  std::vector<std::optional<std::vector<EntityReport>>> slots_;
  std::uint64_t list_id_ = 0;
  std::uint64_t missing_ = 0;
};

}  // namespace korvex_core::entity
