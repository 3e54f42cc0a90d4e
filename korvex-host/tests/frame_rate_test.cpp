// The guest frame rate over windows of at least one second, on a clock the
// test drives.
#include <gtest/gtest.h>

#include <vector>

#include "korvex/host/frame_rate.hpp"

namespace {

using korvex_host::FrameRate;
using namespace std::chrono_literals;

struct RateCase {
  const char* what;
  std::vector<std::chrono::milliseconds> shown;  // since the start
  double fps;
};

class GuestFrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(GuestFrameRate, FramesOverTheClosedWindow) {
  const RateCase& c = GetParam();
  FrameRate rate;
  const FrameRate::Instant start{};
  for (auto at : c.shown) rate.shown(start + at);
  EXPECT_DOUBLE_EQ(rate.guest_fps(), c.fps);
}

std::vector<std::chrono::milliseconds> every(std::chrono::milliseconds step, int count,
                                             std::chrono::milliseconds from = 0ms) {
  std::vector<std::chrono::milliseconds> out;
  for (int i = 0; i < count; ++i) out.push_back(from + step * i);
  return out;
}

std::vector<std::chrono::milliseconds> joined(std::vector<std::chrono::milliseconds> a,
                                              const std::vector<std::chrono::milliseconds>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(Cases, GuestFrameRate,
                         ::testing::Values(RateCase{"NoFrame", {}, 0.0},
                                           // The window opens with its first frame and is still open at 990 ms.
                                           RateCase{"OpenWindow", every(10ms, 100), 0.0},
                                           // 101 frames, the last at exactly 1 s: the window closes.
                                           RateCase{"ExactSecond", every(10ms, 101), 101.0},
                                           // 30 frames, then a pause: the frame after it closes a 2 s window of 31.
                                           RateCase{"Pause", joined(every(10ms, 30), {2000ms}), 15.5},
                                           // The second window starts at the frame that closed the first.
                                           RateCase{"SecondWindow", joined(every(10ms, 101), every(20ms, 51, 1020ms)),
                                                    50.0},
                                           // A frame rate stays while nothing is shown, until the next window closes.
                                           RateCase{"Kept", joined(every(10ms, 101), {1500ms}), 101.0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
