/*
 * Keeps track of which camera a viewport shows and aims cameras at points. The viewport stores an
 * instance id, not a pointer, and looks the camera up each time. A camera reports to its viewport
 * on entering or leaving the tree; outside one, its own current_ flag holds the wish until it
 * enters.
 */
#include "godot/viewport.hpp"

#include <cmath>

#include "godot/output.hpp"

namespace godot {

// ---- Viewport ----

Camera3D* Viewport::get_camera_3d() const { return Object_cast<Camera3D>(ObjectDB::get_instance(camera_)); }

// Fills the slot only when the stored id yields no camera, so a later camera doesn't displace the
// one in use.
void Viewport::_camera_entered(Camera3D* camera) {
  if (!get_camera_3d()) camera_ = camera->get_instance_id();
}

void Viewport::_camera_exited(Camera3D* camera) {
  if (camera_ == camera->get_instance_id()) camera_ = 0;
}

void Viewport::_make_current(Camera3D* camera) { camera_ = camera->get_instance_id(); }

// ---- Camera3D ----

void Camera3D::notification(int what) {
  Node3D::notification(what);
  Viewport* viewport = get_viewport();
  if (!viewport) return;
  if (what == NOTIFICATION_ENTER_TREE) {
    if (current_)
      viewport->_make_current(this);
    else
      viewport->_camera_entered(this);
  } else if (what == NOTIFICATION_EXIT_TREE) {
    // Must be read before _camera_exited zeroes camera_; afterwards is_current() would answer
    // false, and a camera that was current would not reclaim the viewport when it enters again.
    current_ = is_current();
    viewport->_camera_exited(this);
  }
}

void Camera3D::make_current() {
  current_ = true;
  if (Viewport* viewport = get_viewport()) viewport->_make_current(this);
}

bool Camera3D::is_current() const {
  if (Viewport* viewport = get_viewport()) return viewport->get_camera_3d() == this;
  return current_;
}

namespace {
bool nearly_zero(const Vector3& v) {
  constexpr real_t epsilon = 0.00001f;
  return std::fabs(v.x) < epsilon && std::fabs(v.y) < epsilon && std::fabs(v.z) < epsilon;
}
Vector3 normalized(const Vector3& v) {
  real_t length = v.length();
  return length == 0 ? v : v * (1.0f / length);
}
}  // namespace

void Camera3D::look_at_from_position(const Vector3& position, const Vector3& target, const Vector3& up,
                                     bool use_model_front) {
  const Vector3 direction = target - position;
  if (nearly_zero(direction)) {
    engine_error_print(__func__, __FILE__, __LINE__,
                       "Node origin and target are in the same position, look_at() failed.");
    return;
  }
  if (nearly_zero(up)) {
    engine_error_print(__func__, __FILE__, __LINE__, "The up vector can't be zero, look_at() failed.");
    return;
  }
  // Parallel vectors have a zero cross product, which would leave no side axis: up (0, 1, 0) with
  // direction (0, 5, 0) stops here.
  if (nearly_zero(up.cross(direction))) {
    engine_error_print(__func__, __FILE__, __LINE__,
                       "Up vector and direction between node origin and target are aligned, look_at() failed.");
    return;
  }
  // The camera's Z axis points away from the target (towards it with the
  // model front), X to the side, Y up.
  Vector3 z = normalized(direction);
  // From the origin towards (0, 0, -5) with up (0, 1, 0), z becomes (0, 0, 1), x (1, 0, 0) and y
  // (0, 1, 0): the identity basis.
  if (!use_model_front) z = -z;
  const Vector3 x = normalized(up.cross(z));
  // z and x are perpendicular unit vectors, so y already has length one.
  const Vector3 y = z.cross(x);
  Basis basis;
  basis.set_column(0, x);
  basis.set_column(1, y);
  basis.set_column(2, z);
  set_global_transform(Transform3D(basis, position));
}

}  // namespace godot
