// ChildProcess on Linux: posix_spawn, waitpid and signals; a process's tree
// and processor time from /proc/<pid>/stat; the running program's folder
// from /proc/self/exe.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "korvex/base/system.hpp"
#include "korvex/testing/child_process.hpp"

extern char** environ;

namespace korvex_testing {

korvex::Result<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                              const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return korvex::Err<std::string>{program + ": " + korvex_base::system::errno_text(rc)};
  ChildProcess child;
  child.pid_ = static_cast<std::uint32_t>(pid);
  child.running_ = true;
  return child;
}

ChildProcess::~ChildProcess() {
  if (running_) {
    kill();
    // A child a test stopped (SIGSTOP) still ends on SIGKILL; waking it as
    // well costs nothing.
    ::kill(static_cast<pid_t>(pid_), SIGCONT);
    int status = 0;
    waitpid(static_cast<pid_t>(pid_), &status, 0);
    running_ = false;
  }
}

void ChildProcess::kill() noexcept {
  if (running_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!running_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (done == static_cast<pid_t>(pid_)) {
      running_ = false;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      return exit_code_;
    }
    if (done < 0 && errno != EINTR) {
      running_ = false;
      exit_code_ = -1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {

struct StatLine {
  std::uint32_t parent = 0;
  TreeProcess process;
};

// The fields of /proc/<pid>/stat a tree needs: the parent, the start time
// and the processor time, its own and that of the children it has waited
// for (counted once the children end, so that their work stays counted).
// The fields are counted after the command's name, which ends at the line's
// last ')' and may hold spaces and parentheses itself.
std::optional<StatLine> read_stat(std::uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return std::nullopt;
  char line[1024];
  const std::size_t length = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[length] = '\0';
  const char* name_end = std::strrchr(line, ')');
  if (name_end == nullptr) return std::nullopt;
  char state = 0;
  unsigned parent = 0;
  unsigned long long user = 0, system = 0, started = 0;
  long long children_user = 0, children_system = 0;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice num_threads itrealvalue starttime
  if (std::sscanf(name_end + 1, " %c %u %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld %*d %*d %*d %*d %llu",
                  &state, &parent, &user, &system, &children_user, &children_system, &started) != 7)
    return std::nullopt;
  static const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const unsigned long long ticks = user + system + static_cast<unsigned long long>(std::max(0LL, children_user)) +
                                   static_cast<unsigned long long>(std::max(0LL, children_system));
  StatLine stat;
  stat.parent = parent;
  stat.process.pid = pid;
  stat.process.started = started;
  stat.process.cpu = std::chrono::nanoseconds(
      static_cast<std::int64_t>(ticks * 1000000000ULL / static_cast<unsigned long long>(ticks_per_second)));
  return stat;
}

}  // namespace

std::vector<TreeProcess> process_tree(std::uint32_t pid) {
  std::vector<TreeProcess> tree;
  std::multimap<std::uint32_t, TreeProcess> by_parent;
  bool root_found = false;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const unsigned long id = std::strtoul(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      const auto stat = read_stat(static_cast<std::uint32_t>(id));
      if (!stat) continue;  // gone meanwhile
      if (stat->process.pid == pid) {
        tree.push_back(stat->process);
        root_found = true;
      } else {
        by_parent.emplace(stat->parent, stat->process);
      }
    }
    closedir(proc);
  }
  if (!root_found) return {};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    const auto [first, last] = by_parent.equal_range(tree[next].pid);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

void ChildProcess::kill_tree() noexcept {
  if (!running_) return;
  try {
    // Stopped first, so that no process of the tree starts another before
    // it ends; the look after the stops finds what started meanwhile.
    for (const TreeProcess& process : process_tree(pid_)) ::kill(static_cast<pid_t>(process.pid), SIGSTOP);
    for (const TreeProcess& process : process_tree(pid_)) ::kill(static_cast<pid_t>(process.pid), SIGKILL);
  } catch (...) {
  }
  kill();
}

std::filesystem::path program_folder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : exe.parent_path();
}

std::string program_file_name(std::string_view name) { return std::string(name); }

std::string sibling_program(std::string_view name) { return (program_folder() / program_file_name(name)).string(); }

}  // namespace korvex_testing
