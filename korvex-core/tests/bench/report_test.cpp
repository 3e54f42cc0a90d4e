// The bench report: what it records and drops, the nearest-rank percentiles,
// the spreads, and the summary and CSV texts byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "korvex/core/bench/report.hpp"

#include <fmt/format.h>

namespace korvex_core::bench {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// The trailing underscore keeps this constant apart from the NAN macro that <cmath> defines.
const double NAN_ = std::nan("");

TEST(BenchReport, WorkedExampleByteForByte) {
  BenchReport report("demo");
  report.add_frame(0.5, 10);
  report.add_frame(0.53, 30);
  report.add_sample(0, "system", "used_ram_gb", 8);
  report.add_sample(1, "cube", "fps", 60);
  EXPECT_EQ(report.summary(),
            "demo\n"
            "  Korvex: 50.0 FPS (2 frames in 0.0 s); frame time p50 10.0 ms, p95 30.0 ms, p99 30.0 ms, worst 30.0 ms\n"
            "  cube: draws 60 FPS\n"
            "  system: RAM in use 8.0 GB (peak 8.0)\n");
  EXPECT_EQ(report.to_csv(),
            "t_s,subject,metric,value\n"
            "0.000,system,used_ram_gb,8.0000\n"
            "0.500,korvex,frame_ms,10.0000\n"
            "0.530,korvex,frame_ms,30.0000\n"
            "1.000,cube,fps,60.0000\n");
  const FrameStats stats = report.frame_stats();
  EXPECT_EQ(stats.frames, 2u);
  // The total and the rate are computed, so they get a tolerance. The percentiles and the maximum
  // are recorded frame times taken unchanged, so they can be compared exactly.
  EXPECT_DOUBLE_EQ(stats.seconds, 0.04);
  EXPECT_DOUBLE_EQ(stats.fps, 50);
  EXPECT_EQ(stats.p50_ms, 10);
  EXPECT_EQ(stats.p95_ms, 30);
  EXPECT_EQ(stats.p99_ms, 30);
  EXPECT_EQ(stats.max_ms, 30);
}

// Nearest rank means the percentile times n, rounded up to a whole 1-based rank, with no
// interpolation. For n = 10, p95 is 9.5 and becomes rank 10; for n = 20 it is exactly 19 and must
// stay 19, so a rounding error just above a whole product would show here. Because the values are
// 1..n, each expected rank is also the expected value.
TEST(BenchReport, NearestRankPercentiles) {
  struct Case {
    std::size_t n;
    std::size_t p50, p95, p99;  // 1-based ranks
  };
  const Case cases[] = {{1, 1, 1, 1},     {2, 1, 2, 2},      {3, 2, 3, 3},         {10, 5, 10, 10},
                        {20, 10, 19, 20}, {100, 50, 95, 99}, {200, 100, 190, 198}, {1000, 500, 950, 990}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    BenchReport report;
    // Values i (1..n) in reverse arrival order: the ranks come from the sorted copy.
    for (std::size_t i = c.n; i >= 1; --i) report.add_frame(0, static_cast<double>(i));
    const FrameStats s = report.frame_stats();
    EXPECT_EQ(s.frames, c.n);
    EXPECT_EQ(s.p50_ms, static_cast<double>(c.p50));
    EXPECT_EQ(s.p95_ms, static_cast<double>(c.p95));
    EXPECT_EQ(s.p99_ms, static_cast<double>(c.p99));
    EXPECT_EQ(s.max_ms, static_cast<double>(c.n));
    EXPECT_EQ(report.frame_ms().front(), static_cast<double>(c.n));  // arrival order kept
  }
}

// With no frames the rate must come out as 0 instead of a division by zero, and the summary leaves
// out the Korvex line altogether. A spread without samples is an empty optional, not a spread of
// zeros.
TEST(BenchReport, EmptyRunAndDefaultTitle) {
  BenchReport report;
  EXPECT_EQ(report.summary(), "Korvex bench\n");
  EXPECT_EQ(report.to_csv(), "t_s,subject,metric,value\n");
  const FrameStats s = report.frame_stats();
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(s.seconds, 0);
  EXPECT_EQ(s.fps, 0);
  EXPECT_EQ(s.max_ms, 0);
  EXPECT_FALSE(report.spread("system", "used_ram_gb"));
}

TEST(BenchReport, DropsWhatIsNotAMeasurement) {
  BenchReport report("t");
  // Negative and non-finite frame times are dropped together with their time stamps, so the two
  // vectors stay equally long. Zero is kept, and so is -0.0, which doesn't compare less than zero.
  for (double ms : {-1.0, INF, -INF, NAN_}) report.add_frame(1, ms);
  for (double ms : {0.0, -0.0}) report.add_frame(2, ms);
  EXPECT_EQ(report.frame_ms().size(), 2u);
  EXPECT_EQ(report.frame_t().size(), 2u);
  EXPECT_EQ(report.frame_stats().frames, 2u);
  EXPECT_EQ(report.frame_stats().fps, 0);  // no time passed
  // Zero frame times print as zero, never as "-0.0".
  EXPECT_EQ(report.summary(),
            "t\n  Korvex: 0.0 FPS (2 frames in 0.0 s); frame time p50 0.0 ms, p95 0.0 ms, p99 0.0 ms, worst 0.0 ms\n");

  // Samples are held to a looser rule than frames: only non-finite values are dropped, and
  // negative ones count. That is why -4 and 2 average to -1.
  for (double v : {INF, -INF, NAN_}) report.add_sample(0, "s", "m", v);
  EXPECT_TRUE(report.samples().empty());
  report.add_sample(0, "s", "m", -4);
  report.add_sample(0, "s", "m", 2);
  const auto spread = report.spread("s", "m");
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->count, 2u);
  EXPECT_EQ(spread->avg, -1);
  EXPECT_EQ(spread->min, -4);
  EXPECT_EQ(spread->max, 2);
  // Subject and metric are matched exactly: another letter case or a trailing space finds nothing.
  EXPECT_FALSE(report.spread("s", "M"));
  EXPECT_FALSE(report.spread("s ", "m"));
}

TEST(BenchReport, ProcessSamplesInGigabytes) {
  BenchReport report;
  // A gigabyte here is 2^30 bytes, so 512 << 20 and 1 << 29 are both 0.5. The first sample has no
  // CPU figure and yields four metrics, the second yields five.
  korvex_platform::ProcessSample first{std::nullopt, 1ull << 30, 2ull << 30, 512ull << 20, 1ull << 29};
  korvex_platform::ProcessSample second = first;
  second.cpu_percent = 12.5;
  report.add_process(0, "korvex", first);
  report.add_process(1, "korvex", second);
  std::vector<std::string> metrics;
  for (const BenchSample& s : report.samples()) metrics.push_back(s.metric);
  EXPECT_EQ(metrics, (std::vector<std::string>{"ram_gb", "private_gb", "vram_gb", "shared_vram_gb", "ram_gb",
                                               "private_gb", "vram_gb", "shared_vram_gb", "cpu_pct"}));
  EXPECT_EQ(report.samples()[2].value, 0.5);
  // The CPU figure comes from the one sample that has it, and 12.5 prints as 12 because the tie
  // goes to the even digit. Shared video memory is recorded but gets no place in the summary.
  EXPECT_EQ(report.summary(),
            "Korvex bench\n  korvex: RAM 1.00 GB (peak 1.00), commit 2.00 GB, video memory 0.50 GB, CPU 12%\n");
}

// The known metrics come first in a fixed order, whatever order they were added in: fps, lag, wake
// time. Other metrics follow by name, here alpha before zeta, with two decimals.
TEST(BenchReport, SummaryPartsInTheirOrder) {
  BenchReport report("parts");
  // 100 ms frames: 10 FPS, so one frame of lag is ~100 ms.
  report.add_frame(0, 100);
  report.add_frame(0.1, 100);
  report.add_sample(0, "game", "zeta", 1.234);
  // The two wake times average to 0.875, shown as 0.88, while the worst and the number of tries
  // are given beside it.
  report.add_sample(0, "game", "wake_s", 0.5);
  report.add_sample(1, "game", "wake_s", 1.25);
  report.add_sample(0, "game", "lag_frames", 1.5);
  report.add_sample(0, "game", "fps", 59.5);
  report.add_sample(0, "game", "alpha", -2);
  report.add_sample(0, "game", "shared_vram_gb", 3);
  report.add_sample(0, "only_shared", "shared_vram_gb", 3);
  EXPECT_EQ(report.summary(),
            "parts\n"
            "  Korvex: 10.0 FPS (2 frames in 0.2 s); frame time p50 100.0 ms, p95 100.0 ms, p99 100.0 ms, worst "
            "100.0 ms\n"
            "  game: draws 60 FPS, picture 1.5 Korvex frames behind the camera (~150 ms), wakes in 0.88 s (worst "
            "1.25 s, 2 tries), alpha -2.00, zeta 1.23\n");
  // The shared-memory-only subject has no line but is in the CSV.
  EXPECT_NE(report.to_csv().find("0.000,only_shared,shared_vram_gb,3.0000\n"), std::string::npos);
}

// Lag is turned into milliseconds through the run's frame time: 1.5 frames at 100 ms make 150 ms.
// Without frames there is nothing to multiply by, so the estimate falls to 0 and the lag in frames
// still shows.
TEST(BenchReport, LagWithoutFramesShowsZeroMilliseconds) {
  BenchReport report;
  report.add_sample(0, "g", "lag_frames", 2);
  EXPECT_EQ(report.summary(), "Korvex bench\n  g: picture 2.0 Korvex frames behind the camera (~0 ms)\n");
}

// Rows are sorted by time, and at equal times frames go before samples even if they were added
// later, as at t = 2. A field holding a comma, a quote or a newline is quoted, with inner quotes
// doubled. Times get three decimals and values four.
TEST(BenchReport, CsvOrderAndQuoting) {
  BenchReport report;
  report.add_sample(2, "a,b", "m", 1);
  report.add_sample(2, "say \"hi\"", "m\nx", 2);
  report.add_frame(2, 5);
  report.add_frame(2, 6);
  report.add_sample(1, "cr\r", "m", 3);
  report.add_frame(12.3456, 16.66667);
  EXPECT_EQ(report.to_csv(),
            "t_s,subject,metric,value\n"
            "1.000,cr\r,m,3.0000\n"
            "2.000,korvex,frame_ms,5.0000\n"
            "2.000,korvex,frame_ms,6.0000\n"
            "2.000,\"a,b\",m,1.0000\n"
            "2.000,\"say \"\"hi\"\"\",\"m\nx\",2.0000\n"
            "12.346,korvex,frame_ms,16.6667\n");
}

TEST(BenchReport, CsvFiguresAreNeverCutShort) {
  BenchReport report;
  report.add_sample(0.5, "s", "huge", -1e300);
  report.add_sample(1e20, "s", "late", 0.00005);  // a little above 0.00005: rounds up
  const std::string csv = report.to_csv();
  // Written out in full, this number has 301 digits before the point. The length check below makes
  // sure that the expected text really is long enough to overrun a small fixed buffer.
  const std::string huge = fmt::format("0.500,s,huge,{:.4f}\n", -1e300);
  ASSERT_GT(huge.size(), 300u);
  EXPECT_EQ(csv, "t_s,subject,metric,value\n" + huge + "100000000000000000000.000,s,late,0.0001\n");
}

TEST(BenchReport, CsvRowsPairFramesByPosition) {
  const std::vector<double> t = {1, 2, 3};
  const std::vector<double> ms = {10, 20};
  // The fields run subject, metric, time, value, whereas add_sample takes the time first.
  const std::vector<BenchSample> samples = {{"s", "m", 0.5, 7}};
  const std::vector<CsvRow> rows = collect_csv_rows(t, ms, samples);
  // The third time has no frame time to pair with and gives no row, so two frames and one sample
  // make three. The sample stays last despite its earlier time of 0.5: the rows collected here
  // aren't sorted yet.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].metric, "frame_ms");
  EXPECT_EQ(rows[1].value, 20);
  EXPECT_EQ(rows[2].subject, "s");
  EXPECT_EQ(rows[2].t, 0.5);
}

}  // namespace
}  // namespace korvex_core::bench
