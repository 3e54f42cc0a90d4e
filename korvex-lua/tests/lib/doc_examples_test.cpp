// The addon and device examples of the repository's documents, run: each
// addon loads from an addon folder, each device template reads and its placed
// source loads, and then every hook they may add is fired the way the host
// fires it (entities appearing, hurt, dying and going; frames; a signal;
// every letter key and a few others; every tool they define). An example
// passes when it keeps running and writes no error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korvex/lua/devices.hpp"
#include "korvex/lua/runtime.hpp"
#include "korvex/records/toml/value.hpp"
#include "korvex/testing/doc_examples.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "runtime_harness.hpp"

namespace {

namespace fs = std::filesystem;
using korvex_lua::AddonRuntime;
using korvex_lua::HookArg;
using korvex_lua::ScriptEntity;
using korvex_testing::DocExample;

const fs::path SOURCE = KORVEX_SOURCE_DIR;

// A walker of the test guest, which the documents tell readers to try their
// addons with: its walkers are of the kind "fake.npc".
ScriptEntity walker(std::uint64_t id, float health) {
  return ScriptEntity{"fake.walkers", "fake.npc", "Walker " + std::to_string(id - 100), id, {1, 0, -5}, health, 20, 1};
}

// The host's side of a short session, then what went wrong in it; what the
// addon asked for goes to `requests` when given.
std::string errors_of_a_session(AddonRuntime& runtime, const std::string& name,
                                std::vector<korvex_lua::ScriptRequest>* requests = nullptr) {
  std::string errors;
  auto collect = [&] {
    for (const auto& line : runtime.take_log()) {
      if (line.is_error) errors += "  " + line.addon + ": " + line.text + "\n";
    }
  };
  collect();
  if (korvex_lua_test::status_of(runtime, name) != korvex_lua::AddonStatus::running) return errors + "  not running\n";
  runtime.set_player({0, 1.6f, 0}, {0, 0, -1});
  runtime.set_blocks({{"korvex.playground", "Playground", "world", "korvex", {}},
                      {"fake.walkers", "Fake Walkers", "npc_group", "fake", {"move_to", "stop"}}});
  runtime.update_entities({walker(101, 20), walker(102, 13)});
  runtime.step(0.1);
  for (char letter = 'A'; letter <= 'Z'; ++letter) runtime.fire("Korvex.KeyPressed", {HookArg(std::string(1, letter))});
  for (const char* key : {"Space", "Enter", "Escape", "F1"})
    runtime.fire("Korvex.KeyPressed", {HookArg(std::string(key))});
  runtime.send_signal("example");
  runtime.step(0.1);
  for (const auto& tool : runtime.tools()) {
    runtime.fire_tool(tool.id, false, {0, 0, -3}, {0, 1, 0}, 101);
    runtime.fire_tool(tool.id, true, {0, 0, -3}, {0, 1, 0}, std::nullopt);
  }
  runtime.update_entities({walker(101, 5)});
  runtime.update_entities({walker(101, 0)});
  for (int frame = 0; frame < 3; ++frame) runtime.step(0.5);
  collect();
  std::vector<korvex_lua::ScriptRequest> asked = runtime.take_requests();
  if (requests) *requests = std::move(asked);
  return errors;
}

void run_addon(const DocExample& example, std::vector<korvex_lua::ScriptRequest>* requests = nullptr) {
  const fs::path addons = korvex_testing::scratch_folder("doc-addon");
  const std::string name = example.name.empty() ? "example" : example.name;
  fs::create_directories(addons / name);
  ASSERT_TRUE(korvex_platform::files::write_whole(addons / name / "init.lua", example.text));
  AddonRuntime runtime(addons, korvex_lua_test::roomy_limits());
  runtime.reload();
  EXPECT_EQ(errors_of_a_session(runtime, name, requests), "") << where(example);
}

void run_device(const DocExample& example) {
  ASSERT_FALSE(example.name.empty()) << where(example) << ": a device example names its type (lua device TYPE)";
  auto device = korvex_lua::parse_device_template(example.name, example.text);
  ASSERT_TRUE(device) << where(example) << ": " << device.error();
  auto source = korvex_lua::device_source(*device, "device_1", {1, 0, -2}, korvex_records::toml::Table{});
  ASSERT_TRUE(source) << where(example) << ": " << source.error();
  AddonRuntime runtime(korvex_testing::scratch_folder("doc-device"), korvex_lua_test::roomy_limits());
  runtime.set_sources({{"device_1", *source}});
  EXPECT_EQ(errors_of_a_session(runtime, "device_1"), "") << where(example);
}

TEST(DocumentExamples, AddonsAndDevicesRun) {
  std::size_t ran = 0;
  for (const fs::path& document : korvex_testing::example_documents(SOURCE)) {
    auto examples = korvex_testing::doc_examples(document);
    ASSERT_TRUE(examples) << examples.error();
    for (const DocExample& example : *examples) {
      if (example.language != "lua") continue;
      if (example.kind == "addon") {
        run_addon(example);
        ++ran;
      } else if (example.kind == "device") {
        run_device(example);
        ++ran;
      }
    }
  }
  EXPECT_GT(ran, 0u) << "the documents hold addon and device examples";
}

// The addon API's first example is the one readers try with the test guest
// first: it must greet that guest's walkers, a prop over each and a toast.
TEST(DocumentExamples, TheFirstAddonGreetsTheTestGuestsWalkers) {
  auto examples = korvex_testing::doc_examples(SOURCE / "docs" / "lua-api.md");
  ASSERT_TRUE(examples) << examples.error();
  auto first = std::find_if(examples->begin(), examples->end(),
                            [](const DocExample& example) { return example.kind == "addon"; });
  ASSERT_NE(first, examples->end());
  std::vector<korvex_lua::ScriptRequest> requests;
  run_addon(*first, &requests);
  std::size_t props = 0;
  std::size_t toasts = 0;
  for (const auto& request : requests) {
    props += std::holds_alternative<korvex_lua::request::PropSpawn>(request) ? 1 : 0;
    toasts += std::holds_alternative<korvex_lua::request::Toast>(request) ? 1 : 0;
  }
  EXPECT_EQ(props, 2u) << where(*first);
  EXPECT_EQ(toasts, 1u) << where(*first);
}

}  // namespace
