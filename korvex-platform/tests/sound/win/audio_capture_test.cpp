// Windows: every capture ends. Where the system has no audio device (wine)
// the activation gets no answer, or a failed one, and the capture ends with
// its error within the activation limit; on a machine with sound it records
// this (silent) process for the time asked.
#include "korvex/platform/sound/audio_capture.hpp"

#include "korvex/base/system.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace korvex_platform::audio;

TEST(ProcessCaptureWindows, EndsWithinTheActivationLimit) {
  const auto started = std::chrono::steady_clock::now();
  auto captured = capture_process_audio(korvex_base::system::current_process_id(), std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - started, ACTIVATION_LIMIT + std::chrono::seconds(2));
  if (!captured) {
    EXPECT_FALSE(captured.error().text().empty());
    std::printf("capture ended with: %s\n", captured.error().text().c_str());
  } else {
    EXPECT_EQ(captured->rate, 48000u);
  }
}

}  // namespace
