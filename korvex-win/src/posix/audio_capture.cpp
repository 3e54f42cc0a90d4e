// Linux: no per-process sound capture (the system's sound servers don't
// record one process's output on their own); the call fails at once.
#include "korvex/win/audio_capture.hpp"

#include "korvex/win/fail.hpp"

namespace korvex_win::audio {

korvex::Result<Pcm, WindowsError> capture_process_audio(std::uint32_t, std::chrono::nanoseconds) {
  return fail(WindowsError{CAPTURE_FAILURE, std::string(NO_CAPTURE_HERE)});
}

}  // namespace korvex_win::audio
