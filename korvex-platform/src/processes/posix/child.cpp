// Linux: the child processes this process starts and keeps (posix_spawn,
// waitpid, SIGKILL). The process id is the only handle; waitpid collects the
// child once it has ended, so it never lingers as a zombie. A captured child
// writes into two pipes that poll() drains together.
#include "korvex/platform/fail.hpp"
#include "korvex/platform/processes/process.hpp"
#include "processes/posix/processes.hpp"
#include "system/posix/posix.hpp"

#include <array>
#include <cerrno>
#include <new>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex_platform::process {

namespace {

std::uint32_t code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 128u;
}

// A descriptor closed when it goes (or earlier, by close()).
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void close() { reset(-1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe whose ends are closed on exec: the child gets its write end only as
// the standard stream it is duplicated to.
int open_pipe(Descriptor& read_end, Descriptor& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return 0;
}

}  // namespace

korvex::Result<Child, WindowsError> Child::start(std::string_view program, std::span<const std::string> args,
                                                 ChildOutput output) {
  std::vector<std::string> argv;
  argv.emplace_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t id = 0;
  bool search = program.find('/') == std::string_view::npos;
  posix::SpawnStreams streams;
  streams.null_output = output == ChildOutput::Null;
  if (output == ChildOutput::ToError) streams.output = STDERR_FILENO;
  int error = posix::spawn_program(id, std::move(argv), search, streams);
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

korvex::Result<CapturedRun, WindowsError> Child::run_captured(std::string_view program,
                                                              std::span<const std::string> args,
                                                              const CaptureLimits& limits) {
  Descriptor out_read, out_write, err_read, err_write;
  if (int error = open_pipe(out_read, out_write); error != 0) return fail(errno_error(error));
  if (int error = open_pipe(err_read, err_write); error != 0) return fail(errno_error(error));
  std::vector<std::string> argv;
  argv.emplace_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  posix::SpawnStreams streams;
  streams.null_input = true;
  streams.output = out_write.get();
  streams.error = err_write.get();
  pid_t id = 0;
  const bool search = program.find('/') == std::string_view::npos;
  if (int error = posix::spawn_program(id, std::move(argv), search, streams); error != 0) {
    return fail(errno_error(error));
  }
  // From here on the child object ends and collects the child on every path.
  Child child;
  child.pid_ = static_cast<std::uint32_t>(id);
  out_write.close();
  err_write.close();

  CapturedRun run;
  std::array<Descriptor*, 2> reads = {&out_read, &err_read};
  std::array<CapturedStream*, 2> into = {&run.out, &run.err};
  const std::array<std::size_t, 2> limit = {limits.out, limits.err};
  std::array<char, 65536> buffer;
  while (out_read.get() >= 0 || err_read.get() >= 0) {
    std::array<pollfd, 2> watched{};
    for (std::size_t i = 0; i < 2; ++i) watched[i] = pollfd{reads[i]->get(), POLLIN, 0};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (reads[i]->get() < 0 || watched[i].revents == 0) continue;
      const ssize_t got = ::read(reads[i]->get(), buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // The end of the stream (or a read that can't go on): nothing more comes.
        reads[i]->close();
        continue;
      }
      try {
        keep_captured(*into[i], std::string_view(buffer.data(), static_cast<std::size_t>(got)), limit[i]);
      } catch (const std::bad_alloc&) {
        return fail(errno_error(ENOMEM));
      }
    }
  }
  auto code = child.wait();
  if (!code) return fail(code.error());
  run.exit_code = *code;
  return run;
}

void Child::release_handle() noexcept { handle_ = 0; }

}  // namespace korvex_platform::process
