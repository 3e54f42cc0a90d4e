// A KorvexGuestView in the scene tree of an engine project of its own: the
// project folder with the composite shader, the library loaded through its
// entry, the view added to the tree's root (or left for the test to add), and
// frames run until a condition holds. The helper guest, when a test starts one, is ended at tear-down.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/output.hpp"
#include "godot/resource.hpp"
#include "korvex/base/system.hpp"

namespace korvex_godot::testing {

class ViewProject : public ::testing::Test {
 protected:
  // `name` names the project folder (with the test program's process id);
  // without `in_tree` the test adds the view to the tree itself.
  explicit ViewProject(std::string name, bool in_tree = true) : name_(std::move(name)), in_tree_(in_tree) {}

  void SetUp() override {
    godot::Output::get().clear();
    project = std::filesystem::temp_directory_path() /
              (name_ + "_" + std::to_string(korvex_base::system::current_process_id()));
    std::filesystem::create_directories(project / "shaders");
    std::ofstream(project / "shaders" / "composite_layer.gdshader") << "shader_type spatial;\n";
    godot::ResourceLoader::get_singleton()->set_project_folder(project.string());
    local_.emplace("LOCALAPPDATA", project.string());  // the mixer's file goes here
    godot::RenderingServer::get_singleton()->standin_set_renderer("d3d12", true);
    ASSERT_EQ(library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init").utf8(), "");
    library.initialize();
    tree = std::make_unique<godot::SceneTree>();
    view = static_cast<godot::Node*>(godot::ClassDB::instantiate("KorvexGuestView"));
    if (in_tree_) tree->get_root()->add_child(view);
  }
  void TearDown() override {
    guest.kill();
    tree.reset();
    library.close();
    std::filesystem::remove_all(project);
  }

  // Runs frames until `done` or the deadline; false on the deadline.
  template <class F>
  bool frames_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      tree->process_frame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::string status() { return godot::String(view->call("get_status")).utf8(); }

  std::filesystem::path project;
  godot::GDExtension library;
  std::unique_ptr<godot::SceneTree> tree;
  godot::Node* view = nullptr;
  korvex_testing::ChildProcess guest;

 private:
  std::string name_;
  std::optional<korvex_testing::ScopedVariable> local_;
  bool in_tree_;
};

}  // namespace korvex_godot::testing
