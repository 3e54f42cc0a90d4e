// The nodes' benchmark: each part prints its figures beside a reference
// measured in the same run. Run by hand or by scripts/bench.sh.
#include "nodes_bench.hpp"

int main() {
  korvex_godot::bench::report_part();
  return 0;
}
