// KorvexLua's set_sources called as scripts call it, inside the engine, each
// figure beside a reference measured in the same run (best of runs taken in
// turns), run by engine_bench through the library of the extension's cases:
//   - the load of a source of 1 MB (a comment), and beside it the runtime's
//     own load of the same text (korvex-lua, no engine): what the engine's
//     String costs on the way in;
//   - the refusal of a source past the 1 MB an addon's source may hold, at
//     2, 8 and 48 M characters, beside the load of the 1 MB source: the
//     refusal costs the same at every length, and less than that load.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine_figures.hpp"
#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "korvex/lua/runtime.hpp"
#include "korvex/testing/timing.hpp"

using namespace godot;
using korvex_godot::engine_bench::print;

namespace {

constexpr int RUNS = 5;

Array sources_of(const String& source) {
  Dictionary d;
  d.set("name", "dev");
  d.set("source", source);
  Array sources;
  sources.push_back(d);
  return sources;
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, LuaSources) {
  auto* node = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexLua"));
  node->set("addons_dir", String("res://no-addons-here"));
  korvex_godot::engine_testing::tree()->get_root()->add_child(node);
  const std::string one_mb = "--" + std::string(korvex_lua::MAX_SOURCE_BYTES - 2, 'x');
  const Array loadable = sources_of(String(one_mb));
  const Array none;
  // Each call starts without the addon, so that it loads (or is refused) again.
  const auto through_node = [&](const Array& sources) {
    return [&node, &none, &sources] {
      node->call("set_sources", none);
      node->call("set_sources", sources);
    };
  };
  korvex_lua::AddonRuntime runtime("", korvex_lua::RuntimeLimits{});
  const auto in_runtime = [&] {
    runtime.set_sources({});
    runtime.set_sources({{"dev", one_mb}});
    runtime.take_log();
  };
  const auto [load, runtime_load] = korvex_testing::best_seconds_in_turns(RUNS, through_node(loadable), in_runtime);
  print("set_sources, a source of 1 MB (loaded)", load, "the runtime's own load of it", runtime_load);
  for (const int millions : {2, 8, 48}) {
    const Array big = sources_of(String("--" + std::string(std::size_t(millions) << 20, 'x')));
    const auto [refused, loaded] =
        korvex_testing::best_seconds_in_turns(RUNS, through_node(big), through_node(loadable));
    const std::string what = "set_sources, refused: " + std::to_string(millions) + " M characters";
    print(what.c_str(), refused, "set_sources, a source of 1 MB (loaded)", loaded);
  }
  std::printf("  (aim: a source of any length refused within 50 ms, and in less than the load of 1 MB)\n");
  std::fflush(stdout);
}

}  // namespace
