// Linux: the child processes this process starts and keeps (posix_spawn,
// waitpid, SIGKILL). The process id is the only handle; waitpid collects the
// child once it has ended, so it never lingers as a zombie.
#include "korvex/win/fail.hpp"
#include "korvex/win/process.hpp"
#include "posix/posix.hpp"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace korvex_win::process {

namespace {

std::uint32_t code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 128u;
}

}  // namespace

korvex::Result<Child, WindowsError> Child::start(std::string_view program, std::span<const std::string> args,
                                                 ChildOutput output) {
  std::vector<std::string> argv;
  argv.emplace_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t id = 0;
  bool search = program.find('/') == std::string_view::npos;
  int error = posix::spawn_program(id, std::move(argv), search, output == ChildOutput::Null);
  if (error != 0) return fail(errno_error(error));
  Child child;
  child.pid_ = static_cast<std::uint32_t>(id);
  return child;
}

std::optional<std::uint32_t> Child::exit_code() {
  if (pid_ == 0 || ended_) return ended_;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == static_cast<pid_t>(pid_)) ended_ = code_of(status);
  // Someone else collected it (ECHILD): it has ended, its code is lost.
  if (done < 0) ended_ = 128u;
  return ended_;
}

korvex::Result<void, WindowsError> Child::terminate() {
  if (pid_ == 0 || exit_code()) return korvex::ok();
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0 && errno != ESRCH) return fail(errno_error(errno));
  return korvex::ok();
}

korvex::Result<std::uint32_t, WindowsError> Child::wait() {
  if (ended_) return *ended_;
  if (pid_ == 0) return fail(errno_error(ECHILD));
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return fail(errno_error(errno));
  ended_ = code_of(status);
  return *ended_;
}

void Child::release_handle() noexcept { handle_ = 0; }

}  // namespace korvex_win::process
