// Linux: the machine's memory, the Steam client's folder, and audio sessions
// (Linux has no per-process sessions: a process has none).
#include "korvex/platform/fail.hpp"
#include "korvex/platform/sound/sound.hpp"
#include "platform.hpp"
#include "system/posix/posix.hpp"

#include <cerrno>
#include <system_error>

namespace korvex_platform::platform {

// Reads the memory figures from /proc/meminfo, derives Steam folders from the environment and
// supplies audio sessions whose walk succeeds without calling the visitor. The functions share no
// state. steam_configured_folder() gives a path only if it exists, while steam_fallback_folder()
// gives a string in every case and doesn't look at the disk.
korvex::Result<SystemMemory, WindowsError> system_memory() {
  auto meminfo = posix::read_proc("/proc/meminfo");
  if (!meminfo) return fail(last_error());
  // Returns bytes despite its name: a figure of 16 becomes 16384. The added colon keeps a name
  // from matching a longer field that starts with it.
  auto field_kib = [&](std::string_view name) -> std::optional<std::uint64_t> {
    std::size_t at = meminfo->find(std::string(name) + ":");
    if (at == std::string::npos) return std::nullopt;
    std::size_t begin = meminfo->find_first_of("0123456789", at);
    if (begin == std::string::npos) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < meminfo->size() && (*meminfo)[i] >= '0' && (*meminfo)[i] <= '9'; ++i) {
      if (value > UINT64_MAX / 10 / 1024) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>((*meminfo)[i] - '0');
    }
    return value * 1024;
  };
  auto total = field_kib("MemTotal");
  auto available = field_kib("MemAvailable");
  // A field that isn't found sets no errno, so a fixed EINVAL is reported.
  if (!total || !available) return fail(errno_error(EINVAL));
  // Available is capped at total, so a caller's total minus available can't fall below zero: 100
  // and 120 give 100 and 100.
  return SystemMemory{*total, std::min(*available, *total)};
}

std::optional<std::string> steam_configured_folder() {
  // The client keeps ~/.steam/steam pointing at its install, as the registry
  // value does on Windows.
  auto home = environment("HOME");
  if (!home) return std::nullopt;
  std::string folder = *home + "/.steam/steam";
  std::error_code error;
  // The error_code overload doesn't throw; a path that can't be examined, or a dangling link,
  // counts as absent.
  if (!std::filesystem::exists(folder, error)) return std::nullopt;
  return folder;
}

std::string steam_fallback_folder() {
  if (auto data = environment("XDG_DATA_HOME")) return *data + "/Steam";
  if (auto home = environment("HOME")) return *home + "/.local/share/Steam";
  return "/nonexistent/Steam";
}

}  // namespace korvex_platform::platform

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
