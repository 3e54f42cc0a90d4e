// The shared part of the process toolbox: the checks on ids that come from
// peers, the lookups over a snapshot, the shell start's thread and quoting. The
// calls into the system live in win/process.cpp and posix/process.cpp.
#include "korvex/base/system.hpp"
#include "korvex/platform/fail.hpp"
#include "korvex/platform/processes/process.hpp"

#include "korvex/base/text.hpp"
#include "platform.hpp"
#include "processes/process_calls.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace korvex_platform::process {

using korvex::Result;

namespace {

// Refuses the ids that must never be stopped, slowed or ended on a peer's
// word: none, this process, and any of its threads (on Linux a thread's id
// acts on the whole process).
Result<void, WindowsError> check_target(std::uint32_t pid) {
  if (pid == 0) return fail(WindowsError{INVALID_PARAMETER, std::string(REFUSED_PID_ZERO)});
  if (pid == korvex_base::system::current_process_id() || platform::is_own_thread(pid)) {
    return fail(WindowsError{INVALID_PARAMETER, std::string(REFUSED_OWN_PID)});
  }
  return korvex::ok();
}

}  // namespace

// Shares its numbers with priority_of_class, which must stay its inverse: BelowNormal gives 0x4000
// here and comes back as BelowNormal there. The platform layer may call this too, so a changed
// value changes what get_priority reads.
std::uint32_t priority_class(Priority level) {
  switch (level) {
    case Priority::Idle: return 0x40;
    case Priority::BelowNormal: return 0x4000;
    case Priority::Normal: return 0x20;
    case Priority::AboveNormal: return 0x8000;
    case Priority::High: return 0x80;
  }
  return 0x20;
}

// A class not listed, 0x20 among them, reads as Normal, so this never fails; setting back a level
// read from an unlisted class would not restore that class.
Priority priority_of_class(std::uint32_t priority_class) {
  switch (priority_class) {
    case 0x40: return Priority::Idle;
    case 0x4000: return Priority::BelowNormal;
    case 0x8000: return Priority::AboveNormal;
    case 0x80: return Priority::High;
    default: return Priority::Normal;
  }
}

// Only reads, so this process's own id is not refused as it is in set_priority. On Linux the
// answer is the nearest level: a nice value of 7 becomes class 0x4000 and then BelowNormal.
Result<Priority, WindowsError> get_priority(std::uint32_t pid) {
  auto priority_class = platform::priority_class_of(pid);
  if (!priority_class) return fail(priority_class.error());
  return priority_of_class(*priority_class);
}

Result<std::vector<ProcessEntry>, WindowsError> list_processes() { return platform::list_processes(); }

// Compares whole file names, ignoring ASCII case only, and keeps the snapshot's order. Several
// processes of one program give several ids.
std::vector<std::uint32_t> pids_by_exe_name(std::span<const ProcessEntry> snapshot, std::string_view name) {
  std::vector<std::uint32_t> pids;
  for (const ProcessEntry& entry : snapshot) {
    if (korvex_base::text::ascii_iequal(entry.exe, name)) pids.push_back(entry.pid);
  }
  return pids;
}

// An empty list means that no process matched; a failed listing is an error instead. The ids come
// from a snapshot, so a process may have ended by the time its id is used.
Result<std::vector<std::uint32_t>, WindowsError> find_by_exe_name(std::string_view name) {
  auto snapshot = platform::list_processes();
  if (!snapshot) return fail(snapshot.error());
  return pids_by_exe_name(*snapshot, name);
}

bool is_alive(std::uint32_t pid) { return platform::is_alive(pid); }

std::optional<std::string> image_path(std::uint32_t pid) { return platform::image_path(pid); }

std::vector<std::string> module_names(std::uint32_t pid) { return platform::module_names(pid); }

Result<void, WindowsError> suspend_process(std::uint32_t pid) {
  if (auto refused = check_target(pid); !refused) return refused;
  return platform::suspend_process(pid);
}

Result<void, WindowsError> resume_process(std::uint32_t pid) {
  // Id 0 names no process (and on Linux would signal the whole process
  // group); this process is never suspended by its own tools.
  if (auto refused = check_target(pid); !refused) return refused;
  return platform::resume_process(pid);
}

Result<void, WindowsError> set_priority(std::uint32_t pid, Priority level) {
  if (auto refused = check_target(pid); !refused) return refused;
  return platform::set_priority(pid, level);
}

Result<void, WindowsError> set_eco_qos(std::uint32_t pid, bool on) {
  if (auto refused = check_target(pid); !refused) return refused;
  return platform::set_eco_qos(pid, on);
}

// On Linux success means that SIGKILL was sent, not that the process is gone: nothing here waits
// for its end.
Result<void, WindowsError> terminate(std::uint32_t pid) {
  if (auto refused = check_target(pid); !refused) return refused;
  return platform::terminate(pid);
}

// ---- telling a peer's process ----

std::optional<ProcessStamp> stamp(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return platform::stamp(pid);
}

Result<bool, WindowsError> holds_mapping(std::uint32_t pid, std::string_view mapping_name) {
  if (pid == 0) return false;
  return platform::holds_mapping(pid, mapping_name);
}

bool descends_from(std::uint32_t pid, const ProcessStamp& ancestor) {
  if (pid == 0 || ancestor.pid == 0) return false;
  return platform::descends_from(pid, ancestor);
}

// Walks up from pid by parent ids until it meets the ancestor's id. With 300 started by 200 and
// 200 by 100, an ancestor stamp for 100 is found on the third look. The first look is at pid
// itself, so a process counts as its own descendant. A stamp or parent that can't be read ends the
// walk with false.
bool descends_from_with(std::uint32_t pid, const ProcessStamp& ancestor,
                        const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of,
                        const std::function<std::optional<ProcessStamp>(std::uint32_t)>& stamp_of) {
  if (pid == 0 || ancestor.pid == 0) return false;
  std::optional<ProcessStamp> current = stamp_of(pid);
  // Looks at pid and at most MAX_ANCESTRY processes above it, which also ends a walk whose parent
  // ids form a circle.
  for (int step = 0; current && step <= MAX_ANCESTRY; ++step) {
    // Meeting the id settles the answer either way: if the stamps differ, the id now belongs to
    // another process than the one meant, and going further up can't change that.
    if (current->pid == ancestor.pid) return *current == ancestor;
    const std::optional<std::uint32_t> parent = parent_of(current->pid);
    if (!parent || *parent == 0 || *parent == current->pid) return false;
    std::optional<ProcessStamp> next = stamp_of(*parent);
    // A parent can't have started after its child. If the child's stamp says 500 and the parent's
    // 900, the real parent has ended and its id was given to a newer process. Equal values pass,
    // as two starts can fall within one tick of the clock.
    if (next && next->started > current->started) return false;
    current = std::move(next);
  }
  return false;
}

Result<MemoryUsage, WindowsError> memory_usage(std::uint32_t pid) { return platform::memory_usage(pid); }

Result<std::chrono::nanoseconds, WindowsError> cpu_time(std::uint32_t pid) { return platform::cpu_time(pid); }

Result<GpuMemory, WindowsError> gpu_memory(std::uint32_t pid) { return platform::gpu_memory(pid); }

// ---- crash reporters ----

std::vector<CrashReporter> crash_reporters_in(
    std::span<const ProcessEntry> snapshot,
    const std::function<std::optional<std::string>(std::uint32_t)>& image_path_of,
    std::optional<std::string_view> game_folder) {
  std::vector<CrashReporter> found;
  for (const ProcessEntry& entry : snapshot) {
    bool reporter =
        std::any_of(std::begin(CRASH_REPORTER_NAMES), std::end(CRASH_REPORTER_NAMES),
                    [&](std::string_view name) { return korvex_base::text::ascii_iequal(entry.exe, name); });
    if (!reporter) continue;
    std::optional<std::string> path = image_path_of(entry.pid);
    // Only a path known to lie outside the game's folder rules a reporter out. One whose path
    // can't be read is kept, and without a folder every name match is.
    if (game_folder && path && !korvex_base::text::path_is_inside(*path, *game_folder)) continue;
    found.push_back(CrashReporter{entry.exe, entry.pid, std::move(path)});
  }
  return found;
}

std::vector<CrashReporter> find_by_names(std::optional<std::string_view> game_folder) {
  auto snapshot = platform::list_processes();
  // A failed listing looks the same to the caller as finding no reporter.
  if (!snapshot) return {};
  return crash_reporters_in(
      *snapshot, [](std::uint32_t pid) { return platform::image_path(pid); }, game_folder);
}

// ---- shell start ----

std::string shell_file_for(std::string_view target, bool backslash_paths) {
  std::string file(target);
  // An address keeps its forward slashes even where paths take backslashes; only a target without
  // "://" is rewritten.
  if (backslash_paths && target.find("://") == std::string_view::npos) {
    std::replace(file.begin(), file.end(), '/', '\\');
  }
  return file;
}

std::string shell_file(std::string_view target) { return shell_file_for(target, platform::uses_backslash_paths()); }

std::string shell_parameters(std::span<const std::string> args) {
  std::string out;
  for (std::size_t n = 0; n < args.size(); ++n) {
    const std::string& arg = args[n];
    if (n > 0) out += ' ';
    // An empty argument needs quotes too, or it would vanish from the line and shift those after
    // it.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      out += arg;
      continue;
    }
    // The standard quoting that CommandLineToArgvW and the C runtime read back:
    // backslashes are literal unless they precede a double quote, so a run of
    // them before an inner quote or before the closing quote is doubled.
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Doubles the run and adds one backslash to escape the quote itself: one backslash before
        // an inner quote becomes three.
        out.append(backslashes * 2 + 1, '\\');
      } else {
        out.append(backslashes, '\\');
      }
      backslashes = 0;
      out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
  }
  return out;
}

std::string couldnt_start_thread_text(std::string_view system_text) {
  return "couldn't start a thread: " + std::string(system_text);
}

std::string couldnt_start_text(std::string_view file, std::uint64_t code) {
  return "couldn't start " + std::string(file) + " (Windows code " + std::to_string(code) + ")";
}

std::string couldnt_start_system_text(std::string_view file, std::string_view system_text) {
  return "couldn't start " + std::string(file) + ": " + std::string(system_text);
}

namespace {

// The one-shot channel from the starter thread to the waiting caller.
struct Outcome {
  std::mutex lock;
  std::condition_variable arrived;
  std::optional<Result<void, std::string>> value;
  // Set even when the opener threw and left no value, so that the caller wakes at once instead of
  // waiting out its limit.
  bool closed = false;
};

// Caps the caller's limit, since a huge one added to the clock's present time could overflow and
// end the wait at once.
constexpr std::chrono::nanoseconds LONGEST_WAIT = std::chrono::hours(24);

}  // namespace

// Gives an error only if the thread can't be started or the opener reports failure within the
// limit. Success therefore also covers a start still under way when the time ran out; a failure
// after that reaches nobody.
Result<void, std::string> shell_start_with(ShellOpener opener, std::string_view target,
                                           std::span<const std::string> args, std::chrono::nanoseconds limit) {
  // Shared by both threads, because the caller may return at its limit while the starter still has
  // to write its outcome. For the same reason the thread gets its own copies of the target and
  // arguments.
  auto outcome = std::make_shared<Outcome>();
  std::string file = shell_file(target);
  std::string parameters = shell_parameters(args);
  std::string owned_target(target);
  std::vector<std::string> owned_args(args.begin(), args.end());

  std::thread starter;
  try {
    starter =
        std::thread([outcome, opener = std::move(opener), file = std::move(file), parameters = std::move(parameters),
                     owned_target = std::move(owned_target), owned_args = std::move(owned_args)]() noexcept {
          std::optional<Result<void, std::string>> result;
          std::function<void()> after;
          try {
            platform::name_this_thread("korvex-shell-start");
            result.emplace(opener(file, parameters, owned_target, owned_args, after));
          } catch (...) {
            // Nothing to report: the caller counts a thread that ends without an
            // outcome as a start under way.
          }
          {
            std::lock_guard guard(outcome->lock);
            if (result) outcome->value.emplace(std::move(*result));
            outcome->closed = true;
            outcome->arrived.notify_all();
          }
          try {
            // Runs after the outcome is handed over and the lock released: on Linux it waits for
            // the started program to end, which would otherwise hold the caller up for its whole
            // limit.
            if (after) after();
          } catch (...) {
          }
        });
  } catch (const std::system_error& error) {
    return fail(couldnt_start_thread_text(error.code().message()));
  }
  starter.detach();

  // A negative limit counts as zero: the outcome is checked once without waiting.
  std::chrono::nanoseconds wait = std::clamp(limit, std::chrono::nanoseconds(0), LONGEST_WAIT);
  std::unique_lock guard(outcome->lock);
  // The condition also covers a starter that finished before the wait began, whose notification
  // nobody heard, and wakeups without cause.
  outcome->arrived.wait_for(guard, wait, [&] { return outcome->closed; });
  if (outcome->value) return std::move(*outcome->value);
  return korvex::ok();
}

Result<void, std::string> shell_start(std::string_view target, std::span<const std::string> args,
                                      std::chrono::nanoseconds limit) {
  return shell_start_with(&platform::shell_open, target, args, limit);
}

}  // namespace korvex_platform::process

namespace korvex_platform::process {

// ---- child processes: what both systems share ----

void keep_captured(CapturedStream& stream, std::string_view bytes, std::size_t limit) {
  // Taking the smaller of the two keeps the subtraction from wrapping when the stream already
  // holds more than the limit. With a limit of 10 and 8 bytes held, a piece of 5 has room for 2:
  // those are added and the stream is marked as cut. A piece that fits exactly doesn't mark it.
  const std::size_t room = limit - std::min(limit, stream.bytes.size());
  if (bytes.size() > room) stream.cut = true;
  stream.bytes.append(bytes.substr(0, room));
}

std::string command_line(std::string_view program, std::span<const std::string> args) {
  std::string line = shell_file(program);
  // The program's own name is read up to the next quote, without escapes: a
  // path holds no quote, so quoting it whole is enough.
  if (line.empty() || line.find_first_of(" \t") != std::string::npos) line = '"' + line + '"';
  if (!args.empty()) line += ' ' + shell_parameters(args);
  return line;
}

// The source is left with pid 0, so its destructor neither terminates nor waits for the child that
// now belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), handle_(std::exchange(other.handle_, 0)), ended_(other.ended_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its fields are overwritten, or nothing would be left
    // to end it by. Without the check above, assigning an object to itself would end its own
    // child.
    drop();
    pid_ = std::exchange(other.pid_, 0);
    handle_ = std::exchange(other.handle_, 0);
    ended_ = other.ended_;
  }
  return *this;
}

Child::~Child() { drop(); }

// A child not recorded as ended is terminated and then waited for, so destroying or assigning over
// a Child can take as long as that wait. One already recorded as ended is left alone, as its id
// may since name another process. The fields are cleared at the end, so a second call finds no
// child to terminate.
void Child::drop() noexcept {
  if (pid_ != 0 && !ended_) {
    (void)terminate();
    (void)wait();
  }
  release_handle();
  pid_ = 0;
  ended_.reset();
}

}  // namespace korvex_platform::process
