// ChildProcess on Linux: posix_spawn, waitpid and signals; the running
// program's folder from /proc/self/exe.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

std::filesystem::path program_folder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : exe.parent_path();
}

std::string program_file_name(std::string_view name) { return std::string(name); }

std::string sibling_program(std::string_view name) { return (program_folder() / program_file_name(name)).string(); }

}  // namespace korvex_testing
