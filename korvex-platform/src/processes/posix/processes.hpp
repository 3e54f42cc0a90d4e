// Helpers shared by the Linux implementation files of processes: pids as the
// kernel takes them, programs started with posix_spawn, and /proc files read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace korvex_platform::posix {

// A pid as the kernel takes it, none when it cannot name a process (0, or too
// large for pid_t, which would turn kill() into a process-group signal).
std::optional<pid_t> kernel_pid(std::uint32_t pid);

// Where a spawned program's standard streams go: this process's own unless
// told otherwise.
struct SpawnStreams {
  bool null_input = false;   // standard input from /dev/null
  bool null_output = false;  // standard output to /dev/null
  int output = -1;           // a descriptor that becomes its standard output
  int error = -1;            // a descriptor that becomes its standard error
};

// Starts argv[0] with `argv` by posix_spawn (searched for in PATH when
// `search`), with the signal mask cleared, SIGPIPE back at its default and its
// standard streams as `streams` says. Gives 0 and the child's id, or the errno
// of the failure.
int spawn_program(pid_t& child, std::vector<std::string> argv, bool search, const SpawnStreams& streams);

// The contents of a small /proc file, none when it cannot be read.
std::optional<std::string> read_proc(const std::string& path);

// How long suspend_process waits, at most, for the stopped process's threads.
inline constexpr std::chrono::milliseconds SUSPEND_WAIT{250};

// Waits until no thread of process `pid` runs or waits for a processor (each
// stopped or asleep), until `deadline` at most: the clock is read before
// each look at a thread, so the wait ends by then (and one look) whatever
// the number of threads. Whether it saw none running: false when the
// deadline came first.
bool wait_until_still(pid_t pid, std::chrono::steady_clock::time_point deadline);

}  // namespace korvex_platform::posix
