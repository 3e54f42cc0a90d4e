// The platform-independent half of ChildProcess: moves, and the wait for as
// long as a child's tree works. The platform files (src/posix/, src/win/)
// give start, wait, kill, the destructor, the processes of a tree and where
// the running program lies.
#include "korvex/testing/child_process.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace korvex_testing {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      handle_(std::exchange(other.handle_, 0)),
      running_(std::exchange(other.running_, false)),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess dropped(std::move(*this));  // the child held so far ends with it
    pid_ = std::exchange(other.pid_, 0);
    handle_ = std::exchange(other.handle_, 0);
    running_ = std::exchange(other.running_, false);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

std::chrono::nanoseconds TreeProgress::worked() {
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::chrono::nanoseconds> now;
  std::chrono::nanoseconds worked{0};
  for (const TreeProcess& process : process_tree(pid_)) {
    const std::pair key(process.pid, process.started);
    now.emplace(key, process.cpu);
    const auto before = seen_.find(key);
    if (before == seen_.end())
      worked += process.cpu;
    else if (process.cpu > before->second)
      worked += process.cpu - before->second;
  }
  seen_ = std::move(now);
  return worked;
}

std::chrono::nanoseconds TreeProgress::cpu() const noexcept {
  std::chrono::nanoseconds total{0};
  for (const auto& [process, cpu] : seen_) total += cpu;
  return total;
}

namespace {

std::string seconds_text(std::chrono::nanoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(time).count());
  return text;
}

}  // namespace

RunEnd ChildProcess::wait_while_working(const Patience& patience) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // The stretch the tree is judged over: it began when the tree last worked
  // enough, and holds what it used since.
  auto stretch = start;
  std::chrono::nanoseconds worked{0};
  // Often enough that the stillness is judged within a twentieth of itself.
  const auto look = std::clamp<std::chrono::milliseconds>(patience.still / 20, std::chrono::milliseconds(10),
                                                          std::chrono::milliseconds(1000));
  TreeProgress progress(pid_);
  for (;;) {
    if (auto code = wait_for(look)) return {code, ""};
    const auto now = Clock::now();
    worked += progress.worked();
    if (worked > patience.least) {
      stretch = now;
      worked = std::chrono::nanoseconds(0);
    }
    std::string verdict;
    if (now - stretch >= patience.still)
      verdict = worked.count() == 0
                    ? "no process of its tree used processor time for " + seconds_text(now - stretch)
                    : "its tree used " + std::to_string(worked.count() / 1000000) + " ms of processor time in " +
                          seconds_text(now - stretch) + ", no more than a stuck run does";
    else if (now - start >= patience.most)
      verdict = "it ran for " + seconds_text(now - start) + ", its most, still working";
    if (verdict.empty()) continue;
    const std::size_t processes = progress.processes();
    verdict += " (" + std::to_string(processes) + (processes == 1 ? " process, " : " processes, ") +
               seconds_text(progress.cpu()) + " of processor time in all)";
    kill_tree();
    (void)wait_for(std::chrono::seconds(10));
    return {std::nullopt, verdict};
  }
}

}  // namespace korvex_testing
