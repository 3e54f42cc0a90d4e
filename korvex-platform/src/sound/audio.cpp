// The sound toolkit both systems share: the test tone, the WAV writer, loudness
// and pitch. The capture itself is in win/audio_capture.cpp (Core Audio) and
// posix/audio_capture.cpp (none on Linux).
#include "korvex/platform/sound/audio_capture.hpp"

#include "korvex/platform/fail.hpp"
#include "korvex/platform/files/files.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvex_platform::audio {

namespace {

// Makes 16-bit sound in memory, turns it into a WAV file and measures it. A Pcm holds interleaved
// samples with their rate and channel count: the tone generator fills one, the WAV writer
// serialises its header fields and samples low byte first, and the two measurements only read it.
// No state is kept between calls, so they may come in any order.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

}  // namespace

Pcm sine_tone(double frequency, double seconds, double amplitude) {
  Pcm pcm;
  const double wanted = seconds * static_cast<double>(RATE);
  std::uint64_t frames = 0;
  // Converting a double beyond the integer's range is undefined, so huge lengths are capped before
  // the cast below.
  if (wanted >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    frames = std::numeric_limits<std::uint64_t>::max();
  } else if (wanted > 0) {  // negative and non-numbers give none
    frames = static_cast<std::uint64_t>(wanted);
  }
  // What a vector can hold: a tone longer than memory is refused by its allocation.
  pcm.samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(frames, pcm.samples.max_size() / 2)) * 2);
  const double scale = amplitude * 32767.0;
  const double step = frequency * 2.0 * std::numbers::pi;
  for (std::uint64_t n = 0; n < frames; ++n) {
    // The time is worked out afresh from n, so rounding errors don't add up over a long tone.
    double v = scale * std::sin((static_cast<double>(n) / static_cast<double>(RATE)) * step);
    // An amplitude of 2 peaks at 65534, which the 16-bit cast can't hold; it is clipped to 32767.
    v = std::clamp(v, -32768.0, 32767.0);
    const auto sample = static_cast<std::int16_t>(v);  // toward zero
    pcm.samples.push_back(sample);
    pcm.samples.push_back(sample);
  }
  return pcm;
}

std::string wav_bytes(const Pcm& pcm) {
  const std::uint64_t data = static_cast<std::uint64_t>(pcm.samples.size()) * 2;
  // The RIFF sizes are 32-bit: a longer recording keeps the largest they can say.
  const std::uint32_t data32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, 0xFFFFFFFFu - 36));
  std::string out;
  out.reserve(44 + static_cast<std::size_t>(data));
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the data.
  put_u32(out, data32 + 36);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, pcm.channels);
  put_u32(out, pcm.rate);
  put_u32(out, pcm.rate * pcm.channels * 2u);
  put_u16(out, static_cast<std::uint16_t>(pcm.channels * 2u));
  put_u16(out, 16);
  out += "data";
  put_u32(out, data32);
  for (std::int16_t sample : pcm.samples) put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

korvex::Result<void, std::string> write_wav(const Pcm& pcm, const std::filesystem::path& path) {
  return files::write_whole(path, wav_bytes(pcm));
}

double pcm_rms(const Pcm& pcm) {
  if (pcm.samples.empty()) return 0;
  double sum = 0;
  for (std::int16_t sample : pcm.samples) {
    const double v = static_cast<double>(sample) / 32768.0;
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(pcm.samples.size()));
}

// Uses the first channel only. A cycle crosses zero twice, so 880 crossings in 48000 kept samples
// at 48000 Hz give 440.
double zero_crossing_frequency(const Pcm& pcm) {
  // A stride of zero would never end the loop.
  const std::size_t stride = pcm.channels == 0 ? 1 : pcm.channels;
  std::uint64_t kept = 0;
  std::uint64_t crossings = 0;
  bool have_previous = false;
  bool previous_negative = false;
  for (std::size_t i = 0; i < pcm.samples.size(); i += stride) {
    const std::int16_t sample = pcm.samples[i];
    // Samples within 1 of zero have no reliable sign. The last clear sign is remembered across
    // them: 5, 0, -5 is one crossing, 5, 0, 5 none.
    if (sample >= -1 && sample <= 1) continue;
    const bool negative = sample < 0;
    if (have_previous && negative != previous_negative) ++crossings;
    previous_negative = negative;
    have_previous = true;
    ++kept;
  }
  if (kept < 2) return 0;
  return static_cast<double>(crossings) * 0.5 / (static_cast<double>(kept) / static_cast<double>(pcm.rate));
}

}  // namespace korvex_platform::audio
