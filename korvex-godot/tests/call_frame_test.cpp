// The binding's call frame around a counted object of the library's (a
// RefCounted, as KorvexStudio is), through the engine as a script calls it:
// the object lives until its own call is done, whatever a script lets go of
// meanwhile (here a logger the game added, at the line the call prints), and
// then goes with the frame's reference when that was the last; when nothing
// was let go, the frame keeps no reference after the call. And around a node
// of the library's that a script frees in the middle of its call, from an
// engine call that is no call out (a resource's setter emitting its
// `changed`): its own part, and the wrappers of what went with it, are kept
// until the call returns, engine calls on what was freed do nothing, and the
// call ends at its next call out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/object.hpp"
#include "godot/resource.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "support/freeing_handlers.hpp"

using namespace godot;
using korvex_godot::engine_testing::InEngine;

namespace {

// A counted class of the cases' own: say() prints its text (a call out, in
// which a logger the game added runs), then counts the line on itself and
// answers the count; "gone" when the call out found it freed.
struct CountedProbe : Extends<RefCounted> {
  using Extends::Extends;
  String say(const String& text) {
    if (!print(text)) return "gone";
    ++said;
    return String::num_int64(said);
  }
  int64_t said = 0;
};

void bind_probe(ClassBuilder& b) { b.method("say", &CountedProbe::say, {"text"}); }

const korvex_godot::engine_testing::CaseClass probe_class({"KorvexCountedProbe",
                                                           "RefCounted",
                                                           GDEXTENSION_INITIALIZATION_SCENE,
                                                           false,
                                                           &make_instance<CountedProbe, RefCounted>,
                                                           {},
                                                           &bind_probe,
                                                           {},
                                                           false});

// A node class of the cases' own, holding a child with a material (both
// the game's to reach): work() tells the material changed, which emits its
// `changed` there and then (no call out), then goes on as a body would that
// didn't expect a script to run there: it notes on itself what it saw, asks
// the engine about itself and its child, moves the child, and prints (a call
// out, where it ends when it is gone). Its destructor says when it ran.
struct NodeProbe : Extends<Node3D> {
  explicit NodeProbe(Node3D* base) : Extends(base) {}
  ~NodeProbe() override { *destroyed = true; }
  String work() {
    seen.clear();
    auto* child = Object_cast<MeshInstance3D>(base()->get_child(0));
    if (!child) return "no child";
    material->emit_changed();
    // A script may have freed this node and its child just now.
    seen.push_back(String(base()->get_name()).utf8());
    seen.push_back(String(child->get_name()).utf8());
    seen.push_back(*destroyed ? "destroyed" : "kept");
    child->set_position(Vector3(1, 2, 3));
    base()->set_position(Vector3(4, 5, 6));
    if (!print("worked"))
      return String("gone, having seen ") + String(seen[0]) + "|" + String(seen[1]) + "|" + String(seen[2]);
    return "worked";
  }
  Ref<StandardMaterial3D> material = Ref<StandardMaterial3D>::make();
  std::vector<std::string> seen;
  static inline bool* destroyed = nullptr;
};

void bind_node_probe(ClassBuilder& b) { b.method("work", &NodeProbe::work); }

const korvex_godot::engine_testing::CaseClass node_probe_class({"KorvexNodeProbe",
                                                                "Node3D",
                                                                GDEXTENSION_INITIALIZATION_SCENE,
                                                                false,
                                                                &make_instance<NodeProbe, Node3D>,
                                                                {},
                                                                &bind_node_probe,
                                                                {},
                                                                false});

using CallFrame = InEngine;

// A handler of the material's `changed` frees the node (or the node holding
// it) in the middle of work(): the body goes on over its own part, kept until
// the call returns (its destructor runs then, not before), the engine calls
// on the node and its child answer nothing and do nothing, and the print, a
// call out, ends the call. Without the handler the call runs whole.
TEST_F(CallFrame, ANodeFreedByAScriptInTheMiddleOfItsCallIsKeptUntilTheCallReturns) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  for (const bool holder_freed : {false, true}) {
    SCOPED_TRACE(holder_freed ? "the node holding it freed" : "the node freed");
    bool destroyed = false;
    NodeProbe::destroyed = &destroyed;
    auto* holder = new Node3D;
    korvex_godot::engine_testing::tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    auto* node = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexNodeProbe"));
    ASSERT_NE(node, nullptr);
    node->set_name("Probe");
    holder->add_child(node);
    auto* child = new MeshInstance3D;
    child->set_name("Child");
    node->add_child(child);
    auto* own = dynamic_cast<NodeProbe*>(static_cast<ExtensionInstance*>(node->_get_extension_instance()));
    ASSERT_NE(own, nullptr);
    child->set_material_override(Ref<Material>(own->material.ptr()));
    EXPECT_EQ(String(node->call("work")).utf8(), "worked");
    EXPECT_FALSE(destroyed);

    const ObjectID target = holder_freed ? holder_id : node->get_instance_id();
    int heard = 0;
    own->material->connect(
        "changed", korvex_godot::engine_testing::function_callable(
                       [&heard, target](const std::vector<Variant>&) { heard += free_if_alive(target) ? 1 : 0; }));
    korvex_godot::engine_testing::clear_output();
    const Variant answer = node->call("work");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(String(answer).utf8(), "gone, having seen ||kept");
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(prints(), std::vector<std::string>{});
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
    free_if_alive(holder_id);
    korvex_godot::engine_testing::frames(1);
    NodeProbe::destroyed = nullptr;
  }
}

TEST_F(CallFrame, ACountedObjectLivesUntilItsOwnCallIsDone) {
  using korvex_godot::engine_testing::FreeingLogger;
  Ref<RefCounted> probe = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexCountedProbe");
  ASSERT_TRUE(probe.is_valid());
  Object* raw = probe.ptr();
  const ObjectID id = raw->get_instance_id();

  // Nothing let go: the object stays the script's, and goes with its reference.
  EXPECT_EQ(String(raw->call("say", String("first"))).utf8(), "1");
  ASSERT_NE(ObjectDB::get_instance(id), nullptr);

  // The script's last reference let go in the middle of the call.
  Variant answer;
  {
    FreeingLogger logger(0, "let go", Variant(raw));
    probe = Ref<RefCounted>();  // the logger's reference is the last
    ASSERT_NE(ObjectDB::get_instance(id), nullptr);
    answer = raw->call("say", String("let go"));
    EXPECT_TRUE(logger.heard());
  }
  EXPECT_EQ(String(answer).utf8(), "2");  // the call went on to its end
  EXPECT_EQ(ObjectDB::get_instance(id), nullptr);
  EXPECT_EQ(prints(), (std::vector<std::string>{"first", "let go"}));
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// A call that keeps the script's reference leaves the count as it found it:
// the script's one reference is the last, and the object goes with it.
TEST_F(CallFrame, TheFramesReferenceGoesWithTheCall) {
  Ref<RefCounted> probe = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexCountedProbe");
  ASSERT_TRUE(probe.is_valid());
  const ObjectID id = probe->get_instance_id();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(String(probe->call("say", String("again"))).utf8(), std::to_string(i));
  EXPECT_EQ(int64_t(probe->get_reference_count()), 1);
  probe = Ref<RefCounted>();
  EXPECT_EQ(ObjectDB::get_instance(id), nullptr);
}

}  // namespace
