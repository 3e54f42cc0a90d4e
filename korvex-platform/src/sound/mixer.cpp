// The sound mixer: the levels the host wants per game process, applied to
// the game's audio sessions by the mixer's worker thread after each change
// and again every few seconds; each game's base level is kept in mixer.txt
// by its lower-cased exe path, read and written whole.
#include "korvex/platform/sound/mixer.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/base/text.hpp"
#include "platform.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

namespace korvex_platform::mixer {

using std::chrono::steady_clock;

// ---- mixer.txt ----

std::string float_text(float value) {
  if (std::isnan(value)) return "NaN";
  char buffer[64];
  // Gives the shortest text without an exponent that reads back as the same float, such as "0.5"
  // or "1".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// One line per game, with the path last after a tab so that its spaces do no harm: "0.5 1 1 0", a
// tab, then the path. The last line has no newline.
std::string format_table(const LevelTable& table) {
  std::vector<std::string> lines;
  lines.reserve(table.size());
  for (const auto& [path, level] : table) {
    lines.push_back(float_text(level.volume) + " " + float_text(level.left) + " " + float_text(level.right) + " " +
                    (level.muted ? "1" : "0") + "\t" + path);
  }
  // Sorting whole lines gives the same text for the same table, whatever order the table is walked
  // in.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

namespace {

std::optional<float> parse_float(std::string_view field) {
  // from_chars refuses a leading plus, so one is dropped; "+-1" keeps its plus and fails.
  if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The number must fill the whole field: "0.5x" is refused, not read as 0.5.
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// Splits at the first tab and needs exactly four fields before it. Two spaces in a row make an
// empty fifth field, so the line is refused. A mute field other than "1" means not muted.
std::optional<std::pair<std::string, SoundLevel>> parse_line(std::string_view line) {
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view numbers = line.substr(0, tab);
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t space = numbers.find(' ', start);
    // At the last field space is npos; the count is then still huge, and substr cuts it at the end
    // of the text.
    fields.push_back(numbers.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (fields.size() != 4) return std::nullopt;
  auto volume = parse_float(fields[0]);
  auto left = parse_float(fields[1]);
  auto right = parse_float(fields[2]);
  if (!volume || !left || !right) return std::nullopt;
  return std::pair{std::string(line.substr(tab + 1)), SoundLevel{*volume, *left, *right, fields[3] == "1"}};
}

}  // namespace

// Lines that don't parse are skipped one by one, while invalid UTF-8 anywhere empties the whole
// table. When a path appears twice, the later line wins.
LevelTable parse_table(std::string_view text) {
  LevelTable table;
  if (!korvex_base::utf8::is_valid(text)) return table;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    if (auto parsed = parse_line(line)) table[parsed->first] = parsed->second;
  }
  return table;
}

std::optional<std::filesystem::path> default_file() {
  auto folder = files::user_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "mixer.txt";
}

// One lock for all mixers in the process. It must be held from reading the file to writing it
// back, or two changes could overwrite each other.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// The file's table, and whether it may be written back: a file that exists but
// does not read (or is not UTF-8) counts as empty and is never replaced, so
// that the levels it holds are not lost.
// It is read only as a plain file (a link, a device or a pipe in its place
// is not read, and so not replaced) of the size of the program's own files.
std::pair<LevelTable, bool> read_file(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  // Tested before the error, because the library may also set an error for a missing file. Missing
  // means an empty table that may be written.
  if (status.type() == std::filesystem::file_type::not_found) return {LevelTable{}, true};
  if (error) return {LevelTable{}, false};
  auto text = files::read_kept_text_bare(file, files::MAX_TEXT_FILE_BYTES);
  if (!text) return {LevelTable{}, false};
  return {parse_table(*text), true};
}

// The caller holds file_lock. An empty table removes the file instead of leaving an empty one, and
// failures are dropped, so levels then last only as long as the mixer's own table.
void write_file(const std::filesystem::path& file, const LevelTable& table) {
  if (table.empty()) {
    (void)files::remove(file);
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  (void)files::write_whole(file, format_table(table));
}

// The wanted level is relative to the game's own: wanted 0.5 on a base of 0.8 gives 0.4. A mute on
// either side mutes.
SoundLevel product(const SoundLevel& wanted, const SoundLevel& base) {
  return SoundLevel{wanted.volume * base.volume, wanted.left * base.left, wanted.right * base.right,
                    wanted.muted || base.muted};
}

}  // namespace

// Differences under 0.01 count as equal, so 0.500 matches 0.505 but not 0.520. A NaN level equals
// nothing, itself included.
bool levels_equal(const SoundLevel& a, const SoundLevel& b) {
  return std::fabs(a.volume - b.volume) < 0.01f && std::fabs(a.left - b.left) < 0.01f &&
         std::fabs(a.right - b.right) < 0.01f && a.muted == b.muted;
}

// ---- the mixer ----

MixerServices MixerServices::system() {
  MixerServices services;
  // The sessions object is not the mixer's to free, so the deleter does nothing.
  services.sessions = std::shared_ptr<AudioSessions>(&system_audio_sessions(), [](AudioSessions*) {});
  services.image_path = [](std::uint32_t pid) { return process::image_path(pid); };
  services.file = default_file();
  services.now = [] { return steady_clock::now(); };
  return services;
}

// The mixer must be owned by a shared_ptr from the start, since start_worker_locked calls
// shared_from_this.
std::shared_ptr<Mixer> Mixer::create(MixerServices services) {
  return std::shared_ptr<Mixer>(new Mixer(std::move(services)));
}

Mixer::~Mixer() {
  // Every worker holds a reference, so none runs its cycle any more; one may be
  // this very thread, which can only be let go.
  if (worker_ && worker_->thread.joinable()) worker_->thread.detach();
}

// Only records the wish and wakes the worker; the sessions are not touched on the caller's thread.
void Mixer::set_sound(std::uint32_t pid, const SoundLevel& level) {
  if (pid == 0) return;
  std::lock_guard state(state_lock_);
  auto found = table_.find(pid);
  if (found != table_.end()) {
    if (levels_equal(found->second.wanted, level)) return;
    found->second.wanted = level;
    found->second.next_check = services_.now();
  } else {
    // A process the host never changed is never touched.
    if (levels_equal(level, SoundLevel::neutral())) return;
    table_.emplace(pid, Entry{std::nullopt, services_.now(), level, std::nullopt, 0});
  }
  start_worker_locked();
  wake_.notify_one();
}

// The caller holds state_lock_, which guards running_. From here handle_lock_ is taken inside it,
// so nothing may take the two the other way round.
void Mixer::start_worker_locked() {
  if (running_) return;
  running_ = true;
  // Shared by the thread and its handle, so that release can wait for the end with a time limit,
  // which a join doesn't have.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread(&Mixer::run_worker, shared_from_this(), ended);
    std::lock_guard handle(handle_lock_);
    // Assigning over a thread that is still joinable would terminate the program, so the former
    // one is let go first.
    if (worker_) worker_->thread.detach();
    worker_ = Worker{std::move(thread), ended};
  } catch (const std::system_error&) {
    running_ = false;  // the next change tries again
  }
}

// Holds its own reference, so the mixer outlives the cycle. After an exception running_ is
// cleared, which lets the next change start a new worker.
void Mixer::run_worker(std::shared_ptr<Mixer> self, std::shared_ptr<std::atomic<bool>> ended) {
  try {
    platform::name_this_thread("korvex-mixer");
    self->worker_cycle();
  } catch (...) {
    std::lock_guard state(self->state_lock_);
    self->running_ = false;
  }
  ended->store(true);
}

// Each round copies the due entries under state_lock_, reads missing base levels with no lock
// held, then applies under apply_lock_. Where both are needed, apply_lock_ comes before
// state_lock_, as in release.
void Mixer::worker_cycle() {
  for (;;) {
    std::vector<std::pair<std::uint32_t, std::optional<SoundLevel>>> due;
    {
      std::unique_lock state(state_lock_);
      // Has no condition: a spurious or missed wake-up only shifts the round, by 250 ms at most.
      wake_.wait_for(state, std::chrono::milliseconds(250));
      // Checked and cleared under the lock set_sound uses, so a new entry is either seen here or
      // starts a new worker.
      if (table_.empty()) {
        running_ = false;
        return;
      }
      auto now = services_.now();
      for (const auto& [pid, entry] : table_) {
        if (entry.next_check <= now) due.emplace_back(pid, entry.base);
      }
    }
    for (const auto& [pid, collected_base] : due) {
      std::optional<std::string> key;
      std::optional<SoundLevel> captured;
      // The base is read only until it is known; later the sessions carry the mixer's own level,
      // which would be taken for the game's.
      if (!collected_base) {
        if (auto path = services_.image_path(pid)) key = korvex_base::text::to_lower(*path);
        auto level = read_sound_level(*services_.sessions, pid);
        if (level && *level) captured = key ? base_from_file(*key, **level) : **level;
      }
      // Held through the apply, so that release can't restore the base in the middle and have it
      // overwritten.
      std::lock_guard apply(apply_lock_);
      std::unique_lock state(state_lock_);
      auto entry = table_.find(pid);
      if (entry == table_.end()) continue;  // released meanwhile
      if (key) entry->second.path = key;
      // No session to read yet, as with a game that has played no sound; it is tried again in a
      // second.
      if (!entry->second.base && !captured) {
        entry->second.next_check = services_.now() + std::chrono::seconds(1);
        continue;
      }
      if (!entry->second.base) entry->second.base = captured;
      SoundLevel target = product(entry->second.wanted, *entry->second.base);
      // The session calls may be slow, so other callers can read and change the table meanwhile.
      state.unlock();
      auto changed = apply_sound_level(*services_.sessions, pid, target);
      // A failed apply counts as no sessions, which brings the next look after one second instead
      // of three.
      std::uint32_t count = changed ? *changed : 0;
      state.lock();
      // set_sound may have added entries while the lock was free, so the old iterator is not
      // reused.
      entry = table_.find(pid);
      if (entry != table_.end()) {
        entry->second.sessions = count;
        entry->second.next_check = services_.now() + std::chrono::seconds(count > 0 ? 3 : 1);
      }
    }
  }
}

// A stored level wins over the one just read, which may be left from a run that never released the
// game. With 0.8 stored and 0.4 read, a wanted 0.5 again gives 0.4, not 0.2. A new base is stored
// before the first apply.
SoundLevel Mixer::base_from_file(const std::string& key, const SoundLevel& read) {
  if (!services_.file) return read;
  std::lock_guard file(file_lock());
  auto [table, writable] = read_file(*services_.file);
  if (auto found = table.find(key); found != table.end()) return found->second;
  if (!writable) return read;
  table[key] = read;
  write_file(*services_.file, table);
  return read;
}

void Mixer::forget_in_file(const std::string& key) {
  if (!services_.file) return;
  std::lock_guard file(file_lock());
  auto [table, writable] = read_file(*services_.file);
  if (!writable || table.erase(key) == 0) return;
  write_file(*services_.file, table);
}

std::uint32_t Mixer::restore(std::uint32_t pid, const SoundLevel& base) {
  std::uint32_t restored = 0;
  try {
    // A thread of its own, so that the session calls never meet the caller's
    // COM apartment (the caller is the engine's main thread).
    std::thread restorer([&]() noexcept {
      try {
        auto changed = apply_sound_level(*services_.sessions, pid, base);
        restored = changed ? *changed : 0;
      } catch (...) {
        restored = 0;
      }
    });
    restorer.join();
  } catch (const std::system_error&) {
    // No thread: nothing was restored, and the file keeps the level for a later run.
  }
  return restored;
}

// Removes the process, gives its sessions their base level back and, once the table is empty,
// waits up to two seconds for the worker to end.
void Mixer::release(std::uint32_t pid) {
  {
    // Waits for an apply under way. The entry is erased before the lock is freed, so the worker
    // then finds nothing to apply.
    std::lock_guard apply(apply_lock_);
    std::optional<Entry> removed;
    {
      std::lock_guard state(state_lock_);
      if (auto found = table_.find(pid); found != table_.end()) {
        removed = std::move(found->second);
        table_.erase(found);
      }
    }
    // Without a base nothing was ever applied, so there is nothing to put back.
    if (removed && removed->base) {
      std::uint32_t restored = restore(pid, *removed->base);
      // If no session was restored, the file keeps the base for the next time the game is seen.
      if (restored > 0 && removed->path) forget_in_file(*removed->path);
    }
  }
  {
    std::lock_guard state(state_lock_);
    if (!table_.empty()) return;
  }
  // The worker sees the empty table now instead of at its next timeout.
  wake_.notify_all();
  std::optional<Worker> worker;
  {
    std::lock_guard handle(handle_lock_);
    // Taken out under the lock, so only one caller can join this thread. A moved-from optional
    // still counts as filled, hence the reset.
    worker = std::move(worker_);
    worker_.reset();
  }
  if (!worker) return;
  auto deadline = steady_clock::now() + std::chrono::seconds(2);
  while (!worker->ended->load() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (worker->ended->load()) {
    worker->thread.join();
    return;
  }
  std::lock_guard handle(handle_lock_);
  if (worker_) worker_->thread.detach();
  // The worker outlasted the deadline; its handle goes back so that a later release can join it.
  worker_ = std::move(worker);
}

// Gives the wanted level, not its product with the base, and the number of sessions set by the
// last apply.
std::optional<std::pair<SoundLevel, std::uint64_t>> Mixer::get_sound(std::uint32_t pid) {
  std::lock_guard state(state_lock_);
  auto found = table_.find(pid);
  if (found == table_.end()) return std::nullopt;
  return std::pair{found->second.wanted, found->second.sessions};
}

std::optional<SoundLevel> Mixer::base_of(std::uint32_t pid) {
  std::lock_guard state(state_lock_);
  auto found = table_.find(pid);
  if (found == table_.end()) return std::nullopt;
  return found->second.base;
}

bool Mixer::worker_running() {
  std::lock_guard state(state_lock_);
  return running_;
}

// ---- the process-wide mixer ----

namespace {

std::mutex& global_lock() {
  static std::mutex lock;
  return lock;
}

// Made on first use and never destroyed: its worker may outlive every caller.
std::shared_ptr<Mixer>& global_mixer() {
  static auto* mixer = new std::shared_ptr<Mixer>();
  return *mixer;
}

// Returns a copy, so the caller works without global_lock; it is null until the first set_sound.
std::shared_ptr<Mixer> existing() {
  std::lock_guard guard(global_lock());
  return global_mixer();
}

}  // namespace

void set_sound(std::uint32_t pid, const SoundLevel& level) {
  // Checked here too, so that a zero pid doesn't create the mixer.
  if (pid == 0) return;
  std::shared_ptr<Mixer> mixer;
  {
    std::lock_guard guard(global_lock());
    if (!global_mixer()) global_mixer() = Mixer::create(MixerServices::system());
    mixer = global_mixer();
  }
  mixer->set_sound(pid, level);
}

std::optional<std::pair<SoundLevel, std::uint64_t>> get_sound(std::uint32_t pid) {
  auto mixer = existing();
  if (!mixer) return std::nullopt;
  return mixer->get_sound(pid);
}

void release(std::uint32_t pid) {
  auto mixer = existing();
  if (mixer) mixer->release(pid);
}

}  // namespace korvex_platform::mixer
