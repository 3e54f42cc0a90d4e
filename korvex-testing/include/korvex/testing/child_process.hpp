// A child process for tests, demonstrations and benchmarks: start a program
// with arguments, wait for it with a deadline or for as long as it works, or
// kill it; a child still running when its object goes is killed and reaped.
// Also where the running program lies, to find the helper programs built
// beside it. Not for the product, which reaches processes through
// korvex-platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_testing {

// How long a wait for a child's run may last: as long as the child or a
// process it started (its tree) keeps working, and at most `most` in all, a
// last resort for a run that works without end. Working is using more than
// `least` processor time in every `still` in a row: a tree that uses none
// for that long is asleep on something that never comes, or stopped; one
// that uses a mere trickle spins on a lock it never gets. A busy machine
// slows a run down but leaves it using processor time, far more than a
// trickle, so a stillness far longer than a wait for the disk or for the
// scheduler marks a run that is stuck, whatever the load.
struct Patience {
  std::chrono::milliseconds still;
  std::chrono::milliseconds most;
  std::chrono::milliseconds least{0};
};

// How a wait for a child's run ended.
struct RunEnd {
  std::optional<int> exit_code;  // none: the run was ended, for `verdict`
  std::string verdict;           // why the run was ended, with what its tree had used
};

// The processes of a child's tree as one look finds them.
struct TreeProcess {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;        // when it started, in the system's own unit: with pid, it names the process
  std::chrono::nanoseconds cpu{0};  // the processor time it has used (user and system)
};

// The process `pid` and every process below it, as they are now; empty when
// `pid` is gone. Linux reads /proc; Windows takes a snapshot of the processes.
std::vector<TreeProcess> process_tree(std::uint32_t pid);

// The processor time a tree used since the last look: what each of its
// processes used since, and all that a process which appeared used. A
// process that ended no longer counts, so that its time going from the tree
// takes nothing away.
class TreeProgress {
 public:
  explicit TreeProgress(std::uint32_t pid) : pid_(pid) {}
  // Looks at the tree again; the processor time it used since the look before.
  std::chrono::nanoseconds worked();
  // What the tree held at the last look: its processes and their processor time.
  std::size_t processes() const noexcept { return seen_.size(); }
  std::chrono::nanoseconds cpu() const noexcept;

 private:
  std::uint32_t pid_;
  // The processes of the last look, by id and start, and their processor time.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::chrono::nanoseconds> seen_;
};

class ChildProcess {
 public:
  static korvex::Result<ChildProcess, std::string> start(const std::string& program,
                                                         const std::vector<std::string>& args);
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running when its object is dropped is killed and reaped.
  ~ChildProcess();

  std::uint32_t pid() const noexcept { return pid_; }
  // Ends the child at once (SIGKILL / TerminateProcess).
  void kill() noexcept;
  // The child's exit code once it has ended, or none when `timeout` passed first.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Waits for the child's run as long as `patience` gives it (above); a run
  // it judges stuck, or past its most, is ended with its whole tree, and the
  // answer says why.
  RunEnd wait_while_working(const Patience& patience);
  // Ends the child and every process below it at once (on Linux stopped
  // first, so that none starts another meanwhile).
  void kill_tree() noexcept;

 private:
  std::uint32_t pid_ = 0;
  std::intptr_t handle_ = 0;  // the process HANDLE on Windows
  bool running_ = false;
  int exit_code_ = 0;
};

// The folder of the running program.
std::filesystem::path program_folder();

// The file name of the program called `name` (".exe" added on Windows).
std::string program_file_name(std::string_view name);

// The path of the program called `name` that lies in the same folder as the
// running one.
std::string sibling_program(std::string_view name);

}  // namespace korvex_testing
