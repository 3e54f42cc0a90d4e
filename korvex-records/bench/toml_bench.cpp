// Reading a 5 MB TOML text: our reader (which keeps every span) beside toml++
// (the reference), measured in the same run on the same text.
//
//   build/release/korvex-records/toml_bench [megabytes]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <toml++/toml.h>

#include "korvex/records/toml/parse.hpp"
#include "korvex/testing/timing.hpp"

namespace {

// A router-like text: headers, arrays of tables, dotted keys, inline tables,
// strings with escapes, numbers of every form, dates, comments. Integers stay
// within i64, the most toml++ holds (ours reads up to u64 and beyond).
std::string make_text(std::size_t bytes) {
  std::string out = "# generated for the benchmark\n[router]\nid = \"bench\"\nname = \"Bench\"\n\n";
  char buf[1024];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf,
                  "# block %d\n"
                  "[[block]]\n"
                  "id = \"bench.block%d\"\n"
                  "name = 'Block number %d'\n"
                  "kind = \"world\"  # a comment\n"
                  "description = \"\"\"\nA longer text with \\\"quotes\\\" and \\u00e9 in it,\nover two lines.\"\"\"\n"
                  "gives = [\"layer:color+depth\", \"collision\", \"entities\"]\n"
                  "cost = { ram_gb = %d.5, gpu = \"low\", must_stay_awake = false }\n"
                  "weights = [1.5, -2.25e3, 0.001, 6.02e23]\n"
                  "counts = [1, 0x%x, 0o17, 1_000_000, %d]\n"
                  "made = 2026-12-13T07:32:00.5Z\n"
                  "bind.map = \"Level%02d\"\n"
                  "bind.anchor = [0.0, 1.0, 2.0, 90.0]\n"
                  "\n"
                  "[[block.setting]]\n"
                  "id = \"speed\"\n"
                  "kind = \"number\"\n"
                  "default = %d\n"
                  "min = 0\n"
                  "max = 9223372036854775807\n\n",
                  i, i, i, i % 64, i, i * 7, i % 100, i % 10);
    out += buf;
  }
  return out;
}

}  // namespace

using korvex_testing::best_seconds;

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 5.0;
  std::string text = make_text(static_cast<std::size_t>(megabytes * 1024 * 1024));
  const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  const int runs = 7;

  std::size_t keys = 0;
  double ours = best_seconds(runs, [&] {
    auto tree = korvex_records::toml::parse(text);
    if (!tree) {
      std::fprintf(stderr, "our reader refused the text: %s\n", tree.error().message.c_str());
      std::exit(1);
    }
    keys = tree->root().size();
  });
  double reference = best_seconds(runs, [&] {
    try {
      toml::table table = toml::parse(text);
      if (table.size() != keys) std::fprintf(stderr, "toml++ read %zu root keys\n", table.size());
    } catch (const toml::parse_error& e) {
      std::fprintf(stderr, "toml++ refused the text: %s\n", e.what());
      std::exit(1);
    }
  });

  std::printf("reading %.2f MB of TOML (best of %d runs)\n", mb, runs);
  std::printf("  korvex reader (with spans): %8.2f ms  %7.1f MB/s\n", ours * 1e3, mb / ours);
  std::printf("  toml++ (reference)        : %8.2f ms  %7.1f MB/s\n", reference * 1e3, mb / reference);
  std::printf("  ratio: korvex takes %.2fx the time of toml++\n", ours / reference);
  return 0;
}
