// A KorvexGuestView in the engine's own scene tree, for the cases in the
// engine that meet guests in processes of their own: the view made (and added
// to the root, or left for the test to add), a scratch folder of the test's
// own as the user data folder (the mixer's file goes there), the engine's
// output read back by kind, and the guest ended at tear-down. The project's
// composite shader is the engine tests' project's (tests/engine/project/).
//
// These cases need the engine's RenderingDevice: their suites end in
// "WithDevice", which the engine test runs under a virtual display with the
// Vulkan driver and leaves out of its headless run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/object.hpp"
#include "in_engine.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_godot::engine_testing {

class EngineView : public InEngine {
 protected:
  // Without `in_tree` the test adds the view to the tree itself.
  explicit EngineView(bool in_tree = true) : in_tree_(in_tree) {}

  void SetUp() override {
    InEngine::SetUp();
    folder = korvex_testing::scratch_folder("korvex-engine-view");
    local_.emplace("LOCALAPPDATA", folder.string());
    view = new_view();
    view_id_ = view->get_instance_id();
    if (in_tree_) tree()->get_root()->add_child(view);
  }
  void TearDown() override {
    guest.kill();
    InEngine::TearDown();
    // A view the test never added (or took out) and did not free.
    if (auto* left = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(view_id_)))
      if (!left->is_inside_tree()) godot::Object::free_object(left);
    local_.reset();
    std::filesystem::remove_all(folder);
  }

  // A new view, not in the tree, for `game_id` when given.
  static godot::Node* new_view(const char* game_id = nullptr) {
    auto* made = godot::Object_cast<godot::Node>(instantiate("KorvexGuestView"));
    if (made && game_id) made->set("game_id", godot::String(game_id));
    return made;
  }
  std::string status() const { return status_of(view); }
  static std::string status_of(godot::Node* node) { return godot::String(node->call("get_status")).utf8(); }
  static godot::Dictionary stats_of(godot::Node* node) { return node->call("get_stats"); }
  static int64_t stat_of(godot::Node* node, const char* key) { return int64_t(stats_of(node)[godot::String(key)]); }

  // The engine's lines of `kind` since the test began.
  static std::vector<std::string> lines(Kind kind) { return output_lines(kind); }
  static std::vector<std::string> warnings() { return output_lines(Kind::WARNING); }
  static size_t count_lines(Kind kind, const std::string& line) {
    auto all = output_lines(kind);
    return size_t(std::count(all.begin(), all.end(), line));
  }
  static bool printed(const std::string& line) { return count_lines(Kind::PRINT, line) > 0; }
  // Lines of `kind` that hold `text`.
  static size_t lines_with(Kind kind, const std::string& text) {
    auto all = output_lines(kind);
    return size_t(std::count_if(all.begin(), all.end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  godot::Node* view = nullptr;
  korvex_testing::ChildProcess guest;
  std::filesystem::path folder;

 private:
  bool in_tree_;
  godot::ObjectID view_id_ = 0;
  std::optional<korvex_testing::ScopedVariable> local_;
};

}  // namespace korvex_godot::engine_testing
