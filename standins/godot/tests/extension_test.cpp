// Loads the probe extension through its entry as the engine does and drives
// registration, calls, holds, signals and the scene tree.
#include <gtest/gtest.h>

#include <thread>

#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/output.hpp"

using namespace godot;

namespace {

// Gives each test a freshly opened and initialized probe library. The error and print helpers read
// the shared Output, so a test that counts messages for one step clears it just before that step.
class ProbeExtension : public ::testing::Test {
 protected:
  // Output outlives a single test, so it is emptied first; otherwise errors left by an earlier
  // test would be counted here. open() reports failure as a non-empty text, and the ASSERT then
  // ends SetUp before initialize() can run.
  void SetUp() override {
    Output::get().clear();
    ASSERT_EQ(extension.open(STANDIN_PROBE_EXTENSION, "standin_probe_init").utf8(), "");
    extension.initialize();
  }
  void TearDown() override { extension.close(); }

  std::vector<std::string> errors() { return Output::get().lines(OutputEntry::ERROR); }
  std::vector<std::string> prints() { return Output::get().lines(OutputEntry::PRINT); }

  GDExtension extension;
};

}  // namespace

// Uses its own GDExtension instead of the fixture because open() is meant to fail here: first on
// the file, then on a symbol absent from a library that does load.
TEST(ExtensionLoader, RefusesAMissingLibraryOrEntry) {
  GDExtension e;
  EXPECT_NE(e.open("/nonexistent/library.so", "entry").utf8(), "");
  EXPECT_NE(e.open(STANDIN_PROBE_EXTENSION, "no_such_entry").utf8(), "");
}

TEST_F(ProbeExtension, RegistersLowerLevelsFirstAndUnregistersAll) {
  EXPECT_EQ(extension.initialization().minimum_initialization_level, GDEXTENSION_INITIALIZATION_SCENE);
  auto list = ClassDB::get_extension_class_list();
  ASSERT_EQ(list.size(), 2u);
  // The probe library lists StandinProbe first, so this order can only come from the
  // initialization levels, not from the list.
  EXPECT_EQ(list[0].utf8(), "StandinProbeStatics");  // the Core class first
  EXPECT_EQ(list[1].utf8(), "StandinProbe");
  EXPECT_TRUE(ClassDB::is_parent_class("StandinProbe", "Node"));
  extension.deinitialize();
  EXPECT_TRUE(ClassDB::get_extension_class_list().empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(ProbeExtension, AbstractClassesCannotBeCreated) {
  // Creating the class fails with null and a single error, while its static method still runs,
  // since that needs no instance.
  EXPECT_EQ(ClassDB::instantiate("StandinProbeStatics"), nullptr);
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(String(ClassDB::class_call_static("StandinProbeStatics", "hello", {})).utf8(), "hello from the probe");
}

TEST_F(ProbeExtension, VirtualLookupNeedsNameAndHash) {
  ExtensionClass* c = ClassDB::get_extension_class("StandinProbe");
  ASSERT_NE(c, nullptr);
  // Asks the class's own callback for a virtual, the way an engine would, and reduces the answer
  // to found or not found.
  auto lookup = [&](const char* name, uint32_t hash) {
    return c->info.get_virtual_func(c->info.class_userdata, name, hash) != nullptr;
  };
  EXPECT_TRUE(lookup("_ready", 3218959716u));
  EXPECT_TRUE(lookup("_process", 373806689u));
  // The name exists but the hash belongs to _ready, so it must miss. The next two lines offer a
  // usable hash with names the probe does not implement.
  EXPECT_FALSE(lookup("_process", 3218959716u));
  EXPECT_FALSE(lookup("_physics_process", 373806689u));
  EXPECT_FALSE(lookup("_enter_tree", 3218959716u));
}

TEST_F(ProbeExtension, DynamicCallsCheckCountAndConvertStrictly) {
  Object* probe = ClassDB::instantiate("StandinProbe");
  ASSERT_NE(probe, nullptr);
  // add() accumulates, so this call also leaves the probe's count at 5, which the check at the end
  // of the test relies on.
  EXPECT_EQ(int64_t(probe->call("add", 2, 3)), 5);
  EXPECT_EQ(double(probe->call("halve", 3)), 1.5);     // int for a float
  EXPECT_EQ(double(probe->call("halve", true)), 0.5);  // bool for a float
  EXPECT_EQ(bool(probe->call("flag", 2)), true);       // a number for a bool
  EXPECT_EQ(String(probe->call("echo", StringName("sn"))).utf8(), "sn");
  EXPECT_TRUE(errors().empty());

  struct Case {
    const char* method;
    std::vector<Variant> args;
    GDExtensionCallErrorType error;
  };
  // Each row calls one method with arguments that should give the stated error. 1.5 is refused for
  // an int64_t parameter although the int 3 was accepted for a float above, and a null object is
  // refused for a Node* one. The row passing the probe itself shows that a real node is accepted.
  const Case cases[] = {
      {"add", {1}, GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS},
      {"add", {1, 2, 3}, GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS},
      {"add", {1.5, 2}, GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT},
      {"echo", {7}, GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT},
      {"node_name", {Variant(static_cast<Object*>(nullptr))}, GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT},
      {"node_name", {Variant(probe)}, GDEXTENSION_CALL_OK},
      {"fail", {}, GDEXTENSION_CALL_ERROR_METHOD_FAILED},
  };
  for (auto& c : cases) {
    // Clearing per row lets the count below be exact: one printed error for a failed call, none
    // for a good one.
    Output::get().clear();
    GDExtensionCallError error{};
    Variant result = probe->callv(c.method, c.args, &error);
    EXPECT_EQ(error.error, c.error) << c.method;
    EXPECT_EQ(errors().size(), c.error == GDEXTENSION_CALL_OK ? 0u : 1u) << c.method;
    // A failed call must hand back nil, so a caller that ignores the error does not receive a
    // stale or partial value.
    if (c.error != GDEXTENSION_CALL_OK) {
      EXPECT_EQ(result.get_type(), Variant::NIL);
    }
  }
  // A failed conversion stops before the body: the count did not move.
  EXPECT_EQ(int64_t(probe->call("get_count")), 5);
  Object::free_object(probe);
}

TEST_F(ProbeExtension, TypedCallsUseNativeValues) {
  Object* probe = ClassDB::instantiate("StandinProbe");
  const MethodInfo* add = ClassDB::get_extension_class("StandinProbe")->find_method("add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->arguments.size(), 2u);
  EXPECT_EQ(add->arguments[1].name.utf8(), "b");
  EXPECT_EQ(add->arguments_metadata[0], GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64);
  // ptrcall takes pointers to native values and writes its result through the last pointer, with
  // no Variant in between. The variables must therefore have exactly the bound types, here
  // int64_t. On a fresh probe the total is 0 + 4 + 6 = 10.
  int64_t a = 4, b = 6, result = 0;
  const void* args[] = {&a, &b};
  add->ptrcall(add->userdata, probe->_get_extension_instance(), args, &result);
  EXPECT_EQ(result, 10);
  const MethodInfo* halve = ClassDB::get_extension_class("StandinProbe")->find_method("halve");
  // halve takes a C++ float but returns double; the metadata must keep the narrower argument type,
  // because a typed caller has to pass storage of that width.
  EXPECT_EQ(halve->arguments_metadata[0], GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT);
  EXPECT_TRUE(halve->flags & GDEXTENSION_METHOD_FLAG_CONST);
  const MethodInfo* twice = ClassDB::get_extension_class("StandinProbe")->find_method("twice");
  EXPECT_TRUE(twice->flags & GDEXTENSION_METHOD_FLAG_STATIC);
  Object::free_object(probe);
}

// call_self is not const, so it holds the object exclusively while it calls back in by name. It
// returns whether that inner call succeeded: false here, with one error for each attempt, while
// the outer call still completes and returns its value.
TEST_F(ProbeExtension, ConflictingHoldsAreRefusedAtOnce) {
  Object* probe = ClassDB::instantiate("StandinProbe");
  // Inside an exclusive body, a call to a const method and to a changing one
  // are both refused; the outer call goes on.
  EXPECT_FALSE(bool(probe->call("call_self", "get_count")));
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("already in use"), std::string::npos);
  Output::get().clear();
  EXPECT_FALSE(bool(probe->call("call_self", "bump")));
  EXPECT_EQ(errors().size(), 1u);
  Object::free_object(probe);
}

TEST_F(ProbeExtension, EmittingOwnSignalSuspendsTheHold) {
  Object* probe = ClassDB::instantiate("StandinProbe");
  std::vector<int64_t> seen;
  // The handler captures probe and seen by reference, so both must stay alive until the last ping.
  // Its bump only succeeds if the hold taken by ping is released while the signal is being
  // emitted.
  probe->connect("pinged", Callable::from_function(
                               [&](const std::vector<Variant>& args) {
                                 seen.push_back(int64_t(args.at(0)));
                                 probe->call("bump");  // calls back into the object
                                 return Variant();
                               },
                               1));
  probe->call("ping");
  probe->call("ping");
  // The first ping sends 0 and the handler raises the count to 1; the second sends 1 and raises it
  // to 2. A refused bump would give 0, 0 and an error.
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(int64_t(probe->call("get_count")), 2);
  EXPECT_TRUE(errors().empty());
  Object::free_object(probe);
}

TEST_F(ProbeExtension, CallsFromAnotherThreadAreRefused) {
  Object* probe = ClassDB::instantiate("StandinProbe");
  GDExtensionCallError error{};
  // join() comes before error is read, so the main thread sees the finished result and the two
  // threads never touch it at once.
  std::thread([&] { probe->callv("get_count", {}, &error); }).join();
  EXPECT_EQ(error.error, GDEXTENSION_CALL_ERROR_METHOD_FAILED);
  EXPECT_EQ(errors().size(), 1u);
  Object::free_object(probe);
}

TEST_F(ProbeExtension, PropertiesGoThroughGetterAndSetter) {
  Object* probe = ClassDB::instantiate("StandinProbe");
  // "start" is the initial value of the probe's label_. The change is then read back through the
  // getter method, which proves that set() reached the same field.
  EXPECT_EQ(String(probe->get("label")).utf8(), "start");
  probe->set("label", "changed");
  EXPECT_EQ(String(probe->call("get_label")).utf8(), "changed");
  const auto& properties = ClassDB::get_extension_class("StandinProbe")->properties;
  ASSERT_EQ(properties.size(), 1u);
  EXPECT_EQ(properties[0].info.usage, 6u);
  EXPECT_EQ(properties[0].getter.utf8(), "get_label");
  Object::free_object(probe);
}

// Runs the tree in an inner block so that its destruction, and the exit and freed messages that
// causes, happen before the prints are compared.
TEST_F(ProbeExtension, SceneTreeDispatchesCallbacksInOrder) {
  {
    SceneTree tree;
    auto* late = static_cast<Node*>(ClassDB::instantiate("StandinProbe"));
    auto* early = static_cast<Node*>(ClassDB::instantiate("StandinProbe"));
    late->set_name("late");
    early->set_name("early");
    // Lower priority values are processed first, so early runs before late in each frame even
    // though it is added second. The ready messages still follow the order of adding.
    early->set_process_priority(-1);
    EXPECT_FALSE(late->is_inside_tree());
    tree.get_root()->add_child(late);
    tree.get_root()->add_child(early);
    tree.process_frame(0.25);
    // Taking the node out and putting it back prints an exit message but no second ready message,
    // so get_readies stays at 1.
    tree.get_root()->remove_child(late);
    tree.get_root()->add_child(late);  // _ready runs once
    EXPECT_EQ(int64_t(late->call("get_readies")), 1);
    // The node is only queued: it still gets its process call in the 0.5 frame, and its exit and
    // freed messages come after that frame's callbacks.
    late->queue_free();
    tree.process_frame(0.5);
    EXPECT_EQ(tree.get_frame(), 2u);
  }
  // Late exits twice, once for remove_child and once when freed. The last two entries come from
  // early, which goes away together with the tree.
  EXPECT_EQ(prints(), (std::vector<std::string>{"probe ready late", "probe ready early", "probe process early 0.25",
                                                "probe process late 0.25", "probe exit late", "probe process early 0.5",
                                                "probe process late 0.5", "probe exit late", "probe freed",
                                                "probe exit early", "probe freed"}));
  EXPECT_TRUE(errors().empty());
}

// b joins the group first but a is added to the tree first, and a is expected as the first node:
// the lookup follows tree order, not the order of joining.
TEST_F(ProbeExtension, GroupsAndUserArguments) {
  SceneTree tree;
  auto* a = new Node;
  auto* b = new Node;
  b->add_to_group("hub");
  a->add_to_group("hub");
  tree.get_root()->add_child(a);
  tree.get_root()->add_child(b);
  EXPECT_EQ(tree.get_first_node_in_group("hub"), a);
  EXPECT_EQ(tree.get_nodes_in_group("hub").size(), 2u);
  EXPECT_EQ(tree.get_first_node_in_group("none"), nullptr);
  OS::get_singleton()->set_cmdline_user_args({"--entity-view"});
  EXPECT_EQ(OS::get_singleton()->get_cmdline_user_args()[0].utf8(), "--entity-view");
}
