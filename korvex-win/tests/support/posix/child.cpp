/*
 * Runs the helper program as a child process for the tests. start launches it, wait polls for its
 * end, and the destructor kills and collects it if no wait has done so. A stored exit code means
 * the process was collected; its id may then be reused by the system, so it is no longer signalled
 * or waited for.
 */
#include "support/child.hpp"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvex_win::testing {
namespace {

class PosixChild final : public Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    if (!exit_code_) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  std::optional<int> wait(std::chrono::milliseconds limit) override {
    if (exit_code_) return exit_code_;
    // The condition runs before the deadline is looked at, so a limit of zero still polls once.
    eventually(
        [&] {
          int status = 0;
          pid_t done = ::waitpid(pid_, &status, WNOHANG);
          // A child ended by a signal reports 128 plus its number: SIGKILL, 9, gives 137.
          if (done == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return exit_code_.has_value();
        },
        limit);
    return exit_code_;
  }

 private:
  pid_t pid_;
  std::optional<int> exit_code_;
};

}  // namespace

std::filesystem::path program_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::string helper_file_name() { return "korvex_win_child"; }

std::unique_ptr<Child> Child::start(const std::vector<std::string>& args) {
  std::vector<std::string> text{(program_folder() / helper_file_name()).string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into text, which must be complete before this loop.
  for (auto& part : text) argv.push_back(part.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
  return std::make_unique<PosixChild>(pid);
}

}  // namespace korvex_win::testing
