// For the cases where any signal of what a library object made may run a
// game's handler in the middle of one of the object's calls: every node and
// resource the game can reach from a node (its children all the way down,
// internal ones too, and the resources they hold, and theirs), and a handler
// on every signal of each of them, as a game may connect one. The handlers
// count the signals emitted while they are armed; the chosen one (counted
// from 1) runs a step of the case's own, the game's script: free a node,
// switch an overlay. A case first counts the signals of a call, then makes
// the call again once for each of them, the step at that one
// (at_every_signal_free_or_switch, for an object with a view). Following the
// nodes, the handlers go on to what joins them later as a game's would (it
// connects to a node as it enters, from its parent's child_entered_tree).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "godot/binding.hpp"
#include "godot/node.hpp"
#include "godot/object.hpp"
#include "godot/resource.hpp"
#include "in_engine.hpp"
#include "support/freeing_handlers.hpp"

namespace korvex_godot::engine_testing {

// The ids of `root`, the nodes below it and the resources they hold (an
// Object-valued property of a node or a resource that holds a Resource),
// each once. Kept by id until each is looked at: a property's getter may
// hand a resource of its own making, which goes with the value.
inline std::vector<godot::ObjectID> reachable_from(godot::Node* root) {
  std::vector<godot::ObjectID> found;
  std::unordered_set<godot::ObjectID> seen;
  std::vector<godot::ObjectID> pending{root->get_instance_id()};
  while (!pending.empty()) {
    const godot::ObjectID id = pending.back();
    pending.pop_back();
    godot::Object* object = godot::ObjectDB::get_instance(id);
    if (!object || !seen.insert(id).second) continue;
    found.push_back(id);
    if (auto* node = godot::Object_cast<godot::Node>(object))
      for (int64_t i = 0; i < node->get_child_count(true); ++i)
        pending.push_back(node->get_child(i, true)->get_instance_id());
    const godot::Array properties = object->get_property_list();
    for (int64_t i = 0; i < properties.size(); ++i) {
      const godot::Dictionary property = properties[i];
      if (int64_t(property.get("type", int64_t(0))) != int64_t(godot::Variant::OBJECT)) continue;
      const godot::String name = property.get("name", godot::String());
      if (name == godot::String("script")) continue;  // the game's to give
      const godot::Variant value = object->get(godot::StringName(name));
      if (value.get_type() != godot::Variant::OBJECT) continue;
      if (auto* resource = godot::Object_cast<godot::Resource>(static_cast<godot::Object*>(value)))
        pending.push_back(resource->get_instance_id());
    }
  }
  return found;
}

// Whether the engine itself can't go on when a handler of the signal of
// `where` ("Node3D child_entered_tree") frees the node (or a node above it):
// the signals a node emits as it joins or leaves a tree, or as its children
// change, and any signal of a node that is joining one (EverySignal says so:
// "TextureRect item_rect_changed as it joins the tree"), come from the
// middle of the engine's own add_child or remove_child, which crashes when
// they free the node it works on, whoever called it (a game's own add_child
// crashes the same). A case frees nothing there; it may still switch or call.
inline constexpr const char* AS_IT_JOINS = " as it joins the tree";
inline bool engine_cant_survive_freeing_at(const std::string& where) {
  for (const char* signal : {" child_entered_tree", " child_exiting_tree", " child_order_changed", " tree_entered",
                             " tree_exiting", " tree_exited", " ready", " replacing_by", AS_IT_JOINS})
    if (where.ends_with(signal)) return true;
  return false;
}

// Whether one of the calls of the library's object `object` is running (a
// method or an engine callback, suspended in a call out included): where a
// signal it sets off comes from, rather than from the engine's own frame.
inline bool in_a_call_of(godot::Object* object) {
  auto* own = object ? static_cast<godot::ExtensionInstance*>(object->_get_extension_instance()) : nullptr;
  return own && own->calls_running() > 0;
}

// A handler on every signal of each object of `ids` that still lives, for as
// long as it lives: while armed, each signal emitted while `counts` says so
// counts, and the `at`-th (from 1; 0: none) disarms it and runs `step` with
// where it came from ("Label3D visibility_changed"; of a node that has
// entered a tree and isn't ready yet, as it joins: "TextureRect
// theme_changed as it joins the tree"). With `follow`, every node (and the
// resources it holds) that joins one of the nodes later gets them too, as it
// enters.
class EverySignal {
 public:
  using Step = std::function<void(const std::string& where)>;

  EverySignal(
      const std::vector<godot::ObjectID>& ids, int64_t at, Step step,
      std::function<bool()> counts = [] { return true; }, bool follow = false)
      : state_(std::make_shared<State>()) {
    state_->at = at;
    state_->step = std::move(step);
    state_->counts = std::move(counts);
    state_->follow = follow;
    connect(state_, ids);
  }

  void arm() { state_->armed = true; }
  void disarm() { state_->armed = false; }
  // The signals counted while armed.
  int64_t heard() const { return state_->heard; }
  // Where each of them came from, in order.
  const std::vector<std::string>& heard_from() const { return state_->heard_from; }
  // Where the step ran; empty when it didn't.
  const std::string& where() const { return state_->where; }

 private:
  struct State {
    bool armed = false;
    bool follow = false;
    int64_t at = 0;
    int64_t heard = 0;
    std::vector<std::string> heard_from;
    Step step;
    std::function<bool()> counts;
    std::string where;
    std::unordered_set<godot::ObjectID> connected;
  };

  static void connect(const std::shared_ptr<State>& state, const std::vector<godot::ObjectID>& ids) {
    for (godot::ObjectID id : ids) {
      godot::Object* object = godot::ObjectDB::get_instance(id);
      if (!object || !state->connected.insert(id).second) continue;
      const godot::Array signals = object->get_signal_list();
      for (int64_t i = 0; i < signals.size(); ++i) {
        const godot::Dictionary signal = signals[i];
        const godot::String name = signal.get("name", godot::String());
        const std::string signal_of = object->get_class().utf8() + " " + name.utf8();
        object->connect(godot::StringName(name),
                        function_callable([state, signal_of, id](const std::vector<godot::Variant>&) {
                          if (!state->armed || !state->counts()) return;
                          auto* node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
                          const bool joining = node && node->is_inside_tree() && !node->is_node_ready();
                          const std::string where = joining ? signal_of + AS_IT_JOINS : signal_of;
                          ++state->heard;
                          state->heard_from.push_back(where);
                          if (state->heard != state->at) return;
                          state->armed = false;
                          state->where = where;
                          state->step(where);
                        }));
      }
      if (!state->follow || !godot::Object_cast<godot::Node>(object)) continue;
      object->connect("child_entered_tree", function_callable([state](const std::vector<godot::Variant>& args) {
                        if (args.empty()) return;
                        if (auto* child = godot::Object_cast<godot::Node>(static_cast<godot::Object*>(args[0])))
                          connect(state, reachable_from(child));
                      }));
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace korvex_godot::engine_testing

namespace korvex_godot::engine_testing {

// A library object with a view it shows and hides (set_debug_visible,
// is_debug_visible), made ready for one of its calls under a node of its
// own that holds it.
struct ViewOwner {
  godot::ObjectID holder = 0;
  godot::Node* owner = nullptr;
};

// The cases of every signal of what a view's owner makes: for each of its
// calls (`calls` names them), the signals the call sets off within the
// owner's calls, then the call again for each of them with a handler there
// that frees the holder, or the owner, or switches the view. A freed owner
// touches nothing of itself after (the sanitizer judges) and the engine
// goes on without an error line of its own; a switch stands, whole: what
// shows of the view (`shown`, each node's visibility) is what
// is_debug_visible says, then and in the frames after.
struct ViewSignalCases {
  std::vector<std::string> calls;
  std::function<ViewOwner(size_t call)> prepare;
  std::function<void(size_t call, ViewOwner& scene)> run;
  std::function<std::vector<bool>(godot::Node* owner)> shown;
};

inline void at_every_signal_free_or_switch(const ViewSignalCases& cases) {
  enum class Step { free_holder, free_owner, switch_view };
  const char* const step_names[] = {"frees its holder", "frees it", "switches the view"};
  for (size_t call = 0; call < cases.calls.size(); ++call) {
    SCOPED_TRACE(cases.calls[call]);
    // The signals the call sets off.
    std::vector<std::string> heard;
    {
      ViewOwner scene = cases.prepare(call);
      EverySignal every(
          reachable_from(scene.owner), 0, [](const std::string&) {},
          [owner = scene.owner] { return in_a_call_of(owner); });
      every.arm();
      cases.run(call, scene);
      every.disarm();
      heard = every.heard_from();
      free_if_alive(scene.holder);
      frames(1);
    }
    ASSERT_FALSE(heard.empty());
    std::string signals;
    for (const std::string& where : heard) signals += "\n  " + where;
    SCOPED_TRACE("the signals it sets off:" + signals);
    const auto count = int64_t(heard.size());
    for (Step step : {Step::free_holder, Step::free_owner, Step::switch_view}) {
      for (int64_t at = 1; at <= count; ++at) {
        if (step != Step::switch_view && engine_cant_survive_freeing_at(heard[size_t(at - 1)])) continue;
        ViewOwner scene = cases.prepare(call);
        const godot::ObjectID owner_id = scene.owner->get_instance_id();
        bool switched_to = false;
        EverySignal every(
            reachable_from(scene.owner), at,
            [&](const std::string&) {
              switch (step) {
                case Step::free_holder: free_if_alive(scene.holder); break;
                case Step::free_owner: free_if_alive(owner_id); break;
                case Step::switch_view: {
                  godot::Object* owner = godot::ObjectDB::get_instance(owner_id);
                  switched_to = !bool(owner->call("is_debug_visible"));
                  owner->call("set_debug_visible", switched_to);
                  break;
                }
              }
            },
            [owner = scene.owner] { return in_a_call_of(owner); });
        clear_output();
        every.arm();
        cases.run(call, scene);
        every.disarm();
        SCOPED_TRACE(std::string(step_names[int(step)]) + " at signal " + std::to_string(at) + " of " +
                     std::to_string(count) + ": " + every.where());
        if (every.where().empty()) {
          // The run set off fewer signals than the first.
          free_if_alive(scene.holder);
          continue;
        }
        if (step == Step::switch_view) {
          auto* owner = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(owner_id));
          ASSERT_NE(owner, nullptr);
          for (int frame = 0; frame < 3; frame += 2) {
            frames(frame);
            EXPECT_EQ(bool(owner->call("is_debug_visible")), switched_to);
            const std::vector<bool> shown = cases.shown(owner);
            EXPECT_EQ(shown, std::vector<bool>(shown.size(), switched_to));
          }
        } else {
          EXPECT_EQ(godot::ObjectDB::get_instance(owner_id), nullptr);
          frames(1);
        }
        EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
        free_if_alive(scene.holder);
      }
    }
  }
}

}  // namespace korvex_godot::engine_testing
