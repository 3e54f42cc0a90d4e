// The sound toolkit (tone, WAV, loudness, pitch) on both systems. The capture
// itself: tests/posix/ and tests/win/.
#include "korvex/platform/sound/audio_capture.hpp"

#include "korvex/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using namespace korvex_platform::audio;

// Puts a little-endian value together from its highest byte down. The cast to an unsigned byte
// keeps a char of 0x80 or more from being sign-extended over the other bits. The caller must make
// sure that four bytes follow the offset.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

TEST(SoundToolkit, TheSelfTestsToneHasItsFramesLoudnessAndPitch) {
  Pcm tone = sine_tone(440, 2.5, 0.05);
  EXPECT_EQ(tone.rate, 48000u);
  EXPECT_EQ(tone.channels, 2u);
  // 2.5 s * 48000 frames * 2 channels = 240000 samples.
  ASSERT_EQ(tone.samples.size(), 240000u);
  int largest = 0;
  for (std::int16_t s : tone.samples) largest = std::max(largest, std::abs(int{s}));
  // 0.05 of full scale: 0.05 * 32767 = 1638.35, kept as 1638.
  EXPECT_EQ(largest, 1638);
  for (std::size_t i = 0; i + 1 < tone.samples.size(); i += 2) ASSERT_EQ(tone.samples[i], tone.samples[i + 1]);
  EXPECT_NEAR(zero_crossing_frequency(tone), 440.0, 1.0);
  // The RMS of a sine is its peak divided by the square root of 2: 0.05 / 1.4142 = 0.0354.
  EXPECT_NEAR(pcm_rms(tone), 0.0353, 0.0005);
}

TEST(SoundToolkit, DurationsThatGiveNoFrames) {
  // NaN compares false with everything, so a plain test for zero or less would let it through.
  for (double seconds : {0.0, -1.0, std::nan("")}) {
    Pcm tone = sine_tone(440, seconds, 0.5);
    EXPECT_TRUE(tone.samples.empty()) << seconds;
    EXPECT_EQ(pcm_rms(tone), 0.0);
    EXPECT_EQ(zero_crossing_frequency(tone), 0.0);
  }
}

TEST(SoundToolkit, PitchLeavesOutNearSilenceAndReadsNoChannelsAsOne) {
  // +5, 0, -5, 1, +5, -1, -5: the zeros and ±1 drop out, leaving +5 -5 +5 -5
  // (3 crossings in 4 kept samples).
  Pcm mono;
  mono.rate = 8;
  mono.channels = 0;
  mono.samples = {5, 0, -5, 1, 5, -1, -5};
  // Two crossings make one period, so 3 crossings are 1.5 periods; 4 kept samples at 8 per second
  // last 0.5 s, which gives 3 Hz.
  EXPECT_DOUBLE_EQ(zero_crossing_frequency(mono), 3 * 0.5 / (4.0 / 8.0));
  mono.samples = {5, 0, 1};
  EXPECT_EQ(zero_crossing_frequency(mono), 0.0);
  // Full scale on every sample: loudness 1.
  Pcm loud;
  // -32768 has no positive counterpart in 16 bits; a loudness of exactly 1 means the samples are
  // divided by 32768, not 32767.
  loud.samples = {-32768, -32768};
  EXPECT_DOUBLE_EQ(pcm_rms(loud), 1.0);
}

TEST(SoundToolkit, WavHeaderOfNothingAndOfATone) {
  const std::string empty = wav_bytes(Pcm{});
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  // The RIFF size leaves out the 8 bytes of its own tag and size field: 44 - 8 = 36.
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(empty, 40), 0u);

  Pcm tone = sine_tone(1000, 0.01, 0.5);
  const std::string bytes = wav_bytes(tone);
  ASSERT_EQ(bytes.size(), 44u + 480u * 2 * 2);
  struct Field {
    std::size_t at;
    std::uint32_t value;
    bool wide;
  };
  const Field fields[] = {{4, 36 + 1920, true}, {16, 16, true}, {20, 1, false},  {22, 2, false},  {24, 48000, true},
                          {28, 192000, true},   {32, 4, false}, {34, 16, false}, {40, 1920, true}};
  for (const Field& f : fields) EXPECT_EQ(f.wide ? u32_at(bytes, f.at) : u16_at(bytes, f.at), f.value) << f.at;
  EXPECT_EQ(bytes.substr(36, 4), "data");
  // Sample 20 is the left channel of frame 10, at byte 84.
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(bytes, 44 + 2 * 20)), tone.samples[20]);
}

TEST(SoundToolkit, WriteWavReplacesAFileAndReportsAMissingFolder) {
  auto folder = korvex_testing::scratch_folder("wav");
  auto path = folder / "tone.wav";
  { std::ofstream(path) << "old"; }
  ASSERT_TRUE(write_wav(sine_tone(440, 0.1, 0.1), path));
  // 0.1 s is 4800 frames of 4 bytes; the exact size shows that nothing of the old text was kept.
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 4800u * 4);
  auto missing = write_wav(Pcm{}, folder / "no such folder" / "x.wav");
  EXPECT_FALSE(missing);
}

}  // namespace
