// The runtime and the script API: quotas and their texts, log limits, props,
// tools, entities and their events, hook order, signals, error texts, and
// reload and unload of folder addons, and the size a source may have.
#include <gtest/gtest.h>

#include <fstream>

#include "korvex/lua/script_rules.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/testing/scratch.hpp"
#include "runtime_harness.hpp"

namespace {

using namespace korvex_lua;
using namespace korvex_lua_test;

// Each test loads a script into an AddonRuntime, moves it with step or another host call, then
// drains what it produced and compares it. take_log empties the log, so a test that cares about
// one frame drains the lines from loading first, or they would shift its indexes. The table cases
// share run_and_log, which drains once at the end, so lines from loading and from the frames after
// it form one list in order. Tests that need a clock, entities, tools or folders hold a runtime of
// their own, and requests are drained separately through take_requests.
std::vector<std::string> run_and_log(const std::string& script, int steps = 1) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime, script);
  for (int i = 0; i < steps; ++i) runtime.step(0.016);
  return texts(runtime.take_log());
}

// The log is compared whole and in order, so a surplus line fails a case just as a missing one
// does.
struct Case {
  const char* what;
  const char* script;
  std::vector<std::string> log;
};

class Logged : public testing::TestWithParam<Case> {};

// One step runs after loading, so a Think hook in a case fires once; a case that needs more frames
// has to be a test of its own.
TEST_P(Logged, Exactly) { EXPECT_EQ(run_and_log(GetParam().script), GetParam().log); }

// "loaded" is logged once the script's top level has finished: its own lines stand before it, hook
// lines after it, and a script that fails at the top level logs its error instead. Errors caught
// with pcall carry no location; uncaught ones start with "a.lua:2:". The quota cases fill the
// quota, then go one past it: 64 signals pass and the 65th is refused. Defining t1 again with 64
// tools kept still succeeds, because only a new id counts. A zero byte is part of a name, so
// removing 'a\0b' leaves 'a' in place.
const Case CASES[] = {
    {"print values", "print('a', 1, true, nil, 0.5)", {"a\t1\ttrue\tnil\t0.5", "loaded"}},
    {"integers and floats alike", "log(1.0, 2^53, -0.0 + 3)", {"1\t9007199254740992\t3", "loaded"}},
    {"empty print", "print()", {"", "loaded"}},
    {"vector text", "print(Vector(1, 2.5))", {"vector(1, 2.5, 0)", "loaded"}},
    {"request quota",
     "for i = 1, 64 do Korvex.signal('s') end; local ok, e = pcall(Korvex.signal, 's'); log(e)",
     {"Korvex.signal: an addon can make at most 64 requests per frame", "loaded"}},
    {"prop quota",
     "for i = 1, 32 do Korvex.Prop.spawn({pos = Vector()}) end; local ok, e = pcall(Korvex.Prop.spawn, {pos = "
     "Vector()}); log(e)",
     {"Korvex.Prop.spawn: an addon can spawn at most 32 props per frame", "loaded"}},
    {"prop phrase",
     "local ok, e = pcall(Korvex.Prop.spawn, {shape = 'Box', pos = Vector()}); log(e)",
     {"Korvex.Prop.spawn shape must be \"box\", \"sphere\" or \"cylinder\". Example: Korvex.Prop.spawn({ shape = "
      "\"box\", pos = Vector(0, 2, 0), color = \"red\" })",
      "loaded"}},
    {"hook.add refuses numbers",
     "local ok, e = pcall(hook.add, 'Korvex.Think', 1, print); log(e == 'hook.add needs an event name, a name for your "
     "hook and a function, e.g. hook.add(\"Korvex.KeyPressed\", \"my_hook\", function(key) ... end)')",
     {"true", "loaded"}},
    {"tool id",
     "local ok, e = pcall(Korvex.Tool.define, 'Bad', {onFire = print}); log(e)",
     {"Korvex.Tool.define: the id `Bad` must be lowercase letters, digits and _", "loaded"}},
    {"error location", "local x = nil\nx.y = 1", {"a.lua:2: attempt to index a nil value (local 'x')"}},
    {"api error location",
     "\nHUD.toast()",
     {"a.lua:2: bad argument #1 to `HUD.toast`: error converting Lua nil to String"}},
    {"entity id out of range",
     "local ok, e = pcall(Korvex.Entities.get, -1); log(e)",
     {"bad argument #1 to `Korvex.Entities.get`: error converting Lua number to u64 (out of range)", "loaded"}},
    {"near needs a vector",
     "local ok, e = pcall(Korvex.Entities.near, {}, 1); log(e)",
     {"Korvex.Entities.near needs a position and a radius, e.g. near(Korvex.Player.eyePos(), 10)", "loaded"}},
    {"player defaults",
     "print(Korvex.Player.eyePos(), Korvex.Player.aimDir())",
     {"vector(0, 0, 0)\tvector(0, 0, -1)", "loaded"}},
    {"hooks in name order",
     "hook.add('Korvex.Think', 'b', function() log('b') end); hook.add('Korvex.Think', 'a', function() log('a') end)",
     {"loaded", "a", "b"}},
    {"a failing hook does not stop the next",
     "hook.add('Korvex.Think', 'a', function() error('x') end); hook.add('Korvex.Think', 'b', function() log('b') end)",
     {"loaded", "hook `Korvex.Think` / `a` failed: a.lua:1: x", "b"}},
    {"signal from think arrives in the same step",
     "hook.add('Korvex.Think', 't', function() Korvex.signal('go') end); hook.add('Korvex.Signal', 's', function(n) "
     "log(n) end)",
     {"loaded", "go"}},
    {"hook.remove takes the whole names",
     "hook.add('Korvex.Think', 'a\\0b', function() log('a0b') end); hook.add('Korvex.Think', 'a', function() "
     "log('a') end); hook.remove('Korvex.Think', 'a\\0b'); hook.remove('Korvex.Think\\0x', 'a')",
     {"loaded", "a"}},
    {"names the host keeps are at most 256 bytes",
     "log(pcall(Korvex.signal, string.rep('s', 256))); log(pcall(Korvex.signal, string.rep('s', 257))); "
     "log(pcall(HUD.text, string.rep('k', 257), 'x'))",
     {"true",
      "false\tbad argument #1 to `Korvex.signal`: error converting Lua string to String (longer than 256 bytes)",
      "false\tbad argument #1 to `HUD.text`: error converting Lua string to String (longer than 256 bytes)", "loaded"}},
    {"an addon keeps at most 64 tools",
     "for i = 1, 64 do Korvex.Tool.define('t' .. i, {onFire = print}) end; log(pcall(Korvex.Tool.define, 't1', "
     "{onFire = print})); log(pcall(Korvex.Tool.define, 't65', {onFire = print}))",
     {"true", "false\tKorvex.Tool.define: an addon can define at most 64 tools", "loaded"}},
};

INSTANTIATE_TEST_SUITE_P(Api, Logged, testing::ValuesIn(CASES), CaseName());

// The hook asks for 151 lines in a frame: 100 are kept and a single notice stands for the other
// 51, the overlong one included.
TEST(Runtime, LogLinesAreLimitedPerStep) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime,
             "hook.add('Korvex.Think', 't', function() for i = 1, 150 do log(i) end; log(string.rep('é', 2001)) end)");
  // Drops "loaded", so that log[0] below is the hook's first line and log[99] its hundredth.
  runtime.take_log();
  runtime.step(0.016);
  auto log = texts(runtime.take_log());
  ASSERT_EQ(log.size(), 101u);
  EXPECT_EQ(log[99], "100");
  EXPECT_EQ(log[100], "(more than 100 lines this frame; the rest are skipped)");
  // A second frame starts again at "1" with a full allowance, so neither the count nor the notice
  // carries over.
  runtime.step(0.016);
  log = texts(runtime.take_log());
  ASSERT_EQ(log.size(), 101u);
  EXPECT_EQ(log[0], "1");
}

// The limit counts characters, not bytes: é takes two bytes in UTF-8, so the first text keeps 4000
// bytes and gains an ellipsis. A text of exactly 2000 characters stays as it is, without one. The
// third line is "loaded".
TEST(Runtime, LongLogTextIsCut) {
  const auto log = run_and_log("log(string.rep('é', 2001)); log(string.rep('x', 2000))");
  ASSERT_EQ(log.size(), 3u);
  std::string cut;
  for (int i = 0; i < 2000; ++i) cut += "é";
  EXPECT_EQ(log[0], cut + "\u2026");
  EXPECT_EQ(log[1], std::string(2000, 'x'));
}

// Every text an addon hands the host keeps its first 2000 characters.
TEST(Runtime, TextsHandedToTheHostAreCut) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime,
             "local long = string.rep('\xc3\xa9', 2001); Korvex.Tool.define('t', {onFire = print, name = long, "
             "description = long}); HUD.text('k', long); HUD.toast(long); Experience.win(long); "
             "hook.add('Korvex.Think', 'x', function() error(long, 0) end)");
  // The texts for tools, HUD and the finish were handed over while loading; this step is needed
  // only for the failing Think hook, whose text is checked last.
  runtime.step(0.016);
  std::string long_text;
  for (int i = 0; i < 2001; ++i) long_text += "\u00e9";
  // 4000 bytes are 2000 two-byte characters, so the cut falls between characters and never inside
  // one.
  const std::string cut = long_text.substr(0, 4000) + "\u2026";
  const auto tools = runtime.tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, cut);
  EXPECT_EQ(tools[0].description, cut);
  // Counts the requests that were checked. Without it, a request that never arrived would let the
  // loop pass with nothing compared.
  int texts_seen = 0;
  for (const auto& request : runtime.take_requests()) {
    if (const auto* hud = std::get_if<request::HudText>(&request)) {
      EXPECT_EQ(hud->text, cut);
      ++texts_seen;
    } else if (const auto* toast = std::get_if<request::Toast>(&request)) {
      EXPECT_EQ(toast->text, cut);
      ++texts_seen;
    } else if (const auto* finish = std::get_if<request::Finish>(&request)) {
      EXPECT_EQ(finish->text, cut);
      ++texts_seen;
    }
  }
  EXPECT_EQ(texts_seen, 3);
  const auto log = texts(runtime.take_log());
  ASSERT_EQ(log.size(), 2u);
  const std::string failed = "hook `Korvex.Think` / `x` failed: a.lua:1: ";  // ASCII, one byte a character
  // The limit holds for the whole line, prefix included. The prefix is 43 characters, which leaves
  // 1957 of the long text, or 3914 bytes. The script raises its error at level 0, which adds no
  // position, so the "a.lua:1:" comes from the runtime.
  EXPECT_EQ(log[1], failed + long_text.substr(0, 2 * (2000 - failed.size())) + "\u2026");
}

// The lines of failed handlers have a limit a frame of their own.
TEST(Runtime, FailedHandlersLogAtMostTheLineLimitAFrame) {
  // The names are padded to three digits because hooks run in name order: without padding h10
  // would run before h2, and the hundredth failure wouldn't be h100. 'z' sorts after them all, so
  // its line shows that a script's own log still has room once the failure lines are used up.
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime,
             "for i = 1, 150 do hook.add('Korvex.Think', string.format('h%03d', i), function() error('no', 0) end) "
             "end; hook.add('Korvex.Think', 'z', function() log('last') end)");
  // Both frames expect the same 102 lines: 100 failures, the notice and "last". The second frame
  // shows that the allowance starts anew.
  for (int frame = 0; frame < 2; ++frame) {
    runtime.step(0.016);
    auto log = texts(runtime.take_log());
    // The addon was loaded before the first step, so only the first drain holds this extra line.
    if (frame == 0) log.erase(log.begin());  // "loaded"
    ASSERT_EQ(log.size(), 102u);
    EXPECT_EQ(log[0], "hook `Korvex.Think` / `h001` failed: a.lua:1: no");
    EXPECT_EQ(log[99], "hook `Korvex.Think` / `h100` failed: a.lua:1: no");
    EXPECT_EQ(log[100], "(more than 100 lines this frame; the rest are skipped)");
    EXPECT_EQ(log[101], "last");
  }
}

// A handler that fails the same way frame after frame is logged in full the
// first time; then, at most once a second of the runtime's clock, how many
// times it failed so since, also once the failures stopped. A failure of
// another text is logged at once. Each step of the table: its time, a
// signal sent before it (the addon's mode: "boom" and "bang" fail so, "fine"
// doesn't), and the lines it logs: a mode for the full failure, "N mode"
// for its count.
TEST(Runtime, RepeatedFailuresAreCountedNotRepeated) {
  // The runtime's clock reads this variable by reference, so assigning to it moves time. It is
  // declared before the runtime so that it outlives it.
  Clock::time_point now{};
  AddonRuntime runtime("", roomy_limits(), [&] { return now; });
  with_addon(runtime,
             "local mode = 'boom'\n"
             "hook.add('Korvex.Signal', 's', function(name) mode = name end)\n"
             "hook.add('Korvex.Think', 't', function() if mode ~= 'fine' then error(mode, 0) end end)");
  ASSERT_EQ(texts(runtime.take_log()), std::vector<std::string>{"loaded"});
  // The failing hook stands on the script's third line, hence a.lua:3 for both modes.
  const auto full = [](const std::string& mode) { return "hook `Korvex.Think` / `t` failed: a.lua:3: " + mode; };
  struct Step {
    int ms;
    const char* signal;
    std::vector<std::string> lines;
  };
  std::vector<Step> steps = {{0, "", {"boom"}}};
  // Nine silent failures, from 100 to 900 ms, which make up the "9 boom" said at 1000 ms.
  for (int ms = 100; ms < 1000; ms += 100) steps.push_back({ms, "", {}});
  // The counts follow from the times. The failures at 1000, 1500 and 1600 ms give "3 boom" at 2000
  // ms, a second after the last boom line. "bang" is first logged at 1700 ms; it fails again at
  // 2000 and at 2100 ms, where "fine" arrives too late for that frame, so "2 bang" is due at 2700
  // ms. At 4100 ms the mode is still "fine" while the think handler runs, so the next failure
  // comes at 4200 ms.
  const std::vector<Step> rest = {
      // The nine since, said at the step's start; the tenth waits.
      {1000, "", {"9 boom"}},
      {1500, "", {}},
      // The signal arrives after the think handler.
      {1600, "bang", {}},
      {1700, "", {"bang"}},
      {2000, "", {"3 boom"}},
      {2100, "fine", {}},
      {2500, "", {}},
      // Said a second after its last line, with nothing failing.
      {2700, "", {"2 bang"}},
      {4000, "", {}},
      {4100, "bang", {}},
      // The same text long after: counted, and due at once.
      {4200, "", {"1 bang"}},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ms);
    now = Clock::time_point{} + std::chrono::milliseconds(step.ms);
    if (*step.signal) runtime.send_signal(step.signal);
    // The step length stays 0.1 while the clock jumps by varying amounts, so the expected lines
    // follow the clock and not the sum of the steps.
    runtime.step(0.1);
    std::vector<std::string> want;
    for (const std::string& line : step.lines) {
      // "9 boom" splits at its blank into the count 9 and the mode "boom"; a line without a blank
      // is a full failure. A mode must therefore hold no blank itself.
      const auto space = line.find(' ');
      want.push_back(space == std::string::npos
                         ? full(line)
                         : repeated_failure_text(std::stoull(line.substr(0, space)), full(line.substr(space + 1))));
    }
    const auto log = runtime.take_log();
    EXPECT_EQ(texts(log), want);
    // A line that only gives a count is marked as an error just like the full failure.
    for (const auto& line : log) EXPECT_TRUE(line.is_error);
    runtime.take_requests();
  }
  EXPECT_EQ(repeated_failure_text(1, "x"), "repeated 1 time: x");
  EXPECT_EQ(repeated_failure_text(2, "x"), "repeated 2 times: x");
}

// Sixty frames a second for three seconds of a hook that fails every frame:
// the failure once in full and then a count a second, every failure counted;
// a count not yet said is said before the addon reloads.
TEST(Runtime, AFailureEveryFrameLogsALineASecond) {
  Clock::time_point now{};
  AddonRuntime runtime("", roomy_limits(), [&] { return now; });
  with_addon(runtime, "hook.add('Korvex.Think', 't', function() error('again', 0) end)");
  runtime.take_log();
  std::vector<std::string> log;
  for (int frame = 0; frame < 180; ++frame) {
    // Multiplying before dividing puts frames 60 and 120 at exactly one and two seconds; a rounded
    // frame length added up would drift and move a count to a neighbouring frame. The largest
    // product, 179000000, fits in an int.
    now = Clock::time_point{} + std::chrono::microseconds(frame * 1000000 / 60);
    runtime.step(1.0 / 60);
    for (std::string& line : texts(runtime.take_log())) log.push_back(std::move(line));
  }
  const std::string failure = "hook `Korvex.Think` / `t` failed: a.lua:1: again";
  // At each second's first frame the count of the frames before it is said.
  EXPECT_EQ(
      log, (std::vector<std::string>{failure, repeated_failure_text(59, failure), repeated_failure_text(60, failure)}));
  // Loading under the same name replaces the addon. The 60 failures left over are said before the
  // new script's own line, so they can't be taken for failures of the new code.
  with_addon(runtime, "log('fixed')");
  EXPECT_EQ(texts(runtime.take_log()),
            (std::vector<std::string>{repeated_failure_text(60, failure), "fixed", "reloaded"}));
}

// Names match in either case, and a hex colour has three or six digits: five or seven give no
// colour. The comparison is exact, so the expected values are worked out as a byte over 255.0f.
TEST(Runtime, ColoursTable) {
  const struct {
    const char* text;
    std::optional<Vec3> colour;
  } cases[] = {
      {"RED", Vec3{0xe8 / 255.0f, 0x60 / 255.0f, 0x4c / 255.0f}},
      {"red", Vec3{0xe8 / 255.0f, 0x60 / 255.0f, 0x4c / 255.0f}},
      {"#FFF", Vec3{1, 1, 1}},
      {"#3a86ff", Vec3{0x3a / 255.0f, 0x86 / 255.0f, 1}},
      {"#fffff", std::nullopt},
      {"#fffffff", std::nullopt},
      {"#+fff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.colour) << c.text;
}

// Eight spawns are tried and seven requests come out: a refused spawn sends nothing to the host
// but still takes an id.
TEST(Runtime, PropsTakeIdsAndThePalette) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime,
             "for i = 1, 6 do Korvex.Prop.spawn({pos = Vector(0, 1, 0)}) end; pcall(Korvex.Prop.spawn, {pos = "
             "Vector(), color = 'nope'}); Korvex.Prop.spawn({pos = Vector(), shape = 'sphere', color = '#fff'})");
  const auto requests = runtime.take_requests();
  ASSERT_EQ(requests.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    // std::get throws when the request is of another kind, so a stray request fails the test
    // instead of being passed over.
    const auto& prop = std::get<request::PropSpawn>(requests[i]);
    EXPECT_EQ(prop.id, i + 1);
    // The five default colours are dealt in turn, so the sixth prop gets the first colour again.
    EXPECT_EQ(prop.color, DEFAULT_PALETTE[i % 5]);
    EXPECT_EQ(prop.shape, 0);
  }
  const auto& last = std::get<request::PropSpawn>(requests[6]);
  EXPECT_EQ(last.id, 8u);  // the refused colour used up id 7
  EXPECT_EQ(last.shape, 1);
}

// One handler serves all four events: where the first argument is a table it logs the id inside,
// otherwise the argument itself. The second argument is the health lost for Damaged and prints as
// nil for the others.
TEST(Runtime, EntityEventsInOrder) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime,
             "for _, e in ipairs({'Spawned', 'Damaged', 'Died', 'Removed'}) do hook.add('Korvex.Entity' .. e, 'x', "
             "function(a, b) log(e, type(a) == 'table' and a.id or a, b) end) end");
  auto entity = [](std::uint64_t id, float health) {
    ScriptEntity e;
    e.id = id;
    e.health = health;
    return e;
  };
  // Each update hands over the full set of entities, and events come from comparing it with the
  // set before. Entity 1 arrives with no health left.
  runtime.update_entities({entity(2, 10), entity(1, 0)});
  runtime.take_log();
  // Entity 2 falls from 10 to 0, so it is damaged by 10 and then dies. Entity 1 is absent and so
  // removed, without a Died event, since its health never fell to zero while it was known.
  runtime.update_entities({entity(2, 0)});
  EXPECT_EQ(texts(runtime.take_log()),
            (std::vector<std::string>{"Spawned\t2\tnil"}.size()
                 ? std::vector<std::string>{"Damaged\t2\t10", "Died\t2\tnil", "Removed\t1\tnil"}
                 : std::vector<std::string>{}));
  // Going from 0 to -5 is damage of 5, but crossing zero happened earlier, so Died isn't fired a
  // second time.
  runtime.update_entities({entity(2, -5)});
  EXPECT_EQ(texts(runtime.take_log()), std::vector<std::string>{"Damaged\t2\t5"});
}

// Both events hand ids as integers, so texts made from them agree ("7", never "7.0").
TEST(Runtime, EntityEventIdsAreIntegers) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime,
             "hook.add('Korvex.EntitySpawned', 'x', function(e) log('spawned ' .. e.id, math.type(e.id)) end); "
             "hook.add('Korvex.EntityRemoved', 'x', function(id) log('removed ' .. id, math.type(id)) end)");
  ScriptEntity e;
  e.id = 7;
  runtime.update_entities({e});
  // An empty set removes entity 7. By then only its id is handed over, not a table.
  runtime.update_entities({});
  EXPECT_EQ(texts(runtime.take_log()),
            (std::vector<std::string>{"loaded", "spawned 7\tinteger", "removed 7\tinteger"}));
}

// Nearest come first, and equal distances go by id: entity 2 lies at 1, then 1 and 3 both lie at
// 2, although 3 was handed over first. The radius is inclusive, and a negative one finds nothing.
// A fractional id is cut to a whole number, so 3.7 finds entity 3.
TEST(Runtime, NearOrderAndRadius) {
  AddonRuntime runtime("", roomy_limits());
  auto at = [](std::uint64_t id, float x) {
    ScriptEntity e;
    e.id = id;
    e.pos = {x, 0, 0};
    return e;
  };
  // The entities must be there before the addon loads, because its top level queries them at once.
  runtime.update_entities({at(3, 2), at(1, -2), at(2, 1), at(4, 5)});
  with_addon(runtime,
             "local ids = {}; for _, e in ipairs(Korvex.Entities.near(Vector(), 2)) do ids[#ids + 1] = e.id end; "
             "log(table.concat(ids, ',')); log(#Korvex.Entities.near(Vector(), -1)); log(Korvex.Entities.get(3.7).id)");
  EXPECT_EQ(texts(runtime.take_log()), (std::vector<std::string>{"2,1,3", "0", "3", "loaded"}));
}

// Defining an id again replaces the whole tool: the alternate fire of the first definition is
// gone, and the tool moves behind 'other'. With no name given, the id serves as one, its
// underscores turned into blanks.
TEST(Runtime, ToolsRedefineAndVanishWithTheirAddon) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime,
             "Korvex.Tool.define('carrot_launcher', {onFire = function(p, n, e) log('fire', p, e) end, onAltFire = "
             "print}); Korvex.Tool.define('other', {onFire = print}); Korvex.Tool.define('carrot_launcher', {onFire = "
             "function(p, n, e) log('fire', p, e) end})");
  auto tools = runtime.tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1].id, "carrot_launcher");
  EXPECT_EQ(tools[1].name, "carrot launcher");
  EXPECT_FALSE(tools[1].has_alt_fire);
  runtime.take_log();
  EXPECT_TRUE(runtime.fire_tool("carrot_launcher", false, {1, 2, 3}, {0, 1, 0}, std::nullopt));
  // True means that a tool of this id exists, not that a handler ran: this alternate fire has none
  // and logs nothing.
  EXPECT_TRUE(runtime.fire_tool("carrot_launcher", true, {1, 2, 3}, {0, 1, 0}, std::nullopt));
  EXPECT_EQ(texts(runtime.take_log()), std::vector<std::string>{"fire\tvector(1, 2, 3)\tnil"});
  // An empty list of sources unloads the addon, and its tools go with it, so firing the id now
  // gives false.
  runtime.set_sources({});
  EXPECT_TRUE(runtime.tools().empty());
  EXPECT_FALSE(runtime.fire_tool("carrot_launcher", false, {}, {}, std::nullopt));
}

// Binary mode keeps line ends as given, so a file has exactly the size of its text, which the size
// limit test relies on. The stream is a temporary and closes at the end of the statement, so the
// file is complete before a reload reads it.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Runtime, FolderAddonsReloadAndUnload) {
  const auto dir = korvex_testing::scratch_folder("addons");
  write_file(dir / "hello" / "init.lua", "log('one')");
  write_file(dir / "broken" / "init.lua", "error('no')");
  AddonRuntime runtime(dir, roomy_limits());
  // The count covers addons that were tried, the failing one included. They load in name order, so
  // "broken" logs before "hello".
  EXPECT_EQ(runtime.reload(), 2u);
  EXPECT_EQ(texts(runtime.take_log()), (std::vector<std::string>{"broken/init.lua:1: no", "one", "loaded"}));
  EXPECT_EQ(runtime.reload(), 0u);  // unchanged, the failed one too
  // The new text differs in length too, so the change doesn't rest on the file time moving between
  // two quick writes.
  write_file(dir / "hello" / "init.lua", "log('two, longer')");
  EXPECT_EQ(runtime.reload(), 1u);
  EXPECT_EQ(texts(runtime.take_log()), (std::vector<std::string>{"two, longer", "reloaded"}));
  std::filesystem::remove_all(dir / "hello");
  runtime.reload();
  EXPECT_EQ(texts(runtime.take_log()), std::vector<std::string>{"unloaded (its folder is gone)"});
  // The addon that failed is still listed, since its folder is still there; only the one whose
  // folder went is dropped.
  const auto addons = runtime.addons();
  ASSERT_EQ(addons.size(), 1u);
  EXPECT_EQ(addons[0].status, AddonStatus::failed);
}

// Links inside an addon folder (symbolic links, junctions on Windows) are
// never walked: a loop ends, and files behind a link are not the addon's.
TEST(Runtime, FolderWalkPassesOverLinks) {
  const auto dir = korvex_testing::scratch_folder("addons");
  const auto outside = korvex_testing::scratch_folder("outside");
  write_file(dir / "a" / "init.lua", "");
  write_file(outside / "data.lua", "one");
  std::error_code error;
  std::filesystem::create_directory_symlink(dir / "a", dir / "a" / "loop", error);
  // Tried only after the first link succeeded, as a second call that worked would clear the first
  // one's error. Systems that refuse to make links skip the test.
  if (!error) std::filesystem::create_directory_symlink(outside, dir / "a" / "outside", error);
  if (error) GTEST_SKIP() << "this system makes no folder links: " << error.message();
  AddonRuntime runtime(dir, roomy_limits());
  EXPECT_EQ(runtime.reload(), 1u);
  // Changes the file behind the link. A walk that followed the link would see it and reload.
  write_file(outside / "data.lua", "two, longer");
  EXPECT_EQ(runtime.reload(), 0u);
  // The counterpart: a new file truly inside the folder does cause a reload, so the 0 above isn't
  // merely a sign that files other than init.lua go unwatched.
  write_file(dir / "a" / "more.lua", "");
  EXPECT_EQ(runtime.reload(), 1u);
}

// An addon that fills its state to the last bytes (catching the memory
// errors) and names no other event: looking an event up in it needs memory it
// no longer has. It is stopped at its memory limit; the host goes on.
TEST(Runtime, AFullStateIsStoppedByAnEventItNeverNamed) {
  AddonRuntime runtime("", roomy_limits());
  // Each table holds the one before it through the global head, so the collector can free none of
  // them. The sizes shrink from 8 numbers to none, so smaller tables fill the gaps that larger
  // ones no longer fit. The fill functions are made while loading, when there is still memory for
  // them, and head being set keeps a later step from filling again.
  with_addon(
      runtime,
      "local sizes = {8, 4, 2, 1, 0}; local fills = {}; for i, n in ipairs(sizes) do fills[i] = function() "
      "while true do local t = {head}; for j = 1, n do t[j + 1] = j end; head = t end end end; "
      "hook.add('Korvex.Think', 'fill', function() if not head then for i = 1, #fills do pcall(fills[i]) end end "
      "end)");
  runtime.step(0.016);
  // The script caught its own memory errors, so filling up alone doesn't stop it.
  ASSERT_EQ(status_of(runtime, "a.lua"), AddonStatus::running);
  // Looking up a name of 10000 characters needs a string of that size inside the full state, far
  // more than the fill can have left.
  runtime.fire(std::string(10000, 'e'), {});
  const auto addons = runtime.addons();
  ASSERT_EQ(addons.size(), 1u);
  EXPECT_EQ(addons[0].status, AddonStatus::stopped);
  // rfind from position 0 finds the text only at the very start, so this checks how the message
  // begins and leaves its ending open.
  EXPECT_EQ(addons[0].message.rfind("it used more than 8 MB of memory", 0), 0u) << addons[0].message;
}

// A source past the size any real addon has is refused before it is
// compiled, folder and text addons alike; one of exactly the size loads.
TEST(Runtime, SourcesPastTheirSizeAreRefusedUncompiled) {
  struct Size {
    const char* what;
    std::size_t bytes;
    bool folder;
  };
  const Size sizes[] = {
      {"init.lua of the most", MAX_SOURCE_BYTES, true},     {"init.lua of a byte more", MAX_SOURCE_BYTES + 1, true},
      {"init.lua of 48 MB", std::size_t{48} << 20, true},   {"text of the most", MAX_SOURCE_BYTES, false},
      {"text of a byte more", MAX_SOURCE_BYTES + 1, false},
  };
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.what);
    // A comment and then a line that would fail: compiled, it would say so.
    const std::string ending = "\nerror('compiled')";
    // The two dashes, the filler and the ending add up to exactly size.bytes. The filler is one
    // long comment, so the only code is the failing call on the second line.
    const std::string text = "--" + std::string(size.bytes - 2 - ending.size(), 'x') + ending;
    const auto dir = korvex_testing::scratch_folder("addons");
    AddonRuntime runtime(dir, roomy_limits());
    std::string shown = "big.lua";
    if (size.folder) {
      write_file(dir / "big.lua" / "init.lua", text);
      // A refused folder source is named by the path of its file, a text source by its addon name
      // alone.
      shown = korvex_platform::files::display_path(dir / "big.lua" / "init.lua");
      runtime.reload();
    } else {
      runtime.set_sources({{"big.lua", text}});
    }
    const auto log = runtime.take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].is_error);
    EXPECT_EQ(status_of(runtime, "big.lua"), AddonStatus::failed);
    // A source within the limit fails as well, but through its own error call, which proves that
    // it was compiled and run. The line number is one more than the line feeds, here 2.
    if (size.bytes <= MAX_SOURCE_BYTES) {
      EXPECT_EQ(log[0].text, "big.lua" + std::string(size.folder ? "/init.lua" : "") + ":" +
                                 std::to_string(1 + std::count(text.begin(), text.end(), '\n')) + ": compiled");
    } else {
      // The wording is pinned literally and through source_too_big_text, so changing that function
      // alone shows up here.
      EXPECT_EQ(log[0].text, shown + " is bigger than 1 MB, the most an addon's source may hold");
      EXPECT_EQ(log[0].text, source_too_big_text(shown));
    }
  }
}

// No reload is asked for: the first step looks for folder addons itself, even when no time has
// passed.
TEST(Runtime, FirstStepScans) {
  const auto dir = korvex_testing::scratch_folder("addons");
  write_file(dir / "a" / "init.lua", "");
  AddonRuntime runtime(dir, roomy_limits());
  runtime.step(0.0);
  EXPECT_EQ(texts(runtime.take_log()), std::vector<std::string>{"loaded"});
}

}  // namespace
