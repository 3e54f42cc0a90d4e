// The scene of heavy churn the entity registry's and the collision hub's
// benchmarks share: rigid bodies asleep without gravity, a box each (one
// shape shared by all), spread over 1 km x 1 km under 250 parents in shuffled
// order; churn() frees some at random and adds as many under random parents.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include "godot/scene3d.hpp"
#include "in_engine.hpp"

namespace korvex_godot::engine_bench {

class ChurnedBodies {
 public:
  // Under `parent`, or under the tree's root when none is given.
  explicit ChurnedBodies(int count, godot::Node* parent = nullptr) : box_(godot::Ref<godot::BoxShape3D>::make()) {
    parent_ = parent ? parent : engine_testing::tree()->get_root();
    world_ = new godot::Node3D;
    parent_->add_child(world_);
    for (int i = 0; i < 250; ++i) {
      parents_.push_back(new godot::Node3D);
      world_->add_child(parents_.back());
    }
    for (int i = 0; i < count; ++i) add();
  }
  ~ChurnedBodies() {
    parent_->remove_child(world_);
    godot::Object::free_object(world_);
  }
  ChurnedBodies(const ChurnedBodies&) = delete;
  ChurnedBodies& operator=(const ChurnedBodies&) = delete;

  godot::Node3D* world() const { return world_; }
  void churn(int count) {
    for (int i = 0; i < count; ++i) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bodies_.size() - 1)(random_);
      godot::RigidBody3D* body = bodies_[at];
      bodies_[at] = bodies_.back();
      bodies_.pop_back();
      body->get_parent()->remove_child(body);
      godot::Object::free_object(body);
    }
    for (int i = 0; i < count; ++i) add();
  }

 private:
  void add() {
    auto* body = new godot::RigidBody3D;
    body->set_gravity_scale(0);
    body->set_sleeping(true);
    auto* shape = new godot::CollisionShape3D;
    shape->set_shape(box_);
    body->add_child(shape);
    const float x = std::uniform_real_distribution<float>(0, 1000)(random_);
    const float z = std::uniform_real_distribution<float>(0, 1000)(random_);
    body->set_position(godot::Vector3(x, 0, z));
    parents_[std::uniform_int_distribution<std::size_t>(0, parents_.size() - 1)(random_)]->add_child(body);
    bodies_.push_back(body);
  }

  godot::Node* parent_;
  godot::Node3D* world_;
  std::vector<godot::Node3D*> parents_;
  std::vector<godot::RigidBody3D*> bodies_;
  godot::Ref<godot::BoxShape3D> box_;
  std::mt19937_64 random_{71};
};

}  // namespace korvex_godot::engine_bench
