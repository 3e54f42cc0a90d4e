// Linux: audio sessions (Linux has no per-process sessions: a process has none).
#include "korvex/platform/sound/sound.hpp"

namespace korvex_platform {

namespace {

class NoSessions final : public AudioSessions {
 public:
  korvex::Result<void, WindowsError> walk(const std::unordered_set<std::uint32_t>&, const Visit&) override {
    return korvex::ok();
  }
};

}  // namespace

AudioSessions& system_audio_sessions() {
  static NoSessions sessions;
  return sessions;
}

}  // namespace korvex_platform
