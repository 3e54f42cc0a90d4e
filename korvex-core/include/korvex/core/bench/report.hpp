// The bench report: the record of one measured run of the host. The bench
// node feeds it frame times from the engine's main thread and samples from
// its sampler thread and its refresh step; every statistic (frame times,
// spreads, the summary text, the CSV text) is computed on demand from the
// whole run. The report is a plain value: it holds no lock (its owner guards
// it with one), starts no thread and writes no file.
//
//   BenchReport report("demo");
//   report.add_frame(0.5, 16.7);                        // t in s, ms
//   report.add_sample(0.0, "system", "used_ram_gb", 8);
//   report.add_process(1.0, "korvex", sample);          // ram_gb, private_gb, ...
//   write(report.summary()); write(report.to_csv());
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/platform/processes/sampling.hpp"

namespace korvex_core::bench {

// One sample: a subject ("korvex", "system" or a game's name), a metric
// (`ram_gb`, `fps`, ...), the run time in seconds and the value.
struct BenchSample {
  std::string subject;
  std::string metric;
  double t = 0;
  double value = 0;
};

struct FrameStats {
  std::uint64_t frames = 0;
  double seconds = 0;  // the frame times' sum over 1000
  double fps = 0;
  double p50_ms = 0;
  double p95_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

struct BenchSpread {
  std::uint64_t count = 0;
  double avg = 0;
  double min = 0;
  double max = 0;
};

// Subject, then metric, compared byte-wise.
using SpreadMap = std::map<std::pair<std::string, std::string>, BenchSpread>;

// One row of the CSV, borrowing the report's texts.
struct CsvRow {
  std::string_view subject;
  std::string_view metric;
  double t = 0;
  double value = 0;
};

// The frame times as rows of "korvex" `frame_ms` (paired by position, as many
// as the shorter list holds), then the samples in their order.
std::vector<CsvRow> collect_csv_rows(const std::vector<double>& frame_t, const std::vector<double>& frame_ms,
                                     const std::vector<BenchSample>& samples);

inline constexpr std::string_view SUBJECT_HOST = "korvex";
inline constexpr std::string_view SUBJECT_SYSTEM = "system";
inline constexpr std::string_view METRIC_FRAME_MS = "frame_ms";
inline constexpr std::string_view METRIC_USED_RAM_GB = "used_ram_gb";
inline constexpr std::string_view METRIC_RAM_GB = "ram_gb";
inline constexpr std::string_view METRIC_PRIVATE_GB = "private_gb";
inline constexpr std::string_view METRIC_VRAM_GB = "vram_gb";
inline constexpr std::string_view METRIC_SHARED_VRAM_GB = "shared_vram_gb";
inline constexpr std::string_view METRIC_CPU_PCT = "cpu_pct";
inline constexpr std::string_view METRIC_FPS = "fps";
inline constexpr std::string_view METRIC_LAG_FRAMES = "lag_frames";
inline constexpr std::string_view METRIC_WAKE_S = "wake_s";

// Bytes per gigabyte of the report's sizes (2^30).
inline constexpr double BYTES_PER_GB = 1073741824.0;

class BenchReport {
 public:
  explicit BenchReport(std::string title = {});

  // A finite frame time not below zero (negative zero counts as zero) is
  // appended with its time; any other is dropped.
  void add_frame(double t, double ms);
  // A finite value is appended; infinity and NaN are dropped.
  void add_sample(double t, std::string_view subject, std::string_view metric, double value);
  // ram_gb, private_gb, vram_gb, shared_vram_gb, then cpu_pct when the sample has one.
  void add_process(double t, std::string_view subject, const korvex_platform::ProcessSample& sample);

  FrameStats frame_stats() const;
  SpreadMap spreads() const;
  std::optional<BenchSpread> spread(std::string_view subject, std::string_view metric) const;
  std::string summary() const;
  std::string to_csv() const;

  const std::string& title() const { return title_; }
  const std::vector<double>& frame_ms() const { return frame_ms_; }
  const std::vector<double>& frame_t() const { return frame_t_; }
  const std::vector<BenchSample>& samples() const { return samples_; }

 private:
  std::string title_;
  std::vector<double> frame_ms_;
  std::vector<double> frame_t_;
  std::vector<BenchSample> samples_;
};

}  // namespace korvex_core::bench
