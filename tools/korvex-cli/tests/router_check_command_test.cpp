// `router check` and `check-router` as commands: their words, the printed
// forms and exit codes, and the live test against a kit in a second process
// (the helper's small kit, through a discovery table of the test's own).
// Also `router reload`: what isn't sent, the kit's answers and --watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/cli/router/router_reload.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using test_support::Ran;
using test_support::run;

// The tests lean on this exact text: the report prints its name, version and one block, the kits
// answer to its game_id, the question a kit gets repeats it byte for byte, and NotSent replaces
// its `kind = "world"`.
constexpr std::string_view ROUTER = R"([router]
id = "cave"
name = "Cave"
version = "0.2.0"
units = { length = "m", up_axis = "y" }
link = { protocol = "korvex", game_id = "cave.live" }

[[block]]
id = "cave.world"
name = "Cave"
kind = "world"
)";

// The process id keeps test programs that run at the same time apart, and `what` keeps the tests
// of one program apart: `live` in process 1234 gives `Local\Korvex_Discovery_cli_live_1234`.
std::string discovery_name(std::string_view what) {
  return fmt::format("Local\\Korvex_Discovery_cli_{}_{}", what, korvex_base::system::current_process_id());
}

// A router folder with its routers folder beside it.
struct Work {
  // Holds work/ with the router and routers/, and in the live tests also the kit's answer.txt and
  // question.txt.
  fs::path root;
  // routers/ is left empty, so the check sees no other router through `--routers`. A test that
  // needs a broken manifest passes its text as `router`.
  explicit Work(const std::string& name, std::string_view router = ROUTER)
      : root(korvex_testing::scratch_folder(name)) {
    fs::create_directories(root / "routers");
    fs::create_directories(root / "work");
    EXPECT_TRUE(files::write_whole(root / "work" / "router.toml", router));
  }
  std::string work() const { return files::path_text(root / "work"); }
  std::string routers() const { return files::path_text(root / "routers"); }
};

// Calls the command's function directly, to give it a discovery table of the test's own. The
// arguments therefore start at the folder, without `router check`, and the error comes back bare:
// `the router check failed`, where run() shows `error: ` before it and a newline after it.
Ran check_with(const std::vector<std::string>& args, std::string_view discovery) {
  std::ostringstream out;
  Ran ran;
  auto result = run_router_check_command_with(args, CheckSurroundings{std::nullopt, std::string(discovery)}, out);
  ran.code = result ? 0 : 1;
  ran.out = out.str();
  ran.err = result ? "" : result.error();
  return ran;
}

TEST(RouterCheckCommand, TextAndJsonForms) {
  Work place("router-check-forms");
  const Ran text = check_with({place.work(), "--routers", place.routers()}, discovery_name("forms"));
  EXPECT_EQ(text.code, 0) << text.err;
  // Only the start and the end of the text are compared, so the wording of the lines between them
  // may change without breaking this test.
  EXPECT_TRUE(text.out.starts_with("ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n")) << text.out;
  EXPECT_TRUE(
      text.out.ends_with("note live: not tried on the running game (add --live with the game running and "
                         "Korvex closed)\nPASS (2 ok, 0 failed)\n"))
      << text.out;

  // The operand may name router.toml itself; check-router is the same command.
  const Ran json = run({"router", "check", place.work() + "/router.toml", "--json", "--routers", place.routers()});
  const Ran alias = run({"check-router", place.work(), "--routers", place.routers(), "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  // One call names router.toml and puts --json before --routers, the other names the folder and
  // puts it last. Equal output shows that neither makes a difference.
  EXPECT_EQ(json.out, alias.out);
  EXPECT_TRUE(
      json.out.starts_with("{\n  \"checks\": [\n    {\n      \"detail\": \"cave \\\"Cave\\\" v0.2.0, 1 block\",\n"))
      << json.out;
  EXPECT_TRUE(json.out.ends_with("\n  ],\n  \"pass\": true\n}\n")) << json.out;
}

// A manifest that can't be read ends the report: one failed line and no ok line, hence `0 ok, 1
// failed`. The report still goes to the output, and only the closing sentence to the error stream.
TEST(RouterCheckCommand, FailingReportFailsTheCommand) {
  Work place("router-check-fails", "[router]\nid = \"cave\"\n");
  const Ran ran = run({"router", "check", place.work(), "--routers", place.routers()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "error: the router check failed\n");
  EXPECT_TRUE(ran.out.starts_with("FAIL router.toml: ")) << ran.out;
  EXPECT_TRUE(ran.out.ends_with("FAIL (0 ok, 1 failed)\n")) << ran.out;
}

// Of these errors only the missing folder brings the usage text. The last case has the option
// before the folder: `x` is taken as the value of --wait, not as the folder.
TEST(RouterCheckCommand, Words) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string usage(router_usage_text());
  const std::vector<Case> cases = {
      {{"router", "check"}, "expected a router's folder\n" + usage},
      {{"router", "check", "a", "b"}, "unexpected argument `b`"},
      {{"router", "check", "a", "--wait", "soon"}, "--wait needs seconds"},
      {{"router", "check", "a", "--wait"}, "--wait needs seconds"},
      {{"router", "check", "a", "--routers"}, "--routers needs a folder"},
      {{"check-router", "--wait", "x", "a"}, "--wait needs seconds"},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.code, 1) << c.error;
    EXPECT_EQ(ran.out, "") << c.error;
    EXPECT_EQ(ran.err, "error: " + c.error + "\n");
  }
}

// The helper's kit, answering with the text of `answer` (first line "ok" or
// "refuse"); the question it got is left in `question`.
struct Kit {
  korvex_testing::ChildProcess child;
  fs::path question;
  // The answer has to be written before the helper starts, since the helper is handed its path. If
  // the start fails, the failure is recorded and `child` stays as it was default-constructed.
  Kit(const fs::path& folder, std::string_view discovery, std::string_view game_id, std::string_view answer)
      : question(folder / "question.txt") {
    EXPECT_TRUE(files::write_whole(folder / "answer.txt", answer));
    auto started = test_support::start_helper({"kit", std::string(discovery), std::string(game_id),
                                               files::path_text(folder / "answer.txt"), files::path_text(question)});
    EXPECT_TRUE(started.has_value());
    if (started) child = std::move(*started);
  }
  // A question file that can't be read gives a text no question equals, so the comparison fails
  // readably instead of ending the test.
  std::string asked() const { return files::read_whole(question).value_or("<nothing asked>"); }
};

TEST(RouterCheckLive, KitChecksBecomeLines) {
  Work place("router-check-live");
  const std::string discovery = discovery_name("live");
  // The first check becomes an ok line with its detail. The second has no `ok`, which counts as
  // failed, and no detail, so its name stands alone. With the two ok lines of the check without a
  // game that makes `3 ok, 1 failed`.
  Kit kit(place.root, discovery, "cave.live",
          "ok\n{\"checks\": [{\"ok\": true, \"what\": \"map\", \"detail\": \"Cave\"}, {\"what\": \"player\"}]}");
  const Ran ran = check_with({place.work(), "--routers", place.routers(), "--live", "--wait", "30"}, discovery);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "the router check failed");
  EXPECT_TRUE(
      ran.out.ends_with("ok   live: map: Cave\n"
                        "FAIL live: player\n"
                        "     fix: `korvex-cli game classes|inspect` shows what the game really has\n"
                        "FAIL (3 ok, 1 failed)\n"))
      << ran.out;
  // The kit is sent the word `test`, a space and the manifest's text unchanged.
  EXPECT_EQ(kit.asked(), "test " + std::string(ROUTER));
  EXPECT_EQ(kit.child.wait_for(std::chrono::seconds(30)), 0);
}

TEST(RouterCheckLive, RefusalAndAnswersWithoutChecks) {
  Work place("router-check-live-refused");
  const std::string discovery = discovery_name("refused");
  {
    // Each kit lives in a scope of its own, because the next one uses the same discovery name,
    // game id and files. What follows `refuse` in the answer becomes the text of the failed line.
    Kit kit(place.root, discovery, "cave.live", "refuse\nno router data here");
    const Ran ran = check_with({place.work(), "--live", "--routers", place.routers()}, discovery);
    EXPECT_EQ(ran.code, 1);
    EXPECT_TRUE(
        ran.out.ends_with("FAIL live: no router data here\n     fix: the kit can't test this router\n"
                          "FAIL (2 ok, 1 failed)\n"))
        << ran.out;
  }
  // Text that isn't JSON, `checks` that isn't a list, and a list where an object is expected. The
  // kit said ok in each, so the command passes without adding a live line, and the count stays at
  // 2 ok.
  for (std::string_view answer : {"ok\nnot json", "ok\n{\"checks\": 3}", "ok\n[]"}) {
    Kit kit(place.root, discovery, "cave.live", answer);
    const Ran ran = check_with({place.work(), "--live", "--routers", place.routers()}, discovery);
    EXPECT_EQ(ran.code, 0) << answer;
    EXPECT_TRUE(ran.out.ends_with("PASS (2 ok, 0 failed)\n")) << ran.out;
    // The leading space makes this match a live line after any status word, `ok   live` as well as
    // `note live`.
    EXPECT_EQ(ran.out.find(" live"), std::string::npos) << ran.out;
  }
}

TEST(RouterCheckLive, HostHoldingTheGame) {
  Work place("router-check-live-host");
  const std::string discovery = discovery_name("host");
  // The test holds the discovery table itself, in the place of a running host. `host` must stay in
  // scope to the end, because the second check uses the same name.
  auto host = korvex_protocol::Discovery::create(discovery);
  ASSERT_TRUE(host.has_value());
  const Ran ran = check_with({place.work(), "--live", "--wait", "0.2", "--routers", place.routers()}, discovery);
  EXPECT_EQ(ran.code, 1);
  // The start of the reason isn't fixed here; the search begins at the live line and compares only
  // its ending and the fix below it.
  const std::size_t at = ran.out.find("FAIL live: ");
  ASSERT_NE(at, std::string::npos) << ran.out;
  const std::string rest = ran.out.substr(at);
  EXPECT_NE(rest.find(" (is Korvex running? Inside Korvex, ask with Redira Ravoze, F4)\n"
                      "     fix: start the game with its kit installed (korvex-cli setup), and close Korvex\n"),
            std::string::npos)
      << rest;

  // A report that already fails asks no kit: no live line at all.
  ASSERT_TRUE(files::write_whole(place.root / "work" / "router.toml", "[router]\n"));
  const Ran failing = check_with({place.work(), "--live", "--routers", place.routers()}, discovery);
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(failing.out.find(" live"), std::string::npos) << failing.out;
}

// ---- router reload ----

Ran reload_with(const std::vector<std::string>& args, std::string_view discovery, std::function<bool()> pause = {}) {
  std::ostringstream out;
  Ran ran;
  // An empty `pause` is replaced by one that returns false, which ends --watch at its first pause.
  // A test that wants more passes brings its own.
  if (!pause) pause = [] { return false; };
  auto result = run_router_reload_with(args, ReloadSurroundings{std::string(discovery), pause}, out);
  ran.code = result ? 0 : 1;
  ran.out = out.str();
  ran.err = result ? "" : result.error();
  return ran;
}

// A router that isn't sent is no failure of the command: the exit code is 0 and the reason stands
// in the output. No kit runs here, so the problems must be found before one is asked.
TEST(RouterReload, NotSent) {
  std::string invalid(ROUTER);
  // 14 is the length of `kind = "world"`, so exactly that text is replaced and the rest of the
  // manifest stays valid.
  invalid.replace(invalid.find("kind = \"world\""), 14, "kind = \"boss\"");
  Work place("router-reload-not-sent", invalid);
  const Ran manifest = reload_with({place.work()}, discovery_name("reload"));
  EXPECT_EQ(manifest.code, 0);
  // The expected message is asked of the parser itself, so its wording may change; what is fixed
  // is that it is one line and is printed unaltered.
  const auto problem = korvex_core::manifest::parse_router_manifest(invalid);
  ASSERT_FALSE(problem.has_value());
  EXPECT_EQ(problem.error().find('\n'), std::string::npos) << problem.error();
  EXPECT_EQ(manifest.out, "not sent:\n" + problem.error() + "\n");

  ASSERT_TRUE(files::write_whole(place.root / "work" / "router.toml", ROUTER));
  ASSERT_TRUE(files::write_whole(place.root / "work" / "router.lua", "Game.nothing()\nRouter.nowhere()\n"));
  const Ran lua = reload_with({place.work()}, discovery_name("reload"));
  EXPECT_EQ(lua.code, 0);
  EXPECT_TRUE(lua.out.starts_with("not sent:\nrouter.lua line 1: ")) << lua.out;
  EXPECT_NE(lua.out.find("\nrouter.lua line 2: "), std::string::npos) << lua.out;
  // Three newlines: the heading `not sent:` and one line for each of the two wrong calls.
  EXPECT_EQ(std::count(lua.out.begin(), lua.out.end(), '\n'), 3) << lua.out;
}

TEST(RouterReload, MissingManifestEndsAtOnce) {
  const fs::path empty = korvex_testing::scratch_folder("router-reload-missing");
  int pauses = 0;
  for (bool watch : {false, true}) {
    std::vector<std::string> args = {files::path_text(empty)};
    if (watch) args.push_back("--watch");
    // Returns true twice and then false, so a watch that went on by mistake would still end. The
    // count must remain 0: without a router.toml, the command stops before its first pause, even
    // with --watch.
    const Ran ran = reload_with(args, discovery_name("reload"), [&] { return ++pauses < 3; });
    EXPECT_EQ(ran.code, 1);
    EXPECT_TRUE(ran.err.starts_with(files::path_text(empty / "router.toml") + ": ")) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(run({"router", "reload"}).err, "error: expected a router FOLDER\n");
  // --watch alone isn't mistaken for the folder.
  EXPECT_EQ(run({"router", "reload", "--watch"}).err, "error: expected a router FOLDER\n");
}

TEST(RouterReload, KitAnswers) {
  Work place("router-reload-kit");
  const std::string discovery = discovery_name("reload_kit");
  {
    // The game id comes from the manifest's link, as no --game-id is given. The kit's text after
    // `ok`, here `fine`, isn't printed.
    Kit kit(place.root, discovery, "cave.live", "ok\nfine");
    const Ran ran = reload_with({place.work(), "--wait", "30"}, discovery);
    EXPECT_EQ(ran.out, "reloaded in `cave.live`: router.toml\n");
    EXPECT_EQ(kit.asked(), "reload " + std::string(ROUTER));
  }
  ASSERT_TRUE(files::write_whole(place.root / "work" / "router.lua", "Game.log(\"hi\")\n"));
  {
    // --game-id takes the place of the manifest's `cave.live`, so this kit answers as `other`. A
    // refusal leaves the exit code at 0, too.
    Kit kit(place.root, discovery, "other", "refuse\nunknown command \"reload\"");
    const Ran ran = reload_with({place.work(), "--game-id", "other", "--wait", "30"}, discovery);
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, "the kit refused it: unknown command \"reload\"\n");
    // With a router.lua the question holds both files, parted by a marker line. The manifest
    // already ends in a newline, so an empty line comes before the marker.
    EXPECT_EQ(kit.asked(), "reload " + std::string(ROUTER) + "\n--- router.lua ---\nGame.log(\"hi\")\n");
  }
  // Both kits' scopes have ended, so nobody answers. The message gives whole seconds, which is why
  // a wait of 0.1 reads `0 s`.
  const Ran nobody = reload_with({place.work(), "--wait", "0.1"}, discovery);
  EXPECT_EQ(nobody.code, 0);
  EXPECT_EQ(nobody.out,
            "couldn't ask `cave.live`: `cave.live` didn't connect within 0 s (is the game running with its kit?)\n");
}

TEST(RouterReload, WatchStartsAPassWhenAFileIsTouched) {
  // An invalid manifest makes each pass print `not sent:` and its reason, so passes can be counted
  // without a kit.
  Work place("router-reload-watch", "[router]\nid = \"cave\"\n");
  const fs::path toml = place.root / "work" / "router.toml";
  int pauses = 0;
  // The first pass is followed by pause 1, where nothing changes. Pause 2 moves the file's time
  // forward and so brings the second pass; pause 3 changes nothing, and pause 4 returns false and
  // ends the watch.
  const Ran ran = reload_with({place.work(), "--watch"}, discovery_name("watch"), [&] {
    ++pauses;
    if (pauses == 2) {
      // The same content, a later last-write time.
      fs::last_write_time(toml, fs::last_write_time(toml) + std::chrono::seconds(5));
    }
    return pauses < 4;
  });
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(pauses, 4);
  // Two passes over the same content print the same text, so the output must be its own first half
  // twice.
  const std::string one_pass = ran.out.substr(0, ran.out.size() / 2);
  EXPECT_TRUE(one_pass.starts_with("not sent:\n")) << ran.out;
  EXPECT_EQ(ran.out, one_pass + one_pass);
}

// Unlike `router check`, which refuses `--wait soon`, a missing or unreadable value here falls
// back to 20 seconds. Values outside a float's range aren't refused: 1e39 is above its largest
// value and becomes infinity, and 1e-50 is below its smallest and becomes 0.
TEST(RouterReload, WaitValues) {
  struct Case {
    std::vector<std::string> args;
    float wait;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : std::vector<Case>{{{"f"}, 20.0f},
                                         {{"f", "--wait", "2.5"}, 2.5f},
                                         {{"f", "--wait", "soon"}, 20.0f},
                                         {{"f", "--wait"}, 20.0f},
                                         {{"f", "--wait", "1e39"}, inf},
                                         {{"f", "--wait", "1e-50"}, 0.0f}}) {
    EXPECT_EQ(reload_wait_seconds(c.args), c.wait) << c.args.back();
  }
}

}  // namespace
}  // namespace korvex_cli
