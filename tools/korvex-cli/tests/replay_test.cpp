// `replay` without a host: its argument errors and --info, which reads the
// recording and never touches shared memory.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "korvex/cli/replay.hpp"
#include "korvex/protocol/recording.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace protocol = korvex_protocol;
using test_support::Ran;
using test_support::run;

// Each case compares the error stream as a whole, so the `error: ` prefix and the closing newline
// are fixed too. A missing or extra recording brings the usage text along; a missing option value
// doesn't.
TEST(Replay, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"replay"}, fmt::format("expected a recording\n{}", replay_usage_text())},
      {{"replay", "--once", "--info"}, fmt::format("expected a recording\n{}", replay_usage_text())},
      {{"replay", "first.rec", "second.rec"}, fmt::format("unexpected argument `second.rec`\n{}", replay_usage_text())},
      {{"replay", "first.rec", "--discovery"}, "--discovery needs a name"},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, "error: " + c.error + "\n");
    EXPECT_EQ(ran.out, "");
  }
  EXPECT_TRUE(replay_usage_text().starts_with("  korvex-cli replay FILE [--once] [--info] [--discovery NAME]\n"));
  EXPECT_TRUE(replay_usage_text().ends_with("(records and bytes per kind), then stop."));
}

TEST(Replay, InfoTableByBytes) {
  const auto path = korvex_testing::scratch_folder("replay-info") / "session.korvexrec";
  // The recorder reads this variable through the lambda's reference, so the test sets the time
  // between records by hand: 1500 ms and 700 ms make the 2.2 s of the heading. It must outlive the
  // recorder.
  auto now = std::chrono::steady_clock::time_point{};
  auto recorder = protocol::Recorder::create(path.string(), "demo", [&now] { return now; });
  ASSERT_TRUE(recorder) << recorder.error();
  recorder->record_message(protocol::Died{.entity = 1, .killer = 2});
  now += std::chrono::milliseconds(1500);
  recorder->record_message(protocol::Died{.entity = 3, .killer = 4});
  recorder->record_view(protocol::View{});
  now += std::chrono::milliseconds(700);
  recorder->record_message(protocol::Damage{});
  ASSERT_TRUE(recorder->close());

  const Ran ran = run({"replay", path.string(), "--info", "--discovery", "Local\\Korvex_None"});
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.code, 0);
  // A record counts 13 bytes beyond its encoded content: two Died are 2 * (16 + 13) = 58, the View
  // is 40 + 13 = 53. For Damage the size is asked of the message itself.
  const std::size_t damage = protocol::Message(protocol::Damage{}).encoded_size() + 13;
  std::vector<std::pair<std::string, std::size_t>> rows = {
      {"Damage", damage}, {"Died", 2 * (16 + 13)}, {"View", 40 + 13}};  // in the order of their names
  // Largest first. The rows start in name order and the sort is stable, so equal sizes stay in
  // name order: a Damage of 58 bytes would stand before Died.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string expected = "replay: `demo`, 4 records over 2.2 s\n";
  for (const auto& [name, bytes] : rows) {
    expected += fmt::format("  {:<16} {:>6} records {:>9.1f} KB\n", name, name == "Died" ? 2 : 1, bytes / 1024.0);
  }
  EXPECT_EQ(ran.out, expected);
}

TEST(Replay, RecordingErrorsNameTheFile) {
  const auto folder = korvex_testing::scratch_folder("replay-bad");
  // Nothing creates this file in the scratch folder. Only the path and the colon after it are
  // compared; the reason that follows may change freely.
  const Ran ran = run({"replay", (folder / "missing.korvexrec").string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_TRUE(ran.err.starts_with("error: " + (folder / "missing.korvexrec").string() + ": ")) << ran.err;
}

}  // namespace
}  // namespace korvex_cli
