// Viewports and 3D cameras of the stand-in engine: which camera is current,
// moving a camera in global coordinates, and the input-handled flag.
#include <gtest/gtest.h>

#include <cmath>

#include "godot/input.hpp"
#include "godot/output.hpp"
#include "godot/viewport.hpp"

using namespace godot;

namespace {
void expect_near(const Vector3& got, const Vector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}
}  // namespace

TEST(Viewport, TheRootIsAViewportAndFindsItsCurrentCamera) {
  SceneTree tree;
  Viewport* viewport = tree.get_root()->get_viewport();
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport, tree.get_root());
  EXPECT_EQ(viewport->get_visible_rect(), Rect2(Vector2(), Vector2(1152, 648)));
  auto* holder = new Node3D;
  EXPECT_EQ(holder->get_viewport(), nullptr);  // outside a tree
  tree.get_root()->add_child(holder);
  EXPECT_EQ(holder->get_viewport(), viewport);
  EXPECT_EQ(viewport->get_camera_3d(), nullptr);

  auto* first = new Camera3D;
  auto* second = new Camera3D;
  holder->add_child(first);  // the first camera to enter is current
  holder->add_child(second);
  EXPECT_EQ(viewport->get_camera_3d(), first);
  second->make_current();
  EXPECT_TRUE(second->is_current());
  EXPECT_FALSE(first->is_current());
  // Removing the current camera leaves the viewport with none: first is still in the tree but does
  // not take over.
  holder->remove_child(second);
  EXPECT_EQ(viewport->get_camera_3d(), nullptr);
  holder->add_child(second);  // it was current when it left
  EXPECT_EQ(viewport->get_camera_3d(), second);
  holder->remove_child(second);
  // Once removed, the camera no longer belongs to holder, so the test frees it itself.
  Object::free_object(second);
  EXPECT_EQ(viewport->get_camera_3d(), nullptr);
}

TEST(Viewport, EachEventStartsUnhandled) {
  SceneTree tree;
  Viewport* viewport = tree.get_root()->get_viewport();
  // Set beforehand, so that the false below can only come from push_input clearing the flag.
  viewport->set_input_as_handled();
  EXPECT_TRUE(viewport->is_input_handled());
  tree.push_input(Ref<InputEvent>(Ref<InputEventKey>::make().ptr()));
  EXPECT_FALSE(viewport->is_input_handled());  // no node took it
}

TEST(Camera3D, LooksFromAGlobalPositionUnderAMovedParent) {
  SceneTree tree;
  auto* holder = new Node3D;
  // A quarter turn about Y and a shift of 10 along X, so a camera that mistook global coordinates
  // for local ones would miss the values expected below.
  holder->set_transform(Transform3D(Basis(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0)), Vector3(10, 0, 0)));
  tree.get_root()->add_child(holder);
  auto* camera = new Camera3D;
  holder->add_child(camera);
  camera->look_at_from_position(Vector3(1, 2, 3), Vector3(1, 2, -7));
  const Transform3D global = camera->get_global_transform();
  expect_near(global.origin, Vector3(1, 2, 3));
  expect_near(global.basis.get_column(2), Vector3(0, 0, 1));  // -Z faces the target
  expect_near(global.basis.get_column(1), Vector3(0, 1, 0));
  // With the last argument true, +Z faces the target instead of -Z, so column 2 is (-1, 0, 0).
  camera->look_at_from_position(Vector3(0, 0, 0), Vector3(-1, 0, 0), Vector3(0, 1, 0), true);
  expect_near(camera->get_global_transform().basis.get_column(2), Vector3(-1, 0, 0));

  // The same point, or up along the line: refused with an error, nothing moved.
  Output::get().clear();
  camera->look_at_from_position(Vector3(5, 5, 5), Vector3(5, 5, 5));
  camera->look_at_from_position(Vector3(0, 0, 0), Vector3(0, 3, 0));
  EXPECT_EQ(Output::get().lines(OutputEntry::ERROR).size(), 2u);
  // Still the origin of the last accepted call; the first refused one would have moved it to (5,
  // 5, 5).
  expect_near(camera->get_global_transform().origin, Vector3(0, 0, 0));
}

TEST(Input, MouseMode) {
  Input* input = Input::get_singleton();
  EXPECT_EQ(input->get_mouse_mode(), Input::MOUSE_MODE_VISIBLE);
  input->set_mouse_mode(Input::MOUSE_MODE_CAPTURED);
  EXPECT_EQ(input->get_mouse_mode(), Input::MOUSE_MODE_CAPTURED);
  // The singleton outlives this test, so the mode goes back to what the first check expects.
  input->set_mouse_mode(Input::MOUSE_MODE_VISIBLE);
}
