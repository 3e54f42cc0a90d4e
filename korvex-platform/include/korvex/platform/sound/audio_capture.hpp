// Recording the sound of one process (and of the processes it started), and
// the small sound toolkit around it: interleaved 16-bit samples, a sine test
// tone, a WAV file writer, loudness (root mean square) and a pitch estimate
// from zero crossings. The `record` command and the self test use them.
//
//   auto sound = audio::capture_process_audio(pid, std::chrono::milliseconds(4500));
//   if (sound) audio::write_wav(*sound, "captured.wav");
//
// Windows: the process-loopback capture of Core Audio
// (ActivateAudioInterfaceAsync on "VAD\Process_Loopback"), event-driven on a
// thread of its own that the call joins. Linux has no per-process capture:
// there the call fails at once with NO_CAPTURE_HERE.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_platform::audio {

// Interleaved signed 16-bit samples: frames x channels of them.
struct Pcm {
  std::vector<std::int16_t> samples;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
};

inline constexpr std::uint32_t RATE = 48000;
inline constexpr std::uint16_t CHANNELS = 2;

// A sine of `frequency` Hz for `seconds` at `amplitude` (a fraction of full
// scale), the same on both channels, 48 kHz stereo. A negative or non-number
// duration gives no frames.
Pcm sine_tone(double frequency, double seconds, double amplitude);

// The 44-byte RIFF/WAVE header and the samples, little-endian.
std::string wav_bytes(const Pcm& pcm);
// Writes wav_bytes whole (a temporary file, then renamed over an existing
// one); the system's text on failure.
korvex::Result<void, std::string> write_wav(const Pcm& pcm, const std::filesystem::path& path);

// The root mean square of every sample over 32768; 0 for no samples.
double pcm_rms(const Pcm& pcm);

// The first channel's frequency from its zero crossings, samples of
// magnitude 1 or less left out; 0 with fewer than 2 samples left.
double zero_crossing_frequency(const Pcm& pcm);

// The capture's own failures carry this code.
inline constexpr std::uint32_t CAPTURE_FAILURE = 0xFFFFFFFF;
inline constexpr std::string_view ACTIVATION_TIMED_OUT = "audio activation timed out";
inline constexpr std::string_view NO_AUDIO_CLIENT = "no audio client";
inline constexpr std::string_view CAPTURE_THREAD_PANICKED = "audio capture thread panicked";
inline constexpr std::string_view CAPTURE_THREAD_NOT_STARTED = "the audio capture thread couldn't start";
inline constexpr std::string_view NO_CAPTURE_HERE = "this system has no per-process sound capture (it is Windows's)";

// The activation's longest wait for the system's answer.
inline constexpr std::chrono::seconds ACTIVATION_LIMIT{5};

// The sound of `pid` and its descendants for `duration`, 48 kHz stereo.
// Blocks for the duration plus start-up (at most ACTIVATION_LIMIT of it).
korvex::Result<Pcm, WindowsError> capture_process_audio(std::uint32_t pid, std::chrono::nanoseconds duration);

}  // namespace korvex_platform::audio
