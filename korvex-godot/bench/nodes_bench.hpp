// The parts of the nodes' benchmark, each in a source file of its own, run in
// turn by nodes_bench.cpp's main.
#pragma once

namespace korvex_godot::bench {

// The bench report's summary and CSV of a one-hour run beside std::sort of
// the same frame times (nodes_bench_report.cpp).
void report_part();

}  // namespace korvex_godot::bench
