// Linux: processes from /proc, suspend and resume by SIGSTOP and SIGCONT (never
// sent where the system would drop them, nor to a thread of this process), nice
// values for priority classes, the batch scheduling class for efficiency mode,
// posix_spawn for the shell start.
#include "korvex/platform/fail.hpp"
#include "processes/process_calls.hpp"
#include "processes/posix/processes.hpp"
#include "system/posix/posix.hpp"
#include "processes/posix/proc_text.hpp"

#include "korvex/base/system.hpp"
#include "korvex/base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace korvex_platform::posix {

std::optional<pid_t> kernel_pid(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::optional<std::string> read_proc(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > (16u << 20)) break;  // /proc files are small; a cap keeps it so
  }
  ::close(fd);
  return bytes;
}

namespace {

// The state letter of one thread ('R': on a processor or waiting for one),
// read from "<tid>/stat" in the process's opened task folder; none once the
// thread has ended. One small read: the letter follows the thread's name,
// which ends within the first hundred bytes of the line.
std::optional<char> thread_state(int tasks, const char* tid) {
  char path[64];
  if (std::snprintf(path, sizeof path, "%s/stat", tid) >= static_cast<int>(sizeof path)) return std::nullopt;
  const int file = ::openat(tasks, path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  char line[512];
  ssize_t n = 0;
  do {
    n = ::read(file, line, sizeof line);
  } while (n < 0 && errno == EINTR);
  ::close(file);
  if (n <= 0) return std::nullopt;
  const std::string_view text(line, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

}  // namespace

bool wait_until_still(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  // A stop signal takes effect as each thread next leaves the kernel: one
  // running or woken by the signal, a moment after kill() returned; one
  // asleep on a device (uninterruptible) when the device answers, using no
  // processor meanwhile. Passes go over the threads until one finds none
  // running: a thread seen asleep early in a pass may be woken for the stop
  // after it was looked at.
  for (;;) {
    DIR* tasks = ::opendir(folder.c_str());
    if (tasks == nullptr) return true;  // ended: nothing of it runs
    bool ran = false;
    bool in_time = true;
    while (in_time) {
      const dirent* entry = ::readdir(tasks);
      if (entry == nullptr) break;
      if (!decimal(entry->d_name)) continue;
      // A running thread is looked at again until it stops or sleeps.
      for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
          in_time = false;
          break;
        }
        if (thread_state(::dirfd(tasks), entry->d_name) != 'R') break;
        ran = true;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::microseconds(100), deadline - now));
      }
    }
    ::closedir(tasks);
    if (!in_time) return false;
    if (!ran) return true;
  }
}

}  // namespace korvex_platform::posix

namespace korvex_platform::platform {

using korvex::Result;
using process::ProcessEntry;

namespace {

WindowsError no_such_process() { return errno_error(ESRCH); }

std::optional<std::string> proc_stat(pid_t pid) { return posix::read_proc("/proc/" + std::to_string(pid) + "/stat"); }

std::string base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// The executable's file name. A Windows program run by wine or Proton names
// itself in its first argument ("C:\Games\Game.exe") while its exe link is
// wine's loader: such a name is taken first. Otherwise the exe link when it can
// be read, else the first argument, else the kernel's short command name.
std::string exe_name(pid_t pid, const std::string& stat) {
  std::string dir = "/proc/" + std::to_string(pid);
  auto cmdline = posix::read_proc(dir + "/cmdline");
  if (cmdline && !cmdline->empty()) {
    std::string first(cmdline->c_str());
    std::size_t separator = first.find_last_of("/\\");
    std::string name = separator == std::string::npos ? first : first.substr(separator + 1);
    if (name.size() > 4 && korvex_base::text::ascii_iequal(std::string_view(name).substr(name.size() - 4), ".exe"))
      return name;
  }
  if (auto link = read_link(dir + "/exe")) {
    return std::string(posix::without_deleted(base_name(*link)));
  }
  if (cmdline && !cmdline->empty()) {
    std::string first(cmdline->c_str());
    if (!first.empty()) return base_name(first);
  }
  std::size_t open = stat.find('(');
  std::size_t close = stat.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    return stat.substr(open + 1, close - open - 1);
  }
  return {};
}

// Every thread of a process, for calls that Linux makes per thread.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> tids;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (tasks == nullptr) return tids;
  while (dirent* entry = ::readdir(tasks)) {
    if (auto tid = posix::decimal(entry->d_name); tid && *tid <= static_cast<std::uint64_t>(INT_MAX)) {
      tids.push_back(static_cast<pid_t>(*tid));
    }
  }
  ::closedir(tasks);
  return tids;
}

// Why a signal to the process would do nothing while kill() says it was
// sent, as the error that refuses it: the init process (pid 1 of its
// namespace) and kernel threads take no signal they haven't asked for, and
// a process that has ended (a zombie, whose parent hasn't collected it yet)
// takes none at all. None for a process that takes signals.
std::optional<WindowsError> deaf_to_signals(pid_t pid) {
  if (pid == 1) return errno_error(EPERM);
  auto stat = proc_stat(pid);
  if (!stat) return std::nullopt;
  auto fields = posix::stat_fields(*stat);
  if (!fields || fields->size() <= posix::STAT_THREADS) return std::nullopt;
  constexpr std::uint64_t KERNEL_THREAD = 0x00200000;  // PF_KTHREAD
  if ((posix::decimal((*fields)[posix::STAT_FLAGS]).value_or(0) & KERNEL_THREAD) != 0) return errno_error(EPERM);
  // The state is its first thread's: one that ended while others still run
  // leaves a process that runs, and counts with them.
  const std::string_view state = (*fields)[posix::STAT_STATE];
  if ((state == "Z" || state == "X") && posix::decimal((*fields)[posix::STAT_THREADS]).value_or(0) <= 1) {
    // What Windows answers for a process that has exited (STATUS_PROCESS_IS_TERMINATING).
    constexpr std::uint32_t PROCESS_IS_TERMINATING = 0xC000010A;
    return WindowsError{hresult_from_nt(PROCESS_IS_TERMINATING), std::string(process::REFUSED_ENDED)};
  }
  return std::nullopt;
}

Result<void, WindowsError> signal_process(std::uint32_t pid, int signal) {
  auto target = posix::kernel_pid(pid);
  if (!target) return fail(no_such_process());
  // A signal the system would drop is refused rather than reported as sent.
  if (auto deaf = deaf_to_signals(*target)) return fail(std::move(*deaf));
  if (::kill(*target, signal) != 0) return fail(last_error());
  return korvex::ok();
}

int nice_of(process::Priority level) {
  switch (level) {
    case process::Priority::Idle: return 19;
    case process::Priority::BelowNormal: return 10;
    case process::Priority::Normal: return 0;
    case process::Priority::AboveNormal: return -5;
    case process::Priority::High: return -10;
  }
  return 0;
}

}  // namespace

Result<std::vector<ProcessEntry>, WindowsError> list_processes() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return fail(last_error());
  std::vector<std::uint32_t> pids;
  while (dirent* entry = ::readdir(proc)) {
    if (auto pid = posix::decimal(entry->d_name); pid && *pid > 0 && *pid <= static_cast<std::uint64_t>(INT_MAX)) {
      pids.push_back(static_cast<std::uint32_t>(*pid));
    }
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessEntry> entries;
  entries.reserve(pids.size());
  for (std::uint32_t pid : pids) {
    auto stat = proc_stat(static_cast<pid_t>(pid));
    if (!stat) continue;  // ended while we looked
    auto fields = posix::stat_fields(*stat);
    if (!fields || fields->size() < 2) continue;
    auto parent = posix::decimal((*fields)[posix::STAT_PARENT]);
    entries.push_back(
        ProcessEntry{exe_name(static_cast<pid_t>(pid), *stat), pid, static_cast<std::uint32_t>(parent.value_or(0))});
  }
  return entries;
}

bool is_alive(std::uint32_t pid) {
  auto target = posix::kernel_pid(pid);
  if (!target) return false;
  if (::kill(*target, 0) != 0) return errno == EPERM;  // exists, but refuses us
  // An ended process whose parent has not collected it yet is a zombie.
  auto stat = proc_stat(*target);
  if (!stat) return true;
  auto fields = posix::stat_fields(*stat);
  if (!fields || fields->empty()) return true;
  return (*fields)[posix::STAT_STATE] != "Z" && (*fields)[posix::STAT_STATE] != "X";
}

std::optional<std::string> image_path(std::uint32_t pid) {
  auto target = posix::kernel_pid(pid);
  if (!target) return std::nullopt;
  return read_link("/proc/" + std::to_string(*target) + "/exe");
}

std::vector<std::string> module_names(std::uint32_t pid) {
  auto target = posix::kernel_pid(pid);
  if (!target) return {};
  auto maps = posix::read_proc("/proc/" + std::to_string(*target) + "/maps");
  if (!maps) return {};
  // Each file mapped into the process counts once, in the order of its first mapping.
  std::vector<std::string> paths;
  std::vector<std::string> names;
  std::string_view rest(*maps);
  while (!rest.empty() && names.size() < 1024) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    std::string path(line.substr(slash));
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
    paths.push_back(path);
    names.push_back(base_name(path));
  }
  return names;
}

namespace {

// One number of a process's stat line (a position of posix::stat_fields).
std::optional<std::uint64_t> stat_number(std::uint32_t pid, std::size_t field) {
  auto target = posix::kernel_pid(pid);
  if (!target) return std::nullopt;
  auto stat = proc_stat(*target);
  if (!stat) return std::nullopt;
  auto fields = posix::stat_fields(*stat);
  if (!fields || fields->size() <= field) return std::nullopt;
  return posix::decimal((*fields)[field]);
}

}  // namespace

std::optional<process::ProcessStamp> stamp(std::uint32_t pid) {
  auto started = stat_number(pid, posix::STAT_START_TIME);
  if (!started) return std::nullopt;
  return process::ProcessStamp{pid, *started};
}

namespace {

// Where a mapped object is: its device and inode as the maps lines show them.
struct MappedObject {
  std::string device;
  std::string inode;
};

// The object this process maps under the file `path` (a name since removed
// counts: the mapping is still the one made under it).
Result<std::optional<MappedObject>, WindowsError> own_mapping(std::string_view path) {
  std::optional<MappedObject> own;
  const posix::LineScan scan = posix::scan_lines("/proc/self/maps", [&](std::string_view line) {
    auto parsed = posix::parse_maps_line(line);
    if (!parsed || parsed->inode == "0" || posix::without_deleted(parsed->path) != path) return false;
    own = MappedObject{std::string(parsed->device), std::string(parsed->inode)};
    return true;
  });
  if (scan.error != 0) return fail(errno_error(scan.error));
  return own;
}

}  // namespace

Result<bool, WindowsError> holds_mapping(std::uint32_t pid, std::string_view mapping_name) {
  auto target = posix::kernel_pid(pid);
  if (!target) return false;
  // The object's file, as SharedMemory names it: shm_open's objects live in /dev/shm.
  const std::string path = "/dev/shm" + korvex_base::system::posix_object_name(mapping_name);
  auto own = own_mapping(path);
  if (!own) return fail(own.error());
  if (!*own) return fail(WindowsError{FILE_NOT_FOUND, "this process doesn't map " + path});
  // Compared by device and inode, never by the path the other process shows:
  // an object made anew under the same name is another object.
  const posix::LineScan scan =
      posix::scan_lines("/proc/" + std::to_string(*target) + "/maps", [&](std::string_view line) {
        auto parsed = posix::parse_maps_line(line);
        return parsed && parsed->inode == (*own)->inode && parsed->device == (*own)->device;
      });
  if (scan.error != 0) return fail(scan.error == ENOENT ? no_such_process() : errno_error(scan.error));
  return scan.found;
}

bool descends_from(std::uint32_t pid, const process::ProcessStamp& ancestor) {
  // The kernel hands an orphan to a living ancestor, so the parent ids of
  // running processes always name running processes.
  auto parent_of = [](std::uint32_t child) -> std::optional<std::uint32_t> {
    auto parent = stat_number(child, posix::STAT_PARENT);
    if (!parent || *parent > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*parent);
  };
  return process::descends_from_with(pid, ancestor, parent_of, &stamp);
}

// Suspended when it returns, as a suspended process's threads are on
// Windows: its processor time stands still from then on. The wait lasts a
// quarter second at most, whatever the number of threads; past it the call
// succeeds all the same, the stop sent: a thread not yet seen stopped (one
// the scheduler leaves waiting that long on a machine loaded past bearing,
// or one of the tens of thousands a look can't reach in that time) stops as
// it next runs.
Result<void, WindowsError> suspend_process(std::uint32_t pid) {
  // Counted from the call: reading the process's stat line and sending the
  // signal cost the kernel a moment per thread too.
  const auto deadline = std::chrono::steady_clock::now() + posix::SUSPEND_WAIT;
  if (auto sent = signal_process(pid, SIGSTOP); !sent) return sent;
  if (auto target = posix::kernel_pid(pid)) (void)posix::wait_until_still(*target, deadline);
  return korvex::ok();
}

Result<void, WindowsError> resume_process(std::uint32_t pid) { return signal_process(pid, SIGCONT); }

Result<void, WindowsError> set_priority(std::uint32_t pid, process::Priority level) {
  auto target = posix::kernel_pid(pid);
  if (!target) return fail(no_such_process());
  // A nice value belongs to a thread on Linux: set it on each of them.
  std::vector<pid_t> tids = threads_of(*target);
  if (tids.empty()) return fail(no_such_process());
  int value = nice_of(level);
  bool any = false;
  for (pid_t tid : tids) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0) {
      any = true;
    } else if (errno != ESRCH) {
      return fail(last_error());
    }
  }
  if (!any) return fail(no_such_process());
  return korvex::ok();
}

Result<std::uint32_t, WindowsError> priority_class_of(std::uint32_t pid) {
  auto target = posix::kernel_pid(pid);
  if (!target) return fail(no_such_process());
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(*target));
  if (nice == -1 && errno != 0) return fail(last_error());
  // Back from the nice values set_priority gives, the nearest level.
  if (nice >= 15) return process::priority_class(process::Priority::Idle);
  if (nice >= 5) return process::priority_class(process::Priority::BelowNormal);
  if (nice > -3) return process::priority_class(process::Priority::Normal);
  if (nice > -8) return process::priority_class(process::Priority::AboveNormal);
  return process::priority_class(process::Priority::High);
}

Result<void, WindowsError> set_eco_qos(std::uint32_t pid, bool on) {
  auto target = posix::kernel_pid(pid);
  if (!target) return fail(no_such_process());
  // The batch class is Linux's "throughput over responsiveness"; off puts the
  // threads explicitly back into the normal class.
  std::vector<pid_t> tids = threads_of(*target);
  if (tids.empty()) return fail(no_such_process());
  sched_param param{};
  param.sched_priority = 0;
  bool any = false;
  for (pid_t tid : tids) {
    if (::sched_setscheduler(tid, on ? SCHED_BATCH : SCHED_OTHER, &param) == 0) {
      any = true;
    } else if (errno != ESRCH) {
      return fail(last_error());
    }
  }
  if (!any) return fail(no_such_process());
  return korvex::ok();
}

Result<void, WindowsError> terminate(std::uint32_t pid) { return signal_process(pid, SIGKILL); }

bool is_own_thread(std::uint32_t id) {
  auto tid = posix::kernel_pid(id);
  if (!tid) return false;
  // tgkill reaches a thread only within the thread group named; signal 0 only asks.
  return ::syscall(SYS_tgkill, static_cast<pid_t>(korvex_base::system::current_process_id()), *tid, 0) == 0;
}

Result<process::MemoryUsage, WindowsError> memory_usage(std::uint32_t pid) {
  auto target = posix::kernel_pid(pid);
  if (!target) return fail(no_such_process());
  auto status = posix::read_proc("/proc/" + std::to_string(*target) + "/status");
  if (!status) return fail(errno == ENOENT ? no_such_process() : last_error());
  // Working set: the resident size; private bytes: anonymous memory, resident or swapped.
  auto field_kib = [&](std::string_view name) -> std::uint64_t {
    std::size_t at = status->find(std::string(name) + ":");
    if (at == std::string::npos) return 0;
    std::size_t begin = status->find_first_of("0123456789", at);
    std::size_t end = status->find_first_not_of("0123456789", begin);
    if (begin == std::string::npos) return 0;
    return posix::decimal(std::string_view(*status).substr(begin, end - begin)).value_or(0);
  };
  process::MemoryUsage usage;
  usage.working_set = field_kib("VmRSS") * 1024;
  usage.private_bytes = (field_kib("RssAnon") + field_kib("VmSwap")) * 1024;
  return usage;
}

Result<std::chrono::nanoseconds, WindowsError> cpu_time(std::uint32_t pid) {
  auto target = posix::kernel_pid(pid);
  if (!target) return fail(no_such_process());
  auto stat = proc_stat(*target);
  if (!stat) return fail(no_such_process());
  auto fields = posix::stat_fields(*stat);
  if (!fields || fields->size() <= posix::STAT_SYSTEM_TIME) return fail(errno_error(EINVAL));
  std::uint64_t ticks = posix::decimal((*fields)[posix::STAT_USER_TIME]).value_or(0) +
                        posix::decimal((*fields)[posix::STAT_SYSTEM_TIME]).value_or(0);
  long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) per_second = 100;
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(ticks * (1000000000ull / static_cast<std::uint64_t>(per_second))));
}

Result<process::GpuMemory, WindowsError> gpu_memory(std::uint32_t) {
  // Linux keeps no per-process GPU memory counters that we could read on a plain
  // machine: the figures are zero, as for a process that never used the GPU.
  return process::GpuMemory{};
}

double logical_processors() {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<double>(count) : 1.0;
}

Result<void, std::string> shell_open(const std::string& file, const std::string&, const std::string& target,
                                     const std::vector<std::string>& args, std::function<void()>& after) {
  // The program is started directly, never through a shell command line: an
  // address goes to the desktop's opener, a program gets its arguments as they are.
  bool address = target.find("://") != std::string::npos;
  std::vector<std::string> argv_text;
  if (address) argv_text.push_back("xdg-open");
  argv_text.push_back(file);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  pid_t child = 0;
  bool search = address || file.find('/') == std::string::npos;
  int error = posix::spawn_program(child, std::move(argv_text), search, {});
  if (error != 0) return fail(process::couldnt_start_system_text(file, korvex_base::system::errno_text(error)));
  // The host keeps no handle to what it starts; this thread collects the program
  // when it ends so that it never lingers as a zombie.
  after = [child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
  return korvex::ok();
}

}  // namespace korvex_platform::platform

namespace korvex_platform::posix {

int spawn_program(pid_t& child, std::vector<std::string> argv_text, bool search, const SpawnStreams& streams) {
  std::vector<char*> argv;
  for (std::string& part : argv_text) argv.push_back(part.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.null_input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (streams.null_output) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (streams.output >= 0) posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO);
  if (streams.error >= 0) posix_spawn_file_actions_adddup2(&actions, streams.error, STDERR_FILENO);

  int error = search ? ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ)
                     : ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace korvex_platform::posix
