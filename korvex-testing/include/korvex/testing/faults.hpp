// Faults a test injects into the running program on purpose, the way a full
// disk or a quota would hit it.
//
//   auto limit = korvex_testing::FileSizeLimit::start(100);
//   if (!limit) GTEST_SKIP() << limit.error();
//   // every write past byte 100 of any file now fails, until `limit` goes
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvex/result.hpp"

namespace korvex_testing {

class FileSizeLimit {
 public:
  // From now on no file of this process grows past `bytes`: a write that
  // would take it further writes up to the limit and then fails (as on a full
  // disk). The error says why the system can't do it.
  static korvex::Result<FileSizeLimit, std::string> start(std::uint64_t bytes);
  FileSizeLimit(FileSizeLimit&&) noexcept;
  FileSizeLimit& operator=(FileSizeLimit&&) noexcept;
  ~FileSizeLimit();  // the limit that was there before comes back

  struct State;

 private:
  explicit FileSizeLimit(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The one fault a crash helper injects, before the `at`-th change of its
// operation (1 for the first): with `die` the process is killed there, as by
// a power cut; otherwise the disk is full from there on (a FileSizeLimit of
// one byte; a limit that can't be set ends the helper with exit code 2). Call
// it before each change. Linux only.
//
//   korvex_testing::FaultAtChange fault(mode == "--die-at", at);
//   run_operation(..., [&] { fault(); });
class FaultAtChange {
 public:
  FaultAtChange(bool die, long at) : die_(die), at_(at) {}
  void operator()();

 private:
  bool die_;
  long at_;
  long count_ = 0;
  std::optional<FileSizeLimit> limit_;
};

}  // namespace korvex_testing
