// The collision hub and the entity registry side by side under random edits
// between frames: nodes added, freed and reparented, moved and reshaped by a
// script, shapes disabled and swapped, nodes joining and leaving the entity
// group and the collision hubs' group, churn, and a scene that grows and
// shrinks. After each round of edits the trackers run the frames their
// stated delays allow (README: ⌈N / 512⌉ frames of the hub for N shapes,
// ⌈E / 128⌉ of the registry for E entities and ⌈M / 128⌉ for a group's M
// members), while edits the engine gives notice of go on between those
// frames; then each must hold what a fresh one finds in the scene. Each case
// runs from a seed of its own, printed, and KORVEX_TRACKERS_SEED, when set,
// runs every case from that one instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "collision_hub.hpp"
#include "collision_import.hpp"
#include "entity_registry.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "scene_entities.hpp"
#include "support/scene_nodes.hpp"
#include "support/scene_walks.hpp"

using namespace godot;
namespace ke = korvex_core::entity;
using korvex_godot::engine_testing::box_of;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::still;
using korvex_godot::engine_testing::tree;

namespace {

constexpr const char* ENTITY_GROUP = "korvex_entity";
constexpr const char* HUB_GROUP = "korvex_collision_hub";

int turns(std::size_t count, std::size_t per_turn) { return int((count + per_turn - 1) / per_turn); }

// The scene of one case, the hub and the registry beside it, and the edits a
// case makes of it. Its nodes are kept by id: an edit finds those still there.
class Scene {
 public:
  Scene(Node3D* world, Node* hub, Node* registry, std::uint64_t seed)
      : world_(world), hub_(hub), registry_(registry), random_(seed), shared_(box_of({1, 1, 1})) {}

  std::mt19937_64& random() { return random_; }
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  float place() { return std::uniform_real_distribution<float>(-60.0f, 60.0f)(random_); }
  Vector3 somewhere() { return {place(), place() / 4, place()}; }

  // ---- Building ----

  Node3D* add_parent() {
    auto* parent = new Node3D;
    parent->set_position(somewhere());
    world_->add_child(parent);
    parents_.push_back(parent->get_instance_id());
    return parent;
  }
  Node3D* parent_at_random() {
    std::vector<Node3D*> all = live<Node3D>(parents_);
    return all.empty() ? world_ : all[std::size_t(pick(int(all.size())))];
  }
  // A frozen rigid body with a box of its own: an entity and a collider.
  Node3D* add_body(Node* parent) {
    auto* body = still(new RigidBody3D);
    body->set_position(somewhere());
    add_shape(body, box_of({1, 2, 1}));
    return keep(parent, body);
  }
  // A static body with the box many share; one in four in the entity group.
  Node3D* add_static(Node* parent) {
    auto* body = new StaticBody3D;
    body->set_position(somewhere());
    add_shape(body, shared_);
    if (pick(4) == 0) body->add_to_group(ENTITY_GROUP);
    return keep(parent, body);
  }
  // A plain node in the entity group.
  Node3D* add_member(Node* parent) {
    auto* node = new Node3D;
    node->set_position(somewhere());
    node->add_to_group(ENTITY_GROUP);
    return keep(parent, node);
  }
  Node3D* add_any(Node* parent) {
    switch (pick(3)) {
      case 0: return add_body(parent);
      case 1: return add_static(parent);
      default: return add_member(parent);
    }
  }

  // ---- Edits ----

  template <class T = Node3D>
  T* node_at_random() {
    for (int tries = 0; tries < 8 && !nodes_.empty(); ++tries) {
      const std::size_t at = std::size_t(pick(int(nodes_.size())));
      if (auto* node = Object_cast<T>(ObjectDB::get_instance(nodes_[at]))) return node;
    }
    return nullptr;
  }
  void free_node(Node* node) {
    if (!node) return;
    if (Node* parent = node->get_parent()) parent->remove_child(node);
    Object::free_object(node);
  }
  // One edit of any kind, told in `log`.
  void edit(std::string& log) {
    Node3D* node = node_at_random();
    switch (pick(12)) {
      case 0:
        add_any(parent_at_random());
        log += "added; ";
        break;
      case 1:
        free_node(node);
        log += "freed; ";
        break;
      case 2:
        if (node) node->reparent(parent_at_random(), pick(2) == 0);
        log += "reparented; ";
        break;
      case 3:
      case 4:
        if (node) node->set_position(somewhere());
        log += "moved by a script; ";
        break;
      case 5:
        if (Node3D* parent = parent_at_random(); parent != world_) parent->set_position(somewhere());
        log += "a parent moved by a script; ";
        break;
      case 6:
        if (auto* shape = first_shape(node))
          if (auto* box = Object_cast<BoxShape3D>(shape->get_shape().ptr()); box && box != shared_.ptr())
            box->set_size({1 + float(pick(4)), 1, 2});
        log += "reshaped; ";
        break;
      case 7:
        if (auto* shape = first_shape(node)) shape->set_disabled(!shape->is_disabled());
        log += "a shape switched by a script; ";
        break;
      case 8:
        if (auto* shape = first_shape(node)) shape->set_shape(pick(2) == 0 ? shared_ : box_of({2, 1, 3}));
        log += "a shape swapped by a script; ";
        break;
      case 9:
        if (node) {
          if (node->is_in_group(ENTITY_GROUP))
            node->remove_from_group(ENTITY_GROUP);
          else
            node->add_to_group(ENTITY_GROUP);
        }
        log += "the entity group joined or left; ";
        break;
      case 10: hub_group_turn(log); break;
      default:
        if (node) node->set_meta("health", pick(100));
        log += "metadata changed; ";
        break;
    }
  }
  // A parent joins the hubs' group, or leaves it; now and then one leaves as
  // another joins.
  void hub_group_turn(std::string& log) {
    Node3D* parent = parent_at_random();
    if (parent == world_) return;
    if (parent->is_in_group(HUB_GROUP)) {
      parent->remove_from_group(HUB_GROUP);
      log += "a parent left the hubs' group; ";
      if (pick(2) == 0) {
        Node3D* other = parent_at_random();
        if (other != world_ && other != parent && !other->is_in_group(HUB_GROUP)) {
          other->add_to_group(HUB_GROUP);
          log += "and another joined; ";
        }
      }
    } else {
      parent->add_to_group(HUB_GROUP);
      log += "a parent joined the hubs' group; ";
    }
  }
  // An edit the engine gives notice of: an added, freed or reparented node.
  void noticed_edit() {
    switch (pick(3)) {
      case 0: add_any(parent_at_random()); break;
      case 1: free_node(node_at_random()); break;
      default:
        if (Node3D* node = node_at_random()) node->reparent(parent_at_random(), false);
        break;
    }
  }

  // ---- The stated delays and the comparison ----

  // The frames the trackers may take to see an edit of the scene as it is:
  // the hub's turn of its shapes, the registry's of its entities, and their
  // turns of the groups' members.
  int stated_delay() const {
    std::size_t shapes = 0;
    korvex_godot::collider_scope(world_, hub_).walk([&](Node& node, Node& parent) {
      if (Object_cast<CollisionShape3D>(&node) && Object_cast<CollisionObject3D>(&parent)) ++shapes;
    });
    std::vector<ke::EntityReport> entities;
    korvex_godot::scan_scene_entities(world_, registry_, entities);
    const std::size_t held = std::min(entities.size(), ke::MAX_ENTITIES_PER_LIST);
    const int64_t members =
        std::max<int64_t>(tree()->get_node_count_in_group(ENTITY_GROUP), tree()->get_node_count_in_group(HUB_GROUP));
    return std::max({1, turns(shapes, korvex_godot::COLLIDER_TURN), turns(held, korvex_godot::ENTITY_TURN),
                     turns(std::size_t(members), korvex_godot::ENTITY_TURN)});
  }

  // Whether the hub and the registry hold what fresh ones find; what differs
  // told in `out`.
  bool as_fresh(std::string& out) const {
    bool same = true;
    const auto& hub_store = korvex_godot::find_collision_hub(world_)->store();
    if (korvex_godot::engine_testing::host_chunks(hub_store) !=
        korvex_godot::engine_testing::host_chunks(korvex_godot::engine_testing::walk_whole(world_, hub_).store)) {
      out += "the hub's chunks differ from a walk's; ";
      same = false;
    }
    const ke::EntityStore& store = korvex_godot::find_entity_registry(world_)->store();
    const korvex_godot::engine_testing::Listed held = korvex_godot::engine_testing::listed(store);
    const korvex_godot::engine_testing::Scanned fresh = korvex_godot::engine_testing::scan_whole(world_, registry_);
    std::ostringstream differ;
    for (const auto& [node, entity] : held)
      if (auto found = fresh.entities.find(node); found == fresh.entities.end() || !(found->second == entity))
        differ << " node " << node << (found == fresh.entities.end() ? " only in the registry" : " held otherwise");
    for (const auto& [node, entity] : fresh.entities)
      if (!held.contains(node)) differ << " node " << node << " missing from the registry";
    if (!differ.str().empty() || korvex_godot::engine_testing::refused(store) != fresh.refused) {
      out += "the registry differs from a fresh one:" + differ.str().substr(0, 400) + " (refused " +
             std::to_string(korvex_godot::engine_testing::refused(store)) + ", a fresh one " +
             std::to_string(fresh.refused) + "); ";
      same = false;
    }
    return same;
  }

  Node3D* world() const { return world_; }
  const std::vector<ObjectID>& parents() const { return parents_; }

 private:
  template <class T>
  std::vector<T*> live(const std::vector<ObjectID>& ids) const {
    std::vector<T*> out;
    for (ObjectID id : ids)
      if (auto* node = Object_cast<T>(ObjectDB::get_instance(id)); node && node->is_inside_tree()) out.push_back(node);
    return out;
  }
  Node3D* keep(Node* parent, Node3D* node) {
    parent->add_child(node);
    nodes_.push_back(node->get_instance_id());
    return node;
  }
  static CollisionShape3D* first_shape(Node* node) {
    if (!node) return nullptr;
    for (int32_t i = 0; i < node->get_child_count(false); ++i)
      if (auto* shape = Object_cast<CollisionShape3D>(node->get_child(i, false))) return shape;
    return nullptr;
  }
  static void add_shape(Node* body, const Ref<Shape3D>& shape) { korvex_godot::engine_testing::add_shape(body, shape); }

  Node3D* world_;
  Node* hub_;
  Node* registry_;
  std::mt19937_64 random_;
  Ref<Shape3D> shared_;
  std::vector<ObjectID> parents_;
  std::vector<ObjectID> nodes_;
};

// One case: its scene, the edits of a round, and the edits the engine gives
// notice of that go on between the frames of a round's wait.
struct Case {
  const char* what;
  std::uint64_t seed;
  int rounds;
  std::function<void(Scene&)> build;
  std::function<void(Scene&, std::string& log)> edit;
  std::function<void(Scene&)> meanwhile;
};

class Trackers : public korvex_godot::engine_testing::InEngine {
 protected:
  // Runs the case's rounds; false, with what differed, at the first round
  // after whose stated delay a tracker differs from a fresh one.
  void run(const Case& c) {
    std::uint64_t seed = c.seed;
    if (const char* chosen = std::getenv("KORVEX_TRACKERS_SEED")) seed = std::strtoull(chosen, nullptr, 10);
    std::printf("[ trackers ] %s: seed %llu\n", c.what, static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    auto* world = new Node3D;
    tree()->get_root()->add_child(world);
    // The hub comes first in the tree: the group's first node is the hub.
    Node* hub = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
    world->add_child(hub);
    Node* registry = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    world->add_child(registry);
    Scene scene(world, hub, registry, seed);
    c.build(scene);
    frames(1);
    int edits = 0;
    for (int round = 0; round < c.rounds; ++round) {
      std::string log;
      c.edit(scene, log);
      ++edits;
      const int delay = scene.stated_delay();
      for (int frame = 1; frame <= delay; ++frame) {
        frames(1);
        if (frame < delay && c.meanwhile) c.meanwhile(scene);
      }
      std::string differs;
      if (!scene.as_fresh(differs)) {
        ADD_FAILURE() << c.what << " (seed " << seed << "), round " << round << " (" << log << "), " << delay
                      << " frames after: " << differs;
        break;
      }
    }
    std::printf("[ trackers ] %s: %d rounds\n", c.what, edits);
    tree()->get_root()->remove_child(world);
    Object::free_object(world);
  }
};

// Random edits of every kind among a few hundred nodes, a few at a time,
// with nodes added, freed and reparented between the frames of the wait.
TEST_F(Trackers, RandomEditsAreHeldAsAFreshHubAndRegistryFindThemAfterTheStatedDelays) {
  const Case cases[] = {
      {"edits of every kind", 71, 160,
       [](Scene& s) {
         for (int i = 0; i < 8; ++i) s.add_parent();
         for (int i = 0; i < 200; ++i) s.add_any(s.parent_at_random());
       },
       [](Scene& s, std::string& log) {
         for (int n = 1 + s.pick(6); n > 0; --n) s.edit(log);
       },
       [](Scene& s) {
         for (int n = s.pick(4); n > 0; --n) s.noticed_edit();
       }},
      {"nodes joining and leaving the hubs' group, 20 entities under each", 72, 40,
       [](Scene& s) {
         for (int i = 0; i < 6; ++i) {
           Node3D* parent = s.add_parent();
           for (int j = 0; j < 20; ++j) s.add_any(parent);
         }
       },
       [](Scene& s, std::string& log) {
         s.hub_group_turn(log);
         if (s.pick(2) == 0) s.edit(log);
       },
       [](Scene& s) { s.noticed_edit(); }},
  };
  for (const Case& c : cases) run(c);
}

// The turns reach every shape and entity within their stated frames whatever
// moves around them: a scene that grows to thousands of shapes and shrinks
// to a few, entities reparented across the one a script moves every frame,
// and churn among thousands.
TEST_F(Trackers, TheStatedDelaysHoldWhateverMovesAroundAChange) {
  // The nodes a case edits over and over, by id.
  struct Held {
    ObjectID kept = 0, before = 0, moved = 0, after = 0, crowd = 0;
  };
  auto held = std::make_shared<Held>();
  auto node = [](ObjectID id) { return Object_cast<Node3D>(ObjectDB::get_instance(id)); };
  const Case cases[] = {
      {"a scene of 8,000 static boxes that shrinks to 60, a kept static body moved by a script", 73, 6,
       [=](Scene& s) {
         s.add_parent();
         held->crowd = s.add_parent()->get_instance_id();
         held->kept = s.add_static(s.parent_at_random())->get_instance_id();
         for (int i = 0; i < 60; ++i) s.add_any(s.parent_at_random());
       },
       [=](Scene& s, std::string& log) {
         Node3D* crowd = node(held->crowd);
         if (crowd->get_child_count() == 0) {
           for (int i = 0; i < 8000; ++i) s.add_static(crowd);
           log += "grown to 8,000 more; ";
         } else {
           while (crowd->get_child_count() > 0) s.free_node(crowd->get_child(crowd->get_child_count() - 1));
           log += "shrunk; ";
         }
         node(held->kept)->set_position(s.somewhere());
         log += "the kept body moved by a script; ";
       },
       nullptr},
      {"512 entities, 128 reparented across the one a script moves every frame", 74, 12,
       [=](Scene& s) {
         Node3D* before = s.add_parent();
         Node3D* middle = s.add_parent();
         Node3D* after = s.add_parent();
         held->before = before->get_instance_id();
         held->after = after->get_instance_id();
         for (int i = 0; i < 256; ++i) s.add_member(before);
         held->moved = s.add_member(middle)->get_instance_id();
         for (int i = 0; i < 255; ++i) s.add_member(after);
       },
       [=](Scene& s, std::string& log) {
         node(held->moved)->set_position(s.somewhere());
         log += "moved by a script; ";
       },
       [=](Scene&) {
         // From after it to before it while there are, else back.
         Node3D* from = node(held->after);
         Node3D* to = node(held->before);
         if (from->get_child_count() < 128) std::swap(from, to);
         for (int i = 0; i < 128; ++i) from->get_child(0)->reparent(to, false);
       }},
      {"4,000 entities, 8 to 64 freed and added every frame", 75, 6,
       [=](Scene& s) {
         for (int i = 0; i < 16; ++i) s.add_parent();
         for (int i = 0; i < 4000; ++i) s.add_member(s.parent_at_random());
       },
       [=](Scene& s, std::string& log) {
         for (int i = 0; i < 4; ++i)
           if (Node3D* n = s.node_at_random()) n->set_position(s.somewhere());
         log += "four moved by a script; ";
       },
       [=](Scene& s) {
         const int n = 8 + s.pick(57);
         for (int i = 0; i < n; ++i) s.free_node(s.node_at_random());
         for (int i = 0; i < n; ++i) s.add_member(s.parent_at_random());
       }},
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
