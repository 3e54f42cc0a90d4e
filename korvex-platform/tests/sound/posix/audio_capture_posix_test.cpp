// Linux: the capture fails at once with its error, and sox reads the self
// test's tone file as the format it claims.
#include "korvex/platform/sound/audio_capture.hpp"

#include "korvex/base/system.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace korvex_platform::audio;

TEST(ProcessCaptureLinux, FailsAtOnceWithItsError) {
  const auto started = std::chrono::steady_clock::now();
  auto captured = capture_process_audio(korvex_base::system::current_process_id(), std::chrono::seconds(3));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ASSERT_FALSE(captured);
  // The system's words alone: a Windows code means nothing here.
  EXPECT_EQ(captured.error().text(), std::string(NO_CAPTURE_HERE));
}

TEST(WavFileLinux, SoxReadsTheSelfTestsToneFile) {
  if (std::system("command -v soxi >/dev/null 2>&1") != 0) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("soxi not found", "the WAV check needs sox (apt-get install sox)"));
  }
  auto path = korvex_testing::scratch_folder("wav sox") / "selftest_tone.wav";
  ASSERT_TRUE(write_wav(sine_tone(440, 2.5, 0.05), path));
  // soxi answers one question a call: rate, channels, bits a sample, frames.
  auto ask = [&](const char* flag) {
    const std::string command = std::string("soxi ") + flag + " '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string("(soxi didn't start)");
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (::pclose(pipe) != 0) out += "(soxi failed)";
    return out;
  };
  EXPECT_EQ(ask("-r"), "48000\n");
  EXPECT_EQ(ask("-c"), "2\n");
  EXPECT_EQ(ask("-b"), "16\n");
  EXPECT_EQ(ask("-s"), "120000\n");
}

}  // namespace
