// Speed of the bench report of a one-hour run at 144 frames per second
// (518,400 frame times, 20,000 samples of a host and two games): its summary
// and its CSV, each beside std::sort of a copy of the same frame times, best
// of runs taken in turns. Aim: each text under 200 ms.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "korvex/core/bench/report.hpp"
#include "korvex/testing/timing.hpp"

namespace {

constexpr int ROUNDS = 7;
constexpr double FPS = 144;
constexpr std::size_t FRAMES = 518400;  // one hour at 144 FPS
constexpr std::size_t SAMPLES = 20000;
volatile std::size_t g_sink = 0;

korvex_core::bench::BenchReport hour_report() {
  korvex_core::bench::BenchReport report("one hour at 144 FPS");
  std::mt19937_64 random(42);
  std::gamma_distribution<double> jitter(16.0, 1000.0 / FPS / 16.0);  // around 6.94 ms
  for (std::size_t i = 0; i < FRAMES; ++i) report.add_frame(static_cast<double>(i) / FPS, jitter(random));
  // A sampler tick a second (host and two games, each of five process
  // metrics, and the machine) plus fps and lag of both games, until 20,000.
  const char* subjects[] = {"korvex", "cube", "walker"};
  const char* process_metrics[] = {"ram_gb", "private_gb", "vram_gb", "shared_vram_gb", "cpu_pct"};
  std::uniform_real_distribution<double> value(0.5, 4.0);
  std::size_t added = 0;
  auto add = [&](double t, const char* subject, const char* metric, double v) {
    if (added == SAMPLES) return;
    report.add_sample(t, subject, metric, v);
    ++added;
  };
  for (double t = 0; added < SAMPLES; t += 0.18) {
    for (const char* subject : subjects) {
      for (const char* metric : process_metrics) add(t, subject, metric, value(random));
    }
    add(t, "system", "used_ram_gb", value(random));
    for (const char* game : {"cube", "walker"}) {
      add(t, game, "fps", 60 + value(random));
      add(t, game, "lag_frames", value(random));
    }
  }
  return report;
}

void print(const char* what, double ours, const char* reference, double bare) {
  std::printf("%-44s %9.3f ms   %-36s %9.3f ms   ratio %.2f\n", what, ours * 1e3, reference, bare * 1e3, ours / bare);
}

}  // namespace

int main() {
  const korvex_core::bench::BenchReport report = hour_report();
  auto sort_copy = [&] {
    std::vector<double> copy = report.frame_ms();
    std::sort(copy.begin(), copy.end());
    g_sink = g_sink + static_cast<std::size_t>(copy[copy.size() / 2]);
  };
  const auto [summary, sorted_for_summary] = korvex_testing::best_seconds_in_turns(
      ROUNDS, [&] { g_sink = g_sink + report.summary().size(); }, sort_copy);
  const auto [csv, sorted_for_csv] = korvex_testing::best_seconds_in_turns(
      ROUNDS, [&] { g_sink = g_sink + report.to_csv().size(); }, sort_copy);
  std::printf("bench report: %zu frame times, %zu samples, CSV of %zu bytes\n", report.frame_ms().size(),
              report.samples().size(), report.to_csv().size());
  print("summary (frame stats, spreads, text)", summary, "std::sort of the frame times", sorted_for_summary);
  print("CSV (rows, stable sort by time, text)", csv, "std::sort of the frame times", sorted_for_csv);
  return 0;
}
