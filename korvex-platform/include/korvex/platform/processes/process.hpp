// The process toolbox: list, find, query, suspend, resume, prioritise, throttle,
// end and start processes. The host keeps no handle to a game: each operation
// opens the process by id with the least access it needs and closes it again
// before it returns. No function keeps state or takes a lock.
//
// Windows: Toolhelp snapshots, OpenProcess, NtSuspendProcess/NtResumeProcess,
// priority classes, power throttling, ShellExecuteW. Linux: /proc, signals
// (SIGSTOP/SIGCONT), setpriority, scheduler classes, posix_spawn.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_platform::process {

// One running process from a snapshot.
struct ProcessEntry {
  std::string exe;  // the executable's file name, without folder
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;  // may name a process that has ended

  bool operator==(const ProcessEntry&) const = default;
};

// Priority levels; there is no realtime level.
enum class Priority : std::uint8_t { Idle = 0, BelowNormal = 1, Normal = 2, AboveNormal = 3, High = 4 };

// The Windows priority class of a level (IDLE_PRIORITY_CLASS and so on).
std::uint32_t priority_class(Priority level);

// The running processes in the system's snapshot order.
korvex::Result<std::vector<ProcessEntry>, WindowsError> list_processes();

// The pids of the running processes whose executable name equals `name`, ASCII
// letters compared without regard to case, every other byte exactly.
korvex::Result<std::vector<std::uint32_t>, WindowsError> find_by_exe_name(std::string_view name);

// The same over a snapshot already taken.
std::vector<std::uint32_t> pids_by_exe_name(std::span<const ProcessEntry> snapshot, std::string_view name);

// Whether `pid` still runs. A process that exists but refuses the query counts as
// running; an id that names no process, or an ended process, does not.
bool is_alive(std::uint32_t pid);

// The full path of the process's executable, none when it cannot be read.
std::optional<std::string> image_path(std::uint32_t pid);

// The base names of the modules loaded in the process (at most 1024), in the
// order the system reports them; empty when the process cannot be read.
std::vector<std::string> module_names(std::uint32_t pid);

// Suspend or resume every thread of a process at once. On Linux suspend
// returns once no thread of the process runs any more, a quarter second at
// most whatever the number of its threads; a thread not seen stopped by then
// stops as it next runs, and the call succeeds.
korvex::Result<void, WindowsError> suspend_process(std::uint32_t pid);
korvex::Result<void, WindowsError> resume_process(std::uint32_t pid);

korvex::Result<void, WindowsError> set_priority(std::uint32_t pid, Priority level);

// The level of a Windows priority class: idle, below normal, above normal and
// high give their own level; every other class (normal, real-time) Normal.
Priority priority_of_class(std::uint32_t priority_class);

// The process's level, read with limited query access (Linux: the nice value
// of its main thread, read back into the level set_priority gives it).
korvex::Result<Priority, WindowsError> get_priority(std::uint32_t pid);

// Efficiency mode: on throttles the process's execution speed; off makes it
// explicitly unthrottled (not left to the system's own choice).
korvex::Result<void, WindowsError> set_eco_qos(std::uint32_t pid, bool on);

// Ends the process (exit code 1 on Windows).
korvex::Result<void, WindowsError> terminate(std::uint32_t pid);

// Process ids come from peers (a guest writes its own into its channel). The
// operations that stop, slow or end a process refuse id 0 and the host's own id
// with one of these errors (code ERROR_INVALID_PARAMETER).
inline constexpr std::string_view REFUSED_PID_ZERO = "process id 0 names no process";
inline constexpr std::string_view REFUSED_OWN_PID = "refusing to act on Korvex's own process";
// On Linux a process that has ended, but whose parent hasn't collected it yet
// (a zombie), takes no signal: suspending, resuming or ending it is refused
// with this error, as Windows refuses an exited process.
inline constexpr std::string_view REFUSED_ENDED = "the process has ended; its parent hasn't collected it yet";

// ---- Telling a peer's process from any other ----
// A process id that a peer wrote is its word, not a proof. These show whether
// the process behind an id is the peer: it holds a shared-memory mapping that
// this process holds too, or it descends from a process that this process
// started for it. Each reads the system afresh; callers keep the answer.

// A process as it was when it was looked at: its id, and when it started in
// the system's own units (only ever compared), which tells it from a later
// process that was given the same id.
struct ProcessStamp {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;

  bool operator==(const ProcessStamp&) const = default;
};

// The stamp of a running process; none when the id names no process or its
// start can't be read.
std::optional<ProcessStamp> stamp(std::uint32_t pid);

// Whether process `pid` holds the shared-memory mapping that this process
// holds under `mapping_name`: on Linux the same object (by device and inode)
// is mapped into it; on Windows it holds a handle to the same section. The
// error says why it can't be told (the process can't be read, or the system
// doesn't tell handles apart): callers take that as "not shown".
korvex::Result<bool, WindowsError> holds_mapping(std::uint32_t pid, std::string_view mapping_name);

// Whether `pid` is the process `ancestor` stamps or descends from it, going
// up at most MAX_ANCESTRY parents. A parent that started after its child, or
// an ancestor id whose process started at another time, is a process that
// took an ended one's id: the line ends there.
inline constexpr int MAX_ANCESTRY = 64;
bool descends_from(std::uint32_t pid, const ProcessStamp& ancestor);

// The same over lookups given by the caller (tests): a process's parent id
// and its stamp.
bool descends_from_with(std::uint32_t pid, const ProcessStamp& ancestor,
                        const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of,
                        const std::function<std::optional<ProcessStamp>(std::uint32_t)>& stamp_of);

// Memory and processor readings of one process.
struct MemoryUsage {
  std::uint64_t working_set = 0;    // bytes
  std::uint64_t private_bytes = 0;  // bytes
};
korvex::Result<MemoryUsage, WindowsError> memory_usage(std::uint32_t pid);

// Kernel plus user processor time.
korvex::Result<std::chrono::nanoseconds, WindowsError> cpu_time(std::uint32_t pid);

// GPU memory in use by the process, summed over all adapters; zeros while the
// system has no figures for it (and always on Linux, which keeps none).
struct GpuMemory {
  std::uint64_t dedicated = 0;
  std::uint64_t shared = 0;
};
korvex::Result<GpuMemory, WindowsError> gpu_memory(std::uint32_t pid);

// A running crash reporter of a game.
struct CrashReporter {
  std::string exe;
  std::uint32_t pid = 0;
  std::optional<std::string> path;  // the process's image path, when it could be read

  bool operator==(const CrashReporter&) const = default;
};

// The crash reporters' executable names, in order.
inline constexpr std::string_view CRASH_REPORTER_NAMES[] = {
    "CrashReportClient.exe",
    "CrashReportClientEditor.exe",
    "UnityCrashHandler64.exe",
    "UnityCrashHandler32.exe",
    "BsSndRpt.exe",
    "BsSndRpt64.exe",
    "BugSplatHD64.exe",
    "CrashSender1403.exe",
};

// The running crash reporters; with a game folder, only those whose image path
// lies inside that folder (or whose path cannot be read). Never fails.
std::vector<CrashReporter> find_by_names(std::optional<std::string_view> game_folder);

// The same over a snapshot and an image-path lookup given by the caller.
std::vector<CrashReporter> crash_reporters_in(
    std::span<const ProcessEntry> snapshot,
    const std::function<std::optional<std::string>(std::uint32_t)>& image_path_of,
    std::optional<std::string_view> game_folder);

// ---- Child processes ----
// A program this process starts and keeps until it ends: started from an
// argument vector (never a shell command line), its console inherited, its
// standard output sent to the null device or to this process's standard
// error, or (run_captured) its standard output and error read into memory,
// each up to a limit. Asking whether it ended never
// blocks; terminate() ends it, wait() blocks until it has ended. A child still
// running when its object goes is terminated and waited for, so that no
// program this process started outlives it unawares (nor lingers unreaped).
//
// Windows: CreateProcessW (the program searched for as the system does for a
// command line), TerminateProcess with exit code 1, the process handle. Linux:
// posix_spawn (a program without "/" searched for in PATH), SIGKILL, waitpid;
// a child ended by a signal reads as 128 + the signal's number.

enum class ChildOutput : std::uint8_t {
  Inherit,  // standard input, output and error are this process's
  Null,     // standard output goes to the null device
  ToError,  // standard output goes to this process's standard error
};

// What a child wrote on one of its streams: its first bytes, up to the
// stream's limit; `cut` when it wrote more, which was read and dropped.
struct CapturedStream {
  std::string bytes;
  bool cut = false;
};

// A captured child's exit code and what it wrote. Both streams are read at
// once until the child closes them, so a child that fills one while the other
// is being read never blocks; the limits keep a runaway child from growing
// this process's memory.
struct CapturedRun {
  std::uint32_t exit_code = 0;
  CapturedStream out;
  CapturedStream err;
};

inline constexpr std::size_t DEFAULT_CAPTURE_LIMIT = std::size_t{64} << 20;

struct CaptureLimits {
  std::size_t out = DEFAULT_CAPTURE_LIMIT;
  std::size_t err = DEFAULT_CAPTURE_LIMIT;
};

// Adds bytes read from a stream, keeping at most `limit` bytes in all.
void keep_captured(CapturedStream& stream, std::string_view bytes, std::size_t limit);

class Child {
 public:
  // Starts `program` with `args` (after the program's own name). The error is
  // the system's: a missing program, one that can't be run.
  static korvex::Result<Child, WindowsError> start(std::string_view program, std::span<const std::string> args,
                                                   ChildOutput output = ChildOutput::Inherit);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  std::uint32_t pid() const noexcept { return pid_; }
  // Its exit code once it has ended; none while it runs. Never blocks.
  std::optional<std::uint32_t> exit_code();
  // Ends it (exit code 1 on Windows, SIGKILL on Linux, which ends a stopped
  // child too); nothing to do once it has ended.
  korvex::Result<void, WindowsError> terminate();
  // Blocks until it has ended; its exit code.
  korvex::Result<std::uint32_t, WindowsError> wait();

  // Runs `program` with `args` to its end with its standard output and error
  // captured (its standard input is the null device): see CapturedRun.
  static korvex::Result<CapturedRun, WindowsError> run_captured(std::string_view program,
                                                                std::span<const std::string> args,
                                                                const CaptureLimits& limits = {});

 private:
  // Ends a child that still runs, waits for it and lets go of it.
  void drop() noexcept;
  // Lets go of the system's handle (Windows).
  void release_handle() noexcept;

  std::uint32_t pid_ = 0;
  std::intptr_t handle_ = 0;  // the process HANDLE on Windows
  std::optional<std::uint32_t> ended_;
};

// The command line Windows is given for a program and its arguments: the
// program as shell_file gives it, quoted when it holds a blank, a tab or is
// empty, then the arguments as shell_parameters quotes them.
std::string command_line(std::string_view program, std::span<const std::string> args);

// Starts a program or opens an address through the shell on a thread named
// "korvex-shell-start" and waits for its outcome at most `limit`. No outcome in
// time counts as success (the start is under way). The failure is a line for the user.
korvex::Result<void, std::string> shell_start(std::string_view target, std::span<const std::string> args,
                                              std::chrono::nanoseconds limit);

// The parameter text handed to the shell: arguments joined by single blanks, each
// quoted the standard Windows way when it is empty or holds a blank, a tab or a
// double quote (backslashes before a quote and at the end doubled, so the program
// reads back exactly the argument given).
std::string shell_parameters(std::span<const std::string> args);

// The file handed to the shell: an address (it holds "://") unchanged, otherwise
// with every "/" turned into "\" on Windows.
std::string shell_file(std::string_view target);

// The file handed to the shell when paths take backslashes, or not.
std::string shell_file_for(std::string_view target, bool backslash_paths);

// What the starter thread does (ShellExecuteW on Windows, posix_spawn on Linux):
// (file, parameter text, target, arguments) -> nothing or the failure text. It
// may leave work in `after` for the thread to do once the outcome was sent (on
// Linux: wait for the started program, so that it is never left a zombie).
using ShellOpener = std::function<korvex::Result<void, std::string>(
    const std::string& file, const std::string& parameters, const std::string& target,
    const std::vector<std::string>& args, std::function<void()>& after)>;

// shell_start with the starter thread's work given by the caller (tests).
korvex::Result<void, std::string> shell_start_with(ShellOpener opener, std::string_view target,
                                                   std::span<const std::string> args, std::chrono::nanoseconds limit);

// Failure texts of shell_start: the thread that didn't start, and what the
// shell refused, by its return code on Windows (which has no text of its
// own) and by the system's text on Linux.
std::string couldnt_start_thread_text(std::string_view system_text);
std::string couldnt_start_text(std::string_view file, std::uint64_t code);
std::string couldnt_start_system_text(std::string_view file, std::string_view system_text);

}  // namespace korvex_platform::process
