// The shared part of per-process sound: levels, process trees, and what is
// read from and written to each session met by a walk.
#include "korvex/platform/sound/sound.hpp"

#include "korvex/platform/fail.hpp"

#include <algorithm>

namespace korvex_platform {

namespace {
// Reads and sets the sound level of a process together with its descendants. A pid is widened to
// its process tree from a snapshot, the sessions object walks the audio sessions of that set, and
// a callback reads or writes each one it is given. Reading stops at the first session, while
// writing goes on through them and counts. The sessions object is passed in, and the overloads
// without one use the system's.
float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }
}  // namespace

// Pan only lowers the far side: 0.5 gives left 0.5 and right 1, -1 gives left 1 and right 0, and
// the centre leaves both at 1.
SoundLevel SoundLevel::make(float volume, float pan) {
  float p = std::clamp(pan, -1.0f, 1.0f);
  return SoundLevel{clamp01(volume), std::min(1.0f, 1.0f - p), std::min(1.0f, 1.0f + p), false};
}

// Channels 2 and 3 take the mean, and later ones alternate left and right. With left 0.5 and right
// 1, channel 2 gets 0.75 and channel 4 gets 0.5.
float channel_level(std::uint32_t channel, const SoundLevel& level) {
  if (channel == 0) return level.left;
  if (channel == 1) return level.right;
  if (channel == 2 || channel == 3) return (level.left + level.right) / 2;
  return channel % 2 == 1 ? level.right : level.left;
}

// Repeats until a pass adds nothing, since a child may be listed before its parent. With 30
// (parent 20) listed before 20 (parent 10), a start at 10 adds 20, then 30 on the second pass.
// Pids already in the set are skipped, so parent loops end too.
std::unordered_set<std::uint32_t> process_tree(std::uint32_t pid, std::span<const process::ProcessEntry> snapshot) {
  std::unordered_set<std::uint32_t> tree{pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const process::ProcessEntry& entry : snapshot) {
      if (tree.count(entry.parent_pid) != 0 && tree.count(entry.pid) == 0) {
        tree.insert(entry.pid);
        grew = true;
      }
    }
  }
  return tree;
}

korvex::Result<std::vector<process::ProcessEntry>, WindowsError> AudioSessions::snapshot() {
  return process::list_processes();
}

namespace {

std::unordered_set<std::uint32_t> tree_of(AudioSessions& sessions, std::uint32_t pid) {
  auto snapshot = sessions.snapshot();
  // Without a snapshot the process is still handled, but without its children.
  if (!snapshot) return {pid};
  return process_tree(pid, *snapshot);
}

}  // namespace

korvex::Result<std::optional<SoundLevel>, WindowsError> read_sound_level(AudioSessions& sessions, std::uint32_t pid) {
  std::optional<SoundLevel> found;
  auto walked = sessions.walk(tree_of(sessions, pid), [&](AudioSession& session) -> korvex::Result<bool, WindowsError> {
    SoundLevel level;
    auto volume = session.master_volume();
    if (!volume) return fail(volume.error());
    auto muted = session.muted();
    if (!muted) return fail(muted.error());
    level.volume = *volume;
    level.muted = *muted;
    if (session.has_channels()) {
      auto count = session.channel_count();
      if (!count) return fail(count.error());
      // With fewer than two channels, left and right keep the defaults of SoundLevel.
      if (*count > 1) {
        auto left = session.channel_volume(0);
        if (!left) return fail(left.error());
        auto right = session.channel_volume(1);
        if (!right) return fail(right.error());
        level.left = *left;
        level.right = *right;
      }
    }
    found = level;
    return false;  // later sessions are not read
  });
  if (!walked) return fail(walked.error());
  return found;
}

korvex::Result<std::uint32_t, WindowsError> apply_sound_level(AudioSessions& sessions, std::uint32_t pid,
                                                              const SoundLevel& level) {
  std::uint32_t changed = 0;
  auto walked = sessions.walk(tree_of(sessions, pid), [&](AudioSession& session) -> korvex::Result<bool, WindowsError> {
    if (auto set = session.set_master_volume(clamp01(level.volume)); !set) return fail(set.error());
    if (auto set = session.set_muted(level.muted); !set) return fail(set.error());
    if (session.has_channels()) {
      auto count = session.channel_count();
      if (!count) return fail(count.error());
      for (std::uint32_t i = 0; i < *count; ++i) {
        if (auto set = session.set_channel_volume(i, clamp01(channel_level(i, level))); !set) return fail(set.error());
      }
    }
    // Counts a session only when all its writes succeeded. After a failure the caller gets the
    // error, and sessions already set are not put back.
    ++changed;
    return true;
  });
  if (!walked) return fail(walked.error());
  return changed;
}

korvex::Result<std::optional<SoundLevel>, WindowsError> read_sound_level(std::uint32_t pid) {
  return read_sound_level(system_audio_sessions(), pid);
}

korvex::Result<std::uint32_t, WindowsError> apply_sound_level(std::uint32_t pid, const SoundLevel& level) {
  return apply_sound_level(system_audio_sessions(), pid, level);
}

}  // namespace korvex_platform
