// Linux: the file size limit is the process's RLIMIT_FSIZE, with SIGXFSZ
// ignored so that a write past it fails with EFBIG instead of ending the
// program; a crash helper's fault kills it with SIGKILL or sets that limit.
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "korvex/base/system.hpp"
#include "korvex/testing/faults.hpp"

namespace korvex_testing {

struct FileSizeLimit::State {
  rlimit before{};
  struct sigaction signal_before {};
};

korvex::Result<FileSizeLimit, std::string> FileSizeLimit::start(std::uint64_t bytes) {
  auto state = std::make_unique<State>();
  if (::getrlimit(RLIMIT_FSIZE, &state->before) != 0) return korvex::Err{korvex_base::system::errno_text(errno)};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGXFSZ, &ignore, &state->signal_before) != 0)
    return korvex::Err{korvex_base::system::errno_text(errno)};
  rlimit limit = state->before;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    const int error = errno;
    ::sigaction(SIGXFSZ, &state->signal_before, nullptr);
    return korvex::Err{korvex_base::system::errno_text(error)};
  }
  return FileSizeLimit(std::move(state));
}

FileSizeLimit::FileSizeLimit(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileSizeLimit::FileSizeLimit(FileSizeLimit&&) noexcept = default;
FileSizeLimit& FileSizeLimit::operator=(FileSizeLimit&&) noexcept = default;

FileSizeLimit::~FileSizeLimit() {
  if (!state_) return;
  ::setrlimit(RLIMIT_FSIZE, &state_->before);
  ::sigaction(SIGXFSZ, &state_->signal_before, nullptr);
}

void FaultAtChange::operator()() {
  if (++count_ != at_) return;
  if (die_) ::kill(::getpid(), SIGKILL);
  auto started = FileSizeLimit::start(1);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::exit(2);
  }
  limit_.emplace(std::move(*started));
}

}  // namespace korvex_testing
