/*
 * Starts the guest with its stdout and stderr sent to numbered files, waits for it, then reads
 * both files back. Files rather than pipes mean the child cannot block on a full pipe while the
 * parent sits in waitpid.
 */
#include "posix/run_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvex_mock_guest::testing {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string temp_path(const std::string& name) {
  // Made once per process, so all paths share one folder. mkdtemp writes the final name over the
  // X's, hence a writable array and not a literal.
  static const std::string folder = [] {
    char pattern[] = "/tmp/korvex-mock-guest-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder + "/" + name;
}

ProgramRun run_program(const std::vector<std::string>& args) {
  static int run_number = 0;
  ++run_number;
  std::string out_path = temp_path("out" + std::to_string(run_number));
  std::string err_path = temp_path("err" + std::to_string(run_number));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{MOCK_GUEST_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must not grow or change from here until
  // the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun run;
  if (posix_spawn(&pid, MOCK_GUEST_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // An exit code of -1 remains when the spawn fails or a signal ends the child.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace korvex_mock_guest::testing
