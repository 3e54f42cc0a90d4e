// The sound mixer: the one process-wide owner of the hosts's sound wishes.
//
// It keeps, per game process id, the level the host wants, relative to the
// game's own level (its base level, captured once). A worker thread named
// "korvex-mixer" applies base x wanted to the game's audio sessions at once
// after every change and again every few seconds (3 s while the game has
// sessions, 1 s while it has none), since games create sessions at any time.
// Releasing a game restores its base level. Base levels also live in mixer.txt
// in the user data folder, keyed by the lower-cased executable path, so that a
// later run restores a game that this run left changed.
//
// Locks: the apply lock before the state lock; the file lock alone or inside
// the apply lock, never with the state lock; the handle lock alone or inside
// the state lock. The state lock is never held during a session call, a file
// access or a thread join.
#pragma once

#include "korvex/platform/sound/sound.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace korvex_platform::mixer {

// The process-wide mixer (made on the first set_sound with a nonzero pid).
void set_sound(std::uint32_t pid, const SoundLevel& level);
// The wanted level and the session count of the last apply; none when the
// process has no entry or the mixer was never made.
std::optional<std::pair<SoundLevel, std::uint64_t>> get_sound(std::uint32_t pid);
// Takes the process out of the mixer and restores its base level.
void release(std::uint32_t pid);

// ---- mixer.txt ----

// Levels by executable path.
using LevelTable = std::map<std::string, SoundLevel>;

// "{volume} {left} {right} {muted}\t{path}" lines sorted by text, joined by line
// feeds, no line feed after the last; floats in their shortest exact text.
std::string format_table(const LevelTable& table);
// Lines that do not fit are skipped; a later line for a path wins. Text that is
// not valid UTF-8 counts as empty.
LevelTable parse_table(std::string_view text);
// The shortest decimal text that reads back as the same 32-bit float.
std::string float_text(float value);

// Where the mixer's file lives: mixer.txt in the user data folder, or none.
std::optional<std::filesystem::path> default_file();

// ---- the mixer object, for the process-wide one and for tests ----

struct MixerServices {
  std::shared_ptr<AudioSessions> sessions;  // whose sessions are read and set
  std::function<std::optional<std::string>(std::uint32_t)> image_path;
  std::optional<std::filesystem::path> file;  // mixer.txt, or none
  std::function<std::chrono::steady_clock::time_point()> now;

  static MixerServices system();
};

// Two levels are equal when volume, left and right each differ by less than
// 0.01 and muted is the same.
bool levels_equal(const SoundLevel& a, const SoundLevel& b);

class Mixer : public std::enable_shared_from_this<Mixer> {
 public:
  static std::shared_ptr<Mixer> create(MixerServices services);
  // Lets go of a worker that release() left running: the last reference to a
  // mixer may be the one its own worker drops as it ends.
  ~Mixer();

  void set_sound(std::uint32_t pid, const SoundLevel& level);
  std::optional<std::pair<SoundLevel, std::uint64_t>> get_sound(std::uint32_t pid);
  void release(std::uint32_t pid);

  // The base level captured for a process, if any (tests).
  std::optional<SoundLevel> base_of(std::uint32_t pid);
  // Whether the worker runs (tests).
  bool worker_running();

 private:
  explicit Mixer(MixerServices services) : services_(std::move(services)) {}
  struct Entry {
    std::optional<std::string> path;
    std::chrono::steady_clock::time_point next_check;
    SoundLevel wanted;
    std::optional<SoundLevel> base;
    std::uint64_t sessions = 0;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void start_worker_locked();
  static void run_worker(std::shared_ptr<Mixer> self, std::shared_ptr<std::atomic<bool>> ended);
  void worker_cycle();
  // Reads the file's level for `key`, or records `read` as it; under the file lock.
  SoundLevel base_from_file(const std::string& key, const SoundLevel& read);
  void forget_in_file(const std::string& key);
  std::uint32_t restore(std::uint32_t pid, const SoundLevel& base);

  MixerServices services_;
  std::mutex state_lock_;
  std::condition_variable wake_;
  std::unordered_map<std::uint32_t, Entry> table_;
  bool running_ = false;
  std::mutex handle_lock_;
  std::optional<Worker> worker_;
  std::mutex apply_lock_;
};

// The lock that guards every read-modify-write of mixer.txt in this process.
std::mutex& file_lock();

}  // namespace korvex_platform::mixer
