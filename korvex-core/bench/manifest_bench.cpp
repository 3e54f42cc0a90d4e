// A router manifest whose every block has a problem, at several sizes, beside
// the plain TOML parse of the same text measured in the same run:
//   - reading it (`parse_router_manifest`: the record, the rules, and the
//     line of each problem), which is what `router check`, the engine's
//     sessions and the package reader pay for one router;
//   - the problems alone, each given its line (`problems_with_lines`).
// Each figure is also shown per block, so that a cost growing faster than
// the text (a line found by reading the text again for each problem) shows
// as a per-block time rising with the size.
//
//   build/release/korvex-core/manifest_bench
#include <cstdio>
#include <string>

#include "korvex/core/manifest/load.hpp"
#include "korvex/core/manifest/validate.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/testing/memory.hpp"
#include "korvex/testing/timing.hpp"

namespace {

namespace manifest = korvex_core::manifest;
namespace toml = korvex_records::toml;

volatile std::size_t g_sink = 0;

// A router of `blocks` blocks, each of a kind that isn't one.
std::string router_text(int blocks) {
  std::string text =
      "[router]\nid = \"vein\"\nname = \"Vein\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\" }\n";
  for (int i = 0; i < blocks; ++i) {
    text += "\n[[block]]\nid = \"vein.b" + std::to_string(i) + "\"\nname = \"Block " + std::to_string(i) +
            "\"\nkind = \"npcs\"\n";
  }
  return text;
}

}  // namespace

int main() {
  const bool kept = korvex_testing::keep_freed_memory();
  std::printf("(freed memory %s)\n", kept ? "kept for reuse" : "left to the system's allocator");
  std::printf("a router whose every block has a kind that isn't one (one problem per block):\n");
  std::printf("%9s %9s | %12s | %12s %7s %12s | %12s %7s\n", "blocks", "KB", "parse (ref)", "read", "x parse",
              "us/block", "lines alone", "x parse");
  for (const int blocks : {5000, 20000, 100000}) {
    const std::string text = router_text(blocks);
    const auto problems = manifest::manifest_problems(*manifest::RouterManifest::from_toml(text));
    const int runs = blocks >= 100000 ? 3 : 5;
    const auto [parse, read, lines] = korvex_testing::best_seconds_in_turns(
        runs,
        [&] {
          auto tree = toml::parse(text);
          g_sink = g_sink + tree->root().size();
        },
        [&] {
          auto read = manifest::parse_router_manifest(text);
          g_sink = g_sink + (read ? 0 : read.error().size());
        },
        [&] { g_sink = g_sink + manifest::problems_with_lines(problems, text).size(); });
    std::printf("%9d %9zu | %9.2f ms | %9.2f ms %6.2fx %9.3f us | %9.2f ms %6.2fx\n", blocks, text.size() >> 10,
                parse * 1e3, read * 1e3, read / parse, read * 1e6 / blocks, lines * 1e3, lines / parse);
  }
  std::printf("(aim: the read of 100,000 blocks within 2 s, and the time per block the same at every size)\n");
  return 0;
}
