// The collision hub's figures of nodes_bench (nodes_bench_hub.cpp).
#pragma once

namespace korvex_godot::bench {

// Prints the hub's frame over a static scene of 10,000 box colliders, with
// and without one moving body, and a window move that imports 196 chunks,
// each beside its reference. The library is loaded already.
void print_hub_figures();

}  // namespace korvex_godot::bench
