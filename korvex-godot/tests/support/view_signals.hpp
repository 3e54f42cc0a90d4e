// For the guest view's cases where a game's handler on any signal of what the
// view made (every_signal.hpp) runs in one of the view's calls: a view of its
// own for each run, in a holder node under the tree's root, with its guest in
// a process of its own; a call of the view's (the frames that bring a guest's
// pictures or meshes, a property set and the frames after, joining or leaving
// the tree), the signals it sets off counted (the handlers follow the nodes
// the view adds meanwhile), then the call made anew for each of them with a
// step there, a game's script:
//
//   free_holder  frees the node that holds the view, and the view with it
//   free_view    frees the view
//   take_out     takes the view out of the tree (its _exit_tree runs there)
//   flip         the case's own: switches one of the view's properties, or
//                calls into the view
//
// A view freed touches nothing of itself after (AddressSanitizer judges) and
// the engine goes on; a view taken out stands out of the tree with its
// pictures gone, and the frame the handler interrupted goes no further: what
// the view holds is what it held as it left; either left whole, its guest
// told (it ends); the case judges its flip; and no error line but the
// engine's own for an object freed while it emits a signal. Where the engine
// itself can't go on when a node is freed (a child joining or leaving, the
// view's own joining or leaving the tree), nothing is freed or taken out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "every_signal.hpp"
#include "freeing_handlers.hpp"
#include "godot/node.hpp"
#include "godot/object.hpp"
#include "in_engine.hpp"
#include "korvex/testing/child_process.hpp"

namespace korvex_godot::engine_testing {

// The game the cases' views and guests meet as, apart from the fixtures'
// own view of "fake.cube".
inline constexpr const char* SIGNALS_GAME = "every.signal";

// One run's view, its holder under the root and its guest; what is left of
// them goes with it.
class HeldView {
 public:
  // The view made, not yet in its holder.
  HeldView() {
    auto* holder = new godot::Node3D;
    tree()->get_root()->add_child(holder);
    holder_id = holder->get_instance_id();
    auto* made = godot::Object_cast<godot::Node>(instantiate("KorvexGuestView"));
    made->set("game_id", godot::String(SIGNALS_GAME));
    view_id = made->get_instance_id();
  }
  ~HeldView() {
    guest.kill();
    if (auto* left = view(); left && !left->is_inside_tree()) godot::Object::free_object(left);
    free_if_alive(holder_id);
  }
  HeldView(const HeldView&) = delete;
  HeldView& operator=(const HeldView&) = delete;

  godot::Node* view() const { return godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(view_id)); }
  godot::Node* holder() const { return godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(holder_id)); }
  // Starts the guest `program` for the cases' game, with `args` after the game id.
  void start(const char* program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), SIGNALS_GAME);
    auto child = korvex_testing::ChildProcess::start(program, args);
    ASSERT_TRUE(child) << (child ? "" : child.error());
    guest = std::move(*child);
  }
  // Frames until `done`, or the view is gone or out of the tree, or a step ran.
  template <class F>
  bool until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return frames_until(
        [&] {
          godot::Node* node = view();
          return stepped || !node || !node->is_inside_tree() || done();
        },
        limit);
  }

  godot::ObjectID holder_id = 0;
  godot::ObjectID view_id = 0;
  korvex_testing::ChildProcess guest;
  // Whether the run's step ran.
  bool stepped = false;
};

// What a view holds of its frames' work, as a game reads it: each node below
// it (what it is, its name and parent, whether it shows, a mesh node's mesh;
// where "FollowsPose" and the eye camera stand, the camera's field of view
// and whether it is current), and the counts of its calls (pictures shown,
// camera blocks and inputs sent, meshes, their vertices, lights, textures
// and parts).
struct ViewHoldings {
  std::map<godot::ObjectID, std::string> nodes;
  std::string counts;
};

inline ViewHoldings view_holdings(godot::Node* view) {
  const auto place = [](const godot::Vector3& at) {
    char text[96];
    std::snprintf(text, sizeof text, " at %g %g %g", at.x, at.y, at.z);
    return std::string(text);
  };
  ViewHoldings holds;
  std::vector<godot::Node*> pending{view};
  while (!pending.empty()) {
    godot::Node* parent = pending.back();
    pending.pop_back();
    for (int64_t i = 0; i < parent->get_child_count(true); ++i) {
      godot::Node* node = parent->get_child(i, true);
      pending.push_back(node);
      const std::string name = godot::String(node->get_name()).utf8();
      std::string what =
          node->get_class().utf8() + " " + name + " under " + std::to_string(uint64_t(parent->get_instance_id()));
      if (auto* shown = godot::Object_cast<godot::Node3D>(node))
        what += shown->is_visible() ? " shown" : " hidden";
      else if (auto* item = godot::Object_cast<godot::CanvasItem>(node))
        what += item->is_visible() ? " shown" : " hidden";
      if (auto* mesh = godot::Object_cast<godot::MeshInstance3D>(node)) {
        const godot::Ref<godot::Mesh> held = mesh->get_mesh();
        what += " mesh " + std::to_string(held.is_valid() ? uint64_t(held->get_instance_id()) : 0);
      }
      if (name == "FollowsPose") what += place(godot::Object_cast<godot::Node3D>(node)->get_position());
      if (auto* camera = godot::Object_cast<godot::Camera3D>(node)) {
        const godot::Transform3D at = camera->get_transform();
        what += place(at.origin) + place(at.basis.get_column(2)) + " fov " + std::to_string(camera->get_fov()) +
                (camera->is_current() ? " current" : "");
      }
      holds.nodes[node->get_instance_id()] = what;
    }
  }
  const godot::Dictionary stats = view->call("get_stats");
  for (const char* key : {"frames_shown", "cpu_layer_frames", "camera_id", "raw_inputs_sent", "host_frame"})
    holds.counts += std::string(key) + " " + std::to_string(int64_t(stats.get(key, int64_t(-1)))) + ", ";
  const godot::Dictionary meshes = view->call("get_mesh_stats");
  for (const char* key : {"meshes", "pose_meshes", "vertices", "textures", "lights", "parts_in"})
    holds.counts += std::string(key) + " " + std::to_string(int64_t(meshes.get(key, int64_t(-1)))) + ", ";
  holds.counts += bool(view->call("is_possessing")) ? "possessing" : "not possessing";
  return holds;
}

// Whether the view holds after a call what it held as a handler took it out
// of the tree in the middle of it: no node joined or changed since (one gone
// is none: the nodes it drops as it leaves go at the frame's end), and its
// counts stand.
inline void expect_holds_as_it_left(godot::Node* view, const ViewHoldings& left) {
  const ViewHoldings now = view_holdings(view);
  for (const auto& [id, what] : now.nodes) {
    const auto then = left.nodes.find(id);
    if (then == left.nodes.end())
      ADD_FAILURE() << "a node joined the view after it left: " << what;
    else
      EXPECT_EQ(what, then->second);
  }
  EXPECT_EQ(now.counts, left.counts);
}

// A call of the view's for a case: `prepare` readies a run's scene, `run`
// makes the call; where `frees` is false (the view joining or leaving the
// tree) no step frees anything or takes the view out.
struct ViewCall {
  const char* name;
  std::function<void(HeldView&)> prepare;
  std::function<void(HeldView&)> run;
  bool frees = true;
};

enum class ViewStep { free_holder, free_view, take_out, flip };

// The case's own step (`flip`, given the view) and its judgement after the
// call (`check`, given the scene).
struct ViewFlip {
  std::function<void(godot::Node* view)> flip;
  std::function<void(HeldView& scene)> check;
};

// Runs each call, counts the signals it sets off in the view's calls, then
// runs it anew with each step at each of them.
inline void at_every_signal(const std::vector<ViewCall>& calls, const ViewFlip& flip) {
  const char* const step_names[] = {"frees its holder", "frees it", "takes it out of the tree", "flips"};
  const auto in_its_calls = [](godot::ObjectID view) {
    return [view] { return in_a_call_of(godot::ObjectDB::get_instance(view)); };
  };
  for (const ViewCall& call : calls) {
    SCOPED_TRACE(call.name);
    std::vector<std::string> heard;
    {
      HeldView scene;
      call.prepare(scene);
      if (::testing::Test::HasFatalFailure()) return;
      EverySignal every(
          reachable_from(scene.view()), 0, [](const std::string&) {}, in_its_calls(scene.view_id), true);
      every.arm();
      call.run(scene);
      every.disarm();
      heard = every.heard_from();
    }
    frames(1);
    ASSERT_GT(heard.size(), 0u);
    std::string signals;
    for (const std::string& where : heard) signals += "\n  " + where;
    SCOPED_TRACE("the signals it sets off:" + signals);
    for (ViewStep step : {ViewStep::free_holder, ViewStep::free_view, ViewStep::take_out, ViewStep::flip}) {
      const bool frees = step != ViewStep::flip;
      if (frees && !call.frees) continue;
      for (size_t at = 1; at <= heard.size(); ++at) {
        if (frees && engine_cant_survive_freeing_at(heard[at - 1])) continue;
        HeldView scene;
        call.prepare(scene);
        if (::testing::Test::HasFatalFailure()) return;
        const godot::ObjectID view_id = scene.view_id, holder_id = scene.holder_id;
        std::optional<ViewHoldings> left;  // what the view held as the handler took it out
        clear_output();
        EverySignal every(
            reachable_from(scene.view()), int64_t(at),
            [&](const std::string& where) {
              // A run whose signals came in another order leaves this one out.
              if (frees && engine_cant_survive_freeing_at(where)) return;
              scene.stepped = true;
              switch (step) {
                case ViewStep::free_holder: free_if_alive(holder_id); break;
                case ViewStep::free_view: free_if_alive(view_id); break;
                case ViewStep::take_out:
                  if (godot::Node* view = scene.view()) {
                    if (godot::Node* parent = view->get_parent()) parent->remove_child(view);
                    left = view_holdings(view);
                  }
                  break;
                case ViewStep::flip: flip.flip(scene.view()); break;
              }
            },
            in_its_calls(view_id), true);
        every.arm();
        call.run(scene);
        every.disarm();
        if (!scene.stepped) continue;  // fewer signals this time, or another order
        SCOPED_TRACE(std::string(step_names[int(step)]) + " at signal " + std::to_string(at) + " of " +
                     std::to_string(heard.size()) + ": " + every.where());
        switch (step) {
          case ViewStep::free_holder: EXPECT_EQ(godot::ObjectDB::get_instance(holder_id), nullptr); [[fallthrough]];
          case ViewStep::free_view:
            EXPECT_EQ(godot::ObjectDB::get_instance(view_id), nullptr);
            frames(1);
            EXPECT_TRUE(scene.guest.wait_for(std::chrono::seconds(10)).has_value()) << "its guest wasn't told";
            break;
          case ViewStep::take_out: {
            godot::Node* view = scene.view();
            ASSERT_NE(view, nullptr);
            EXPECT_FALSE(view->is_inside_tree());
            ASSERT_TRUE(left.has_value());
            expect_holds_as_it_left(view, *left);
            frames(1);
            // Its pictures went as it left: none to take, no layer's node left.
            EXPECT_EQ(static_cast<godot::Object*>(view->call("get_screen_texture")), nullptr);
            for (int64_t i = 0; i < view->get_child_count(); ++i) {
              const std::string name = godot::String(view->get_child(i)->get_name()).utf8();
              EXPECT_TRUE(name.rfind("GuestLayer", 0) != 0 || name == "GuestLayer") << name;
              EXPECT_NE(name.rfind("GuestDepthLayer", 0), 0u) << name;
            }
            EXPECT_TRUE(scene.guest.wait_for(std::chrono::seconds(10)).has_value()) << "its guest wasn't told";
            break;
          }
          case ViewStep::flip: flip.check(scene); break;
        }
        EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
      }
    }
  }
}

}  // namespace korvex_godot::engine_testing
