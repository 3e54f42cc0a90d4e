// Work on many independent pieces spread over the machine's cores: the calling
// thread works too, each piece is taken once, and the call returns when all
// are done. For bulk work such as hashing thousands of files; small batches
// stay on the calling thread. And one piece of work done beside the caller's
// own (Aside).
//
//   korvex_base::parallel_for(files.size(), korvex_base::worker_count(total_bytes, 8 << 20),
//                             [&](std::size_t index, std::size_t worker) { ... });
//
//   korvex_base::Aside hashing([&] { digests = hash(files); });
//   write(files);
//   hashing.finish();                                      // throws what the hashing threw
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace korvex_base {

// How many threads a batch of `amount` (bytes, say) deserves when each should
// get at least `per_worker` of it: between 1 and the machine's cores, at most 8.
inline std::size_t worker_count(std::size_t amount, std::size_t per_worker) noexcept {
  const std::size_t cores = std::max<std::size_t>(1, std::min<std::size_t>(8, std::thread::hardware_concurrency()));
  const std::size_t wanted = per_worker == 0 ? cores : amount / per_worker;
  return std::clamp<std::size_t>(wanted, 1, cores);
}

// Calls `body(index, worker)` once for each index below `count`, on up to
// `workers` threads (the caller's among them; `worker` numbers them from 0, so
// each can keep its own buffers). The first exception a body throws is thrown
// again here once every thread has stopped; the pieces not yet started are
// then skipped. A thread that can't be started leaves its share to the others.
template <typename Body>
void parallel_for(std::size_t count, std::size_t workers, Body&& body) {
  workers = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(count, 1));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_lock;
  const auto work = [&](std::size_t worker) {
    for (std::size_t index = next.fetch_add(1); index < count && !failed.load(); index = next.fetch_add(1)) {
      try {
        body(index, worker);
      } catch (...) {
        const std::lock_guard hold(error_lock);
        if (!first_error) first_error = std::current_exception();
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t worker = 1; worker < workers; ++worker) {
    try {
      threads.emplace_back(work, worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
  if (first_error) std::rethrow_exception(first_error);
}

// One piece of work done on a thread of its own while the caller goes on, when
// a thread can be had (and `beside` is true); otherwise it is done on the
// caller's thread when finish() is called. finish() waits for it and throws
// again what it threw. Leaving the scope without finish() still waits.
class Aside {
 public:
  explicit Aside(std::function<void()> body, bool beside = true) : body_(std::move(body)) {
    if (!beside) return;
    try {
      thread_ = std::jthread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to spare: the work waits for finish().
    }
  }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  // Whether the work runs beside the caller's.
  bool beside() const noexcept { return thread_.joinable(); }

  void finish() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (!finished_) {
      run();
    }
    finished_ = true;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void run() {
    try {
      body_();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::function<void()> body_;
  std::exception_ptr error_;
  bool finished_ = false;
  std::jthread thread_;  // declared last: joined before the rest goes
};

}  // namespace korvex_base
