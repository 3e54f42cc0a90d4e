// Scenario files, each figure beside the plain TOML parse of the same texts
// measured in the same run:
//   - reading a scenario of about 4 MB (10,000 block uses with settings and
//     screens, 10,000 wires, 2,000 devices with nested settings, 1,000 goals)
//     into its records (aim: at most 1.5 times the parse);
//   - writing those records back as text (aim: no more than the parse);
//   - listing a folder of 500 scenario files, every file read (reference: the
//     parse of the 500 texts, and reading plus parsing them).
// Freed memory is kept for reuse (korvex_testing::keep_freed_memory), for the
// reference and for Korvex alike.
//
//   build/release/korvex-core/scenario_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvex/core/scenario/scenario.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/testing/memory.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/testing/scratch.hpp"

using namespace korvex_core;
using namespace korvex_core::scenario;
namespace toml = korvex_records::toml;
namespace fs = std::filesystem;

namespace {

// Takes a size from each timed body, so that the parsing and writing have a visible result and
// can't be optimised away.
volatile std::size_t g_sink = 0;

using korvex_testing::best_seconds;

// Parses a one-line document and moves the value out of its tree, which ends with this call.
// `text` must be a valid TOML value as written in a file: a string brings its own quotes, while a
// bare `1.5` becomes a float and `2026-12-13T07:32:00Z` a date-time.
toml::Value setting_value(const std::string& text) {
  auto tree = toml::parse("v = " + text);
  return std::move(*tree->root().find("v"));
}

// Builds the records straight in memory, the same for the same counts. The counts depend on each
// other: `wires` may not exceed `blocks`, or a wire would start at an instance that doesn't exist,
// and the device targets name copies 1 to 3, so `blocks` must be at least 4 if there are devices.
Scenario big_scenario(int blocks, int wires, int devices, int goals) {
  Scenario s;
  s.scenario = {"Benchmark of everything",
                "A scenario as big as any the builder makes, and then some.",
                {"hud", "fog", "minimap"}};
  experience::Experience e;
  e.title = "The long run";
  e.intro = "Every goal, one after the other.";
  e.start = std::array<float, 3>{1.5f, 0, -20};
  e.locks = {"stacking"};
  e.tools = {"grab", "weld"};
  for (int i = 0; i < goals; ++i) {
    e.goal.push_back({"Reach checkpoint number " + std::to_string(i), "checkpoint_" + std::to_string(i)});
  }
  s.experience = std::move(e);
  char id[64];
  for (int i = 0; i < blocks; ++i) {
    // Spreads the blocks over 40 routers: i = 123 gives `game03.block00123`. That is 17
    // characters, well within the buffer.
    std::snprintf(id, sizeof id, "game%02d.block%05d", i % 40, i);
    BlockUse use;
    use.use = id;
    use.instance = "copy_of_block_" + std::to_string(i);
    // Positions vary with the index, so the numbers in the text differ in length: i = 100 gives x
    // = 50, y = 1.25 and z = -3, as 100 % 97 is 3.
    use.screen = Screen{{static_cast<float>(i) * 0.5f, 1.25f, -static_cast<float>(i % 97)}, 2.4f, 90.0f};
    use.settings["difficulty"] = block_settings::SettingValue::text(i % 2 ? "hard" : "normal");
    use.settings["fov"] = block_settings::SettingValue::number(70 + i % 30);
    use.settings["night"] = block_settings::SettingValue::toggle(i % 3 == 0);
    use.settings["player_name"] = block_settings::SettingValue::text("Player number " + std::to_string(i % 8));
    use.settings["weather"] = block_settings::SettingValue::text(i % 5 ? "clear skies" : "thunderstorm");
    s.block.push_back(std::move(use));
  }
  for (int i = 0; i < wires; ++i) {
    // Wires form a chain that closes on itself: with 10,000 blocks, wire 9999 runs from copy 9999
    // to copy 0. The modulo keeps the far end on an existing instance, and needs `blocks` above
    // zero.
    s.wire.push_back({"layer:color+depth", "copy_of_block_" + std::to_string(i),
                      "copy_of_block_" + std::to_string((i + 1) % blocks)});
  }
  for (int i = 0; i < devices; ++i) {
    DeviceSettings settings;
    settings.emplace("colour", setting_value("\"red\""));
    // The added `.5` makes this a TOML float for every device: i = 61 gives 1.5.
    settings.emplace("period", setting_value(std::to_string(i % 60) + ".5"));
    settings.emplace("targets", setting_value("[\"copy_of_block_1\", \"copy_of_block_2\", \"copy_of_block_3\"]"));
    settings.emplace("when", setting_value("2026-12-13T07:32:00Z"));
    settings.emplace("curve", setting_value("{ points = [[0, 0], [1, 2], [2, 8]], smooth = true, label = \"ramp\" }"));
    // The settings are moved into the new device. The next pass starts with an empty map of its
    // own, so nothing carries over.
    s.device.emplace_back("timer", std::array<float, 3>{static_cast<float>(i), 0, 2.5f}, std::move(settings));
  }
  return s;
}

}  // namespace

int main() {
  // Called before the first large allocation, so it covers building the scenario as well as the
  // timed runs.
  const bool kept = korvex_testing::keep_freed_memory();
  const Scenario scenario = big_scenario(10000, 10000, 2000, 1000);
  // The text is written from the records themselves, so the reference parse and the read into
  // records work on identical bytes. Building and writing it here keeps both out of the timings.
  const std::string text = *scenario_to_toml(scenario);
  const double mb = static_cast<double>(text.size()) / (1 << 20);
  // Shared by all six timings below, so a reference gets as many tries as the figure it is
  // compared with.
  constexpr int RUNS = 7;

  const double parse = best_seconds(RUNS, [&] {
    auto tree = toml::parse(text);
    g_sink = g_sink + tree->root().size();
  });
  const double read = best_seconds(RUNS, [&] {
    auto read = Scenario::from_toml(text);
    if (!read || read->block.size() != 10000) std::fprintf(stderr, "the scenario didn't read back\n");
    g_sink = g_sink + read->device.size();
  });
  const double write = best_seconds(RUNS, [&] {
    auto written = Scenario::to_toml(scenario);
    g_sink = g_sink + written->size();
  });
  std::printf("(freed memory %s)\n", kept ? "kept for reuse" : "left to the system's allocator");
  std::printf("scenario of %.2f MB (10,000 block uses, 10,000 wires, 2,000 devices, 1,000 goals):\n", mb);
  std::printf("  plain TOML parse (reference): %8.2f ms\n", parse * 1e3);
  std::printf("  read into records           : %8.2f ms  = %.2fx the parse (aim: at most 1.5x)\n", read * 1e3,
              read / parse);
  std::printf("  write back as text          : %8.2f ms  = %.2fx the parse (aim: at most 1.0x)\n", write * 1e3,
              write / parse);

  // A folder of 500 scenario files of a few dozen blocks each.
  const fs::path folder = korvex_testing::scratch_folder("scenario-bench");
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (int i = 0; i < 500; ++i) {
    // Sizes run from 20 to 39 blocks. The smallest still has a block for each of the 20 wires to
    // start from.
    Scenario small = big_scenario(20 + i % 20, 20, 4, 5);
    // The file name below comes from this name. With one name for all, the 500 scenarios would
    // overwrite each other in a single file.
    small.scenario.name = "Scenario " + std::to_string(i);
    texts.push_back(*scenario_to_toml(small));
    bytes += texts.back().size();
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // listing starts. Binary mode keeps line ends as they are, so file and text hold the same
    // bytes.
    std::ofstream(folder / scenario_file_name_of(small.scenario.name), std::ios::binary) << texts.back();
  }
  const double list = best_seconds(RUNS, [&] {
    auto listed = list_scenario_files(folder);
    if (!listed || listed->size() != 500 || !listed->front().scenario) std::fprintf(stderr, "the listing failed\n");
    g_sink = g_sink + listed->size();
  });
  // Works on the strings already in memory, so this reference has no file access in it.
  const double parse_all = best_seconds(RUNS, [&] {
    for (const std::string& t : texts) g_sink = g_sink + toml::parse(t)->root().size();
  });
  const double read_parse_all = best_seconds(RUNS, [&] {
    // Every entry is read as a scenario file, so nothing else may be put in this folder. The order
    // of entries is unspecified, which doesn't matter to a sum of sizes.
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      g_sink = g_sink + toml::parse(std::move(t))->root().size();
    }
  });
  std::printf("listing a folder of 500 scenario files (%.2f MB):\n", static_cast<double>(bytes) / (1 << 20));
  std::printf("  plain TOML parse of the texts (reference): %8.2f ms\n", parse_all * 1e3);
  std::printf("  reading the files and parsing them       : %8.2f ms\n", read_parse_all * 1e3);
  std::printf("  list_scenario_files                      : %8.2f ms  = %.2fx the parse, %.2fx reading and parsing\n",
              list * 1e3, list / parse_all, list / read_parse_all);
  fs::remove_all(folder.parent_path());
  return 0;
}
