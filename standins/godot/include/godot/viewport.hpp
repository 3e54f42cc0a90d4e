// Viewports and 3D cameras of the stand-in engine. The scene tree's root is a
// Viewport; a node finds the viewport it is drawn in with Node::get_viewport.
// A viewport shows the 3D scene through its current camera: the camera made
// current last, or else the first camera that entered it.
#pragma once

#include <cstdint>

#include "godot/math.hpp"
#include "godot/node.hpp"

namespace godot {

struct Rect2 {
  Vector2 position;
  Vector2 size;
  Rect2() = default;
  Rect2(const Vector2& position_, const Vector2& size_) : position(position_), size(size_) {}
  bool operator==(const Rect2&) const = default;
};

class Camera3D;

class Viewport : public Node {
  GDSTANDIN_CLASS(Viewport, Node)
 public:
  // The current 3D camera, or null.
  Camera3D* get_camera_3d() const;
  // The part of the viewport that shows: its whole size here.
  Rect2 get_visible_rect() const { return Rect2(Vector2(), size_); }
  // Stops the input event being dispatched now from reaching further nodes.
  void set_input_as_handled() { input_handled_ = true; }
  bool is_input_handled() const { return input_handled_; }

  // Stand-in control: the viewport's size in pixels (by default 1152 x 648).
  void standin_set_size(const Vector2& size) { size_ = size; }

  // Engine internals: the scene tree starts each event unhandled; cameras
  // enter, leave and make themselves current.
  void _begin_input() { input_handled_ = false; }
  void _camera_entered(Camera3D* camera);
  void _camera_exited(Camera3D* camera);
  void _make_current(Camera3D* camera);

 private:
  Vector2 size_{1152, 648};
  ObjectID camera_ = 0;
  bool input_handled_ = false;
};

class Camera3D : public Node3D {
  GDSTANDIN_CLASS(Camera3D, Node3D)
 public:
  void notification(int what) override;

  void set_near(real_t near) { near_ = near; }
  real_t get_near() const { return near_; }
  void set_far(real_t far) { far_ = far; }
  real_t get_far() const { return far_; }
  // Vertical field of view in degrees.
  void set_fov(real_t fov) { fov_ = fov; }
  real_t get_fov() const { return fov_; }

  // Makes this the camera of its viewport (at once inside a tree, else when
  // it enters one).
  void make_current();
  bool is_current() const;

  // Puts the camera at `position` (global) looking at `target`, +Y of the
  // camera towards `up`; with `use_model_front` the camera's +Z faces the
  // target, else its -Z. Refused with an error when the two points are
  // (nearly) the same or `up` is parallel to the line between them.
  void look_at_from_position(const Vector3& position, const Vector3& target, const Vector3& up = Vector3(0, 1, 0),
                             bool use_model_front = false);

 private:
  real_t near_ = 0.05f;
  real_t far_ = 4000.0f;
  real_t fov_ = 75.0f;
  bool current_ = false;
};

}  // namespace godot
