// Per-process sound: the sound level record, and reading and applying a level
// on the audio sessions of a process tree (the process and all its
// descendants, since a game's sound may come from a child it started).
//
// Windows walks the Core Audio sessions of every active output device. Linux
// has no per-process sessions: a process there has none, so reading gives none
// and applying changes nothing. Tests give a backend of their own.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/processes/process.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace korvex_platform {

// A process's sound as the host wants it or found it.
struct SoundLevel {
  float volume = 1;  // master volume, 0 to 1
  float left = 1;    // channel 0, 0 to 1
  float right = 1;   // channel 1, 0 to 1
  bool muted = false;

  // The level of a volume and a pan (-1 full left, +1 full right), both clamped.
  static SoundLevel make(float volume, float pan);
  // The level that leaves a game's sound as it is.
  static constexpr SoundLevel neutral() { return SoundLevel{}; }

  bool operator==(const SoundLevel&) const = default;
};

// The level of channel `i` for a level's left and right: left for 0, right for
// 1, their mean for 2 and 3, then right for odd and left for even channels.
float channel_level(std::uint32_t channel, const SoundLevel& level);

// The process tree of `pid` over a snapshot: {pid} and, until nothing is
// added, every entry whose parent is already in the set.
std::unordered_set<std::uint32_t> process_tree(std::uint32_t pid, std::span<const process::ProcessEntry> snapshot);

// One audio session of the tree, as a walk meets it.
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  virtual korvex::Result<float, WindowsError> master_volume() = 0;
  virtual korvex::Result<bool, WindowsError> muted() = 0;
  virtual korvex::Result<void, WindowsError> set_master_volume(float volume) = 0;
  virtual korvex::Result<void, WindowsError> set_muted(bool muted) = 0;
  // Whether the session's channels can be read and set.
  virtual bool has_channels() const = 0;
  virtual korvex::Result<std::uint32_t, WindowsError> channel_count() = 0;
  virtual korvex::Result<float, WindowsError> channel_volume(std::uint32_t channel) = 0;
  virtual korvex::Result<void, WindowsError> set_channel_volume(std::uint32_t channel, float volume) = 0;
};

// Where sessions come from: the system's audio stack, or a test's.
class AudioSessions {
 public:
  // Gives true to go on to the next session, false to stop, or an error.
  using Visit = std::function<korvex::Result<bool, WindowsError>(AudioSession&)>;
  virtual ~AudioSessions() = default;
  // The processes the tree is built from (the system's snapshot by default).
  virtual korvex::Result<std::vector<process::ProcessEntry>, WindowsError> snapshot();
  // Visits every session whose process is in `tree`: output devices in order,
  // then their sessions in order. Errors of the walk itself are returned.
  virtual korvex::Result<void, WindowsError> walk(const std::unordered_set<std::uint32_t>& tree,
                                                  const Visit& visit) = 0;
};

// The system's sessions (Core Audio on Windows; none on Linux).
AudioSessions& system_audio_sessions();

// The level of the first session of the tree of `pid`; none without a session.
korvex::Result<std::optional<SoundLevel>, WindowsError> read_sound_level(AudioSessions& sessions, std::uint32_t pid);
korvex::Result<std::optional<SoundLevel>, WindowsError> read_sound_level(std::uint32_t pid);

// Sets `level` on every session of the tree of `pid`; the number changed.
korvex::Result<std::uint32_t, WindowsError> apply_sound_level(AudioSessions& sessions, std::uint32_t pid,
                                                              const SoundLevel& level);
korvex::Result<std::uint32_t, WindowsError> apply_sound_level(std::uint32_t pid, const SoundLevel& level);

}  // namespace korvex_platform
