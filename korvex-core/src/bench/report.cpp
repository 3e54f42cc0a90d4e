// The bench report's statistics and texts. Frame statistics sort a copy of
// the frame times in the IEEE-754 total order (as ordered integer keys) and
// take nearest-rank percentiles; spreads are one pass over the samples into
// an ordered map; the CSV gathers the rows, sorts them stably by time in the
// same total order and formats them into one buffer.
#include "korvex/core/bench/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#include "korvex/records/csv.hpp"

namespace korvex_core::bench {
namespace {

constexpr std::string_view DEFAULT_TITLE = "Korvex bench";
constexpr std::string_view FRAMES_LINE =
    "  Korvex: {:.1f} FPS ({} frames in {:.1f} s); frame time p50 {:.1f} ms, p95 {:.1f} ms, p99 {:.1f} ms, worst "
    "{:.1f} ms\n";
constexpr std::string_view SUBJECT_LINE = "  {}: {}\n";
constexpr std::string_view PART_USED_RAM = "RAM in use {:.1f} GB (peak {:.1f})";
constexpr std::string_view PART_RAM = "RAM {:.2f} GB (peak {:.2f})";
constexpr std::string_view PART_PRIVATE = "commit {:.2f} GB";
constexpr std::string_view PART_VRAM = "video memory {:.2f} GB";
constexpr std::string_view PART_CPU = "CPU {:.0f}%";
constexpr std::string_view PART_FPS = "draws {:.0f} FPS";
constexpr std::string_view PART_LAG = "picture {:.1f} Korvex frames behind the camera (~{:.0f} ms)";
constexpr std::string_view PART_WAKE = "wakes in {:.2f} s (worst {:.2f} s, {} tries)";
constexpr std::string_view PART_OTHER = "{} {:.2f}";
constexpr std::string_view CSV_HEADER = "t_s,subject,metric,value\n";

// A key whose unsigned order is the IEEE-754 total order of the doubles
// (negative NaN < -inf < ... < -0 < +0 < ... < +inf < NaN).
std::uint64_t total_order_key(double value) {
  // A set sign bit means negative: inverting all the bits makes a larger magnitude a smaller key
  // and clears the top bit. Other values get the top bit set, so they land above every negative.
  // For example, -0.0 (only the sign bit set) becomes 0x7FFFFFFFFFFFFFFF and +0.0 becomes
  // 0x8000000000000000, its direct neighbour.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double from_total_order_key(std::uint64_t key) {
  // A key with the top bit set came from a value without a sign bit, so the test is the reverse of
  // the one in total_order_key.
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The value at the 1-based rank ceiling(p * n), held to 1..n.
double nearest_rank(const std::vector<double>& sorted, double p) {
  // `sorted` must be ascending and not empty; frame_stats returns early when there are no frames.
  // With 10 values, p = 0.95 gives ceil(9.5) = 10, the last one; with 4 values, p = 0.5 gives rank
  // 2, the lower of the middle two. No value is interpolated, so the result is a frame time that
  // was really measured.
  const double n = static_cast<double>(sorted.size());
  const double rank = std::clamp(std::ceil(p * n), 1.0, n);
  return sorted[static_cast<std::size_t>(rank) - 1];
}

template <class... Args>
void append(std::string& out, fmt::format_string<const Args&...> pattern, const Args&... args) {
  fmt::format_to(std::back_inserter(out), pattern, args...);
}

template <class... Args>
std::string part(fmt::format_string<const Args&...> pattern, const Args&... args) {
  return fmt::format(pattern, args...);
}

// The parts of one subject's summary line, in their fixed order.
std::vector<std::string> subject_parts(SpreadMap::const_iterator first, SpreadMap::const_iterator last,
                                       double run_fps) {
  // Compares the metric alone, so first..last must span a single subject. The pointer leads into
  // the caller's map, and null leaves that part out of the line.
  auto find = [&](std::string_view metric) -> const BenchSpread* {
    for (auto it = first; it != last; ++it)
      if (it->first.second == metric) return &it->second;
    return nullptr;
  };
  std::vector<std::string> parts;
  if (auto* s = find(METRIC_USED_RAM_GB)) parts.push_back(part(PART_USED_RAM, s->avg, s->max));
  if (auto* s = find(METRIC_RAM_GB)) parts.push_back(part(PART_RAM, s->avg, s->max));
  if (auto* s = find(METRIC_PRIVATE_GB)) parts.push_back(part(PART_PRIVATE, s->avg));
  if (auto* s = find(METRIC_VRAM_GB)) parts.push_back(part(PART_VRAM, s->avg));
  if (auto* s = find(METRIC_CPU_PCT)) parts.push_back(part(PART_CPU, s->avg));
  if (auto* s = find(METRIC_FPS)) parts.push_back(part(PART_FPS, s->avg));
  if (auto* s = find(METRIC_LAG_FRAMES)) {
    // Frames of lag become time through the run's own frame rate: 2 frames at 50 FPS are 2 * 1000
    // / 50 = 40 ms. Without frames the rate is 0, and the part shows 0 ms instead of dividing by
    // it.
    const double ms = run_fps != 0 ? s->avg * 1000.0 / run_fps : 0.0;
    parts.push_back(part(PART_LAG, s->avg, ms));
  }
  if (auto* s = find(METRIC_WAKE_S)) parts.push_back(part(PART_WAKE, s->avg, s->max, s->count));
  // Metrics the loop below must not print in the generic form. A metric given its own part above
  // belongs here too, or it would appear twice. METRIC_SHARED_VRAM_GB has no part above, so
  // listing it keeps it out of the summary, while the CSV still carries it.
  static constexpr std::string_view KNOWN[] = {METRIC_USED_RAM_GB, METRIC_RAM_GB,  METRIC_PRIVATE_GB,
                                               METRIC_VRAM_GB,     METRIC_CPU_PCT, METRIC_FPS,
                                               METRIC_LAG_FRAMES,  METRIC_WAKE_S,  METRIC_SHARED_VRAM_GB};
  // The map orders a subject's metrics byte-wise already.
  for (auto it = first; it != last; ++it) {
    if (std::ranges::find(KNOWN, it->first.second) != std::end(KNOWN)) continue;
    parts.push_back(part(PART_OTHER, it->first.second, it->second.avg));
  }
  return parts;
}

// A double in fixed notation with that many decimals, through a small buffer
// when it fits (as CSV figures do) and straight into the text when not.
void append_fixed(std::string& out, double value, int decimals) {
  char number[48];
  const auto written = fmt::format_to_n(number, sizeof number, "{:.{}f}", value, decimals);
  // format_to_n reports the full length even when it had to cut the text, so this test tells
  // whether the buffer holds all of it. A value such as 1e300 needs over 300 characters and is
  // formatted again from the start; nothing of the cut text has reached `out`.
  if (written.size <= sizeof number) {
    out.append(number, written.out);
  } else {
    fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
  }
}

}  // namespace

// Frames come first and samples after them, each in the order they were added. to_csv finds the
// border between the two by counting back samples_.size() rows, so this layout must stay.
std::vector<CsvRow> collect_csv_rows(const std::vector<double>& frame_t, const std::vector<double>& frame_ms,
                                     const std::vector<BenchSample>& samples) {
  const std::size_t frames = std::min(frame_t.size(), frame_ms.size());
  std::vector<CsvRow> rows;
  rows.reserve(frames + samples.size());
  for (std::size_t i = 0; i < frames; ++i) rows.push_back({SUBJECT_HOST, METRIC_FRAME_MS, frame_t[i], frame_ms[i]});
  for (const BenchSample& s : samples) rows.push_back({s.subject, s.metric, s.t, s.value});
  return rows;
}

BenchReport::BenchReport(std::string title) : title_(std::move(title)) {}

void BenchReport::add_frame(double t, double ms) {
  // A rejected frame adds to neither vector, so one index names the same frame in both. The time
  // `t` isn't checked here.
  if (!std::isfinite(ms) || ms < 0) return;  // -0.0 < 0 is false: negative zero is taken
  frame_t_.push_back(t);
  frame_ms_.push_back(ms + 0.0);  // negative zero is kept as zero
}

void BenchReport::add_sample(double t, std::string_view subject, std::string_view metric, double value) {
  // Dropping NaN and infinities here keeps them out of the sums and extremes that spreads()
  // computes.
  if (!std::isfinite(value)) return;
  samples_.push_back(BenchSample{std::string(subject), std::string(metric), t, value});
}

void BenchReport::add_process(double t, std::string_view subject, const korvex_platform::ProcessSample& sample) {
  add_sample(t, subject, METRIC_RAM_GB, static_cast<double>(sample.working_set) / BYTES_PER_GB);
  add_sample(t, subject, METRIC_PRIVATE_GB, static_cast<double>(sample.private_bytes) / BYTES_PER_GB);
  add_sample(t, subject, METRIC_VRAM_GB, static_cast<double>(sample.gpu_dedicated) / BYTES_PER_GB);
  add_sample(t, subject, METRIC_SHARED_VRAM_GB, static_cast<double>(sample.gpu_shared) / BYTES_PER_GB);
  // A missing CPU reading adds no sample, rather than a zero that would pull the average down.
  if (sample.cpu_percent) add_sample(t, subject, METRIC_CPU_PCT, *sample.cpu_percent);
}

FrameStats BenchReport::frame_stats() const {
  FrameStats stats;
  const std::size_t n = frame_ms_.size();
  // Also guards nearest_rank and sorted.back(), which both need at least one value.
  if (n == 0) return stats;
  std::vector<std::uint64_t> keys(n);
  std::ranges::transform(frame_ms_, keys.begin(), total_order_key);
  std::ranges::sort(keys);
  std::vector<double> sorted(n);
  std::ranges::transform(keys, sorted.begin(), from_total_order_key);
  double sum = 0;
  for (double ms : sorted) sum += ms;
  stats.frames = n;
  // The run's length is the sum of its frame times, not the span of their timestamps: frames of
  // 10, 20 and 20 ms make 0.05 s and 60 FPS. If all frames took 0 ms, the rate stays 0.
  stats.seconds = sum / 1000.0;
  stats.fps = stats.seconds > 0 ? static_cast<double>(n) / stats.seconds : 0.0;
  stats.p50_ms = nearest_rank(sorted, 0.5);
  stats.p95_ms = nearest_rank(sorted, 0.95);
  stats.p99_ms = nearest_rank(sorted, 0.99);
  stats.max_ms = sorted.back();
  return stats;
}

SpreadMap BenchReport::spreads() const {
  struct Running {
    std::uint64_t count = 0;
    double sum = 0;
    // Starting from the opposite infinities lets the first sample set both extremes.
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
  };
  // Keyed by views of the samples' own texts while counting.
  std::map<std::pair<std::string_view, std::string_view>, Running> running;
  for (const BenchSample& s : samples_) {
    Running& r = running[{s.subject, s.metric}];
    ++r.count;
    r.sum += s.value;
    r.min = std::min(r.min, s.value);
    r.max = std::max(r.max, s.value);
  }
  SpreadMap out;
  for (const auto& [key, r] : running) {
    // `running` is walked in ascending key order, so each entry belongs at the end and the hint
    // saves a search. An entry exists only once a sample was counted, so the count divided by is
    // at least 1.
    out.emplace_hint(out.end(), std::pair{std::string(key.first), std::string(key.second)},
                     BenchSpread{r.count, r.sum / static_cast<double>(r.count), r.min, r.max});
  }
  return out;
}

std::optional<BenchSpread> BenchReport::spread(std::string_view subject, std::string_view metric) const {
  // Works out the spreads of all samples on each call; to look up several, call spreads() once and
  // search its result.
  const SpreadMap all = spreads();
  const auto it = all.find({std::string(subject), std::string(metric)});
  if (it == all.end()) return std::nullopt;
  return it->second;
}

std::string BenchReport::summary() const {
  std::string out(title_.empty() ? DEFAULT_TITLE : std::string_view(title_));
  out += '\n';
  const FrameStats stats = frame_stats();
  if (stats.frames > 0) {
    append(out, FRAMES_LINE, stats.fps, stats.frames, stats.seconds, stats.p50_ms, stats.p95_ms, stats.p99_ms,
           stats.max_ms);
  }
  const SpreadMap all = spreads();
  // The map sorts by subject first, so one subject's metrics sit side by side and first..last
  // covers them all.
  for (auto first = all.begin(); first != all.end();) {
    auto last = first;
    while (last != all.end() && last->first.first == first->first.first) ++last;
    const std::vector<std::string> parts = subject_parts(first, last, stats.fps);
    // A subject sampled only for METRIC_SHARED_VRAM_GB yields no parts and gets no line.
    if (!parts.empty()) {
      std::string joined;
      for (const std::string& p : parts) joined += (joined.empty() ? "" : ", ") + p;
      append(out, SUBJECT_LINE, first->first.first, joined);
    }
    first = last;
  }
  return out;
}

std::string BenchReport::to_csv() const {
  std::vector<CsvRow> rows = collect_csv_rows(frame_t_, frame_ms_, samples_);
  // Comparing keys instead of the doubles keeps the order consistent even when a time is NaN,
  // which sorting with a plain `<` can't handle.
  const auto by_time = [](const CsvRow& a, const CsvRow& b) { return total_order_key(a.t) < total_order_key(b.t); };
  // Frame times and samples each arrive in time order as a rule: then one
  // stable merge of the two runs is the stable sort.
  const auto samples_begin = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - samples_.size());
  if (std::is_sorted(rows.begin(), samples_begin, by_time) && std::is_sorted(samples_begin, rows.end(), by_time)) {
    // At equal times the merge takes from the first run, so a frame row precedes a sample row,
    // just as the stable sort would leave them.
    std::inplace_merge(rows.begin(), samples_begin, rows.end(), by_time);
  } else {
    std::ranges::stable_sort(rows, by_time);
  }
  std::string out(CSV_HEADER);
  // 40 bytes a row is an estimate; longer rows merely make the text grow again.
  out.reserve(rows.size() * 40 + CSV_HEADER.size());
  // Subjects and metrics repeat: escape each distinct text once.
  std::string_view last_subject, last_metric;
  std::string subject_field, metric_field;
  bool first_row = true;
  for (const CsvRow& row : rows) {
    // The first row must escape regardless, since an empty subject would equal the initial
    // `last_subject`. Only the previous text is remembered, so subjects that alternate are escaped
    // again at each change.
    if (first_row || row.subject != last_subject) {
      subject_field = korvex_records::escape_csv_field(row.subject);
      last_subject = row.subject;
    }
    if (first_row || row.metric != last_metric) {
      metric_field = korvex_records::escape_csv_field(row.metric);
      last_metric = row.metric;
    }
    first_row = false;
    // Times get 3 decimals and values 4, so a row reads like `1.500,subject,metric,16.6667`.
    append_fixed(out, row.t, 3);
    out += ',';
    out += subject_field;
    out += ',';
    out += metric_field;
    out += ',';
    append_fixed(out, row.value, 4);
    out += '\n';
  }
  return out;
}

}  // namespace korvex_core::bench
