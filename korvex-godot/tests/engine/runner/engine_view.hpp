// A KorvexGuestView inside the engine, for the cases that meet a guest in
// another process: the view made by the engine's ClassDB and added to the
// tree's root (or left for the test to add), the mixer's file in a scratch
// folder of the case's own, and the helper guest, when a case starts one,
// ended at tear-down. The view shows pictures only in an engine with a
// rendering device: the suites that use it are named *OnDisplay, which the
// engine test runs under a virtual display with the Vulkan driver. The
// engine test's project carries the composite shader a view loads. (The
// view cases of tests/support/engine_view.hpp have a class of their own:
// the two must never share a name within the one library.)
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "godot/node.hpp"
#include "in_engine.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_godot::engine_testing {

class GuestViewCase : public InEngine {
 protected:
  // `name` names the scratch folder; without `in_tree` the case adds the view itself.
  explicit GuestViewCase(std::string name, bool in_tree = true) : name_(std::move(name)), in_tree_(in_tree) {}

  void SetUp() override {
    InEngine::SetUp();
    scratch = korvex_testing::scratch_folder(name_);
    local_.emplace("LOCALAPPDATA", scratch.string());  // the mixer's file goes here
    view = godot::Object_cast<godot::Node>(instantiate("KorvexGuestView"));
    ASSERT_NE(view, nullptr);
    if (in_tree_) tree()->get_root()->add_child(view);
  }
  void TearDown() override {
    guest.kill();
    if (view && !view->is_inside_tree()) godot::Object::free_object(view);
    InEngine::TearDown();
    local_.reset();
  }

  std::string status() const { return godot::String(view->call("get_status")).utf8(); }

  std::filesystem::path scratch;
  godot::Node* view = nullptr;
  korvex_testing::ChildProcess guest;

 private:
  std::string name_;
  bool in_tree_;
  std::optional<korvex_testing::ScopedVariable> local_;
};

}  // namespace korvex_godot::engine_testing
