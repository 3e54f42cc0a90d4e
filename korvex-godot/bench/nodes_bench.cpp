// Speed of the engine nodes' own work, each figure beside a reference
// measured in the same run; the parts are in nodes_bench_*.cpp. Run by hand
// or by scripts/bench.sh.
#include <cstdio>

#include "godot/engine.hpp"
#include "nodes_bench.hpp"
#include "nodes_bench_hub.hpp"

int main() {
  korvex_godot::bench::report_part();
  godot::GDExtension library;
  if (!library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init").is_empty()) {
    std::fprintf(stderr, "can't load %s\n", KORVEX_GODOT_LIBRARY);
    return 1;
  }
  library.initialize();
  korvex_godot::bench::print_hub_figures();
  library.close();
  return 0;
}
