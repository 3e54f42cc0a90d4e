// The engine's texts the binding makes from UTF-8 (godot::String, which
// checks the bytes first and hands well-formed ones to the engine as they
// are), beside the engine's own making of a String from the same bytes (the
// extension interface's function the binding calls), inside the engine,
// each figure the best of runs taken in turns, run by engine_bench: what the
// check costs on well-formed text, for a text of 1 MB of ASCII, one of 1 MB
// of two-, three- and four-byte characters, and 100,000 short names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_figures.hpp"
#include "godot/interface.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"

using namespace godot;
using korvex_godot::engine_bench::print;

namespace {

constexpr int RUNS = 7;

// The engine's own String of the bytes, with no check before it.
void engine_string(const std::string& bytes) {
  String text;  // empty: nothing to free before it is made again
  detail::gde().string_new_with_utf8_chars_and_len2(text._native_ptr(), bytes.data(), GDExtensionInt(bytes.size()));
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, TextsFromBytes) {
  std::string ascii;
  while (ascii.size() < (std::size_t{1} << 20)) ascii += "the quick brown fox jumps over the lazy dog ";
  std::string mixed;
  while (mixed.size() < (std::size_t{1} << 20)) mixed += "d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC 5 \xF0\x9F\x98\x80 ";
  struct Row {
    const char* what;
    std::vector<std::string> texts;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 100000; ++i) names.push_back("addon_" + std::to_string(i));
  const Row rows[] = {
      {"String of 1 MB of ASCII", {ascii}},
      {"String of 1 MB of 2-, 3- and 4-byte characters", {mixed}},
      {"100,000 Strings of short names", names},
  };
  for (const Row& row : rows) {
    const auto [ours, engine] = korvex_testing::best_seconds_in_turns(
        RUNS,
        [&] {
          for (const std::string& text : row.texts) String made(text);
        },
        [&] {
          for (const std::string& text : row.texts) engine_string(text);
        });
    print(row.what, ours, "the engine's own, unchecked", engine);
  }
  std::printf("  (aim: well-formed text costs the engine's own and one check of its bytes)\n");
  std::fflush(stdout);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
