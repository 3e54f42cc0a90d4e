// The binding's call frame around a counted object of the library's (a
// RefCounted, as KorvexStudio is), through the engine as a script calls it:
// the object lives until its own call is done, whatever a script lets go of
// meanwhile (here a logger the game added, at the line the call prints), and
// then goes with the frame's reference when that was the last; when nothing
// was let go, the frame keeps no reference after the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/object.hpp"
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

using CallFrame = InEngine;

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
