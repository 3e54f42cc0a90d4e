// The host scene's entities: metadata readers, the scan, one node's report
// and the entity Dictionary. A node's report is read here alike for the scan
// (every entity node below a start, in tree order) and for the registry's
// feed (entity_feed.cpp), which reads only those that can have changed.
#include "scene_entities.hpp"

#include <algorithm>
#include <cmath>

#include "godot/scene3d.hpp"
#include "scene_shapes.hpp"
#include "view_math.hpp"

namespace korvex_godot {

namespace ke = korvex_core::entity;

namespace {

// Turns scene nodes into entity reports and stored entities into Dictionaries. A scan makes one
// set of names and a scope, walks the nodes the scope admits and asks for their default kind.
// Where there is one it builds a report in two parts: place_entity fills position, rotation and
// bounds from the global transform and the shape box, describe_entity fills kind, name, numbers
// and id. The two write different fields, so either can be redone alone. The scope refers to the
// names, which must live until the walk ends.
constexpr float DEFAULT_HALF_BOX = 0.25f;

// A number from metadata: a float, or an integer as a float.
std::optional<double> meta_number(const godot::Node* node, const godot::StringName& key) {
  auto value = node_meta(node, key);
  if (!value) return std::nullopt;
  // Other types count as absent, so health stored as the text "5" gives none and describe_entity
  // falls back to 0.
  if (value->get_type() == godot::Variant::FLOAT) return double(*value);
  if (value->get_type() == godot::Variant::INT) return double(int64_t(*value));
  return std::nullopt;
}

// A team: through f32 to u32, saturating; negative and not-a-number give 0.
uint32_t team_of(double value) {
  float f = float(value);
  // The negated test also catches not-a-number, which fails any comparison; with f <= 0 it would
  // reach the cast below, which is undefined for it.
  if (!(f > 0.0f)) return 0;
  // This is 2^32, the first float past the u32 range, and casting it or more is undefined. The
  // next float below, 4294967040, still casts exactly.
  if (f >= 4294967296.0f) return 4294967295u;
  return uint32_t(f);
}

}  // namespace

// Searches by comparison; a hit does not change which entry gives way next. Once 16 are held, a
// new text overwrites the one at next_, which goes round from 0 to 15: the 17th different text
// replaces the first made, the 18th the second.
const godot::Variant& EntityTexts::of(const std::string& text) {
  constexpr size_t KEPT = 16;
  for (const Made& m : made_)
    if (m.text == text) return m.value;
  // Growing the vector can move its elements, one reason why a returned reference lasts no longer
  // than the next call.
  if (made_.size() < KEPT) return made_.emplace_back(Made{text, godot::String(text)}).value;
  Made& m = made_[next_];
  next_ = (next_ + 1) % KEPT;
  m.text = text;
  m.value = godot::String(text);
  return m.value;
}

godot::Dictionary entity_dictionary(const ke::StoredEntity& entity, EntityTexts& texts) {
  using namespace godot::literals;
  godot::Dictionary d;
  d["id"_key] = entity.id;
  d["source"_key] = texts.of(entity.source);
  d["source_id"_key] = entity.source_id;
  d["kind"_key] = texts.of(entity.kind);
  // The name does not go through `texts`, so many different names cannot push the repeated sources
  // and kinds out of its 16 places.
  const godot::Variant name = godot::String(entity.name);
  d["name"_key] = name;
  // An entity without a name shows its kind here while "name" stays empty: a nameless "prop" is
  // displayed as "prop".
  d["display_name"_key] = entity.name.empty() ? texts.of(entity.kind) : name;
  d["position"_key] = to_godot(entity.position);
  d["rotation"_key] = godot::Quaternion(entity.rotation.x, entity.rotation.y, entity.rotation.z, entity.rotation.w);
  d["bounds_min"_key] = to_godot(entity.bounds_min);
  d["bounds_max"_key] = to_godot(entity.bounds_max);
  d["health"_key] = double(entity.health);
  d["max_health"_key] = double(entity.max_health);
  d["team"_key] = int64_t(entity.team);
  return d;
}

godot::Dictionary entity_dictionary(const ke::StoredEntity& entity) {
  EntityTexts texts;
  return entity_dictionary(entity, texts);
}

std::optional<godot::Variant> node_meta(const godot::Node* node, const godot::StringName& key) {
  if (!node || !node->has_meta(key)) return std::nullopt;
  return node->get_meta(key, godot::Variant());
}

void node_meta_text(const godot::Node* node, const godot::StringName& key, std::string_view fallback,
                    std::string& out) {
  auto value = node_meta(node, key);
  // An empty String still counts as text and replaces the fallback; a number does not.
  if (value && value->get_type() == godot::Variant::STRING)
    out = godot::String(*value).utf8();
  else
    out.assign(fallback);
}

// ---- The scene scan ----

SceneNames::SceneNames()
    : hub_group(COLLISION_HUB_SCAN_GROUP),
      entity_group(SCENE_ENTITY_GROUP),
      kind("korvex_kind"),
      name("korvex_name"),
      health("health"),
      max_health("max_health"),
      team("team") {}

const char* entity_default_kind(const godot::Node& node, const SceneNames& names) {
  auto* object = const_cast<godot::Node*>(&node);
  // Tested first, so a node that gets a kind is known to be a Node3D and the scan may cast it. The
  // two body classes below need no group.
  if (!godot::Object_cast<godot::Node3D>(object)) return nullptr;
  if (godot::Object_cast<godot::RigidBody3D>(object)) return "prop";
  if (godot::Object_cast<godot::CharacterBody3D>(object)) return "character";
  return node.is_in_group(names.entity_group) ? "entity" : nullptr;
}

// Carries the eight corners of each child's box through the child's transform and keeps the least
// and greatest value per axis. Two corners would not do for a turned box: half extents of 1 turned
// 45 degrees about y reach about 1.41 along x and z.
std::optional<EntityBox> entity_box(
    const godot::Node3D& node,
    const std::function<void(const godot::Node& child, const godot::Ref<godot::Shape3D>& shape)>& shape_child) {
  std::optional<EntityBox> out;
  const int32_t count = node.get_child_count(false);
  for (int32_t i = 0; i < count; ++i) {
    auto* shape_node = godot::Object_cast<godot::CollisionShape3D>(node.get_child(i, false));
    if (!shape_node) continue;
    const godot::Ref<godot::Shape3D> shape = shape_node->get_shape();
    // Called before the box is looked for, so the callback also hears of children with no shape or
    // with one that gives no box.
    if (shape_child) shape_child(*shape_node, shape);
    auto box = shape_local_box(shape.ptr());
    if (!box) continue;
    const godot::Transform3D local = shape_node->get_transform();
    for (int corner = 0; corner < 8; ++corner) {
      // Bits 0, 1 and 2 of the corner number pick the sign on x, y and z: corner 5 is (+x, -y,
      // +z).
      godot::Vector3 offset((corner & 1) ? box->half_extents.x : -box->half_extents.x,
                            (corner & 2) ? box->half_extents.y : -box->half_extents.y,
                            (corner & 4) ? box->half_extents.z : -box->half_extents.z);
      godot::Vector3 p = local.xform(box->centre + offset);
      // The first corner seeds both ends; starting from zero would stretch the box to the origin.
      if (!out) out = EntityBox{p, p};
      for (int axis = 0; axis < 3; ++axis) {
        out->lo[axis] = std::min(out->lo[axis], p[axis]);
        out->hi[axis] = std::max(out->hi[axis], p[axis]);
      }
    }
  }
  return out;
}

void place_entity(const godot::Transform3D& global, const std::optional<EntityBox>& box, ke::EntityReport& report) {
  report.position = to_core(global.origin);
  godot::Basis basis = global.basis;
  // A mirrored basis is no rotation. Negating all three axes flips the determinant's sign, say
  // from -8 to 8, and the negated scale keeps the mirroring that the column lengths lose.
  const bool mirrored = basis.determinant() < 0;
  godot::Vector3 scale(basis.get_column(0).length(), basis.get_column(1).length(), basis.get_column(2).length());
  if (mirrored) {
    scale = -scale;
    for (auto& row : basis.rows) row = -row;
  }
  // A basis that can't be turned into a rotation reports none.
  godot::Quaternion q = rotation_of(basis).value_or(godot::Quaternion());
  report.rotation = {q.x, q.y, q.z, q.w};
  // The box used without shapes is scaled like any other: at scale 2 it runs from -0.5 to 0.5.
  const godot::Vector3 lo = box ? box->lo : godot::Vector3(-DEFAULT_HALF_BOX, -DEFAULT_HALF_BOX, -DEFAULT_HALF_BOX);
  const godot::Vector3 hi = box ? box->hi : godot::Vector3(DEFAULT_HALF_BOX, DEFAULT_HALF_BOX, DEFAULT_HALF_BOX);
  report.bounds_min = {lo.x * scale.x, lo.y * scale.y, lo.z * scale.z};
  report.bounds_max = {hi.x * scale.x, hi.y * scale.y, hi.z * scale.z};
}

void describe_entity(const godot::Node3D& node, std::string_view default_kind, std::string_view node_name,
                     const SceneNames& names, ke::EntityReport& report) {
  node_meta_text(&node, names.kind, default_kind, report.kind);
  node_meta_text(&node, names.name, node_name, report.name);
  report.health = float(meta_number(&node, names.health).value_or(0.0));
  report.max_health = float(meta_number(&node, names.max_health).value_or(0.0));
  auto team = meta_number(&node, names.team);
  report.team = team ? team_of(*team) : 0;
  report.id = node.get_instance_id();
}

namespace {

ke::EntityReport report_of(const godot::Node3D* node, const std::string& default_kind, const SceneNames& names) {
  ke::EntityReport report;
  place_entity(node->get_global_transform(), entity_box(*node), report);
  describe_entity(*node, default_kind, godot::String(node->get_name()).utf8(), names, report);
  return report;
}

}  // namespace

// Makes the names anew for this one node, where the scan makes them once for its whole walk.
ke::EntityReport scene_entity_of_node(const godot::Node3D* node, const std::string& default_kind) {
  return report_of(node, default_kind, SceneNames());
}

void scan_scene_entities(const godot::Node* start, const godot::Node* skip, std::vector<ke::EntityReport>& out) {
  const SceneNames names;
  // Reports are appended in the order of the walk; what `out` held before stays.
  entity_scope(start, skip, names).walk([&](godot::Node& node, godot::Node&) {
    if (const char* kind = entity_default_kind(node, names))
      out.push_back(report_of(static_cast<godot::Node3D*>(&node), kind, names));
  });
}

SceneScope entity_scope(const godot::Node* start, const godot::Node* skip, const SceneNames& names) {
  return SceneScope{start, skip, [&names](const godot::Node& node) { return node.is_in_group(names.hub_group); }};
}

}  // namespace korvex_godot
