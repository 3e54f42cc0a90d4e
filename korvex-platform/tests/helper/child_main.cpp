// The second process of the platform layer's two-process tests.
//   sleep <seconds>        sleeps, then exits 0
//   count <file>           writes an ever-growing counter into <file> (8 bytes)
//   exit <code>            exits at once with <code>
//   touch <file>           creates <file>, then exits 0
//   hold <mapping> <s>     opens the shared-memory mapping, holds it <s> seconds
//   args <file> <args...>  writes the arguments after <file> into it, each
//                          followed by a zero byte, then exits 0
//   spew <out> <err> <code> writes <out> bytes "o" on standard output and <err>
//                          bytes "e" on standard error, in turns of 4096
//                          (standard error first), then exits with <code>
//   stdin                  reads standard input to its end, then writes how
//                          many bytes it read on standard output
//   relay null|error <args...>  starts itself with <args...>, its standard
//                          output sent to the null device or to this
//                          process's standard error; exits with its code
//   own-thread <op> <file> acts with the process toolbox's <op> (suspend,
//                          resume, priority, eco, terminate) on the id of one
//                          of its own threads, other than the first, and
//                          writes "done" or the error's text into <file>
//   spin <threads>         keeps <threads> threads busy until it is ended
//   sleepers <threads>     (Linux) <threads> threads asleep until it is ended;
//                          exits 75 when the system gives it fewer
//   first-ends             (Linux) its first thread ends while a second one
//                          sleeps until the process is ended
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "korvex/protocol/shm.hpp"
#include "korvex/platform/processes/process.hpp"
#include "thread_id.hpp"

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>

namespace {

[[noreturn]] void sleep_on() {
  for (;;) ::pause();
}

// Starts a thread running `body` on a small stack, so that thousands of them
// fit; whether it started.
bool start_thread(void* (*body)(void*), void* argument) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, std::size_t{256} << 10);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = ::pthread_create(&thread, &attributes, body, argument) == 0;
  ::pthread_attr_destroy(&attributes);
  return started;
}

void* sleeper(void*) { sleep_on(); }

// Starts as many sleeping threads as `count` says, then sleeps too; ends the
// process with 75 when the system refuses one.
void* starter(void* count) {
  for (std::intptr_t n = reinterpret_cast<std::intptr_t>(count); n > 0; --n)
    if (!start_thread(&sleeper, nullptr)) std::_Exit(75);
  sleep_on();
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "relay") == 0) {
    using korvex_platform::process::ChildOutput;
    const ChildOutput output = std::strcmp(argv[2], "null") == 0 ? ChildOutput::Null : ChildOutput::ToError;
    const std::vector<std::string> args(argv + 3, argv + argc);
    auto child = korvex_platform::process::Child::start(argv[0], args, output);
    if (!child) return 70;
    auto code = child->wait();
    return code ? static_cast<int>(*code) : 71;
  }
  if (argc >= 4 && std::strcmp(argv[1], "own-thread") == 0) {
    namespace process = korvex_platform::process;
    std::promise<std::uint32_t> id;
    std::promise<void> finished;
    std::thread other([&] {
      id.set_value(korvex_platform::testing::this_thread_id());
      finished.get_future().wait();
    });
    const std::uint32_t tid = id.get_future().get();
    const std::string op = argv[2];
    korvex::Result<void, korvex_platform::WindowsError> done = korvex::ok();
    if (op == "suspend")
      done = process::suspend_process(tid);
    else if (op == "resume")
      done = process::resume_process(tid);
    else if (op == "priority")
      done = process::set_priority(tid, process::Priority::BelowNormal);
    else if (op == "eco")
      done = process::set_eco_qos(tid, true);
    else if (op == "terminate")
      done = process::terminate(tid);
    else
      return 64;
    finished.set_value();
    other.join();
    std::FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr) return 2;
    const std::string text = done ? std::string("done") : done.error().text();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "sleep") == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "args") == 0) {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 2;
    for (int i = 3; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
    std::fclose(file);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "spew") == 0) {
    long long out = std::atoll(argv[2]);
    long long err = std::atoll(argv[3]);
    const std::string o(4096, 'o'), e(4096, 'e');
    while (out > 0 || err > 0) {
      const auto e_now = static_cast<std::size_t>(std::min<long long>(err, 4096));
      std::fwrite(e.data(), 1, e_now, stderr);
      std::fflush(stderr);
      err -= static_cast<long long>(e_now);
      const auto o_now = static_cast<std::size_t>(std::min<long long>(out, 4096));
      std::fwrite(o.data(), 1, o_now, stdout);
      std::fflush(stdout);
      out -= static_cast<long long>(o_now);
    }
    return std::atoi(argv[4]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "stdin") == 0) {
    std::size_t total = 0;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) total += got;
    std::fputs(std::to_string(total).c_str(), stdout);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) {
    auto mapping = korvex_protocol::SharedMemory::open(argv[2]);
    if (!mapping) return 3;
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "touch") == 0) {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 2;
    std::fclose(file);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "spin") == 0) {
    // Threads that keep a processor busy until the process is ended.
    std::vector<std::thread> spinning;
    for (int i = 1; i < std::max(std::atoi(argv[2]), 1); ++i)
      spinning.emplace_back([] {
        for (volatile std::uint64_t n = 0;;) n = n + 1;
      });
    for (volatile std::uint64_t n = 0;;) n = n + 1;
  }
#ifndef _WIN32
  if (argc >= 3 && std::strcmp(argv[1], "sleepers") == 0) {
    // Started by 16 threads at once: a start may wait until the scheduler
    // runs the new thread (the sanitizers' runtime does), which a loaded
    // machine makes slow one by one.
    const std::intptr_t others = std::max(std::atoi(argv[2]), 1) - 1;
    const std::intptr_t starters = std::min<std::intptr_t>(others, 16);
    for (std::intptr_t n = 0; n < starters; ++n) {
      const std::intptr_t share = (others - starters) / starters + (n < (others - starters) % starters ? 1 : 0);
      if (!start_thread(&starter, reinterpret_cast<void*>(share))) return 75;
    }
    sleep_on();
  }
  if (argc >= 2 && std::strcmp(argv[1], "first-ends") == 0) {
    if (!start_thread(&sleeper, nullptr)) return 75;
    ::pthread_exit(nullptr);
  }
#endif
  if (argc >= 3 && std::strcmp(argv[1], "count") == 0) {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 2;
    for (std::uint64_t counter = 1; counter < UINT64_MAX; ++counter) {
      std::fseek(file, 0, SEEK_SET);
      std::fwrite(&counter, sizeof counter, 1, file);
      std::fflush(file);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: korvex_platform_child sleep <s> | spin <threads> | sleepers <threads> | first-ends | "
               "count <file> | exit <code> | hold <mapping> <s>\n");
  return 64;
}
