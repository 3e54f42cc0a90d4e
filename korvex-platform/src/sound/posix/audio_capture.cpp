// Linux: no per-process sound capture (the system's sound servers don't
// record one process's output on their own); the call fails at once.
#include "korvex/platform/sound/audio_capture.hpp"

#include "korvex/platform/fail.hpp"

namespace korvex_platform::audio {

korvex::Result<Pcm, WindowsError> capture_process_audio(std::uint32_t, std::chrono::nanoseconds) {
  return fail(WindowsError{CAPTURE_FAILURE, std::string(NO_CAPTURE_HERE)});
}

}  // namespace korvex_platform::audio
