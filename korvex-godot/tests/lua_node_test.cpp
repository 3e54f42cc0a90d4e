// KorvexLua in the engine: the start line and the load messages
// during _ready, log lines before requests in every drain, keys with the
// physical-code fallback, tools, set_sources, get_addons, a registry
// property that can be cleared and outlived, the registry's entities
// reaching the addons' hooks, a handler or a logger that frees the node in
// the middle of its lines and signals, bytes that aren't UTF-8 decoded
// before they become the engine's texts, and objects and values nested past
// the engine's text limit refused where texts are expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "godot/input.hpp"
#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "support/freeing_handlers.hpp"

using namespace godot;

namespace {

using korvex_godot::engine_testing::tree;

class LuaNode : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    folder = korvex_testing::scratch_folder("addons");
  }

  void write_addon(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(folder / name);
    std::ofstream(folder / name / "init.lua", std::ios::binary) << text;
  }

  // A KorvexLua node over the folder, in the tree (ready), its signals recorded.
  Node* add_node() {
    auto* node = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexLua"));
    node->set("addons_dir", String(folder.string()));
    for (const char* signal :
         {"message_logged", "toast_requested", "signal_sent", "prop_spawn_requested", "hud_text_requested"}) {
      node->connect(signal,
                    korvex_godot::engine_testing::function_callable([this, signal](const std::vector<Variant>& args) {
                      std::string line = signal;
                      for (const Variant& a : args) line += " " + a.stringify().utf8();
                      signals.push_back(line);
                      return Variant();
                    }));
    }
    tree()->get_root()->add_child(node);
    return node;
  }
  // The same under a node of its own, whose id goes to `holder_id` (a case
  // frees it from a game's script).
  Node* add_held_node(ObjectID& holder_id) {
    auto* holder = new Node;
    tree()->get_root()->add_child(holder);
    holder_id = holder->get_instance_id();
    Node* node = add_node();
    node->get_parent()->remove_child(node);
    holder->add_child(node);
    return node;
  }

  std::filesystem::path folder;
  std::vector<std::string> signals;
};

TEST_F(LuaNode, ReadyPrintsTheFolderAndLoads) {
  write_addon("a", "log('hello')");
  write_addon("b", "error('bad')");
  Node* node = add_node();
  // An addon's error goes through the engine's plain print as its other
  // lines do, with its prefix: never as an error of the engine's.
  EXPECT_EQ(prints(), (std::vector<std::string>{"[lua] addons folder: " + folder.string(), "[lua] a: hello",
                                                "[lua] a: loaded", "[lua] b ERROR: b/init.lua:1: bad"}));
  EXPECT_EQ(errors(), std::vector<std::string>{});
  const Dictionary addons = node->call("get_addons");
  EXPECT_EQ(String(addons.get("a", Variant())).utf8(), "running");
  EXPECT_EQ(String(addons.get("b", Variant())).utf8(), "failed: b/init.lua:1: bad");
}

TEST_F(LuaNode, LogLinesComeBeforeRequests) {
  write_addon("a", "hook.add('Korvex.Think', 't', function() log('one'); HUD.toast('hi'); log('two') end)");
  add_node();
  signals.clear();
  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(signals, (std::vector<std::string>{"message_logged a false one", "message_logged a false two",
                                               "toast_requested a hi 3.0"}));
}

TEST_F(LuaNode, KeysUseThePhysicalCodeWhenTheKeyCodeIsZero) {
  write_addon("a", "hook.add('Korvex.KeyPressed', 'k', function(key) log(key) end)");
  add_node();
  signals.clear();
  for (auto [code, physical, echo] :
       {std::tuple{int64_t('A'), int64_t(0), false}, std::tuple{int64_t(0), int64_t(32), false},
        std::tuple{int64_t('B'), int64_t(0), true}}) {
    Ref<InputEventKey> key = Ref<InputEventKey>::make();
    key->set_keycode(Key(code));
    key->set_physical_keycode(Key(physical));
    key->set_pressed(true);
    key->set_echo(echo);
    tree()->get_root()->push_input(Ref<InputEvent>(key.ptr()));
  }
  EXPECT_EQ(signals, (std::vector<std::string>{"message_logged a false A", "message_logged a false Space"}));
}

TEST_F(LuaNode, SourcesToolsAndSignals) {
  Node* node = add_node();
  Array sources;
  Dictionary d;
  d.set("name", "dev");
  d.set("source",
        "Korvex.Tool.define('zap', {onFire = function(p, n, e) log('zap', p, e) end}); hook.add('Korvex.Signal', 's', "
        "function(n) log('got', n) end)");
  sources.push_back(d);
  sources.push_back(42);  // not a Dictionary: skipped
  signals.clear();
  node->call("set_sources", sources);
  EXPECT_EQ(signals, std::vector<std::string>{"message_logged dev false loaded"});
  const Array tools = node->call("get_tools");
  ASSERT_EQ(tools.size(), 1);
  EXPECT_EQ(String(Dictionary(tools[0]).get("name", Variant())).utf8(), "zap");
  signals.clear();
  EXPECT_TRUE(bool(node->call("fire_tool", "zap", false, Vector3(1, 2, 3), Vector3(0, 1, 0), int64_t(0))));
  EXPECT_FALSE(bool(node->call("fire_tool", "none", false, Vector3(), Vector3(), int64_t(0))));
  node->call("send_signal", "ping");
  EXPECT_EQ(signals,
            (std::vector<std::string>{"message_logged dev false zap\tvector(1, 2, 3)\tnil", "signal_sent ping"}));
  signals.clear();
  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(signals, std::vector<std::string>{"message_logged dev false got\tping"});
}

TEST_F(LuaNode, RegistryCanBeClearedAndOutlived) {
  Node* node = add_node();
  auto* registry = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
  tree()->get_root()->add_child(registry);
  node->set("entity_registry", Variant(static_cast<Object*>(registry)));
  EXPECT_EQ(Object_cast<Node>(node->get("entity_registry")), registry);
  node->set("entity_registry", Variant(static_cast<Object*>(nullptr)));
  EXPECT_EQ(Object_cast<Node>(node->get("entity_registry")), nullptr);
  node->set("entity_registry", Variant(static_cast<Object*>(registry)));
  tree()->get_root()->remove_child(registry);
  Object::free_object(registry);
  korvex_godot::engine_testing::frames(1);  // a freed registry counts as unset
  EXPECT_EQ(Object_cast<Node>(node->get("entity_registry")), nullptr);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(LuaNode, TheRegistrysEntitiesReachTheAddonsHooks) {
  write_addon("watch",
              "hook.add('Korvex.EntitySpawned', 'w', function(e)\n"
              "  log('spawned ' .. e.source .. ' ' .. e.name)\n"
              "  Korvex.Prop.spawn({ shape = 'sphere', pos = e.pos + Vector(0, 2, 0) })\n"
              "end)\n"
              "hook.add('Korvex.EntityRemoved', 'w', function(id) log(string.format('removed %d', id)) end)\n");
  auto* crate = new RigidBody3D;
  crate->set_name("Crate");
  crate->set_position(Vector3(1, 0, 2));
  tree()->get_root()->add_child(crate);
  auto* registry = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
  tree()->get_root()->add_child(registry);
  Node* node = add_node();
  node->set("entity_registry", Variant(static_cast<Object*>(registry)));
  signals.clear();

  korvex_godot::engine_testing::frames(1);
  ASSERT_EQ(signals.size(), 2u) << ::testing::PrintToString(signals);
  EXPECT_EQ(signals[0], "message_logged watch false spawned korvex Crate");
  EXPECT_EQ(signals[1].rfind("prop_spawn_requested 1 sphere (1.0, 2.0, 2.0) ", 0), 0u) << signals[1];
  signals.clear();
  korvex_godot::engine_testing::frames(1);  // the same table again: no new hook
  EXPECT_TRUE(signals.empty()) << ::testing::PrintToString(signals);

  tree()->get_root()->remove_child(crate);
  Object::free_object(crate);
  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(signals, (std::vector<std::string>{"message_logged watch false removed 1"}))
      << ::testing::PrintToString(signals);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// An addon whose hook fails the same way every frame prints the failure once
// in full, and then at most once a second how many times it came again;
// never an error of the engine's.
TEST_F(LuaNode, AHookFailingEveryFramePrintsItOnce) {
  write_addon("broken", "hook.add('Korvex.Think', 't', function() error('boom', 0) end)");
  const auto started = std::chrono::steady_clock::now();
  add_node();
  constexpr int FRAMES = 30;
  korvex_godot::engine_testing::frames(FRAMES);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string failure = "[lua] broken ERROR: hook `Korvex.Think` / `t` failed: broken/init.lua:1: boom";
  const std::string repeated = "[lua] broken ERROR: repeated ";
  int full = 0;
  int counts = 0;
  uint64_t counted = 0;
  for (const std::string& line : prints()) {
    if (line == failure) ++full;
    if (line.rfind(repeated, 0) != 0) continue;
    ++counts;
    counted += std::stoull(line.substr(repeated.size()));
    EXPECT_NE(line.find(": hook `Korvex.Think` / `t` failed: broken/init.lua:1: boom"), std::string::npos) << line;
  }
  EXPECT_EQ(full, 1) << ::testing::PrintToString(prints());
  EXPECT_LE(counts, static_cast<int>(seconds) + 1);
  EXPECT_LT(counted, static_cast<uint64_t>(FRAMES));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A source past the most an addon's source may hold is refused by its
// length before it is converted or copied whole: one of 32 M characters
// costs what one of 2 M does, where converted to UTF-8 whole the longer one
// would cost some 16 times more. Judged by the processor time of this
// thread, which a busy machine hardly changes, of calls taken in turns (a
// busy spell weighs on both alike), added up over calls until each length's
// spans 200 ms at least: a clock counting in the scheduler's ticks (4-16 ms)
// misreads a call by up to a tick either way, and such a sum by a quarter
// or less, well inside the fourfold margins on either side.
TEST_F(LuaNode, ASourcePastTheMostIsRefusedByItsLength) {
  Node* node = add_node();
  const auto sources_of = [](std::size_t characters) {
    Dictionary d;
    d.set("name", "big");
    d.set("source", String("--" + std::string(characters - 2, 'x')));
    Array sources;
    sources.push_back(d);
    return sources;
  };
  const std::vector<std::string> refusal = {
      "message_logged big true big is bigger than 1 MB, the most an addon's source may hold"};
  std::optional<std::vector<std::string>> other;  // the signals of the first call not so refused
  const auto cpu = [&](const Array& sources) {
    node->call("set_sources", Array());  // removed, so that the next call loads it again
    signals.clear();
    const auto start = korvex_testing::thread_cpu_time();
    node->call("set_sources", sources);
    const auto spent = korvex_testing::thread_cpu_time() - start;
    if (signals != refusal && !other) other = signals;
    return spent;
  };
  const Array two_m = sources_of(std::size_t{2} << 20);
  const Array thirty_two_m = sources_of(std::size_t{32} << 20);
  constexpr auto SPAN = std::chrono::milliseconds(200);
  constexpr int LEAST_ROUNDS = 3;
  constexpr int MOST_ROUNDS = 2000;
  std::chrono::nanoseconds small{0};
  std::chrono::nanoseconds big{0};
  int rounds = 0;
  while (rounds < LEAST_ROUNDS || (std::min(small, big) < SPAN && rounds < MOST_ROUNDS && !other)) {
    small += cpu(two_m);
    big += cpu(thirty_two_m);
    ++rounds;
  }
  EXPECT_FALSE(other) << ::testing::PrintToString(*other);
  const double small_call = std::max(double(small.count()) / rounds, 1.0);
  const double big_call = double(big.count()) / rounds;
  std::printf("[ refusal ] 2 M characters %.3f ms, 32 M %.3f ms (processor time, over %d calls each)\n",
              small_call / 1e6, big_call / 1e6, rounds);
  std::fflush(stdout);
  EXPECT_LT(big_call, 4 * small_call) << "32 M characters took " << big_call / 1e6 << " ms, 2 M " << small_call / 1e6
                                      << " ms";
  EXPECT_EQ(String(Dictionary(node->call("get_addons")).get("big", Variant())).utf8(),
            "failed: big is bigger than 1 MB, the most an addon's source may hold");
}

// A handler may free the node (here with the node that holds it) in any of
// its signals: in a call from a script (set_sources loading an addon) or in
// its own frame (the addon's Think). The node signals nothing more and its
// call ends there; the engine goes on, saying only that the node was freed
// while it emitted.
TEST_F(LuaNode, AHandlerThatFreesTheNodeEndsItsSignalsAndItsCall) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  const char* const source =
      "local function say(when) log(when .. ' one'); log(when .. ' two'); HUD.toast(when); Korvex.signal(when) end\n"
      "say('at_load')\n"
      "hook.add('Korvex.Think', 't', function() say('at_think') end)\n";
  struct Row {
    const char* when;
    const char* signal;
  };
  const Row rows[] = {{"at_load", "message_logged"},  {"at_load", "toast_requested"},  {"at_load", "signal_sent"},
                      {"at_think", "message_logged"}, {"at_think", "toast_requested"}, {"at_think", "signal_sent"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.when) + ", " + row.signal);
    korvex_godot::engine_testing::clear_output();
    auto* holder = new Node;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    auto* node = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexLua"));
    node->set("addons_dir", String(folder.string()));  // empty: nothing loads when ready
    std::vector<std::string> heard;
    for (const char* signal : {"message_logged", "toast_requested", "signal_sent"}) {
      node->connect(signal, korvex_godot::engine_testing::function_callable(
                                [&heard, &row, holder_id, signal](const std::vector<Variant>& args) {
                                  std::string line = signal;
                                  for (const Variant& a : args) line += " " + a.stringify().utf8();
                                  heard.push_back(line);
                                  if (signal == std::string(row.signal) && line.find(row.when) != std::string::npos &&
                                      free_if_alive(holder_id))
                                    heard.push_back("freed");
                                }));
    }
    holder->add_child(node);
    Dictionary addon;
    addon.set("name", "dev");
    addon.set("source", source);
    Array sources;
    sources.push_back(addon);
    node->call("set_sources", sources);
    if (row.when == std::string("at_think")) korvex_godot::engine_testing::frames(1);
    korvex_godot::engine_testing::frames(2);
    const bool freed = ObjectDB::get_instance(holder_id) == nullptr;
    free_if_alive(holder_id);  // the handler's list goes with this round
    ASSERT_TRUE(freed) << ::testing::PrintToString(heard);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "freed"), 1);
    EXPECT_EQ(heard.back(), "freed") << ::testing::PrintToString(heard);
    const auto said = engine_errors();
    EXPECT_EQ(said.freed_while_emitting, 1u);
    EXPECT_EQ(said.others, std::vector<std::string>{});
  }
}

// A logger the game added may free the node (here with the node that holds
// it) at any line the node prints: in a call from a script (set_sources
// loading an addon) or in its own frame (the addon's Think). The node prints
// and signals nothing more and its call ends there; the engine goes on.
TEST_F(LuaNode, ALoggerThatFreesTheNodeEndsItsCall) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::FreeingLogger;
  const char* const source =
      "local function say(when) log(when .. ' one'); log(when .. ' two'); HUD.toast(when) end\n"
      "say('at_load')\n"
      "hook.add('Korvex.Think', 't', function() say('at_think') end)\n";
  struct Row {
    const char* line;  // the one at which the logger frees the node
    bool in_frame;
    std::vector<std::string> heard;
  };
  const Row rows[] = {
      {"[lua] dev: at_load one", false, {}},
      {"[lua] dev: at_load two", false, {"message_logged dev false at_load one"}},
      {"[lua] dev: at_think one",
       true,
       {"message_logged dev false at_load one", "message_logged dev false at_load two",
        "message_logged dev false loaded", "toast_requested dev at_load 3.0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    korvex_godot::engine_testing::clear_output();
    auto* holder = new Node;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    auto* node = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexLua"));
    node->set("addons_dir", String(folder.string()));  // empty: nothing loads when ready
    std::vector<std::string> heard;
    for (const char* signal : {"message_logged", "toast_requested"}) {
      node->connect(signal,
                    korvex_godot::engine_testing::function_callable([&heard, signal](const std::vector<Variant>& args) {
                      std::string line = signal;
                      for (const Variant& a : args) line += " " + a.stringify().utf8();
                      heard.push_back(line);
                    }));
    }
    holder->add_child(node);
    Dictionary addon;
    addon.set("name", "dev");
    addon.set("source", source);
    Array sources;
    sources.push_back(addon);
    {
      FreeingLogger logger(holder_id, row.line);
      node->call("set_sources", sources);
      if (row.in_frame) korvex_godot::engine_testing::frames(2);
      EXPECT_TRUE(logger.freed());
    }
    EXPECT_EQ(ObjectDB::get_instance(holder_id), nullptr);
    EXPECT_EQ(heard, row.heard);
    EXPECT_EQ(prints().back(), row.line);
    const auto said = engine_errors();
    EXPECT_EQ(said.freed_while_emitting, 0u);
    EXPECT_EQ(said.others, std::vector<std::string>{});
  }
}

// Bytes of an addon that aren't UTF-8 (an error's message, a hook's or a
// tool's failure, the name of its folder; the texts it hands the script API
// are refused there) reach the engine's texts with U+FFFD where each
// ill-formed part was, made so before the engine sees them: the engine
// prints no error while it makes them, so a logger the game added, which
// here frees the node (with the node that holds it) at such an error, never
// runs in the middle of the node's call. Each way in: set_sources,
// fire_tool, reload_now and the node's own frame (_process).
TEST_F(LuaNode, BytesThatArentUtf8ReachTheEngineDecoded) {
  using korvex_godot::engine_testing::FreeingLogger;
  using korvex_godot::engine_testing::UNICODE_ERROR;
  const std::string replaced = "bad \xEF\xBF\xBD";  // "bad \xFF" as the engine's text holds it
  struct Row {
    const char* what;
    const char* source;  // a text addon "dev" set first (none: no call)
    std::function<void(Node*)> call;
    std::vector<std::string> printed;  // the node's lines, after the start line
    std::vector<std::string> heard;    // its signals
  };
  const Row rows[] = {
      {"an error while loading (set_sources)",
       "error('bad \\255', 0)",
       nullptr,
       {"[lua] dev ERROR: " + replaced},
       {"message_logged dev true " + replaced}},
      {"a tool failing (fire_tool)",
       "Korvex.Tool.define('zap', {onFire = function() error('bad \\255', 0) end})",
       [](Node* node) { node->call("fire_tool", "zap", false, Vector3(), Vector3(), int64_t(0)); },
       {"[lua] dev: loaded", "[lua] dev ERROR: hook `Korvex.Tool:zap` / `tool` failed: " + replaced},
       {"message_logged dev false loaded",
        "message_logged dev true hook `Korvex.Tool:zap` / `tool` failed: " + replaced}},
      {"a hook failing (_process)",
       "hook.add('Korvex.Think', 't', function() error('bad \\255', 0) end)",
       [](Node*) { korvex_godot::engine_testing::frames(1); },
       {"[lua] dev: loaded", "[lua] dev ERROR: hook `Korvex.Think` / `t` failed: " + replaced},
       {"message_logged dev false loaded", "message_logged dev true hook `Korvex.Think` / `t` failed: " + replaced}},
      {"the name of an addon's folder (reload_now)",
       nullptr,
       [this](Node* node) {
         write_addon("bad \xFF", "log('hello')");
         node->call("reload_now");
       },
       {"[lua] " + replaced + ": hello", "[lua] " + replaced + ": loaded"},
       {"message_logged " + replaced + " false hello", "message_logged " + replaced + " false loaded"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ObjectID holder_id = 0;
    Node* node = add_held_node(holder_id);
    korvex_godot::engine_testing::clear_output();
    signals.clear();
    {
      FreeingLogger logger(holder_id, UNICODE_ERROR);
      if (row.source) {
        Dictionary addon;
        addon.set("name", "dev");
        addon.set("source", row.source);
        Array sources;
        sources.push_back(addon);
        node->call("set_sources", sources);
      }
      if (row.call) row.call(node);
      EXPECT_FALSE(logger.heard());
    }
    ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);
    EXPECT_EQ(prints(), row.printed);
    EXPECT_EQ(signals, row.heard);
    EXPECT_EQ(errors(), std::vector<std::string>{});
    korvex_godot::engine_testing::free_if_alive(holder_id);
  }
  // The folder's name is the addon's name, in get_addons as in its lines.
  Node* node = add_node();
  const Dictionary addons = node->call("get_addons");
  EXPECT_EQ(String(addons.get(String(replaced), Variant())).utf8(), "running");
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// An Object where a text is expected (an addon's name or source, a block's
// texts) is refused as the wrong type, whole call and all, and never turned
// into text: its _to_string, which here would free the node (with the node
// that holds it), is never asked.
TEST_F(LuaNode, AnObjectWhereATextIsExpectedIsRefusedUnread) {
  using korvex_godot::engine_testing::freeing_text;
  struct Row {
    const char* method;
    const char* key;
    bool nested;  // the Object inside an Array where the text is
    std::string error;
  };
  const Row rows[] = {
      {"set_sources", "name", false, "KorvexLua::set_sources: the value of \"name\" must be String, not Object"},
      {"set_sources", "source", false, "KorvexLua::set_sources: the value of \"source\" must be String, not Object"},
      {"set_sources", "name", true,
       "KorvexLua::set_sources: the value of \"name\" must be String, not Array holding Object"},
      {"set_blocks", "name", false, "KorvexLua::set_blocks: the value of \"name\" must be String, not Object"},
      {"set_blocks", "router", true,
       "KorvexLua::set_blocks: the value of \"router\" must be String, not Array holding Object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.key);
    ObjectID holder_id = 0;
    Node* node = add_held_node(holder_id);
    korvex_godot::engine_testing::clear_output();
    signals.clear();
    Ref<RefCounted> text = freeing_text(holder_id);
    Dictionary entry;
    entry.set("name", "dev");
    entry.set("source", "log('loaded me')");
    Variant held(static_cast<Object*>(text.ptr()));
    if (row.nested) {
      Array inside;
      inside.push_back("a");
      inside.push_back(held);
      held = inside;
    }
    entry.set(row.key, held);
    Array list;
    list.push_back(entry);
    node->call(row.method, list);
    ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);
    EXPECT_EQ(int64_t(text->get("asked")), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{row.error});
    EXPECT_EQ(signals, std::vector<std::string>{});
    EXPECT_EQ(Dictionary(node->call("get_addons")).size(), 0);
    korvex_godot::engine_testing::free_if_alive(holder_id);
  }
}

// A value the engine turns into text only with an error on its output (an
// Array or a Dictionary holding itself, or nested past 64 levels) where a
// text is expected is refused as the wrong type, whole call and all, and
// never turned into text: a logger the game added, which here would free the
// node (with the node that holds it) at that error, never hears one.
TEST_F(LuaNode, AValueNestedPastTheTextLimitIsRefusedUnread) {
  using korvex_godot::engine_testing::FreeingLogger;
  using korvex_godot::engine_testing::nested;
  using korvex_godot::engine_testing::RECURSION_REACHED;
  Array itself = korvex_godot::engine_testing::array_holding_itself();
  Dictionary dictionary = korvex_godot::engine_testing::dictionary_holding_itself();
  struct Row {
    const char* method;
    const char* key;
    Variant value;
    std::string error;
  };
  const Row rows[] = {
      {"set_sources", "name", itself,
       "KorvexLua::set_sources: the value of \"name\" must be String, not Array holding itself"},
      {"set_sources", "source", dictionary,
       "KorvexLua::set_sources: the value of \"source\" must be String, not Dictionary holding itself"},
      {"set_sources", "source", nested(110),
       "KorvexLua::set_sources: the value of \"source\" must be String, not Array nested deeper than 64 levels"},
      {"set_blocks", "name", itself,
       "KorvexLua::set_blocks: the value of \"name\" must be String, not Array holding itself"},
      {"set_blocks", "router", nested(110),
       "KorvexLua::set_blocks: the value of \"router\" must be String, not Array nested deeper than 64 levels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.key);
    ObjectID holder_id = 0;
    Node* node = add_held_node(holder_id);
    korvex_godot::engine_testing::clear_output();
    signals.clear();
    Dictionary entry;
    entry.set("name", "dev");
    entry.set("source", "log('loaded me')");
    entry.set(row.key, row.value);
    Array list;
    list.push_back(entry);
    {
      FreeingLogger logger(holder_id, RECURSION_REACHED);
      node->call(row.method, list);
      EXPECT_FALSE(logger.heard());
    }
    ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{row.error});
    EXPECT_EQ(signals, std::vector<std::string>{});
    EXPECT_EQ(Dictionary(node->call("get_addons")).size(), 0);
    korvex_godot::engine_testing::free_if_alive(holder_id);
  }
  itself.clear();  // each lets go of itself
  dictionary.clear();
}

// The names of only_addons, set as a script sets the property (a dynamic
// call, which hands the setter an Array as it is), are taken as texts only
// when the engine makes them without running anything: an Array holding an
// Object, whose text (_to_string) would free the node (with the node that
// holds it) before its setter ran, or holding itself, is refused as an
// argument of the wrong type, and the names stay as they were.
TEST_F(LuaNode, OnlyAddonsRefusesNamesTheEngineCantTurnIntoText) {
  using korvex_godot::engine_testing::freeing_text;
  Array itself = korvex_godot::engine_testing::array_holding_itself();
  const std::string refused = "KorvexLua::set_only_addons: argument 1 (only_addons) must be PackedStringArray, not ";
  for (const bool with_object : {true, false}) {
    SCOPED_TRACE(with_object ? "an Object" : "itself");
    ObjectID holder_id = 0;
    Node* node = add_held_node(holder_id);
    node->set("only_addons", korvex_godot::engine_testing::packed<PackedStringArray>({"kept"}));
    korvex_godot::engine_testing::clear_output();
    Ref<RefCounted> text = freeing_text(holder_id);
    Array names;
    names.push_back("a");
    names.push_back(with_object ? Variant(static_cast<Object*>(text.ptr())) : Variant(itself));
    node->set("only_addons", names);
    ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);
    EXPECT_EQ(int64_t(text->get("asked")), 0);
    EXPECT_EQ(errors(),
              std::vector<std::string>{refused + (with_object ? "Array holding Object" : "Array holding itself")});
    EXPECT_EQ(PackedStringArray(node->get("only_addons")),
              korvex_godot::engine_testing::packed<PackedStringArray>({"kept"}));
    korvex_godot::engine_testing::free_if_alive(holder_id);
  }
  itself.clear();  // lets go of itself
}

}  // namespace
